#!/bin/sh
# Runs fuzz targets for longer than the test command does, then merges what they found back
# into the kept corpora of fuzz/corpus/<target>/ (minimised: only inputs that add coverage stay).
#
#   sh tools/fuzz-long.sh [-t seconds] [-j jobs] [target ...]
#
# -t: seconds per target (default 600); -j: fuzzing processes per target (default 1);
# targets: names such as frame_blit_fuzz (default: every target). Each run starts from the kept
# corpus and the seeds the tests write (the release build's test run leaves them in
# build/release/fuzz-seeds). Crashes are left in build/fuzz/long/<target>/ and stop the script.
# VORN_FUZZ_ARGS adds libFuzzer options (for example -max_len=2048) to the runs.
# Afterwards review the corpus changes with git status and commit them.
set -eu
cd "$(dirname "$0")/.."
seconds=600
jobs=1
while getopts t:j: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

echo "=== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(nproc)"
if [ ! -d build/release/fuzz-seeds ]; then
  echo "=== seeds: running the release tests once to write them"
  cmake --preset release >/dev/null
  cmake --build build/release -j "$(nproc)"
  ctest --test-dir build/release -j "$(nproc)" >/dev/null || true
fi

targets="$*"
if [ -z "$targets" ]; then
  for t in build/fuzz/fuzz/*_fuzz; do [ -x "$t" ] && targets="$targets $(basename "$t")"; done
fi

for name in $targets; do
  target=build/fuzz/fuzz/$name
  [ -x "$target" ] || { echo "no fuzz target $name"; exit 2; }
  kept=fuzz/corpus/$name
  work=build/fuzz/long/$name
  rm -rf "$work"
  mkdir -p "$work/found" "$kept"
  if [ -d build/release/fuzz-seeds/$name ]; then cp build/release/fuzz-seeds/$name/* "$work/found"/ 2>/dev/null || true; fi
  echo "=== $name: ${seconds}s, $jobs process(es), from $(ls "$kept" | wc -l) kept inputs"
  parallel=""
  [ "$jobs" -gt 1 ] && parallel="-fork=$jobs"
  # shellcheck disable=SC2086
  UBSAN_OPTIONS=halt_on_error=1 "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $parallel \
    -artifact_prefix="$work/" -print_final_stats=1 ${VORN_FUZZ_ARGS:-} "$work/found" "$kept" \
    > "$work/run.log" 2>&1 || { tail -40 "$work/run.log"; echo "=== $name failed; see $work"; exit 1; }
  # The smallest set of inputs that covers all the kept and found ones replaces the kept corpus.
  mkdir -p "$work/merged"
  "$target" -merge=1 -timeout=10 -rss_limit_mb=2048 "$work/merged" "$kept" "$work/found" > "$work/merge.log" 2>&1 ||
    { tail -20 "$work/merge.log"; exit 1; }
  rm -rf "$kept"
  mv "$work/merged" "$kept"
  kb=$(du -sk --apparent-size "$kept" | cut -f1)
  echo "=== $name: $(ls "$kept" | wc -l) inputs, $kb KB kept"
  # Kept corpora stay small; past this, shorten the inputs (VORN_FUZZ_ARGS=-max_len=...).
  [ "$kb" -le 400 ] || echo "warning: the kept corpus of $name is larger than 400 KB"
done
