#!/bin/sh
# vornpl64 plays a movie made as the demo is (pictures and a stereo tune, through the
# compressor library) in a real window, under a virtual X server, with SDL's file audio
# output: it ends by itself with 0, and the file holds silence, then the movie's decoded sound
# track, whole and in order (cut only by silence where the device ran dry).
# usage: window_sound_test.sh <fixture helper> <vorn_make_demo> <vornpl64> <work folder>
set -eu
fixture=$1 demo=$2 player=$3 work=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
"$demo" "$work/tune.vrn" 2 160 96 >/dev/null 2>&1
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" SDL_RENDER_DRIVER=software \
  sh "$here/tools/with-display.sh" "$player" "$work/tune.vrn" /J >"$work/out" 2>"$work/err"
"$fixture" --sound "$work/tune.vrn" "$work/sound.raw"
