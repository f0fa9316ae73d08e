#!/usr/bin/env bash
# Installs the Debian package with apt and checks that what it installed works:
# the service's --help, the desktop entry and icons in place, and the window
# program, started offscreen with no check host, serving a check of a name
# through the service it starts (on the bundled sample registry), which ends
# with it. Meant for a fresh root (scripts/fresh-root.sh), as root.
#   scripts/check-package.sh path/to/vorquel_VERSION_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "check-package: $*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# No recommended packages: the package's own Depends must be enough.
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
dpkg-query -W -f='${Package} ${Version}\nDepends: ${Depends}\n' vorquel

/usr/bin/vorquel-checkd --help | grep -q -- '--registry' || fail "vorquel-checkd --help says nothing of --registry"
for f in /usr/share/applications/vorquel.desktop \
         /usr/share/icons/hicolor/16x16/apps/vorquel.png \
         /usr/share/icons/hicolor/48x48/apps/vorquel.png \
         /usr/share/icons/hicolor/scalable/apps/vorquel.svg \
         /usr/share/vorquel/sample-registry.txt; do
  [ -s "$f" ] || fail "$f is missing"
done
grep -qx 'Exec=vorquel' /usr/share/applications/vorquel.desktop || fail "the desktop entry does not start vorquel"

# The window program as the desktop entry starts it, offscreen, on the sample registry.
work=$(mktemp -d)
trap 'kill "$window" 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec env -u VORQUEL_CHECK_HOST VORQUEL_OFFLINE=1 QT_QPA_PLATFORM=offscreen \
  vorquel 2>"$work/stderr") &
window=$!
address=""
for _ in $(seq 1 300); do  # up to 60 s for the line that names the service's address
  address=$(sed -n 's/^vorquel: check service on //p' "$work/stderr")
  [ -n "$address" ] && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.2
done
[ -n "$address" ] || { cat "$work/stderr" >&2; fail "the window program started no service"; }

# One check over plain bash TCP, as the window posts it: abc.com and abc.org are taken.
body='query=abc&com=.com&net=.net&org=.org'
exec 3<>"/dev/tcp/${address%:*}/${address##*:}"
printf 'POST /whois/mcheck.net HTTP/1.1\r\nHost: %s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "$address" "${#body}" "$body" >&3
answer=$(cat <&3)
exec 3<&-
grep -q '^HTTP/1.1 200' <<<"$answer" || fail "no 200 answer: $answer"
grep -q 'abc\.net=>' <<<"$answer" || fail "abc.net is not listed free: $answer"
if grep -q 'abc\.com=>' <<<"$answer"; then fail "abc.com is listed free: $answer"; fi

# The service is the window program's one child; it must end with it.
service=$(cat "/proc/$window/task/$window/children")
[ -n "$service" ] || fail "the window program has no service process"
kill -TERM "$window"
wait "$window" 2>/dev/null || true
gone() { [ ! -e "/proc/$service/stat" ] || [ "$(cut -d' ' -f3 "/proc/$service/stat" 2>/dev/null)" = Z ]; }
for _ in $(seq 1 150); do  # up to 30 s for the service to follow its window program
  gone && break
  sleep 0.2
done
gone || fail "the service (process $service) outlived the window program"
echo "check-package: $(basename "$deb") installs and checks a name"
