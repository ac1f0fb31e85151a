#!/usr/bin/env bash
# The window, the picker and the installer under Wine, inside run-wine.sh's
# session and on its X display (make test-windows runs the session under Xvfb).
#   window-tests.sh scan LINUX_VELORN_SCAN WINDOW_DRIVER VELORN_EXE SHOT_DIR
#   window-tests.sh close-mid-scan WINDOW_DRIVER VELORN_EXE
#   window-tests.sh keyboard WINDOW_DRIVER VELORN_EXE
#   window-tests.sh tools WINDOW_DRIVER VELORN_EXE SHOT_DIR
#   window-tests.sh pick WINDOW_DRIVER PICK_PROBE SHOT_DIR
#   window-tests.sh install SETUP_EXE VERSION
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
wine="$here/wine-exec.sh"
[[ -n "${DISPLAY:-}" ]] || { echo "no X display: run the Wine session under xvfb-run -a" >&2; exit 1; }
work="$(mktemp -d /tmp/velorn-window.XXXXXX)"
trap 'rm -rf "$work"' EXIT

winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Wine's own Tahoma, MS Sans Serif and Marlett (caption buttons), where every
# Wine program finds them: the prefix's Fonts folder.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
for f in /usr/share/wine/fonts/*.ttf; do [[ -e "$fonts/${f##*/}" ]] || cp "$f" "$fonts/" 2>/dev/null || true; done

# One virtual desktop, in which Wine draws the window frames as Windows does,
# tall enough for the window grown by its notice.
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1

# Runs COMMAND with two more arguments, a ready and a go file: when COMMAND says
# ready, the screen is photographed into SHOT, then COMMAND goes on.
with_shot() {
  local shot="$1" status=0
  shift
  rm -f "$work/ready" "$work/go"
  "$@" "$(winpath "$work/ready")" "$(winpath "$work/go")" &
  local pid=$!
  while [[ ! -e "$work/ready" ]] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  if [[ -e "$work/ready" ]]; then
    sleep 0.5  # let the last paint land
    mkdir -p "$(dirname "$shot")"
    import -window root "$shot" && echo "screenshot: $shot"
  fi
  touch "$work/go"
  wait "$pid" || status=$?
  return $status
}

case "${1:-}" in
  scan)
    linux_scan="$2" driver="$3" exe="$4" shots="$5"
    # The reference waits 400 ms for each reply (its lines do not show the
    # response time), so only the window's own 100 ms meets a busy machine.
    "$linux_scan" --timeout 400 >"$work/linux.txt" 2>/dev/null || true
    with_shot "$shots/win32-mainform-after-scan.png" \
      "$wine" "$driver" scan "$(winpath "$exe")" "$(winpath "$work/window.txt")" \
      | tr -d '\r' | tee "$work/driver.txt"
    diff -u "$work/linux.txt" "$work/window.txt" || fail "the window's lines differ from Linux velorn-scan's (- Linux, + window)"
    grep -q "Response: " "$work/window.txt" || fail "no instrument answered"
    echo "the window listed the Linux lines ($(wc -l <"$work/window.txt") lines)"
    # Beside the list, not in it: the noise device of the bench is told below
    # the list, which keeps its described place and size as the window grows.
    grep -q "^notice: COM10 (.*) looks like noise, not an instrument" "$work/driver.txt" ||
      fail "the notice below the list does not tell the noise device"
    grep -qx "list at 2,49 383x368" "$work/driver.txt" || fail "the list left its described place"
    grep -qx "notice at 2,420 383x62" "$work/driver.txt" || fail "the notice is not below the list"
    grep -qx "client area after the scan 388x485" "$work/driver.txt" ||
      fail "the window did not grow by the notice's room"
    ;;
  close-mid-scan)
    "$wine" "$2" close-mid-scan "$(winpath "$3")" | tr -d '\r'
    ;;
  keyboard)
    "$wine" "$2" keyboard "$(winpath "$3")" | tr -d '\r'
    ;;
  tools)
    driver="$2" exe="$3" shots="$4"
    with_shot "$shots/win32-list-context-menu.png" \
      "$wine" "$driver" tools "$(winpath "$exe")" "$(winpath "$work/saved.txt")" | tr -d '\r'
    ;;
  pick)
    driver="$2" probe="$3" shots="$4"
    with_shot "$shots/win32-pickport.png" "$wine" "$driver" pick "$(winpath "$probe")" 5 3 \
      | tr -d '\r' | tee "$work/ok.txt"
    grep -qx "items: COM3 COM5 COM7 COM8 COM10" "$work/ok.txt" || fail "the picker does not list the ports that open"
    grep -qx "selected: COM5" "$work/ok.txt" || fail "the current port is not preselected"
    grep -qx "Pick returned port 3" "$work/ok.txt" || fail "OK on COM3 did not return 3"
    "$wine" "$driver" pick "$(winpath "$probe")" 5 0 | tr -d '\r' | tee "$work/cancel.txt"
    grep -qx "Pick returned port 0" "$work/cancel.txt" || fail "Cancel did not return false"
    ;;
  install)
    setup="$2" version="$3"
    dir="$WINEPREFIX/drive_c/Program Files/Velorn"
    link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velorn.lnk"
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velorn'
    "$wine" "$setup" /S
    for f in velorn.exe velorn-scan.exe README.txt uninstall.exe; do
      [[ -f "$dir/$f" ]] || fail "not installed: $f"
    done
    [[ -f "$link" ]] || fail "no Start menu entry"
    "$wine" reg query "$key" /v DisplayVersion | tr -d '\r' | grep -q "$version" || fail "no uninstaller registered"
    "$wine" 'C:\Program Files\Velorn\velorn-scan.exe' --version | tr -d '\r' | tee "$work/version.txt"
    grep -q "$version" "$work/version.txt" || fail "the installed velorn-scan.exe does not say $version"
    "$wine" 'C:\Program Files\Velorn\uninstall.exe' /S
    # The uninstaller goes on from a copy of itself in the temp folder.
    for _ in $(seq 300); do [[ -e "$dir" ]] || break; sleep 0.1; done
    [[ ! -e "$dir" ]] || fail "left behind: $(ls -A "$dir")"
    [[ ! -e "$link" ]] || fail "the Start menu entry is left"
    if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall key is left"; fi
    echo "installed, ran velorn-scan.exe --version, uninstalled without a trace"
    ;;
  *)
    sed -n '2,8p' "$0" >&2
    exit 2
    ;;
esac
