#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing.
# Safe to run again: with everything present it changes nothing.
set -euo pipefail

# One package per line, grouped by what needs it.
packages=(
  # building
  build-essential
  cmake
  ninja-build
  pkg-config
  clang
  git
  qt6-base-dev
  qt6-base-dev-tools
  qt6-svg-dev
  libqt6svg6-dev
  libgl-dev
  libcurl4-openssl-dev
  libmicrohttpd-dev
  libidn2-dev
  libunistring-dev
  libpsl-dev
  libsqlite3-dev
  libc-ares-dev
  nlohmann-json3-dev
  libx11-dev
  librsvg2-bin
  # running: RDAP over HTTPS checks the registries' certificates against these
  ca-certificates
  # running: the Public Suffix List that libpsl reads, the system's newest copy
  publicsuffix
  # testing
  libgtest-dev
  googletest
  qt6-qpa-plugins
  fonts-noto-cjk
  xvfb
  xfonts-base
  xfonts-75dpi
  xdotool
  x11-utils
  imagemagick
  twm
  curl
  util-linux
  # the web page's tests and benchmark: a real headless browser
  chromium
  chromium-driver
  # packaging (make package: Depends from the shared libraries)
  dpkg-dev
  file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
