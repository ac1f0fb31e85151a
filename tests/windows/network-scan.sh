#!/usr/bin/env bash
# velorn-scan.exe under Wine and the Linux velorn-scan scan the same serial ports
# behind ser2net (RFC 2217 ports at different rates, a silent one, a raw one) and
# must print the same lines. Runs inside run-wine.sh's session.
#   network-scan.sh LINUX_BUILD WINDOWS_VELORN_SCAN_EXE
# Exits 77 (skipped) when ser2net is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [[ "${1:-}" != "--with-rack" ]]; then
  linux_build="$1" exe="$2"
  rack="$linux_build/tests/net/velorn_ser2net_rack"
  [[ -x "$rack" ]] || { echo "no $rack (build the Linux tests first)" >&2; exit 1; }
  exec "$rack" --instrument '1:9600:ACME,NET1,101,1.0' --instrument '2:57600:ACME,NET2,102,1.0' \
    --instrument '3:4800:ACME,NET3,103,1.0' --silent 4 \
    -- "$0" --with-rack "$linux_build/cli/velorn-scan" "$exe"
fi
linux="$2" exe="$3"
out="$(mktemp -d /tmp/velorn-network-compare.XXXXXX)"
trap 'rm -rf "$out"' EXIT

read -r -a rfc2217 <<<"$VELORN_RACK_RFC2217"
read -r -a raw <<<"$VELORN_RACK_RAW"
# The first instrument (at ser2net's 9600) raw, the others through RFC 2217:
# ser2net gives a device to one connection at a time. A generous response
# time, as compare-scan.sh takes, on a loaded machine.
args=(--timeout 400 --jobs 4 --port "${raw[0]}")
for url in "${rfc2217[@]:1}"; do args+=(--port "$url"); done

# The two runs one after the other, each device to one client at a time.
status=0
"$linux" "${args[@]}" >"$out/linux.txt" || status=$?
[[ $status -eq 0 ]] || { echo "Linux velorn-scan ended with status $status" >&2; cat "$out/linux.txt" >&2; exit 1; }
"$here/wine-exec.sh" "$exe" "${args[@]}" >"$out/windows.crlf" || status=$?
[[ $status -eq 0 ]] || { echo "velorn-scan.exe ended with status $status" >&2; exit 1; }
tr -d '\r' <"$out/windows.crlf" >"$out/windows.txt"
if ! diff -u "$out/linux.txt" "$out/windows.txt"; then
  echo "text output differs (- Linux, + Windows)" >&2
  exit 1
fi
for expected in "Port # ${rfc2217[1]}, Baud Rate: 57600, Response: ACME,NET2,102,1.0" \
                "Port # ${raw[0]}, Baud Rate: fixed by the server, Response: ACME,NET1,101,1.0"; do
  grep -qxF "$expected" "$out/linux.txt" || { echo "missing: $expected" >&2; cat "$out/linux.txt" >&2; exit 1; }
done
echo "same lines on Linux and under Wine through ser2net ($(grep -c '^Port # ' "$out/linux.txt") port lines)"
