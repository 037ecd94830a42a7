#!/bin/sh
# A self-playing copy of each player: vornpack appends the movie and writes its command line;
# the copy, started without arguments on the headless hosts, plays it and prints its summary.
# usage: packaged_player_test.sh <fixture writer> <vornpack> <vornpl64> <vornplay> <work folder>
set -eu
fixture=$1 pack=$2 work=$5
rm -rf "$work"
mkdir -p "$work"
"$fixture" "$work/clip.vrn" 20
for player in "$3" "$4"; do
  name=$(basename "$player")
  "$pack" "$player" "$work/clip.vrn" "$work/$name-packed" -s -l2 >/dev/null
  VORN_HEADLESS=1 "$work/$name-packed" >"$work/$name.out" 2>"$work/$name.err"
  grep -q '^Total frames played: 40$' "$work/$name.out" || {
    echo "$name: the packaged copy did not play its movie twice" >&2
    cat "$work/$name.out" "$work/$name.err" >&2
    exit 1
  }
  # An argument given to the copy goes after its own command line; a second movie plays too.
  VORN_HEADLESS=1 "$work/$name-packed" "$work/clip.vrn" >"$work/$name.out2" 2>&1
  grep -q '^Total frames played: 20$' "$work/$name.out2" || {
    echo "$name: the packaged copy did not play the movie it was given" >&2
    cat "$work/$name.out2" >&2
    exit 1
  }
done
echo "packaged copies play"
