#!/usr/bin/env bash
# Debian's lxi-tools, a client nobody here wrote, against velorn-sim's LAN
# instruments: its raw-socket mode on 127.0.0.1, and its VXI-11 path (which
# asks the portmapper on port 111) inside netns-lab only, where 111 is the
# namespace's own. velorn-scan must read the same identifications.
#   lxi_test.sh VELORN_SIM VELORN_SCAN NETNS_LAB
set -euo pipefail
sim=$1 scan=$2 lab=$3
command -v lxi >/dev/null || { echo "SKIP: lxi (Debian's lxi-tools) is not installed"; exit 77; }

fail() { echo "FAIL: $*" >&2; exit 1; }
pids=() files=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -f "${files[@]}"
}
trap cleanup EXIT

# Starts velorn-sim with "$@" and waits for its banner in $banner.
start_sim() {
  banner=$(mktemp)
  files+=("$banner")
  "$sim" "$@" >"$banner" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$banner" && break; sleep 0.05; done
  grep -q '^VELORN_COM_DIR=' "$banner" || fail "velorn-sim did not start: $(cat "$banner")"
}
# The port of the banner's LAN line for ADDR (its first with KIND).
port_of() { awk -v a="$1" -v k="$2" '$1 == "LAN" && index($2, a ":") == 1 && $3 == k { split($2, p, ":"); print p[2]; exit }' "$banner"; }

if [[ ${1:-} != --inside && -z ${VELORN_LXI_INSIDE:-} ]]; then
  # On the machine: 127.0.0.1 only.
  start_sim --lan-socket 0:ACME,RAW1,11,1.1 --lan-socket 0:ACME,RAWCR,12,1.2:term=cr
  raw=$(port_of 127.0.0.1 scpi-raw)
  got=$(timeout 20 lxi scpi -a 127.0.0.1 -r -p "$raw" '*IDN?' | tr -d '\r\n')
  [[ $got == ACME,RAW1,11,1.1 ]] || fail "lxi raw socket read '$got'"
  out=$("$scan" --host 127.0.0.1 --tcp-port "$raw" --portmapper-port "$raw" --timeout 3000 \
        --format json) || true
  python3 - "$out" <<'PY' || fail "velorn-scan disagrees with lxi on the raw socket: $out"
import json, sys
lan = json.loads(sys.argv[1])["lan"]
assert lan[0]["reply"] == "ACME,RAW1,11,1.1" and lan[0]["terminator"] == "LF", lan
PY
  echo "ok: raw socket on 127.0.0.1: lxi and velorn-scan read ACME,RAW1,11,1.1"
  cleanup; pids=() files=()
  # VXI-11 needs port 111: only in the private namespace.
  if ! "$lab" --hosts 2 -- true 2>/dev/null; then
    echo "SKIP: netns-lab cannot make a private network namespace here (needs root or user namespaces); the VXI-11 check with lxi did not run"
    exit 77
  fi
  VELORN_LXI_INSIDE=1 exec "$lab" --hosts 2 -- bash "$0" "$sim" "$scan" "$lab"
fi

# Inside: refuse unless this is netns-lab's namespace (only lo, lab0, lab1; no default route).
links=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
[[ $links == "lab0 lab1 lo " ]] || fail "not inside netns-lab (interfaces: $links); refusing to bind port 111"
! ip route show default | grep -q . || fail "a default route exists: not netns-lab's namespace; refusing"

start_sim --lan-vxi11 10.77.0.10:111:ACME,VXI1,21,2.1 --lan-vxi11 10.77.0.11:111:ACME,VXI2,22,2.2
for host in 10.77.0.10:ACME,VXI1,21,2.1 10.77.0.11:ACME,VXI2,22,2.2; do
  addr=${host%%:*} idn=${host#*:}
  got=$(timeout 20 lxi scpi -a "$addr" '*IDN?' | tr -d '\r\n')
  [[ $got == "$idn" ]] || fail "lxi over VXI-11 at $addr read '$got', not '$idn'"
  line=$("$scan" --host "$addr" --tcp-port 5025 --timeout 3000 | grep '^LAN # TCPIP0::'"$addr"'::inst0::INSTR' || true)
  [[ $line == "LAN # TCPIP0::$addr::inst0::INSTR, Found by: sweep, Service: vxi-11, Response: $idn" ]] ||
    fail "velorn-scan over VXI-11 at $addr: '$line'"
done
echo "ok: VXI-11 in netns-lab: lxi and velorn-scan read both instruments"
