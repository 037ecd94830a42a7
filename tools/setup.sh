#!/bin/sh
# Sets up a fresh Debian machine and builds the suite (release preset).
set -eu
cd "$(dirname "$0")/.."
sh tools/install-packages.sh
cmake --preset release
cmake --build build/release
echo "built: build/release/libqelutil.so build/release/libvornmake.so"
