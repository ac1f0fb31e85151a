#!/usr/bin/env bash
# The window, the picker and the installer under Wine, inside run-wine.sh's
# session and on its X display (make test-windows runs the session under Xvfb).
#   window-tests.sh scan LINUX_VELORN_SCAN WINDOW_DRIVER VELORN_EXE SHOT_DIR
#   window-tests.sh offer LINUX_VELORN_SIM WINDOW_DRIVER VELORN_EXE SHOT_DIR
#   window-tests.sh close-mid-scan WINDOW_DRIVER VELORN_EXE
#   window-tests.sh keyboard WINDOW_DRIVER VELORN_EXE
#   window-tests.sh tools WINDOW_DRIVER VELORN_EXE SHOT_DIR
#   window-tests.sh pick WINDOW_DRIVER PICK_PROBE SHOT_DIR
#   window-tests.sh install SETUP_EXE VERSION OBJDUMP ARCH
#   window-tests.sh pages WINDOW_DRIVER SETUP_EXE VERSION SHOT_DIR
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
  offer)
    # A port appears after the scan as Windows' serial driver makes one: its
    # SERIALCOMM value and the prefix's dosdevices link (Wine reads its Ports key
    # only at server start, and sends no device-change notification).
    sim="$2" driver="$3" exe="$4" shots="$5"
    "$sim" --dir "$work/sim" --instrument '14:9600:ACME,W14,14,1.0' >"$work/sim.txt" &
    sim_pid=$!
    unplug() {
      "$wine" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VelornOffer' /f \
        >/dev/null 2>&1 || true
      rm -f "$WINEPREFIX/dosdevices/com14"
    }
    trap 'unplug; kill -TERM $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 100); do grep -q '^VELORN_COM_DIR=' "$work/sim.txt" && break; sleep 0.1; done
    pty="$(awk '$1 == "COM14" { print $2 }' "$work/sim.txt")"
    [[ "$pty" == /dev/pts/* ]] || fail "velorn-sim did not start"
    "$wine" "$driver" offer "$(winpath "$exe")" "$(winpath "$work/scanned")" \
      "$(winpath "$work/plugged")" "$(winpath "$work/ready")" "$(winpath "$work/go")" \
      >"$work/driver.txt" &
    pid=$!
    while [[ ! -e "$work/scanned" ]] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    ln -s "$pty" "$WINEPREFIX/dosdevices/com14"
    "$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VelornOffer' /d COM14 /f \
      >/dev/null 2>&1
    touch "$work/plugged"
    while [[ ! -e "$work/ready" ]] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    if [[ -e "$work/ready" ]]; then
      sleep 0.5
      mkdir -p "$shots"
      import -window root "$shots/win32-port-offer.png" && echo "screenshot: $shots/win32-port-offer.png"
    fi
    touch "$work/go"
    status=0
    wait "$pid" || status=$?
    tr -d '\r' <"$work/driver.txt"
    exit $status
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
    grep -qx "items: COM3 COM5 COM7 COM8 COM10 COM12 COM13" "$work/ok.txt" || fail "the picker does not list the ports that open"
    grep -qx "selected: COM5" "$work/ok.txt" || fail "the current port is not preselected"
    grep -qx "Pick returned port 3" "$work/ok.txt" || fail "OK on COM3 did not return 3"
    "$wine" "$driver" pick "$(winpath "$probe")" 5 0 | tr -d '\r' | tee "$work/cancel.txt"
    grep -qx "Pick returned port 0" "$work/cancel.txt" || fail "Cancel did not return false"
    ;;
  install)
    setup="$2" version="$3" objdump="$4" arch="$5"
    case "$arch" in
      win64) format=pei-x86-64 ;;
      *) format=pei-i386 ;;
    esac
    # Where Windows keeps the entry (the 64-bit registry view on 64-bit Windows:
    # this reg.exe is of the prefix's own architecture) and where the files go.
    key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Velorn'
    unix() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
    winvar() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
    value() { "$wine" reg query "$1\\$key" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
    absent() { ! "$wine" reg query "$1\\$key" >/dev/null 2>&1; }
    programs="$(winvar ProgramFiles)" local="$(winvar LOCALAPPDATA)"
    menu_all="$(winvar ProgramData)\Microsoft\Windows\Start Menu\Programs"
    menu_user="$(winvar APPDATA)\Microsoft\Windows\Start Menu\Programs"
    [[ -n "$programs" && -n "$local" ]] || fail "cannot read the prefix's folders"
    had_programs=; [[ -e "$(unix "$local\Programs")" ]] && had_programs=1

    # One install, checked and uninstalled: MODE (AllUsers, CurrentUser),
    # ROOT its registry root, DIR and MENU where its files and entry go.
    check_mode() {
      local mode="$1" root="$2" dir="$3" menu="$4" other_root="$5" other_dir="$6"
      local udir; udir="$(unix "$dir")"
      "$wine" "$setup" /S "${@:7}"
      for f in velorn.exe velorn-scan.exe README.txt uninstall.exe; do
        [[ -f "$udir/$f" ]] || fail "$mode: not installed: $dir\\$f"
      done
      for f in velorn.exe velorn-scan.exe; do
        "$objdump" -f "$udir/$f" | grep -q "file format $format\$" ||
          fail "$mode: $f is not the $arch exe ($("$objdump" -f "$udir/$f" | sed -n 's/.*file format //p'))"
      done
      ! grep -qv $'\r$' "$udir/README.txt" ||
        fail "$mode: README.txt's lines do not end in CR LF"
      [[ -f "$(unix "$menu")/Velorn.lnk" ]] || fail "$mode: no Start menu entry in $menu"
      [[ "$(value "$root" DisplayName)" == Velorn ]] || fail "$mode: no uninstall entry under $root"
      [[ "$(value "$root" DisplayVersion)" == "$version" ]] || fail "$mode: DisplayVersion is not $version"
      [[ "$(value "$root" Publisher)" == Velorn ]] || fail "$mode: no Publisher"
      [[ "$(value "$root" DisplayIcon)" == "$dir\\velorn.exe,0" ]] || fail "$mode: DisplayIcon is $(value "$root" DisplayIcon)"
      [[ "$(value "$root" InstallLocation)" == "$dir" ]] || fail "$mode: InstallLocation is $(value "$root" InstallLocation)"
      local quiet; quiet="$(value "$root" QuietUninstallString)"
      [[ "$quiet" == "\"$dir\\uninstall.exe\" /$mode /S" ]] || fail "$mode: QuietUninstallString is $quiet"
      [[ "$(value "$root" UninstallString)" == "\"$dir\\uninstall.exe\" /$mode" ]] || fail "$mode: UninstallString is $(value "$root" UninstallString)"
      # EstimatedSize in KiB: what the files take, within a KiB a file.
      local size kib
      size="$(value "$root" EstimatedSize)" kib=$(( $(du -k --apparent-size -c "$udir"/* | tail -1 | cut -f1) ))
      (( size > 0 && size >= kib - 5 && size <= kib + 5 )) || fail "$mode: EstimatedSize $size KiB for $kib KiB of files"
      echo "$mode: $dir, Start menu in $menu, entry under $root: size $((size)) KiB, $quiet"
      absent "$other_root" || fail "$mode: an uninstall entry under $other_root too"
      [[ ! -e "$(unix "$other_dir")" ]] || fail "$mode: files in $other_dir too"
      if [[ "$arch" == win64 ]]; then
        ! "$wine" reg query "HKLM\\Software\\Wow6432Node\\${key#Software\\}" >/dev/null 2>&1 ||
          fail "$mode: the entry went to the 32-bit registry view (Wow6432Node)"
      fi
      "$wine" "$dir\\velorn-scan.exe" --version | tr -d '\r' >"$work/version.txt"
      grep -q "$version" "$work/version.txt" || fail "$mode: the installed velorn-scan.exe does not say $version"
      # As Windows' Apps settings run it; it goes on from a copy in the temp folder.
      "$wine" "$dir\\uninstall.exe" "/$mode" /S
      for _ in $(seq 300); do [[ -e "$udir" ]] || break; sleep 0.1; done
      [[ ! -e "$udir" ]] || fail "$mode: left behind in $dir: $(ls -A "$udir")"
      [[ ! -e "$(unix "$menu")/Velorn.lnk" ]] || fail "$mode: the Start menu entry is left"
      for _ in $(seq 50); do absent "$root" && break; sleep 0.1; done
      absent "$root" || fail "$mode: the uninstall entry is left under $root"
    }
    # Per machine, the default for an administrator (which Wine's user is).
    check_mode AllUsers HKLM "$programs\\Velorn" "$menu_all" HKCU "$local\\Programs\\Velorn"
    # Per user, as a user without administrator rights gets it: nothing under
    # HKLM or Program Files, which need those rights.
    check_mode CurrentUser HKCU "$local\\Programs\\Velorn" "$menu_user" HKLM "$programs\\Velorn" /CurrentUser
    [[ -n "$had_programs" || ! -e "$(unix "$local\\Programs")" ]] || fail "CurrentUser: $local\\Programs is left"
    echo "installed per machine and per user ($arch exes), ran velorn-scan.exe --version, uninstalled without a trace"
    ;;
  pages)
    driver="$2" setup="$3" version="$4" shots="$5"
    mkdir -p "$shots"
    rm -f "$work/ready" "$work/go" "$shots"/installer-*.png
    "$wine" "$driver" setup "$(winpath "$setup")" "Velorn $version Setup" \
      "$(winpath "$work/ready")" "$(winpath "$work/go")" | tr -d '\r' >"$work/pages.txt" &
    pid=$!
    n=0
    while kill -0 "$pid" 2>/dev/null; do
      if [[ -s "$work/ready" ]]; then
        page="$(tr -d '\r\n' <"$work/ready")"
        rm -f "$work/ready"
        n=$((n + 1))
        sleep 0.5
        import -window root "$shots/installer-$n-$page.png" && echo "screenshot: $shots/installer-$n-$page.png"
        touch "$work/go"
      fi
      sleep 0.1
    done
    status=0
    wait "$pid" || status=$?
    cat "$work/pages.txt"
    [[ $status -eq 0 ]] || fail "the driver failed (status $status)"
    ! grep -qi 'nullsoft\|nsis' "$work/pages.txt" || fail "a page shows the packaging tool's name"
    grep -q "^install-mode: \[x\] " "$work/pages.txt" && [[ $(grep -c '^install-mode: \[.\] ' "$work/pages.txt") -eq 2 ]] ||
      fail "the install mode page does not offer two modes, one chosen"
    grep -q "^directory: <C:\\\\Program Files\\\\Velorn>$" "$work/pages.txt" ||
      fail "the directory page does not propose C:\\Program Files\\Velorn"
    grep -qx "finish: \[x\] Run Velorn" "$work/pages.txt" || fail "no Run Velorn, checked, on the finish page"
    grep -qx "Run Velorn started the window" "$work/pages.txt" || fail "Run Velorn did not start the window"
    [[ $n -eq 4 ]] || fail "$n pages photographed, not 4"
    # Clean up as a user would: the entry's own uninstaller.
    "$wine" 'C:\Program Files\Velorn\uninstall.exe' /AllUsers /S
    for _ in $(seq 300); do [[ -e "$WINEPREFIX/drive_c/Program Files/Velorn" ]] || break; sleep 0.1; done
    [[ ! -e "$WINEPREFIX/drive_c/Program Files/Velorn" ]] || fail "the uninstaller left files"
    ;;
  *)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
