#!/usr/bin/env bash
# velorn-scan.exe --watch under Wine: a COM port that appears while it watches
# is probed and listed, its going is told, and Ctrl-C ends the watch with 0.
#   watch-scan.sh LINUX_VELORN_SIM WINDOWS_VELORN_SCAN_EXE
#
# Wine reads HKLM\Software\Wine\Ports only when its server starts, and sends
# no device-change notification: a port is made to appear as Windows' serial
# driver makes one, by its value in HARDWARE\DEVICEMAP\SERIALCOMM, with the
# prefix's dosdevices link that Wine opens COMn through. The watch sees it by
# reading the list again every second.
set -euo pipefail
sim="$1" exe="$2"
[[ -n "${VELORN_WINE_SESSION:-}" && -n "${WINEPREFIX:-}" ]] || {
  echo "watch-scan: run it through tests/windows/run-wine.sh" >&2
  exit 2
}
work="$(mktemp -d /tmp/velorn-watch.XXXXXX)"
sim_pid= scan_pid=
cleanup() {
  set +e
  [[ -n "$scan_pid" ]] && kill -KILL "$scan_pid" 2>/dev/null
  [[ -n "$sim_pid" ]] && { kill -TERM "$sim_pid"; wait "$sim_pid"; } 2>/dev/null
  "$VELORN_WINE" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VelornWatch' /f \
    >/dev/null 2>&1
  rm -f "$WINEPREFIX/dosdevices/com14"
  rm -rf "$work"
}
trap cleanup EXIT

# Waits, within a bound that only guards against a hang, for FILE to hold TEXT.
wait_for() {
  local file="$1" text="$2"
  for _ in $(seq 1200); do
    grep -qF -- "$text" "$file" && return 0
    kill -0 "$scan_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "watch-scan: no '$text' in $file:" >&2
  cat "$work/out.txt" "$work/err.txt" >&2
  return 1
}

"$sim" --dir "$work/sim" --instrument '14:9600:ACME,W14,14,1.0' >"$work/sim.txt" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$work/sim.txt" && break; sleep 0.1; done
pty="$(awk '$1 == "COM14" { print $2 }' "$work/sim.txt")"
[[ "$pty" == /dev/pts/* ]] || { echo "watch-scan: velorn-sim did not start" >&2; exit 1; }

"$VELORN_WINE" "$exe" --watch --ports 1-14 --baud 9600 --timeout 400 \
  >"$work/out.txt" 2>"$work/err.txt" &
scan_pid=$!
wait_for "$work/out.txt" "Done Scanning Ports."
grep -q "Port # 14," "$work/out.txt" && { echo "watch-scan: COM14 was there already" >&2; exit 1; }

ln -s "$pty" "$WINEPREFIX/dosdevices/com14"
"$VELORN_WINE" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VelornWatch' /d COM14 /f \
  >/dev/null 2>&1
wait_for "$work/out.txt" "Port # 14, Baud Rate: 9600, Response: ACME,W14,14,1.0"
wait_for "$work/err.txt" 'velorn-scan: COM14 (\Device\VelornWatch) appeared'

"$VELORN_WINE" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VelornWatch' /f \
  >/dev/null 2>&1
rm -f "$WINEPREFIX/dosdevices/com14"
wait_for "$work/err.txt" 'velorn-scan: COM14 (\Device\VelornWatch) went'

kill -INT "$scan_pid"
status=0
wait "$scan_pid" || status=$?
scan_pid=
[[ $status == 0 ]] || { echo "watch-scan: Ctrl-C ended the watch with $status" >&2; exit 1; }
out="$(tr -d '\r' <"$work/out.txt")"
# The port that came was probed once; the first scan's lines were not repeated.
[[ $(grep -c "^Port # 14," <<<"$out") == 1 && $(grep -c "^Port # 3," <<<"$out") == 1 &&
   $(grep -c "^Done Scanning Ports.$" <<<"$out") == 1 ]] || {
  echo "watch-scan: unexpected output:" >&2
  echo "$out" >&2
  exit 1
}
echo "velorn-scan.exe --watch under Wine lists a port that appears, tells it went, ends with 0 on Ctrl-C"
