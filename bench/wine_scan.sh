#!/usr/bin/env bash
# The same full COM1-100 scan on Linux and under Wine, side by side: one instrument
# answering at 9600 only, two silent ports, every other number absent. Prints each
# run's wall time against the floor of mandated waits (per silent rate two queries of
# 20 ms pause + 100 ms read; the answering rate two pauses) and the mean silent read.
#
#   bench/wine_scan.sh [BUILD] [WIN_BUILD]      (defaults: build, build-win)
#
# Needs `make build` and `make test-windows` (or `make windows` with the tests on)
# first. Wine runs only inside tests/windows/run-wine.sh's private /dev.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
win="$(cd "${2:-$root/build-win}" && pwd)"
sim="$build/sim/velorn-sim"
scan="$build/cli/velorn-scan"
exe="$win/cli/velorn-scan.exe"
for f in "$sim" "$scan" "$exe"; do [[ -x "$f" || -f "$f" ]] || { echo "missing $f" >&2; exit 2; }; done

work="$(mktemp -d "${TMPDIR:-/tmp}/velorn-wine-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf '%s\n' --instrument '3:9600:ACME,X1,123,1.0' --silent 7 --silent 8 > "$work/bench.args"

# What a run printed -> "wall_ms mean_silent_read_ms"; the start-up of the program
# itself (measured with --version) is taken off the wall time.
summarise() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
wall = float(sys.argv[2]) - float(sys.argv[3])
silent = [r["elapsedMs"] for p in doc["ports"] for r in p.get("rates", []) if not r.get("reply")]
# elapsedMs runs from the second query's send: its 20 ms pause, then the read.
mean = sum(silent) / len(silent) - 20 if silent else float("nan")
print(f"{wall:.0f} {mean:.1f}")
PY
}
now_ms() { date +%s%3N; }

# Both runs in one session of tests/windows/run-wine.sh, whose velorn-sim serves the
# instruments: the Linux scan through its VELORN_COM_DIR, the Windows one through the
# same instruments mapped to the same COM numbers in a private prefix.
cat > "$work/inside.sh" <<IN
#!/usr/bin/env bash
set -eu
now_ms() { date +%s%3N; }
t0=\$(now_ms); "$scan" --version > /dev/null; t1=\$(now_ms); echo \$((t1 - t0)) > "$work/linux.start"
t0=\$(now_ms); "$scan" --format json > "$work/linux.json" || true; t1=\$(now_ms)
echo \$((t1 - t0)) > "$work/linux.wall"
run() { "$root/tests/windows/wine-exec.sh" "$exe" "\$@"; }
t0=\$(now_ms); run --version > /dev/null; t1=\$(now_ms); echo \$((t1 - t0)) > "$work/wine.start"
t0=\$(now_ms); run --format json | tr -d '\r' > "$work/wine.json" || true; t1=\$(now_ms)
echo \$((t1 - t0)) > "$work/wine.wall"
IN
chmod +x "$work/inside.sh"
"$root/tests/windows/run-wine.sh" "$win" "$sim" "$work/bench.args" -- "$work/inside.sh" > "$work/wine.log" 2>&1 ||
  { cat "$work/wine.log" >&2; exit 1; }
read -r wall_linux read_linux < <(summarise "$work/linux.json" "$(cat "$work/linux.wall")" "$(cat "$work/linux.start")")
read -r wall_wine read_wine < <(summarise "$work/wine.json" "$(cat "$work/wine.wall")" "$(cat "$work/wine.start")")

floor=$(( 2 * 6 * 240 + 5 * 240 + 2 * 20 ))
printf '%-7s %10s %10s %12s %22s\n' "" "wall ms" "floor ms" "wall/floor" "mean silent read ms"
for os in linux wine; do
  wall_var="wall_$os"; read_var="read_$os"
  printf '%-7s %10s %10s %12s %22s\n' "$os" "${!wall_var}" "$floor" \
    "$(python3 -c "print(f'{${!wall_var}/$floor:.3f}')")" "${!read_var}"
done
