#!/usr/bin/env bash
# Builds the Debian packages from a configured and built tree (make deb):
#   velorn-scan  the headless scanner, its man page and completions
#   velorn       the window, velorn-sim, their man pages and completions, the
#                desktop entry, icons and metainfo; depends on velorn-scan
# Each is staged with `cmake --install --component`, its shared-library
# dependencies computed from its binaries by dpkg-shlibdeps, and packed by
# dpkg-deb. Usage: build-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
maintainer=${DEB_MAINTAINER:-Velorn developers <velorn@users.noreply.invalid>}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "build-deb.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# One date for every timestamp in the packages, so that a rebuild of the same
# tree gives the same files.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}
umask 022
rm -rf "$out/stage" "$out"/*.deb  # no package of an earlier version is taken for this one
mkdir -p "$out"

# The packages are staged as a source package's debian/<package> trees, where
# dpkg-shlibdeps looks for them (with the control file it reads).
stage=$out/stage
mkdir -p "$stage/debian"
printf 'Source: velorn\n\nPackage: velorn-scan\nArchitecture: any\n\nPackage: velorn\nArchitecture: any\n' \
  >"$stage/debian/control"

describe() {
  case $1 in
    velorn-scan)
      cat <<'TEXT'
Section: electronics
Description: find measuring instruments on serial ports (headless scanner)
 velorn-scan probes the serial ports COM1 to COM100 (every /dev/ttyS*,
 /dev/ttyUSB* and /dev/ttyACM* device, numbered as COM ports) at 4800 to
 115200 baud, sends the identification query *IDN? and lists which port at
 which rate answers with which identification. It tells the ports it could
 not probe and why (busy, permission denied), lists the ports with their USB
 details, and writes text, JSON or CSV, for scripts and machines without a
 display.
TEXT
      ;;
    velorn)
      cat <<'TEXT'
Section: electronics
Description: find measuring instruments on serial ports
 Velorn finds the measuring instruments connected to a computer's serial
 ports. One click on Start Scan probes COM1 to COM100: on every port that
 opens it tries six baud rates, sends the identification query *IDN? and
 lists, line by line, which port at which rate answers with which
 identification. Ports that could not be probed are named below the list
 with the reason and what would help.
 .
 This package holds the window (Qt 6) and velorn-sim, simulated instruments
 on pseudo-terminals for trying Velorn or scripts without hardware.
TEXT
      ;;
  esac
}

changelog() {
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from the Velorn tree at version %s.\n\n -- %s  %s\n' \
    "$1" "$version" "$version" "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
}

for pkg in velorn-scan velorn; do
  root=$stage/debian/$pkg
  DESTDIR=$root cmake --install "$build" --component "$pkg" --prefix /usr --strip >/dev/null
  # What Debian's own packages drop as well: the compiler's notes.
  strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*
  doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc"
  install -m644 "$here/copyright" "$here/README.Debian" "$doc/"
  changelog "$pkg" | gzip -9n >"$doc/changelog.gz"
  find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

  mkdir -p "$root/DEBIAN"  # where dpkg-shlibdeps sees a package's root
  depends=$(cd "$stage" && dpkg-shlibdeps -O "debian/$pkg"/usr/bin/* |
    sed -n 's/^shlibs:Depends=//p')
  [ "$pkg" = velorn ] && depends="$depends, velorn-scan (= $version)"

  {
    echo "Package: $pkg"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
    echo "Depends: $depends"
    echo "Priority: optional"
    describe "$pkg"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f ! -perm -u+x -exec chmod 644 {} +
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${pkg}_${version}_${arch}.deb" >/dev/null
  echo "$out/${pkg}_${version}_${arch}.deb"
done
rm -rf "$out/stage"
