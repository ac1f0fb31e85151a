#!/usr/bin/env bash
# Installs the Debian packages Velorn needs to build, test and run, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libcli11-dev nlohmann-json3-dev
      googletest libgtest-dev libgmock-dev xvfb xauth fonts-dejavu-core python3 util-linux
      librsvg2-bin ser2net python3-serial zsh fish lxi-tools python3-zeroconf)
# ser2net is the serial device server the network tests scan through; python3-serial's
# RFC 2217 client is what bench_network measures against.
# zsh and fish read the completion scripts in their test. lxi-tools is the outside client of the
# simulated LAN instruments (raw socket on 127.0.0.1, VXI-11 inside netns-lab); python3-zeroconf's
# service browser (its own mDNS stack, no Avahi) is the outside client of their mDNS responders.
# `install-deps.sh windows` adds the mingw-w64 cross compilers (64- and 32-bit), NSIS for the
# installer, osslsigncode to sign it and the exes, openssl for the signing test's throwaway
# certificate, and Wine (64- and 32-bit, with its fonts) and ImageMagick's import to test and
# photograph the window with. The 32-bit Wine is Debian's wine32:i386, which needs the i386
# architecture added to dpkg first.
[ "${1:-}" = windows ] && pkgs+=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
                                 wine32:i386 fonts-wine nsis osslsigncode openssl imagemagick)
# `install-deps.sh deb`: what builds and checks the Debian packages, and man-db for the
# installed package's test of `man velorn-scan`.
[ "${1:-}" = deb ] && pkgs+=(dpkg-dev lintian appstream man-db)
# `install-deps.sh fuzz`: only what the fuzz targets build with (clang, libFuzzer, no Qt).
[ "${1:-}" = fuzz ] && pkgs=(cmake ninja-build libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_updated=
if [ "${1:-}" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture to dpkg (for wine32:i386)"
  $sudo dpkg --add-architecture i386
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt_updated=1
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
[ -n "$apt_updated" ] || $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${missing[@]}"
