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
python3 - "$work/sound.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
loud = sum(1 for s in samples if s != 0)
# The device played the movie's two seconds (22050 Hz, 16-bit mono) and the movie's sound
# reached it.
if len(samples) < 33075 or loud < 1000:
    sys.exit("%d sound samples, %d of them not silence" % (len(samples), loud))
print("%d bytes of sound, %d samples not silent" % (len(data), loud))
PY
