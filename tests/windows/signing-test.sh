#!/usr/bin/env bash
# `make windows` signing with a certificate given through the environment, with
# a throwaway certificate made here: the staged exes of both architectures signed
# by scripts/sign-win.sh, the installer built from them by makensis as the build
# does (its uninstaller and itself signed through !uninstfinalize and !finalize),
# installed silently under Wine, and every signature verified by osslsigncode
# against the certificate. The password never appears in a process's arguments.
#   signing-test.sh SIGN_SCRIPT MAKENSIS NSI STAGE64 STAGE32 MAKENSIS_DEFINES...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sign="$1" makensis="$2" nsi="$3" stage64="$4" stage32="$5"
shift 5
work="$(mktemp -d /tmp/velorn-signing.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in osslsigncode openssl; do
  command -v $tool >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done

# The throwaway code signing certificate, its key under a password.
password="velorn-$RANDOM-$RANDOM-secret"
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Velorn throwaway test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
  -passout fd:3 3<<<"$password" 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/signer.p12" \
  -passin fd:3 -passout fd:4 3<<<"$password" 4<<<"$password"

# osslsigncode behind a stand-in that keeps each command line it is given.
mkdir "$work/bin"
real="$(command -v osslsigncode)"
cat >"$work/bin/osslsigncode" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >>"$work/command-lines"
exec "$real" "\$@"
STUB
chmod +x "$work/bin/osslsigncode"
export PATH="$work/bin:$PATH"

verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt" >&2; fail "$2: no valid signature by the throwaway certificate"; }
  echo "signed and verified: $2"
}

for arch in 64 32; do
  src="$stage64"; [[ $arch == 32 ]] && src="$stage32"
  mkdir "$work/stage$arch"
  cp "$src"/velorn.exe "$src"/velorn-scan.exe "$src"/README.txt "$work/stage$arch/"
done
# The exes: one architecture from the PKCS#12 with the password in a variable,
# the other from the PEM pair with the password in a file.
VELORN_SIGN_PKCS12="$work/signer.p12" VELORN_SIGN_PASSWORD="$password" \
  "$sign" "$work/stage64/velorn.exe" "$work/stage64/velorn-scan.exe"
printf '%s\n' "$password" >"$work/password"
VELORN_SIGN_CERT="$work/cert.pem" VELORN_SIGN_KEY="$work/key.pem" VELORN_SIGN_PASSWORD_FILE="$work/password" \
  "$sign" "$work/stage32/velorn.exe" "$work/stage32/velorn-scan.exe"
for f in stage64/velorn.exe stage64/velorn-scan.exe stage32/velorn.exe stage32/velorn-scan.exe; do
  verify "$work/$f" "$f"
done

# The installer, as the build makes it, from the signed exes.
defines=()
for d in "$@"; do
  case "$d" in
    -DSTAGE64=*) defines+=("-DSTAGE64=$work/stage64") ;;
    -DSTAGE32=*) defines+=("-DSTAGE32=$work/stage32") ;;
    -DOUTFILE=*) ;;
    *) defines+=("$d") ;;
  esac
done
VELORN_SIGN_PKCS12="$work/signer.p12" VELORN_SIGN_PASSWORD="$password" \
  "$makensis" -V2 "${defines[@]}" "-DOUTFILE=$work/velorn-signed.exe" "$nsi"
verify "$work/velorn-signed.exe" "the installer"

# What it installs: the signed exes and a signed uninstaller.
if [[ -n "${VELORN_WINE_SESSION:-}" ]]; then
  "$here/wine-exec.sh" "Z:$(tr / '\\' <<<"$work/velorn-signed.exe")" /S "/D=C:\\velorn-signed"
  dir="$WINEPREFIX/drive_c/velorn-signed"
  for f in velorn.exe velorn-scan.exe uninstall.exe; do
    [[ -f "$dir/$f" ]] || fail "the signed installer did not install $f"
    verify "$dir/$f" "installed $f"
  done
  "$here/wine-exec.sh" 'C:\velorn-signed\uninstall.exe' /AllUsers /S
  for _ in $(seq 300); do [[ -e "$dir" ]] || break; sleep 0.1; done
else
  echo "no Wine session: the installed files were not checked"
fi

grep -qF -- "$password" "$work/command-lines" && fail "the password was on osslsigncode's command line"
echo "$(wc -l <"$work/command-lines") osslsigncode runs, none with the password among its arguments"
