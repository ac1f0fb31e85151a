#!/usr/bin/env bash
# Runs a command against Windows builds under Wine, with simulated instruments
# as COM ports, without letting Wine near the machine's own serial devices.
#
#   tests/windows/run-wine.sh WIN_BUILD_DIR SIM_EXE [BENCH_FILE] [-- COMMAND ARGS...]
#
# WIN_BUILD_DIR  the mingw build; the Wine prefix lives in WIN_BUILD_DIR/wine-prefix
# SIM_EXE        the Linux velorn-sim that serves the instruments
# BENCH_FILE     velorn-sim arguments, one per line (default: tests/windows/bench.args);
#                each instrument's COM number becomes that COM number under Wine
# COMMAND        default: ctest --test-dir WIN_BUILD_DIR --output-on-failure
#
# What it does, in order:
#  0. runs the session with a fixed address space layout (setarch -R; see below);
#  1. enters a private mount namespace (unshare --mount) and puts a small tmpfs
#     on /dev holding only null, zero, full, random, urandom, tty, ptmx, pts (the
#     real one, so the instruments' ptys are there) and shm: Wine maps every
#     /dev/ttyS* it sees to a COM number by itself, and /dev/ttyS0 is the
#     kernel console here, so no ttyS* may exist where Wine looks;
#  2. starts velorn-sim with BENCH_FILE and maps each instrument's pty in
#     HKLM\Software\Wine\Ports (COMn = /dev/pts/M) of a fresh prefix;
#  3. starts the wine server once (wineserver -p and a first `wine cmd /c
#     exit`), so that the first test does not keep ctest's output pipe open;
#  4. runs COMMAND with WINEPREFIX, WINEARCH, WINEDEBUG=-all, VELORN_WINE (the
#     loader: wine64, or the 32-bit wine for a 32-bit build, whose wine-arch.txt
#     says win32; tests/windows/wine-exec.sh runs an exe with it, keeping Wine's
#     error channel aside and showing it when the exe fails) and VELORN_COM_DIR
#     (the same instruments for Linux programs) set;
#     starts that Wine ended before a test exe's own code ran are started again
#     by wine-exec.sh and told at the end (VELORN_WINE_STARTS_LOG);
#  5. stops the wine server, then the instruments.
#
# Another exe's tests reuse this as it is: register them with ctest through
# `CROSSCOMPILING_EMULATOR tests/windows/wine-exec.sh` (set for everything
# under tests/windows), or pass your own COMMAND after "--", e.g.
#   tests/windows/run-wine.sh build-win build/sim/velorn-sim -- \
#       tests/windows/wine-exec.sh build-win/cli/velorn-scan.exe --list
# A window test that needs a display can run `xvfb-run -a ...` as COMMAND.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"

# The session runs with the address space laid out the same way each time
# (setarch -R, inherited by every process in it). With the kernel randomising
# the heap's start over 1 GiB, the loader's heap now and then lands where Wine
# must map the shared user data (0x7ffe0000): Wine then ends the exe before any
# of its code, with status 1 and, under WINEDEBUG=-all, without a word ("wine:
# failed to map the shared user data: c0000018"; about 1 start in 1,200 here).
if [[ "${1:-}" != "--inside" ]]; then
  [[ $# -ge 2 ]] || { sed -n '2,12p' "$0" >&2; exit 2; }
  fixed_layout=(setarch "$(uname -m)" --addr-no-randomize)
  if [[ $(id -u) -ne 0 ]]; then
    # A user namespace gives an unprivileged user the mount rights it needs.
    exec unshare --mount --propagation private --map-root-user -- "${fixed_layout[@]}" "$0" --inside "$@"
  fi
  exec unshare --mount --propagation private -- "${fixed_layout[@]}" "$0" --inside "$@"
fi
shift
# ADDR_NO_RANDOMIZE (0x0040000) in this process's personality.
if (( (16#$(cat /proc/self/personality) & 16#0040000) == 0 )); then
  echo "run-wine: the session must run with a fixed address space layout (setarch -R)" >&2
  exit 2
fi

win_build="$(cd "$1" && pwd)"
sim="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
shift 2
bench="$here/bench.args"
if [[ $# -gt 0 && "$1" != "--" ]]; then bench="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; shift; fi
[[ "${1:-}" == "--" ]] && shift
if [[ $# -eq 0 ]]; then set -- ctest --test-dir "$win_build" --output-on-failure; fi

# The Windows the build is for: a 64-bit build runs in a 64-bit prefix with
# wine64, a 32-bit one (wine-arch.txt says win32) in a 32-bit prefix of its own
# with the 32-bit loader, as on a 32-bit Windows: no WoW64 layer in between, and
# an installer sees a Windows that is not 64-bit.
arch="${VELORN_WINE_ARCH:-$(cat "$win_build/wine-arch.txt" 2>/dev/null || echo win64)}"
case "$arch" in
  win64) loaders=(/usr/lib/wine/wine64 "$(command -v wine64 || true)") ;;
  win32) loaders=(/usr/lib/wine/wine) ;;
  *) echo "run-wine: unknown Windows architecture $arch (win64 or win32)" >&2; exit 2 ;;
esac
wine="${VELORN_WINE:-}"
if [[ -z "$wine" ]]; then
  for w in "${loaders[@]}"; do
    [[ -n "$w" && -x "$w" ]] && { wine="$w"; break; }
  done
fi
[[ -n "$wine" ]] || {
  echo "run-wine: no Wine loader for $arch (${loaders[0]}; win32 needs Debian's wine32:i386)" >&2
  exit 2
}
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"

# 1. The private /dev. The real one stays reachable below a bind mount until the
#    few nodes are bound, then goes.
real_dev="$(mktemp -d /tmp/velorn-realdev.XXXXXX)"
mount --rbind /dev "$real_dev"
mount -t tmpfs -o mode=755,size=1m velorn-dev /dev
for node in null zero full random urandom tty; do
  touch "/dev/$node"
  mount --bind "$real_dev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount --bind "$real_dev/pts" /dev/pts
# ptmx finds its devpts as "pts" beside itself, which a bound file cannot do.
mknod -m 666 /dev/ptmx c 5 2 2>/dev/null || ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=1777 velorn-shm /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
umount -l "$real_dev"
rmdir "$real_dev"
if compgen -G '/dev/tty[A-Za-z]*' >/dev/null; then
  echo "run-wine: serial devices visible in the private /dev; refusing" >&2
  exit 2
fi

# 2. The instruments.
sim_out="$(mktemp /tmp/velorn-sim-out.XXXXXX)"
sim_pid=
cleanup() {
  set +e
  if [[ -n "${WINEPREFIX:-}" ]]; then
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
  fi
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -f "$sim_out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mapfile -t sim_args < <(grep -v '^[[:space:]]*\(#\|$\)' "$bench")
"$sim" "${sim_args[@]}" >"$sim_out" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^VELORN_COM_DIR=' "$sim_out" && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run-wine: velorn-sim failed" >&2; exit 1; }
  sleep 0.1
done
export VELORN_COM_DIR="$(sed -n 's/^VELORN_COM_DIR=//p' "$sim_out")"
[[ -n "$VELORN_COM_DIR" ]] || { echo "run-wine: velorn-sim did not start" >&2; exit 1; }

# 3. A fresh prefix with each instrument at its COM number.
export WINEPREFIX="$win_build/wine-prefix" WINEARCH="$arch"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" VELORN_WINE="$wine" VELORN_WINE_SESSION=1
rm -rf "$WINEPREFIX"
reg="$(mktemp /tmp/velorn-ports.XXXXXX.reg)"
{
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  while read -r com pty _; do
    [[ "$com" == COM* && "$pty" == /dev/pts/* ]] && printf '"%s"="%s"\r\n' "$com" "$pty"
  done <"$sim_out"
} >"$reg"
"$wine" wineboot --init >/dev/null 2>&1
"$wine" regedit /S "$(sed 's|/|\\|g; s|^|Z:|' <<<"$reg")" >/dev/null 2>&1
rm -f "$reg"
# The ports are read when the server starts: restart it, and keep it up.
"$wineserver" -k || true
"$wineserver" -w || true
"$wineserver" -p
"$wine" cmd /c exit >/dev/null 2>&1

# 4. The command. Starts that Wine ended before a test exe's own code ran were
#    started again by wine-exec.sh; each is told here, whatever the outcome.
export VELORN_WINE_STARTS_LOG="$win_build/wine-start-failures.log"
: >"$VELORN_WINE_STARTS_LOG"
set +e
"$@"
status=$?
set -e
if [[ -s "$VELORN_WINE_STARTS_LOG" ]]; then
  echo "run-wine: $(grep -c '^wine-exec: .* ended before the exe' "$VELORN_WINE_STARTS_LOG") start(s) ended before the exe's own code ran and were started again ($VELORN_WINE_STARTS_LOG):" >&2
  cat "$VELORN_WINE_STARTS_LOG" >&2
fi
exit $status
