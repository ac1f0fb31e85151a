#!/usr/bin/env bash
# velorn-scan.exe under Wine and the Linux velorn-scan over the same instruments
# must print the same lines, and the same JSON but for what names the platform
# (device paths, error texts, VISA names) and the times.
#   compare-scan.sh LINUX_VELORN_SCAN WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
linux="$1" exe="$2"
here="$(cd "$(dirname "$0")" && pwd)"
[[ -x "$linux" ]] || { echo "no Linux velorn-scan at $linux (build it first)" >&2; exit 1; }
out="$(mktemp -d /tmp/velorn-compare.XXXXXX)"
trap 'rm -rf "$out"' EXIT

# Both runs must see every reply within the response time, or a late reply
# lands at the next rate in one run and not the other: 400 ms holds on a
# loaded machine where the window's 100 ms did not. Three jobs keep the
# silent ports' waits from adding up.
args=(--ports 1-9 --timeout 400 --jobs 3)
# Exit 0, 1, 3 and 4 are a scan's outcomes; anything else (a stop signal's
# 128+N) means it was cut short, which is told rather than left to the diff.
scanned() {
  local status=0
  "$@" || status=$?
  case $status in
    0 | 1 | 3 | 4) ;;
    *) echo "compare-scan: $1 ended with status $status (cut short)" >&2 ;;
  esac
}
scanned "$linux" "${args[@]}" >"$out/linux.txt"
scanned "$here/wine-exec.sh" "$exe" "${args[@]}" >"$out/windows.crlf"
tr -d '\r' <"$out/windows.crlf" >"$out/windows.txt"
if ! diff -u "$out/linux.txt" "$out/windows.txt"; then
  echo "text output differs (- Linux, + Windows)" >&2
  exit 1
fi
grep -q "Response: " "$out/linux.txt" || { echo "no instrument answered" >&2; exit 1; }

scanned "$linux" "${args[@]}" --format json >"$out/linux.json"
scanned "$here/wine-exec.sh" "$exe" "${args[@]}" --format json >"$out/windows.crlf"
tr -d '\r' <"$out/windows.crlf" >"$out/windows.json"
python3 - "$out/linux.json" "$out/windows.json" <<'PY'
import json, sys
# What names the platform or the moment, not the scan's outcome.
PLATFORM = {"device", "reason", "elapsedMs", "latencyMs", "osError", "osErrorText", "friendlyName",
            "usb", "visa"}
def strip(v):
    if isinstance(v, dict):
        return {k: strip(x) for k, x in v.items() if k not in PLATFORM}
    if isinstance(v, list):
        return [strip(x) for x in v]
    return v
a, b = (strip(json.load(open(p))) for p in sys.argv[1:3])
if a != b:
    print("JSON differs:\nLinux:   %s\nWindows: %s" % (json.dumps(a, sort_keys=True), json.dumps(b, sort_keys=True)), file=sys.stderr)
    sys.exit(1)
PY
echo "same lines and results on Linux and under Wine ($(wc -l <"$out/linux.txt") lines)"
