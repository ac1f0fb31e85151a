#!/usr/bin/env bash
# What wine-exec.sh tells when an exe under Wine gives nothing to see.
#   silent-start-test.sh before-main NEEDS_ABSENT_DLL_EXE
#     An exe that ends before main because a DLL it imports cannot be loaded
#     prints nothing of its own, and with WINEDEBUG=-all Wine says nothing
#     either. wine-exec.sh must tell the status (53, the low byte of
#     STATUS_DLL_NOT_FOUND c0000135), that nothing came on stdout, and Wine's
#     own reason. The exe carries the start mark, so each start that ended
#     before its code is started again, three in all, then told.
#   silent-start-test.sh fails-once NEEDS_FLAKY_DLL_EXE
#     A start that Wine ends before the exe's own code (here a DLL that fails
#     its start-up once) is started again: the exe runs, its output is passed
#     on, and the failed start is told on stderr and in VELORN_WINE_STARTS_LOG
#     with its status (66, STATUS_DLL_INIT_FAILED c0000142) and Wine's reason.
#   silent-start-test.sh no-output
#     A test exe (run with --expect-output, as ctest runs them) that ends with
#     status 0 having printed nothing ran no test: it fails, and says so.
here="$(cd "$(dirname "$0")" && pwd)"
case "${1:-}" in
  before-main)
    want_status=53
    told="$(VELORN_WINE_STARTS_LOG=/dev/null "$here/wine-exec.sh" --expect-output "$2" 2>&1 >/dev/null)"
    status=$?
    wants=("exited with status 53 (0x35) after [0-9]* ms, nothing on stdout"
           "err:module:import_dll Library velorn_absent.dll"
           "start 2 of .* ended before the exe's own code ran; starting it again"
           "none of its 3 starts got to the exe's own code")
    ;;
  fails-once)
    want_status=0
    log="$(mktemp)" once="$(mktemp)"
    trap 'rm -f "$log" "$once"' EXIT
    told="$(VELORN_WINE_STARTS_LOG="$log" VELORN_FAIL_ONCE="Z:${once//\//\\}" \
      "$here/wine-exec.sh" --expect-output "$2" 2>&1)"
    status=$?
    told+=$'\n'"$(sed 's/^/log: /' "$log")"
    wants=("start 1 of .* ended before the exe's own code ran; starting it again"
           "exited with status 66 (0x42) after [0-9]* ms, nothing on stdout"
           "^main ran: 7"
           "^log: wine-exec: .* start 1 of .*needs_flaky_dll.exe ended before"
           "^log: .*velorn_flaky.dll"
           "^log: [0-9a-f]*:err:module:")
    ;;
  no-output)
    want_status=1
    told="$("$here/wine-exec.sh" --expect-output cmd /c exit 0 2>&1 >/dev/null)"
    status=$?
    wants=("exited with status 0 (0x00) after [0-9]* ms, nothing on stdout"
           "a test exe that prints nothing ran no test: failed")
    ;;
  *) sed -n '2,12p' "$0" >&2; exit 2 ;;
esac
echo "$told"
fail=0
[[ $status -eq $want_status ]] || { echo "silent-start-test: status $status, not $want_status" >&2; fail=1; }
for want in "${wants[@]}"; do
  grep -q -- "$want" <<<"$told" || { echo "silent-start-test: not told: $want" >&2; fail=1; }
done
exit $fail
