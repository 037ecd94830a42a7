#!/bin/sh
# Builds the suite twice (release with assertions and -Werror; AddressSanitizer with
# UndefinedBehaviorSanitizer) and runs every test in both; builds the test programs whose
# tests start threads (CTest label `threads`) a third time with ThreadSanitizer and runs
# them; then builds the fuzz targets and runs each for a short, fixed time on the seeds the
# tests wrote and the corpus kept in fuzz/corpus/<target>/. First of all it checks that every
# C++ file is formatted.
set -eu
cd "$(dirname "$0")/.."
jobs=${VORN_JOBS:-$(nproc)}
fuzz_seconds=${VORN_FUZZ_SECONDS:-20}
# A fixed seed makes the short fuzz runs repeat the same inputs on every machine, so a run that
# passed here passes in CI (a longer run with the same seed covers a shorter one's inputs).
fuzz_seed=${VORN_FUZZ_SEED:-1}

echo "=== format"
sh tools/check-format.sh

for preset in release asan; do
  echo "=== $preset: build"
  cmake --preset $preset >/dev/null
  cmake --build build/$preset -j "$jobs"
  echo "=== $preset: test"
  rm -rf build/$preset/fuzz-seeds
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/$preset --output-on-failure -j "$jobs" --timeout 600
done

echo "=== tsan: build the threaded tests"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target vorn_threaded_tests
echo "=== tsan: test"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -L threads --output-on-failure -j "$jobs" --timeout 600

echo "=== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs"
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [ -d build/release/fuzz-seeds/$name ]; then cp build/release/fuzz-seeds/$name/* "$corpus"/ 2>/dev/null || true; fi
  # The kept corpus is read, never written: new inputs go to the build's corpus
  # (tools/fuzz-long.sh merges finds back into the kept one).
  kept=fuzz/corpus/$name
  kept_inputs=0
  if [ -d "$kept" ]; then kept_inputs=$(ls "$kept" | wc -l); else kept=""; fi
  echo "=== fuzz: $name for ${fuzz_seconds}s on $(ls "$corpus" | wc -l) seeds and $kept_inputs kept inputs"
  # shellcheck disable=SC2086
  artifacts=build/fuzz/artifacts/$name/
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  # shellcheck disable=SC2086
  if ! UBSAN_OPTIONS=halt_on_error=1 "$target" -seed="$fuzz_seed" -max_total_time="$fuzz_seconds" -timeout=60 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=0 "$corpus" $kept \
    > build/fuzz/$name.log 2>&1; then
    # What failed first, then the end of the report, then the input itself (small ones as
    # base64, so that a failure seen only in CI's output can be replayed).
    grep -m 5 -E '==ERROR|out-of-memory|SUMMARY|deadly signal|timeout after' build/fuzz/$name.log || true
    tail -40 build/fuzz/$name.log
    for input in "$artifacts"*; do
      [ -f "$input" ] || continue
      echo "=== fuzz: $name failed on $input ($(wc -c < "$input") bytes)"
      if [ "$(wc -c < "$input")" -le 65536 ]; then base64 -w 0 "$input"; echo; fi
    done
    exit 1
  fi
done
echo "=== all tests passed"
