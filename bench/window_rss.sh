#!/usr/bin/env bash
# Peak RSS of the window process after a full scan over the benchmark bench (one
# instrument at 9600, two silent ports), next to a bare Qt Widgets window's.
set -euo pipefail
build=${1:-build}
out=$(mktemp)
"$build/sim/velorn-sim" --instrument '5:9600:ACME,BENCH,1,1.0' --silent 12 --silent 50 >"$out" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$out" && break; sleep 0.05; done
export VELORN_COM_DIR=$(sed -n 's/^VELORN_COM_DIR=//p' "$out")
"$build/bench/bench_window" bare
"$build/bench/bench_window" velorn
