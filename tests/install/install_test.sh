#!/usr/bin/env bash
# Installs as the README says into a scratch prefix and checks what a user gets:
# stripped programs that tell their version without a display, a man page for
# each, the desktop entry and its icon in every size, the metainfo software
# centres read, and the shell completions where each shell looks; then that
# make uninstall takes all of it away, and nothing else.
set -euo pipefail
build=$1
uninstall=$(dirname "$0")/../../scripts/uninstall.sh
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velorn-install-XXXXXX")
# The install below writes the build's manifest: a user's `make install` from this
# build keeps its own, or `make uninstall` would lose track of it.
manifest=$build/install_manifest.txt
kept=$prefix.manifest
[ -f "$manifest" ] && cp -p "$manifest" "$kept"
restore() {
  if [ -f "$kept" ]; then mv -f "$kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$prefix"
}
trap restore EXIT
cmake --install "$build" --strip --prefix "$prefix" >/dev/null

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Width and height of a PNG, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }

for exe in velorn velorn-scan velorn-sim; do
  bin=$prefix/bin/$exe
  if [ ! -x "$bin" ]; then
    fail "$exe is not installed"
    continue
  fi
  sections=$(readelf -S -W "$bin")
  grep -qE '\.debug_|\.symtab' <<<"$sections" && fail "$exe keeps debug information or symbols"
  if out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --version 2>&1); then
    [[ $out =~ ^$exe\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$exe --version said: $out"
  else
    fail "$exe --version exited $? without a display: $out"
  fi
  man=$prefix/share/man/man1/$exe.1
  if [ ! -f "$man" ]; then
    fail "no man page $exe.1"
    continue
  fi
  grep -qE '@(VERSION|DATE)@' "$man" && fail "$exe.1 has an unfilled placeholder"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1 || true)
    [ -z "$warnings" ] || fail "$exe.1 does not format cleanly: $warnings"
  fi
done

desktop=$prefix/share/applications/velorn.desktop
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = velorn ] || fail "the desktop entry's icon is '$icon'"
hicolor=$prefix/share/icons/hicolor
grep -q '<svg' "$hicolor/scalable/apps/velorn.svg" || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$hicolor/${size}x${size}/apps/velorn.png
  if [ -f "$png" ]; then
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
  else
    fail "no ${size}x${size} icon"
  fi
done
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
if [ -f "${metainfo[0]}" ]; then
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "${metainfo[0]}")
  [ -f "$prefix/share/applications/$launchable" ] || fail "metainfo launches '$launchable', not installed"
  grep -q '@[A-Z_]*@' "${metainfo[0]}" && fail "metainfo has an unfilled placeholder"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "${metainfo[0]}" >/dev/null ||
      fail "appstreamcli: $(appstreamcli validate --no-net --pedantic "${metainfo[0]}")"
  fi
else
  fail "no metainfo in share/metainfo"
fi

grep -q 'MODE="0660"' "$prefix/share/doc/velorn-scan/examples/60-velorn-serial.rules" ||
  fail "no example udev rule in share/doc/velorn-scan/examples"

for program in velorn-scan velorn-sim; do
  for f in bash-completion/completions/$program zsh/site-functions/_$program \
    fish/vendor_completions.d/$program.fish; do
    grep -q -- version "$prefix/share/$f" 2>/dev/null || fail "no completion share/$f"
  done
done

# Beside the installed files, one of the user's own in a directory the install shares.
echo mine >"$prefix/bin/velorn-notes"
if bash "$uninstall" "$manifest" >/dev/null; then
  left=$(find "$prefix" ! -type d ! -path "$prefix/bin/velorn-notes")
  [ -z "$left" ] || fail "uninstall left installed files: $left"
  [ -f "$prefix/bin/velorn-notes" ] || fail "uninstall removed a file it did not install"
else
  fail "uninstall exited $?"
fi
exit $status
