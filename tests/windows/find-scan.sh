#!/usr/bin/env bash
# velorn-scan.exe --find under Wine finds what the Linux velorn-scan finds over
# the same instruments: the same exit status (one match, several, none) and the
# same instruments at the same rates with the same line ends, but for what
# names the platform (paths, devices, VISA names).
#   find-scan.sh LINUX_VELORN_SCAN WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
linux="$1" exe="$2"
here="$(cd "$(dirname "$0")" && pwd)"
[[ -x "$linux" ]] || { echo "no Linux velorn-scan at $linux (build it first)" >&2; exit 1; }
out="$(mktemp -d /tmp/velorn-find.XXXXXX)"
trap 'rm -rf "$out"' EXIT

# As compare-scan.sh: time enough for every reply on a loaded machine.
common=(--ports 1-9 --timeout 400 --format json)
strip() {
  python3 -c '
import json, sys
doc = json.loads(sys.stdin.read().replace("\r", ""))
for i in doc["instruments"]:
    for k in ("path", "device", "visa"):
        i.pop(k)
print(json.dumps(doc, sort_keys=True))'
}
status=0
for pattern in "acme,x2" "acme" "acme,x9"; do
  ls=0 ws=0
  "$linux" --find "$pattern" "${common[@]}" >"$out/linux.json" 2>/dev/null || ls=$?
  "$here/wine-exec.sh" "$exe" --find "$pattern" "${common[@]}" >"$out/windows.json" 2>/dev/null || ws=$?
  if [[ $ls != "$ws" ]]; then
    echo "--find '$pattern': Linux exits $ls, Windows $ws" >&2
    status=1
    continue
  fi
  if ! diff <(strip <"$out/linux.json") <(strip <"$out/windows.json") >&2; then
    echo "--find '$pattern': the instruments found differ (< Linux, > Windows)" >&2
    status=1
  fi
done
# The env form evaluates to the same rate and terminator in a shell.
eval "$("$here/wine-exec.sh" "$exe" --find acme,x2 --ports 1-9 --timeout 400 --format env | tr -d '\r')"
[[ "${VELORN_FOUND:-} ${VELORN_BAUD:-} ${VELORN_TERMINATOR:-}" == "1 9600 CRLF" ]] || {
  echo "--format env under Wine gave: ${VELORN_FOUND:-} ${VELORN_BAUD:-} ${VELORN_TERMINATOR:-}" >&2
  status=1
}
[[ $status == 0 ]] && echo "--find gives the same instruments and exit statuses on Linux and under Wine"
exit $status
