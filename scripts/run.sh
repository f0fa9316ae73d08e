#!/usr/bin/env bash
# Starts the check service and the window program pointed at it; closing the
# window stops the service.   scripts/run.sh [build-dir]
#
#   LIVE=1                  the service asks the registries' WHOIS servers
#                           (answers cached in ~/.cache/vorquel/whois.sqlite)
#   VORQUEL_CHECK_HOST=H:P  use that check service instead of starting one
set -euo pipefail
build="${1:-build}"
program="$build/bin/vorquel"
service="$build/bin/vorquel-checkd"

for f in "$program" "$service"; do
  if [ ! -x "$f" ]; then
    echo "run.sh: $f is missing; build it first (make build)" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
run.sh: no display (DISPLAY is not set), so the window cannot open.
Run it on a desktop session, or under a virtual X server:
  xvfb-run -a -s '-screen 0 1024x768x24' make run
MSG
  exit 1
fi

if [ -n "${VORQUEL_CHECK_HOST:-}" ]; then
  exec "$program"
fi

args=(--listen 127.0.0.1:0)
if [ -n "${LIVE:-}" ] && [ "${LIVE}" != 0 ]; then
  cache_dir="${XDG_CACHE_HOME:-$HOME/.cache}/vorquel"
  mkdir -p "$cache_dir"
  args+=(--live --cache "$cache_dir/whois.sqlite")
fi

# The service prints "listening on HOST:PORT" once it serves; its log goes to stderr.
fifo=$(mktemp -u)
mkfifo "$fifo"
"$service" "${args[@]}" >"$fifo" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; rm -f "$fifo"' EXIT
exec 3<"$fifo"
address=""
if read -r -t 10 -u 3 line && [[ "$line" == "listening on "* ]]; then
  address="${line#listening on }"
fi
if [ -z "$address" ]; then
  echo "run.sh: the check service did not start" >&2
  exit 1
fi
echo "run.sh: check service on $address${LIVE:+ (live mode)}" >&2

VORQUEL_CHECK_HOST="$address" "$program"
