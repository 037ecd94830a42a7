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
  UBSAN_OPTIONS=halt_on_error=1 "$target" -max_total_time="$fuzz_seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" $kept > build/fuzz/$name.log 2>&1 || { tail -50 build/fuzz/$name.log; exit 1; }
done
echo "=== all tests passed"
