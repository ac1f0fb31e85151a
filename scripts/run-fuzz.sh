#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, one after the other,
# from the seed corpus in fuzz/corpus (inputs found along the way collect in the
# build dir). A crash or a broken property fails the run; its input is kept in
# BUILD/fuzz-findings and the target's log in BUILD/fuzz-logs.
# usage: run-fuzz.sh BUILD [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"
failed=()
for exe in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$exe" _fuzzer)
  work="$build/fuzz-corpus/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$work"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-findings/$name-" "$work" "$src/fuzz/corpus/$name" \
      >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${runs:-?} runs in ${seconds} s, corpus $(ls "$work" | wc -l) inputs, no findings"
  elif grep -q 'ERROR: libFuzzer: timeout' "$log" &&
      unit=$(sed -n 's/.*Test unit written to \(.*timeout-[0-9a-f]*\)$/\1/p' "$log") &&
      [ -n "$unit" ] && timeout 10 "$exe" "$unit" >"$log.again" 2>&1; then
    # A unit that outlives the timeout only while the machine is stalled (seen:
    # 13 s for a 26-byte input that runs in some 30 ms alone) is no finding; a
    # slow input is slow every time, and fails here.
    echo "fuzz $name: a unit timed out ($(grep -o 'timeout after [0-9]* seconds' "$log")) but" \
      "ran within the timeout alone: the machine stalled, not the target (unit $unit)"
  else
    echo "fuzz $name: FINDING, log $log"
    grep -E 'property broken|ERROR: |runtime error|SUMMARY|Test unit written' "$log" | head -20
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in ${failed[*]}"; exit 1; }
