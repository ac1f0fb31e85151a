#!/usr/bin/env bash
# velorn-scan.exe under Wine and the Linux velorn-scan sweep the same simulated
# LAN instruments on 127.0.0.1 (a raw socket, one that needs CR, a silent one,
# a VXI-11 instrument whose portmapper is on a free port) and must print the
# same lines. Unicast on 127.0.0.1 only. Runs inside run-wine.sh's session.
#   lan-scan.sh LINUX_BUILD WINDOWS_VELORN_SCAN_EXE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
linux_build=$1 exe=$2
out="$(mktemp -d /tmp/velorn-lan-compare.XXXXXX)"
sim_pid=
trap '[[ -n $sim_pid ]] && kill $sim_pid 2>/dev/null; rm -rf "$out"' EXIT

"$linux_build/sim/velorn-sim" --lan-socket 0:ACME,LAN1,201,1.0 --lan-socket 0:ACME,LAN2,202,1.0:term=cr \
  --lan-socket 0:ACME,MUTE,203,1.0:fault=silent --lan-vxi11 0:ACME,LAN3,204,1.0 >"$out/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$out/sim.txt" && break; sleep 0.05; done
ports=$(awk '$1 == "LAN" && $3 == "scpi-raw" { split($2, p, ":"); printf "%s%s", s, p[2]; s = "," }' "$out/sim.txt")
pm=$(awk '$1 == "LAN" && $3 == "vxi-11" { split($2, p, ":"); print p[2] }' "$out/sim.txt")
[[ -n $ports && -n $pm ]] || { echo "velorn-sim did not start: $(cat "$out/sim.txt")" >&2; exit 1; }
# Generous times: a loaded machine must not fail it.
args=(--host 127.0.0.1 --tcp-port "$ports" --portmapper-port "$pm" --timeout 2000 --connect-timeout 5000)

status=0
"$linux_build/cli/velorn-scan" "${args[@]}" >"$out/linux.txt" 2>/dev/null || status=$?
[[ $status -eq 0 ]] || { echo "Linux velorn-scan ended with status $status" >&2; cat "$out/linux.txt" >&2; exit 1; }
"$here/wine-exec.sh" "$exe" "${args[@]}" >"$out/windows.crlf" 2>/dev/null || status=$?
[[ $status -eq 0 ]] || { echo "velorn-scan.exe ended with status $status" >&2; cat "$out/windows.crlf" >&2; exit 1; }
tr -d '\r' <"$out/windows.crlf" >"$out/windows.txt"
if ! diff -u "$out/linux.txt" "$out/windows.txt"; then
  echo "text output differs (- Linux, + Windows)" >&2
  exit 1
fi
for expected in "Service: scpi-raw (LF), Response: ACME,LAN1,201,1.0" "Service: scpi-raw (CR), Response: ACME,LAN2,202,1.0" \
                "Service: scpi-raw, No Response: silent." "Service: vxi-11, Response: ACME,LAN3,204,1.0"; do
  grep -qF "$expected" "$out/linux.txt" || { echo "missing: $expected" >&2; cat "$out/linux.txt" >&2; exit 1; }
done
echo "same LAN lines on Linux and under Wine ($(grep -c '^LAN # ' "$out/linux.txt") services)"
