#!/usr/bin/env bash
# Runs a Windows exe under the Wine session of tests/windows/run-wine.sh; ctest
# uses it as the cross-compiling emulator. Outside that session it refuses:
# Wine would map the machine's real serial devices to COM numbers.
if [[ -z "${VELORN_WINE_SESSION:-}" || -z "${VELORN_WINE:-}" ]] || compgen -G '/dev/ttyS*' >/dev/null; then
  echo "wine-exec: run the Windows tests through tests/windows/run-wine.sh" >&2
  exit 2
fi
exec "$VELORN_WINE" "$@"
