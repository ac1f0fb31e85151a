#!/usr/bin/env bash
# velorn-scan --lan against velorn-sim's LAN instruments and their mDNS
# responders, and the outside clients that check the simulator: python3-zeroconf's
# service browser (its own mDNS stack, no Avahi) and lxi-tools' `lxi discover`
# (the VXI-11 broadcast). Every multicast and broadcast stays inside netns-lab's
# private namespace: this script re-runs itself there, and refuses to send
# anything unless it finds itself inside.
#   lan_discover_test.sh MODE VELORN_SIM VELORN_SCAN NETNS_LAB
#   MODE: scan (velorn-scan --lan), zeroconf, lxi
set -euo pipefail
mode=$1 sim=$2 scan=$3 lab=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
case $mode in
  zeroconf) /usr/bin/python3 -c 'import zeroconf' 2>/dev/null ||
              { echo "SKIP: python3-zeroconf is not installed"; exit 77; } ;;
  lxi) command -v lxi >/dev/null || { echo "SKIP: lxi (Debian's lxi-tools) is not installed"; exit 77; } ;;
  scan) ;;
  *) fail "unknown mode $mode" ;;
esac

if [[ -z ${VELORN_LAN_INSIDE:-} ]]; then
  # On the machine: only what sends nothing. A responder outside netns-lab is refused.
  if [[ $mode == scan ]]; then
    status=0
    msg=$("$sim" --lan-socket "0:ACME,X,1,1:mdns=Out" 2>&1) || status=$?
    [[ $status -ne 0 && $msg == *"only inside netns-lab"* ]] ||
      fail "velorn-sim started an mDNS responder outside netns-lab (status $status): $msg"
  fi
  if ! "$lab" -- true 2>/dev/null; then
    echo "SKIP: netns-lab cannot make a private network namespace here (needs root or user namespaces)"
    exit 77
  fi
  VELORN_LAN_INSIDE=1 exec "$lab" --hosts 10 -- bash "$0" "$@"
fi

# Inside: refuse unless this is netns-lab's namespace (only lo, lab0, lab1; no default route).
links=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
[[ $links == "lab0 lab1 lo " ]] || fail "not inside netns-lab (interfaces: $links); refusing to multicast"
! ip route show default | grep -q . || fail "a default route exists: not netns-lab's namespace; refusing"

pids=() files=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "${files[@]}"
}
trap cleanup EXIT
comdir=$(mktemp -d)
files+=("$comdir")
export VELORN_COM_DIR=$comdir

banner=$(mktemp)
files+=("$banner")
# Each kind of announcement once: raw sockets (one needing CR LF, on 9221), a
# VXI-11 instrument found by mDNS and broadcast, one only by broadcast, one that
# answers late, one that never answers, one that announces only HiSLIP, one only _lxi.
"$sim" --lan-socket "10.77.0.10:5025:ACME,RAW1,101,1.0:mdns=Raw One" \
  --lan-socket "10.77.0.11:9221:ACME,RAW2,102,1.0:term=crlf,mdns=Raw Two" \
  --lan-vxi11 "10.77.0.12:111:ACME,VXI1,103,1.0:mdns=Vxi One" \
  --lan-vxi11 "10.77.0.13:111:ACME,VXI2,104,1.0" \
  --lan-socket "10.77.0.14:5025:ACME,LATE,105,1.0:fault=late,mdns=Late One" \
  --lan-vxi11 "10.77.0.15:111:ACME,MUTE,106,1.0:fault=silent,mdns=Mute" \
  --lan-socket "10.77.0.16:5025:ACME,HIS,107,1.0:mdns=His Only,announce=hislip" \
  --lan-vxi11 "10.77.0.17:111:ACME,LXI,108,1.0:mdns=Lxi Only,announce=lxi" >"$banner" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$banner" && break; sleep 0.05; done
grep -q '^VELORN_COM_DIR=' "$banner" || fail "velorn-sim did not start: $(cat "$banner")"

case $mode in
scan)
  # A responder that answers every query with bytes no parser should trust: a
  # pointer loop, counts beyond the packet, a forward pointer, and a packet cut short.
  python3 - <<'PY' &
import socket, struct, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("", 5353))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0"))
bad = [struct.pack(">6H", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + b"\0" * 10,
       struct.pack(">6H", 0, 0x8400, 0, 200, 0, 0) + b"\0" * 30,
       struct.pack(">6H", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x40" + b"\0" * 10,
       struct.pack(">6H", 0, 0x8400, 0, 1, 0, 0) + b"\x04_lxi"]
end = time.time() + 30
s.settimeout(1)
while time.time() < end:
    try:
        data, peer = s.recvfrom(9000)
    except socket.timeout:
        continue
    if peer[1] != 5353:
        for b in bad: s.sendto(b, peer)
PY
  pids+=($!)
  sleep 0.3
  out=$(mktemp) err=$(mktemp)
  files+=("$out" "$err")
  status=0
  "$scan" --lan --format json >"$out" 2>"$err" || status=$?
  [[ $status -eq 0 ]] || fail "velorn-scan --lan ended with $status: $(cat "$err")"
  python3 - "$out" <<'PY' || fail "velorn-scan --lan did not list exactly the simulated instruments: $(cat "$out") $(cat "$err")"
import json, sys
lan = json.load(open(sys.argv[1]))["lan"]
got = {}
for r in lan:
    key = (r["host"], r["service"], r["port"] if r["service"] != "vxi-11" else r["portmapperPort"])
    assert key not in got, f"listed twice: {key}"
    got[key] = r
want = {
    ("10.77.0.10", "scpi-raw", 5025): ("mDNS Raw One", "answered", "ACME,RAW1,101,1.0", "TCPIP0::10.77.0.10::5025::SOCKET", "LF"),
    ("10.77.0.11", "scpi-raw", 9221): ("mDNS Raw Two", "answered", "ACME,RAW2,102,1.0", "TCPIP0::10.77.0.11::9221::SOCKET", "CR LF"),
    ("10.77.0.12", "vxi-11", 111): ("mDNS Vxi One + broadcast", "answered", "ACME,VXI1,103,1.0", "TCPIP0::10.77.0.12::inst0::INSTR", "END"),
    ("10.77.0.13", "vxi-11", 111): ("broadcast", "answered", "ACME,VXI2,104,1.0", "TCPIP0::10.77.0.13::inst0::INSTR", "END"),
    ("10.77.0.14", "scpi-raw", 5025): ("mDNS Late One", "answered", "ACME,LATE,105,1.0", "TCPIP0::10.77.0.14::5025::SOCKET", "LF"),
    ("10.77.0.15", "vxi-11", 111): ("mDNS Mute + broadcast", "silent", None, "TCPIP0::10.77.0.15::inst0::INSTR", "END"),
    ("10.77.0.16", "hislip", 4880): ("mDNS His Only", "announced", None, "TCPIP0::10.77.0.16::hislip0::INSTR", None),
    ("10.77.0.17", "vxi-11", 111): ("mDNS Lxi Only + broadcast", "answered", "ACME,LXI,108,1.0", "TCPIP0::10.77.0.17::inst0::INSTR", "END"),
}
assert set(got) == set(want), f"found {sorted(got)}, not {sorted(want)}"
for key, (found_by, status, reply, visa, term) in want.items():
    r = got[key]
    assert (r["foundBy"], r["status"], r["reply"], r["visa"], r["terminator"]) == (found_by, status, reply, visa, term), (key, r)
assert got[("10.77.0.16", "hislip", 4880)]["reason"] == "announced, not identified: HiSLIP"
assert got[("10.77.0.10", "scpi-raw", 5025)]["identity"] == {"maker": "ACME", "model": "RAW1", "serial": "101", "firmware": "1.0"}
PY
  # The text lines and the sweep beside --lan: one service found both ways is listed once.
  "$scan" --lan --host 10.77.0.12 --tcp-port 5025 >"$out" 2>"$err" || true
  grep -qxF "LAN # TCPIP0::10.77.0.12::inst0::INSTR, Found by: mDNS Vxi One + broadcast + sweep, Service: vxi-11, Response: ACME,VXI1,103,1.0" "$out" ||
    fail "--lan with --host did not merge 10.77.0.12's VXI-11: $(cat "$out")"
  [[ $(grep -c '10.77.0.12::inst0' "$out") -eq 1 ]] || fail "10.77.0.12 listed more than once: $(cat "$out")"
  grep -qxF "LAN # TCPIP0::10.77.0.16::hislip0::INSTR, Found by: mDNS His Only, Service: hislip, No Response: announced." "$out" ||
    fail "the HiSLIP line: $(cat "$out")"
  # A HiSLIP instrument that also speaks VXI-11 is identified through it.
  "$sim" --lan-vxi11 "10.77.0.18:111:ACME,BOTH,109,1.0:mdns=Both,announce=hislip" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
  "$scan" --lan --format csv >"$out" 2>"$err" || true
  python3 - "$out" <<'PY' || fail "the CSV of a HiSLIP instrument with VXI-11: $(cat "$out")"
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1])) if r["host"] == "10.77.0.18"]
by = {r["protocol"]: r for r in rows}
assert set(by) == {"hislip", "vxi-11"}, rows
assert by["hislip"]["status"] == "answered" and by["hislip"]["model"] == "BOTH", by["hislip"]
assert by["hislip"]["visa"] == "TCPIP0::10.77.0.18::hislip0::INSTR"
assert by["vxi-11"]["found_by"] == "broadcast", by["vxi-11"]
PY
  # A sweep of a range with an empty address (10.77.0.9: its connects time out,
  # and its later services are not waited for again) lists what is there, host by host.
  "$scan" --host 10.77.0.8/29 --tcp-port 5025,9221 --connect-timeout 300 --format json >"$out" 2>"$err" ||
    true
  python3 - "$out" <<'PY' || fail "the sweep of 10.77.0.8/29: $(cat "$out") $(cat "$err")"
import json, sys
lan = json.load(open(sys.argv[1]))["lan"]
got = [(r["host"], r["service"], r["port"] if r["service"] == "scpi-raw" else None, r["status"]) for r in lan]
assert got == [
    ("10.77.0.10", "scpi-raw", 5025, "answered"),
    ("10.77.0.11", "scpi-raw", 9221, "answered"),
    ("10.77.0.12", "vxi-11", None, "answered"),
    ("10.77.0.13", "vxi-11", None, "answered"),
    ("10.77.0.14", "scpi-raw", 5025, "answered"),
], got
PY
  # Nobody left to answer: the browse ends at its deadline, with nothing found.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
  status=0
  "$scan" --lan --lan-timeout 300 --format json >"$out" 2>"$err" || status=$?
  [[ $status -eq 1 ]] || fail "--lan with nothing on the network ended with $status, not 1: $(cat "$err")"
  python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["lan"] == []' "$out" ||
    fail "--lan with nothing on the network listed: $(cat "$out")"
  echo "ok: velorn-scan --lan lists every simulated instrument once, with how it was found"
  ;;
zeroconf)
  # python3-zeroconf's browser must see what velorn-sim announces, with the
  # addresses and ports the simulator's banner gives.
  /usr/bin/python3 - <<'PY' || fail "python3-zeroconf disagrees with the simulator"
import time
from zeroconf import Zeroconf, ServiceBrowser, ServiceListener
types = ["_lxi._tcp.local.", "_scpi-raw._tcp.local.", "_hislip._tcp.local.", "_vxi-11._tcp.local."]
seen = set()
class Listener(ServiceListener):
    def add_service(self, zc, type_, name): seen.add((type_, name))
    def update_service(self, zc, type_, name): pass
    def remove_service(self, zc, type_, name): pass
zc = Zeroconf()
ServiceBrowser(zc, types, Listener())
want = {
    ("_scpi-raw._tcp.local.", "Raw One._scpi-raw._tcp.local."): ("10.77.0.10", 5025),
    ("_scpi-raw._tcp.local.", "Raw Two._scpi-raw._tcp.local."): ("10.77.0.11", 9221),
    ("_vxi-11._tcp.local.", "Vxi One._vxi-11._tcp.local."): ("10.77.0.12", 111),
    ("_lxi._tcp.local.", "Vxi One._lxi._tcp.local."): ("10.77.0.12", 80),
    ("_scpi-raw._tcp.local.", "Late One._scpi-raw._tcp.local."): ("10.77.0.14", 5025),
    ("_vxi-11._tcp.local.", "Mute._vxi-11._tcp.local."): ("10.77.0.15", 111),
    ("_lxi._tcp.local.", "Mute._lxi._tcp.local."): ("10.77.0.15", 80),
    ("_hislip._tcp.local.", "His Only._hislip._tcp.local."): ("10.77.0.16", 4880),
    ("_lxi._tcp.local.", "Lxi Only._lxi._tcp.local."): ("10.77.0.17", 80),
}
# No fixed wait: browse until all are seen, up to a generous bound for a loaded machine.
for _ in range(300):
    if set(want) <= seen:
        break
    time.sleep(0.1)
assert seen == set(want), f"browsed {sorted(seen)}, not {sorted(want)}"
for (type_, name), (address, port) in want.items():
    info = zc.get_service_info(type_, name, timeout=10000)
    assert info, f"{name} did not resolve"
    assert (info.parsed_addresses(), info.port) == ([address], port), (name, info.parsed_addresses(), info.port)
    assert info.properties.get(b"txtvers") == b"1", info.properties
zc.close()
PY
  echo "ok: python3-zeroconf browses and resolves every simulated mDNS announcement"
  ;;
lxi)
  # lxi discover (the VXI-11 broadcast) finds the VXI-11 instruments and no
  # other; velorn-scan --lan's broadcast finds the same ones.
  found=$(timeout 60 lxi discover -t 2 2>/dev/null | sed -n 's/^ *Found "\(.*\)" on address \(.*\)$/\2 \1/p' | sort -u)
  want=$(printf '%s\n' "10.77.0.12 ACME,VXI1,103,1.0" "10.77.0.13 ACME,VXI2,104,1.0" "10.77.0.17 ACME,LXI,108,1.0" | sort)
  # The silent one answers the broadcast but never *IDN?: lxi lists it with no
  # identification, or not at all; it is left out of the comparison.
  found=$(grep -v '^10.77.0.15 ' <<<"$found" || true)
  [[ $found == "$want" ]] || fail "lxi discover found '$found', not '$want'"
  ours=$("$scan" --lan --format json 2>/dev/null | python3 -c '
import json, sys
for r in json.load(sys.stdin)["lan"]:
    if "broadcast" in r["foundBy"] and r["status"] == "answered":
        print(r["host"], r["reply"])' | sort)
  [[ $ours == "$want" ]] || fail "velorn-scan --lan's broadcast found '$ours', lxi discover '$want'"
  echo "ok: lxi discover and velorn-scan --lan find the same VXI-11 instruments"
  ;;
esac
