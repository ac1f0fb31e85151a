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
  else
    echo "fuzz $name: FINDING, log $log"
    grep -E 'property broken|ERROR: |runtime error|SUMMARY|Test unit written' "$log" | head -20
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in ${failed[*]}"; exit 1; }
