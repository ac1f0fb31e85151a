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
#
# A test exe ctest runs carries a start mark (started_mark.cpp). A start that
# ends without the mark written never reached the exe's own code: Wine's
# start-up ended it, and no test ran. Only such a start is started again (three
# starts in all); each is told on stderr and in VELORN_WINE_STARTS_LOG, which
# run-wine.sh shows at the end of the session. A test that ran is never rerun.
expect_output=
if [[ "${1:-}" == "--expect-output" ]]; then expect_output=1; shift; fi
if [[ -z "${VELORN_WINE_SESSION:-}" || -z "${VELORN_WINE:-}" ]] || compgen -G '/dev/ttyS*' >/dev/null; then
  echo "wine-exec: run the Windows tests through tests/windows/run-wine.sh" >&2
  exit 2
fi

err="$(mktemp "${TMPDIR:-/tmp}/velorn-wine-err.XXXXXX")" || exec "$VELORN_WINE" "$@"
out="$err.out"
mark="$err.started"
trap 'rm -f "$err" "$out" "$mark"' EXIT
trap 'exit 130' INT TERM

# A test exe that carries the start mark (started_mark.cpp) creates $mark once
# its own code runs. Ending without it means Wine's start-up ended the process
# before any of the exe's code: no test ran, so starting it again reruns no
# assertion. Only that case is started again, at most twice, and each such start
# is told below and in the session's log (VELORN_WINE_STARTS_LOG).
marked=
if [[ -f "$1" ]] && LC_ALL=C grep -qaF 'velorn:wine-started-mark' "$1"; then
  marked=1
  export VELORN_WINE_STARTED="Z:${mark//\//\\}"
fi

# Wine's debug lines: "0024:err:module:...", "0024:trace:loaddll:...".
wine_line='^[0-9a-f]{4,8}:(err|warn|fixme|trace):'

# Tells how a run ended: its status, time, output and Wine's own channel.
tell() {
  local printed="$(wc -c <"$out") bytes on stdout"
  [[ -s "$out" ]] || printed="nothing on stdout"
  printf 'wine-exec: %s exited with status %d (0x%02x) after %d ms, %s\n' \
    "$1" "$status" "$status" "$ms" "$printed"
  if [[ -s "$err" ]]; then
    echo "wine-exec: its stderr and Wine's error channel ($(grep -Ec "$wine_line" "$err") Wine lines):"
    cat "$err"
  else
    echo "wine-exec: nothing on stderr, and nothing from Wine's error channel"
  fi
}

for attempt in 1 2 3; do
  rm -f "$mark"
  start=$(date +%s%N)
  # stdout goes on as it comes (a test killed by a timeout still shows it), and
  # is counted. Wine dies with this script, as it did when it replaced it: ctest
  # ends a test that runs too long by killing only the process it started.
  WINEDEBUG="${VELORN_WINE_DEBUG:--all,err+all,+loaddll,+seh}" \
    setpriv --pdeathsig KILL -- "$VELORN_WINE" "$@" 2>"$err" | tee "$out"
  status=${PIPESTATUS[0]}
  ms=$((($(date +%s%N) - start) / 1000000))
  [[ -n "$marked" && ! -e "$mark" && $attempt -lt 3 ]] || break
  {
    echo "wine-exec: $(date -u +%FT%TZ) start $attempt of $* ended before the exe's own code ran; starting it again"
    tell "$1"
  } >"$err.told"
  cat "$err.told" >&2
  [[ -z "${VELORN_WINE_STARTS_LOG:-}" ]] || cat "$err.told" >>"$VELORN_WINE_STARTS_LOG"
  rm -f "$err.told"
done

if [[ $status -eq 0 && ( -z "$expect_output" || -s "$out" ) ]]; then
  grep -Ev "$wine_line" "$err" >&2
  exit 0
fi
{
  tell "$1"
  [[ $status -ne 0 ]] || echo "wine-exec: a test exe that prints nothing ran no test: failed"
  [[ -z "$marked" || -e "$mark" ]] ||
    echo "wine-exec: none of its $attempt starts got to the exe's own code"
} >&2
[[ $status -ne 0 ]] || status=1
exit "$status"
