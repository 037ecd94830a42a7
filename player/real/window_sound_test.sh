#!/bin/sh
# vornpl64 plays a movie in a real window (under a virtual X server) with SDL's file audio
# output: it ends by itself with 0, and the file holds the movie's sound, not silence.
# usage: window_sound_test.sh <fixture writer> <vornpl64> <work folder>
set -eu
fixture=$1 player=$2 work=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
"$fixture" "$work/clip.vrn" 50
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" SDL_RENDER_DRIVER=software \
  sh "$here/tools/with-display.sh" "$player" "$work/clip.vrn" /J >"$work/out" 2>"$work/err"
# The device played the movie's two seconds (22050 Hz, 16-bit mono) and the movie's sound
# reached it: count the samples and those that are not silence.
od -An -v -td2 -w2 "$work/sound.raw" | awk '
  { n++; if ($1 != 0) loud++ }
  END {
    if (n < 33075 || loud < 1000) { printf "%d sound samples, %d of them not silence\n", n, loud; exit 1 }
    printf "%d sound samples, %d of them not silence\n", n, loud
  }'
