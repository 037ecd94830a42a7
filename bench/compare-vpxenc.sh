#!/bin/sh
# Bytes against PSNR, and encode speed, of the compressor beside vpxenc (VP8) on the same
# synthetic clips: builds and runs bench/vpxenc_compare_bench from the release build.
#
#   sh bench/compare-vpxenc.sh [frames] [benchmark filter]
#
# frames: frames of each clip (default 30); filter: a --benchmark_filter regex (for example
# 'threads:4'). vpxenc and vpxdec come from vpx-tools (tools/packages.txt).
set -eu
cd "$(dirname "$0")/.."
command -v vpxenc >/dev/null || { echo "vpxenc not found: install vpx-tools"; exit 2; }
cmake --preset release >/dev/null
cmake --build build/release -j2 --target vpxenc_compare_bench
VORN_COMPARE_FRAMES=${1:-30} build/release/bench/vpxenc_compare_bench --benchmark_counters_tabular=true \
  --benchmark_filter="${2:-.}"
