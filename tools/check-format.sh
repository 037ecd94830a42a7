#!/bin/sh
# Fails when a tracked C++ file differs from what clang-format makes of it.
set -eu
cd "$(dirname "$0")/.."
bad=""
for f in $(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp'); do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not formatted (run clang-format -i on them):$bad"
  exit 1
fi
echo "format: all files formatted"
