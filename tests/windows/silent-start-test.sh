#!/usr/bin/env bash
# What wine-exec.sh tells when an exe under Wine gives nothing to see.
#   silent-start-test.sh before-main NEEDS_ABSENT_DLL_EXE
#     An exe that ends before main because a DLL it imports cannot be loaded
#     prints nothing of its own, and with WINEDEBUG=-all Wine says nothing
#     either. wine-exec.sh must tell the status (53, the low byte of
#     STATUS_DLL_NOT_FOUND c0000135), that nothing came on stdout, and Wine's
#     own reason.
#   silent-start-test.sh no-output
#     A test exe (run with --expect-output, as ctest runs them) that ends with
#     status 0 having printed nothing ran no test: it fails, and says so.
here="$(cd "$(dirname "$0")" && pwd)"
case "${1:-}" in
  before-main)
    want_status=53
    told="$("$here/wine-exec.sh" --expect-output "$2" 2>&1 >/dev/null)"
    status=$?
    wants=("exited with status 53 (0x35) after [0-9]* ms, nothing on stdout"
           "err:module:import_dll Library velorn_absent.dll")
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
