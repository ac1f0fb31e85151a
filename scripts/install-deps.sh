#!/usr/bin/env bash
# Installs the Debian packages Velorn needs to build, test and run, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libcli11-dev nlohmann-json3-dev
      googletest libgtest-dev libgmock-dev xvfb xauth fonts-dejavu-core python3 util-linux
      librsvg2-bin ser2net python3-serial zsh fish lxi-tools)
# ser2net is the serial device server the network tests scan through; python3-serial's
# RFC 2217 client is what bench_network measures against.
# zsh and fish read the completion scripts in their test. lxi-tools is the outside client of the
# simulated LAN instruments (raw socket on 127.0.0.1, VXI-11 inside netns-lab).
# `install-deps.sh windows` adds the mingw-w64 cross compiler, NSIS for the installer, and
# Wine (with its fonts) and ImageMagick's import to test and photograph the window with.
[ "${1:-}" = windows ] && pkgs+=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 fonts-wine nsis imagemagick)
# `install-deps.sh deb`: what builds and checks the Debian packages, and man-db for the
# installed package's test of `man velorn-scan`.
[ "${1:-}" = deb ] && pkgs+=(dpkg-dev lintian appstream man-db)
# `install-deps.sh fuzz`: only what the fuzz targets build with (clang, libFuzzer, no Qt).
[ "${1:-}" = fuzz ] && pkgs=(cmake ninja-build libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
