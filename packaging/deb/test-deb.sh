#!/usr/bin/env bash
# The packages as an admin uses them (make test-deb, run as root by CI): dpkg -i
# (apt-get -f install for their dependencies), the programs and the man page work,
# then dpkg -r and a purge leave none of their files or directories behind.
# Changes the system, so it runs only as root, and never over an installed Velorn.
set -euo pipefail
dir=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "test-deb: skipped: installing packages needs root (CI runs it as root)"
  exit 0
fi
debs=("$dir"/velorn-scan_*.deb "$dir"/velorn_*.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || { echo "test-deb: no $deb (make deb)" >&2; exit 1; }; done
pkgs=(velorn velorn-scan)
for p in "${pkgs[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "test-deb: $p is installed on this machine already; remove it first" >&2
    exit 1
  fi
done

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
# Whatever happens, the machine is left without the packages.
trap 'dpkg --purge "${pkgs[@]}" >/dev/null 2>&1 || true' EXIT

version=$(dpkg-deb -f "${debs[0]}" Version)
# What the packages put on the system: their files and the directories only they own.
owned=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '{print $6}' | sed 's:^\./:/:; s:/$::' |
  grep -v '^/$' | sort -u)
existing() { while read -r path; do if [ -e "$path" ]; then echo "$path"; fi; done <<<"$owned"; }
before=$(existing)

# Docker's Debian images keep dpkg from unpacking manuals and docs: ask for ours.
include=(--path-include='/usr/share/man/man1/velorn*' --path-include='/usr/share/doc/velorn*')
if ! dpkg "${include[@]}" -i "${debs[@]}"; then
  echo "test-deb: dpkg -i left dependencies out; apt-get -f install"
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq; }
fi
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" | grep -q 'ok installed' || fail "$p is not installed"
done

for exe in velorn velorn-scan velorn-sim; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "/usr/bin/$exe" --version 2>&1) || fail "$exe --version: $out"
  [ "$out" = "$exe $version" ] || fail "$exe --version said '$out', not '$exe $version'"
done
page=$(MANPAGER=cat MANWIDTH=80 man velorn-scan 2>&1) || fail "man velorn-scan: $page"
grep -q 'velorn-scan' <<<"$page" || fail "man velorn-scan shows no page: $page"
[ -f /usr/share/doc/velorn-scan/examples/60-velorn-serial.rules ] || fail "no udev rule example"
[ -e /etc/udev/rules.d/60-velorn-serial.rules ] && fail "the udev rule was installed as a rule"
grep -q dialout /usr/share/doc/velorn-scan/README.Debian || fail "README.Debian does not name dialout"
for f in bash-completion/completions/velorn-scan zsh/vendor-completions/_velorn-scan \
  fish/vendor_completions.d/velorn-scan.fish bash-completion/completions/velorn-sim; do
  [ -f "/usr/share/$f" ] || fail "no /usr/share/$f"
done
# A port only its owner may open, scanned by another user: the reason names the
# example rule the package keeps.
if command -v setpriv >/dev/null; then
  bench=$(mktemp -d)
  chmod 755 "$bench"
  velorn-sim --dir "$bench" --instrument '1:9600:ACME,X1,1,1.0' >/dev/null &
  sim=$!
  for _ in $(seq 100); do [ -e "$bench/com1" ] && break; sleep 0.1; done
  chmod 600 "$(readlink -f "$bench/com1")"
  told=$(VELORN_COM_DIR=$bench VELORN_LOCK_DIR=$bench setpriv --reuid=65534 --regid=65534 \
    --clear-groups velorn-scan --ports 1 2>&1 >/dev/null || true)
  kill "$sim"
  wait "$sim" || true
  rm -rf "$bench"
  grep -q 'an example: /usr/share/doc/velorn-scan/examples/60-velorn-serial.rules' <<<"$told" ||
    fail "a refused port does not name the example rule: $told"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml >/dev/null ||
    fail "installed metainfo: $(appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml)"
fi

dpkg -r "${pkgs[@]}" >/dev/null
for exe in velorn velorn-scan velorn-sim; do [ -e "/usr/bin/$exe" ] && fail "dpkg -r left /usr/bin/$exe"; done
purged=$(dpkg --purge "${pkgs[@]}" 2>&1) || fail "dpkg --purge: $purged"
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^i' && fail "$p still known to dpkg"
done
after=$(existing)
left=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$left" ] || fail "left behind after purge: $left"
[ $status -eq 0 ] && echo "test-deb: velorn $version installed, worked and went without a trace"
exit $status
