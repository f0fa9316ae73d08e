#!/usr/bin/env bash
# Starts the window program from a build directory: scripts/run.sh [build-dir]
set -euo pipefail
build="${1:-build}"
program="$build/bin/vorquel"

if [ ! -x "$program" ]; then
  echo "run.sh: $program is missing; build it first (make build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
run.sh: no display (DISPLAY is not set), so the window cannot open.
Run it on a desktop session, or under a virtual X server:
  xvfb-run -a -s '-screen 0 1024x768x24' $program
MSG
  exit 1
fi
exec "$program"
