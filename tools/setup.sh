#!/bin/sh
# The first thing to run on a fresh Debian machine: installs the missing packages, configures
# and builds the suite (release preset), makes the demo movie once and plays it with the
# playback summary: in a window with sound where a display is, else on the headless back ends
# (VORN_HEADLESS=1 asks for those anyway). VORN_NO_DEMO=1 stops after the build.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-packages.sh
cmake --preset release
cmake --build build/release
echo "built: build/release/player/vornpl64 build/release/libqelutil.so build/release/libvornmake.so"
[ "${VORN_NO_DEMO:-0}" = 1 ] && exit 0

demo=build/release/demo.vrn
if [ ! -s "$demo" ]; then
  echo "making the demo movie (ten seconds of pictures and a tune) through libvornmake.so"
  build/release/tools/vorn_make_demo "$demo"
fi
if [ "${VORN_HEADLESS:-0}" != 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: playing on the headless back ends"
  VORN_HEADLESS=1
  export VORN_HEADLESS
fi
echo "playing $demo"
build/release/player/vornpl64 "$demo" /S
