#!/usr/bin/env bash
# Runs a Windows exe under the Wine session of tests/windows/run-wine.sh; ctest
# uses it as the cross-compiling emulator. Outside that session it refuses:
# Wine would map the machine's real serial devices to COM numbers.
#
# The session keeps Wine quiet (WINEDEBUG=-all), which also hides why an exe
# never got to main (a DLL that did not load, a failed server connection, a
# crash in start-up): such a test used to fail in a few hundredths of a second
# with nothing to show. So each run writes Wine's error channel, its DLL loads
# and its exceptions (VELORN_WINE_DEBUG, default -all,err+all,+loaddll,+seh)
# with the exe's own stderr to a file of its own. When the exe exits with a
# status other than 0, that file is shown whole below a line with the status;
# otherwise only the exe's own stderr lines are passed on.
#
#   wine-exec.sh [--expect-output] EXE ARGS...
# --expect-output (how ctest runs the test exes): an exe that prints nothing on
# stdout did not run its tests, even when its status is 0 (a process the wine
# server drops ends with 0); that counts as a failure, told as above.
expect_output=
if [[ "${1:-}" == "--expect-output" ]]; then expect_output=1; shift; fi
if [[ -z "${VELORN_WINE_SESSION:-}" || -z "${VELORN_WINE:-}" ]] || compgen -G '/dev/ttyS*' >/dev/null; then
  echo "wine-exec: run the Windows tests through tests/windows/run-wine.sh" >&2
  exit 2
fi

err="$(mktemp "${TMPDIR:-/tmp}/velorn-wine-err.XXXXXX")" || exec "$VELORN_WINE" "$@"
out="$err.out"
trap 'rm -f "$err" "$out"' EXIT
trap 'exit 130' INT TERM

start=$(date +%s%N)
# stdout goes on as it comes (a test killed by a timeout still shows it), and
# is counted. Wine dies with this script, as it did when it replaced it: ctest
# ends a test that runs too long by killing only the process it started.
WINEDEBUG="${VELORN_WINE_DEBUG:--all,err+all,+loaddll,+seh}" \
  setpriv --pdeathsig KILL -- "$VELORN_WINE" "$@" 2>"$err" | tee "$out"
status=${PIPESTATUS[0]}
ms=$((($(date +%s%N) - start) / 1000000))

# Wine's debug lines: "0024:err:module:...", "0024:trace:loaddll:...".
wine_line='^[0-9a-f]{4,8}:(err|warn|fixme|trace):'
if [[ $status -eq 0 && ( -z "$expect_output" || -s "$out" ) ]]; then
  grep -Ev "$wine_line" "$err" >&2
  exit 0
fi
printed="$(wc -c <"$out") bytes on stdout"
[[ -s "$out" ]] || printed="nothing on stdout"
{
  printf 'wine-exec: %s exited with status %d (0x%02x) after %d ms, %s\n' \
    "$1" "$status" "$status" "$ms" "$printed"
  [[ $status -ne 0 ]] || echo "wine-exec: a test exe that prints nothing ran no test: failed"
  if [[ -s "$err" ]]; then
    echo "wine-exec: its stderr and Wine's error channel ($(grep -Ec "$wine_line" "$err") Wine lines):"
    cat "$err"
  else
    echo "wine-exec: nothing on stderr, and nothing from Wine's error channel"
  fi
} >&2
[[ $status -ne 0 ]] || status=1
exit "$status"
