#!/usr/bin/env bash
# velorn-scan.exe --save, --verify and --udev-rules under Wine over the session's
# instruments (tests/windows/bench.args: ACME,X1 at COM3, ACME,X2 at COM5):
# the rack saved, verified unchanged (exit 0), then told moved, silent and new
# against an edited copy (exit 6), saved again over itself, and turned into rules.
#   rack-scan.sh WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
exe="$1"
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d /tmp/velorn-rack.XXXXXX)"
trap 'rm -rf "$out"' EXIT
# A relative name: the exe's current directory is this one, on Wine's Z: drive.
cd "$out"
common=(--ports 1-9 --timeout 400)
status=0
fail() { echo "$*" >&2; status=1; }
run() {  # run EXPECTED_STATUS ARGS...: stdout to run.out, CRs dropped
  local expected="$1" got=0
  shift
  "$here/wine-exec.sh" "$exe" "$@" >run.raw 2>run.err || got=$?
  tr -d '\r' <run.raw >run.out
  [[ $got == "$expected" ]] || fail "velorn-scan.exe $*: exit $got, not $expected: $(cat run.err)"
}

run 0 --save rack.json "${common[@]}" --first-hit -q
grep -q "saved 2 instruments to 'rack.json'" run.err || fail "--save said: $(cat run.err)"
python3 - <<'PY' || fail "the saved rack is not as expected: $(cat rack.json)"
import json
rack = json.load(open("rack.json"))
assert rack["velorn_rack"] == 1
got = [(i["com"], i["baud"], i["terminator"], i["identity"]["serial"]) for i in rack["instruments"]]
assert got == [(3, 9600, "CR", "123"), (5, 9600, "CRLF", "9")], got
PY

run 0 --verify rack.json "${common[@]}"
[[ "$(cut -d' ' -f1-2 run.out)" == $'unchanged: COM3\nunchanged: COM5' ]] ||
  fail "--verify of the rack just saved: $(cat run.out)"

# As if the X1 had been at COM4, an X9 at COM9, and the X2 not there at all.
python3 - <<'PY'
import json
rack = json.load(open("rack.json"))
x1, x2 = rack["instruments"]
x1.update(com=4, port="COM4", device="elsewhere", path="elsewhere")
x9 = dict(x1, com=9, port="COM9", identification="ACME,X9,1,1.0",
          identity={"maker": "ACME", "model": "X9", "serial": "1", "firmware": "1.0"})
rack["instruments"] = [x1, x9]
json.dump(rack, open("edited.json", "w"))
PY
run 6 --verify edited.json "${common[@]}" --format json
python3 - <<'PY' || fail "--verify of the edited rack: $(cat run.out)"
import json
doc = json.load(open("run.out"))
got = [(i["status"], (i["saved"] or {}).get("com"), (i["found"] or {}).get("com")) for i in doc["instruments"]]
assert got == [("moved", 4, 3), ("silent", 9, None), ("new", None, 5)], got
assert doc["changed"] is True and doc["completed"] is True
PY

# Saving again replaces the file through the rename, under Wine too.
run 0 --save rack.json "${common[@]}" --first-hit -q
grep -q "(it replaces the file that was there)" run.err || fail "--save again said: $(cat run.err)"
[[ ! -e rack.json.velorn-tmp ]] || fail "--save left its temporary file"

run 0 --udev-rules rack.json
grep -q '^# udev rules from velorn-scan --udev-rules rack.json' run.out || fail "--udev-rules: $(cat run.out)"
[[ "$(grep -c '^# no rule: not a USB device' run.out)" == 2 ]] || fail "--udev-rules: $(cat run.out)"

run 2 --verify missing.json "${common[@]}"
grep -q "cannot read 'missing.json'" run.err || fail "--verify of no file said: $(cat run.err)"

[[ $status == 0 ]] && echo "velorn-scan.exe saves, verifies and writes udev rules for the rack"
exit $status
