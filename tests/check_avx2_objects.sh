#!/bin/sh
# Code compiled for AVX2 or AVX-512 must not define anything the linker could take for other
# code: an inline function or template instance of a shared header, emitted by a *_avx2.cpp or
# *_avx512.cpp file, is a weak symbol, and the linker may keep that copy for every caller,
# which then runs those instructions on processors without them.
# usage: check_avx2_objects.sh static-library...
set -eu
status=0
for lib in "$@"; do
  found=$(nm -A --defined-only "$lib" 2>/dev/null | awk '$1 ~ /_avx(2|512)\.cpp\.o:/ && $2 ~ /^[WVu]$/ {print}')
  if [ -n "$found" ]; then
    echo "AVX2 or AVX-512 objects of $lib define weak symbols:"
    printf '%s\n' "$found"
    status=1
  fi
  count=$(ar t "$lib" | grep -c '_avx2\.cpp\.o$' || true)
  wide=$(ar t "$lib" | grep -c '_avx512\.cpp\.o$' || true)
  echo "$lib: $count AVX2 objects, $wide AVX-512 objects"
done
exit $status
