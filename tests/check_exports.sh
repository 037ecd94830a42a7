#!/bin/sh
# Compares the dynamic symbols a library defines with the names it is meant to export.
# usage: check_exports.sh library exports-file
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
wanted=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$expected" | sort -u)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols of $lib differ from $expected:"
  printf '%s\n' "$wanted" > /tmp/wanted.$$
  printf '%s\n' "$actual" > /tmp/actual.$$
  diff /tmp/wanted.$$ /tmp/actual.$$ || true
  rm -f /tmp/wanted.$$ /tmp/actual.$$
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) symbols, all of them expected"
