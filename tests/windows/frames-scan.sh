#!/usr/bin/env bash
# velorn-scan.exe under Wine finds what the Linux velorn-scan finds with
# --terminators auto and --frame over the same instruments: the LF-only parser
# of bench.args (COM12) by its query ending, the 7O1 instrument (COM13) only
# with its frame; the same JSON but for what names the platform, the same
# pyvisa endings, and the same usage errors for frames no UART sends.
#   frames-scan.sh LINUX_VELORN_SCAN WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
linux="$1" exe="$2"
here="$(cd "$(dirname "$0")" && pwd)"
[[ -x "$linux" ]] || { echo "no Linux velorn-scan at $linux (build it first)" >&2; exit 1; }
out="$(mktemp -d /tmp/velorn-frames.XXXXXX)"
trap 'rm -rf "$out"' EXIT
status=0
fail() {
  echo "frames-scan: $*" >&2
  status=1
}

# As compare-scan.sh: time enough for every reply on a loaded machine.
common=(--ports 12,13 --timeout 400 --jobs 2)
both() {  # NAME ARGS...: each program's stdout in $out/NAME.linux, $out/NAME.windows
  local name="$1"
  shift
  "$linux" "$@" >"$out/$name.linux" 2>/dev/null || echo "$?" >"$out/$name.linux.status"
  "$here/wine-exec.sh" "$exe" "$@" 2>/dev/null | tr -d '\r' >"$out/$name.windows" ||
    echo "$?" >"$out/$name.windows.status"
}
# What a port is and how to talk to it, without paths, devices, VISA names, times.
facts() {
  python3 -c '
import json, sys
doc = json.load(sys.stdin)
print(doc["frame"], doc["parity"], doc.get("terminators"))
for p in doc["ports"]:
    tries = [(t["baud"], t["queryEnd"], t["reply"]) for t in p.get("queryEndTries", [])]
    print(p["com"], p["verdict"], p["answeringBauds"], p["queryEnd"], p["lineEnd"],
          p["identity"], tries)' <"$1"
}

both auto "${common[@]}" --terminators auto --format json
both frame "${common[@]}" --frame 7O1 --baud 9600 --format json
both plain "${common[@]}" --baud 9600 --format json
for run in auto frame plain; do
  if ! diff <(facts "$out/$run.linux") <(facts "$out/$run.windows") >&2; then
    fail "$run: the ports differ (< Linux, > Windows)"
  fi
done
facts "$out/auto.windows" | grep -q "^12 instrument \[9600\] LF LF " ||
  fail "--terminators auto under Wine did not find COM12 by LF: $(facts "$out/auto.windows")"
facts "$out/frame.windows" | grep -q "^13 instrument \[9600\]" ||
  fail "--frame 7O1 under Wine did not find COM13: $(facts "$out/frame.windows")"
facts "$out/plain.windows" | grep -q "^13 noise " ||
  fail "8N1 under Wine took COM13's misframed reply for an answer: $(facts "$out/plain.windows")"

both pyvisa "${common[@]}" --terminators auto --format pyvisa
grep -q 'baud_rate=9600, read_termination="\\n", write_termination="\\n")' "$out/pyvisa.windows" ||
  fail "the pyvisa snippet under Wine: $(cat "$out/pyvisa.windows")"

for bad in "--frame 8N1.5" "--frame 5N2" "--frame 7X1" "--stop-bits 3"; do
  # shellcheck disable=SC2086 # the words of one case
  both usage $bad --ports 12
  [[ "$(cat "$out/usage.linux.status" 2>/dev/null)" == 2 &&
    "$(cat "$out/usage.windows.status" 2>/dev/null)" == 2 ]] ||
    fail "'$bad' is no usage error (exit 2) on both"
  rm -f "$out"/usage.*
done
[[ $status == 0 ]] && echo "--terminators auto and --frame find the same on Linux and under Wine"
exit $status
