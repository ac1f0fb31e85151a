#!/usr/bin/env bash
# Brings up a demo bench of simulated instruments and opens Velorn over it.
# Without a display it runs the headless scanner over the same bench instead.
set -euo pipefail
build=${1:-build}
sim="$build/sim/velorn-sim"
[ -x "$sim" ] || { echo "velorn-sim is not built; run 'make build' first" >&2; exit 1; }

out=$(mktemp)
"$sim" \
  --instrument '3:9600:ACME,X1-9600,1001,1.0' \
  --instrument '5:115200:ACME,X2-115200,2002,2.1:term=crlf' \
  --silent 7 \
  --chatty 8:250 >"$out" &
simpid=$!
cleanup() { kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -f "$out"; }
trap cleanup EXIT INT TERM

for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$out" && break; sleep 0.05; done
dir=$(sed -n 's/^VELORN_COM_DIR=//p' "$out")
[ -n "$dir" ] || { echo "the demo bench did not start" >&2; cat "$out" >&2; exit 1; }
echo "Demo bench (only these COM numbers exist while it runs):"
grep -v '^VELORN_COM_DIR=' "$out" | sed 's/^/  /'
echo "  COM3 answers at 9600 only, COM5 at 115200 with CR LF, COM7 stays silent, COM8 chatters."
echo "  To talk to one by hand meanwhile:  picocom -b 9600 --omap crcrlf $dir/com3   (apt-get install picocom; type *IDN? and Enter)"
echo
export VELORN_COM_DIR="$dir"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the window: click Start Scan."
  "$build/app/velorn"
else
  echo "No display here, so the window cannot open. With one, 'make run' opens it;"
  echo "under a virtual display:  xvfb-run -a make run"
  if [ -x "$build/cli/velorn-scan" ]; then
    echo "Meanwhile the headless scanner over the same bench (the window lists the same lines):"
    echo
    "$build/cli/velorn-scan" || true
  fi
fi
