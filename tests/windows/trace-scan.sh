#!/usr/bin/env bash
# velorn-scan.exe's trace under Wine, where the component calls the real comm
# API: VELORN_TRACE=1 puts the open (with the device Windows resolved COM3 to),
# the settings, the query's bytes and the reply's on stderr in that order; unset,
# stderr holds no trace line; --trace FILE with --jobs keeps every line whole.
#   trace-scan.sh WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
exe="$1"
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d /tmp/velorn-trace.XXXXXX)"
trap 'rm -rf "$out"' EXIT

# 400 ms: the reply comes within it on a loaded machine (see compare-scan.sh).
args=(--timeout 400 --quiet)
VELORN_TRACE=1 "$here/wine-exec.sh" "$exe" "${args[@]}" --ports 3 --baud 9600 \
  >"$out/on.txt" 2>"$out/on.err" || true
env -u VELORN_TRACE "$here/wine-exec.sh" "$exe" "${args[@]}" --ports 3 --baud 9600 \
  >"$out/off.txt" 2>"$out/off.err" || true
"$here/wine-exec.sh" "$exe" "${args[@]}" --ports 1-10 --jobs 3 --trace "$out/jobs.trace" \
  >/dev/null 2>"$out/jobs.err" || true

python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]
line_re = re.compile(r'^(COM[0-9]+) \+([0-9]+\.[0-9]{3})ms (.+)$')
def lines(name):
    return open(f"{out}/{name}", encoding="utf-8", errors="replace").read().replace("\r", "").splitlines()
def entries(name):
    return [m.groups() for m in map(line_re.match, lines(name)) if m]
def bytes_of(what):
    hex_part = what[what.rfind('"') + 1:].split()
    return bytes(int(h, 16) for h in hex_part if re.fullmatch(r'[0-9a-f]{2}', h))
failures = []

on = entries("on.err")
opens = [i for i, e in enumerate(on) if e[2].startswith("open ")]
if not opens:
    failures.append("VELORN_TRACE=1: no open traced; stderr was:\n" + "\n".join(lines("on.err")))
else:
    last = on[opens[-1]:]
    print("traced under Wine:\n  " + "\n  ".join(" ".join(e) for e in last))
    if not (last[0][2].startswith("open \\\\.\\COM3 (") and last[0][2].endswith("): ok")):
        failures.append("open line: " + last[0][2])
    kinds = []
    for e in last:
        k = e[2].split(" ")[0]
        if not kinds or kinds[-1] != k:
            kinds.append(k)
    want = ["open", "settings", "purge", "out", "in", "purge", "out", "in", "close"]
    if kinds != want:
        failures.append("calls %s, expected %s" % (kinds, want))
    if not last[1][2].startswith("settings 9600 baud 8N1, flow none"):
        failures.append("settings line: " + last[1][2])
    sent = b"".join(bytes_of(e[2]) for e in last if e[2].startswith("out "))
    got = b"".join(bytes_of(e[2]) for e in last if e[2].startswith("in "))
    if sent != b"*IDN?\r\n" * 2:
        failures.append("bytes out: %r" % sent)
    if got != b"ACME,X1,123,1.0\r" * 2:
        failures.append("bytes in: %r" % got)
if "Response: ACME,X1,123,1.0" not in open(f"{out}/on.txt").read():
    failures.append("the traced scan did not list COM3's reply")
if entries("off.err"):
    failures.append("VELORN_TRACE unset, yet traced:\n" + "\n".join(lines("off.err")))
if open(f"{out}/on.txt").read() != open(f"{out}/off.txt").read():
    failures.append("the trace changed stdout")

ports = set()
try:
    jobs = lines("jobs.trace")
except OSError as e:
    jobs = []
    failures.append("--trace FILE: %s; stderr: %s" % (e, "\n".join(lines("jobs.err"))))
for l in jobs:
    m = line_re.match(l)
    if not m:
        failures.append("--trace with --jobs: not a whole line: %r" % l[:200])
        break
    ports.add(m.group(1))
for p in ("COM3", "COM5", "COM7", "COM8", "COM10"):
    if p not in ports:
        failures.append("--trace with --jobs: nothing traced for " + p)

if failures:
    print("\n".join("FAIL: " + f for f in failures), file=sys.stderr)
    sys.exit(1)
print("trace under Wine: open, settings, query and reply in order; off traces nothing; "
      "%d whole lines from %d ports with --jobs 3" % (len(jobs), len(ports)))
PY
