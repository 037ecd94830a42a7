#!/bin/sh
# Runs a command with an X display: a virtual X server on a free display number (xvfb-run -a),
# 1024x768 at 24 bits.
set -eu
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "with-display.sh: xvfb-run is missing (install the xvfb package)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
