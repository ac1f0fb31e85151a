#!/usr/bin/env bash
# An exe that ends before main because a DLL it imports cannot be loaded prints
# nothing of its own, and with WINEDEBUG=-all Wine says nothing either: the test
# would just fail in a few hundredths of a second. wine-exec.sh must say what
# happened: the exit status (53, the low byte of STATUS_DLL_NOT_FOUND
# c0000135), that nothing came on stdout, and Wine's own reason.
#   silent-start-test.sh NEEDS_ABSENT_DLL_EXE
here="$(cd "$(dirname "$0")" && pwd)"
told="$("$here/wine-exec.sh" "$1" 2>&1 >/dev/null)"
status=$?
echo "$told"
fail=0
check() {
  grep -q -- "$1" <<<"$told" || { echo "silent-start-test: not told: $2" >&2; fail=1; }
}
[[ $status -eq 53 ]] || { echo "silent-start-test: status $status, not 53" >&2; fail=1; }
check "exited with status 53 (0x35) after [0-9]* ms, nothing on stdout" "the status"
check "err:module:import_dll Library velorn_absent.dll" "Wine's reason"
exit $fail
