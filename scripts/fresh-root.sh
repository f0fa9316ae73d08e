#!/usr/bin/env bash
# Runs a command in a clean clone of this repository's HEAD inside a freshly
# made, minimal Debian 12 root, as a new machine would run the README's
# commands: nothing installed on this machine leaks in, so a missing install
# step fails here.
#
#   scripts/fresh-root.sh                          # make test
#   scripts/fresh-root.sh make package             # any command, run in the clone
#   FRESH_SHARE=DIR scripts/fresh-root.sh CMD      # DIR of this machine at /share inside
#
# Needs root (chroot, bind mounts). The bare root is made once with mmdebstrap
# (installed when missing) and kept as /var/tmp/vorquel-bookworm-minbase.tar;
# delete that file to start from a newer one. The root is removed on exit.
# The exit status is the command's.
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
base=/var/tmp/vorquel-bookworm-minbase.tar
command=${*:-make test}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: needs root (chroot and bind mounts); run it with sudo" >&2
  exit 2
fi

if [ ! -s "$base" ]; then
  if ! command -v mmdebstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
  fi
  echo "fresh-root: making the bare Debian 12 root (once)" >&2
  rm -f "$base.part"
  # make and git: what a new user needs to fetch the project and type the README's commands.
  mmdebstrap --quiet --format=tar --variant=minbase --include=ca-certificates,make,git \
    bookworm "$base.part"
  mv "$base.part" "$base"
fi

root=$(mktemp -d /var/tmp/vorquel-fresh-root.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  # --one-file-system: never into a mount that failed to come off.
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The root is a mount point of its own, as on a real machine, so that a test may
# make a private mount namespace inside (unshare --mount changes / itself).
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-private "$root"
tar -xf "$base" -C "$root"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"  # for the Debian mirrors only
git clone -q "$repo" "$root/root/project"
git -C "$root/root/project" checkout -q "$(git -C "$repo" rev-parse HEAD)"
for d in proc sys dev dev/pts; do
  mount --bind "/$d" "$root/$d"
  mounted+=("$root/$d")
done
if [ -n "${FRESH_SHARE:-}" ]; then
  mkdir -p "$root/share"
  mount --bind "$FRESH_SHARE" "$root/share"
  mounted+=("$root/share")
fi

echo "fresh-root: in a fresh Debian 12 root: $command" >&2
set +e
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /root/project && $command"
status=$?
set -e
echo "fresh-root: exit status $status" >&2
exit $status
