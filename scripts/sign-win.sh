#!/usr/bin/env bash
# Signs Windows exes in place (Authenticode, SHA-256, with osslsigncode) when a
# certificate is given through the environment; without one they stay unsigned,
# and it says so. `make windows` runs it on the exes, the installer and its
# uninstaller.
#   sign-win.sh FILE...
# The certificate, either
#   VELORN_SIGN_PKCS12=file.pfx                    certificate and key in one PKCS#12 file, or
#   VELORN_SIGN_CERT=cert.pem VELORN_SIGN_KEY=key.pem   the certificate (chain) and its key;
# the password of the PKCS#12 or the key, if it has one, in
#   VELORN_SIGN_PASSWORD_FILE=file (its first line) or VELORN_SIGN_PASSWORD;
# optional: VELORN_SIGN_TIMESTAMP=URL of an RFC 3161 time-stamp server, so that the
# signatures outlive the certificate.
# The password reaches osslsigncode through -readpass from a pipe: never on a
# command line (which ps shows to every user) nor in a file of ours.
set -euo pipefail
[[ $# -gt 0 ]] || { sed -n '2,15p' "$0" >&2; exit 2; }

if [[ -n "${VELORN_SIGN_PKCS12:-}" ]]; then
  identity=(-pkcs12 "$VELORN_SIGN_PKCS12")
elif [[ -n "${VELORN_SIGN_CERT:-}" && -n "${VELORN_SIGN_KEY:-}" ]]; then
  identity=(-certs "$VELORN_SIGN_CERT" -key "$VELORN_SIGN_KEY")
elif [[ -n "${VELORN_SIGN_CERT:-}${VELORN_SIGN_KEY:-}" ]]; then
  echo "sign-win: VELORN_SIGN_CERT and VELORN_SIGN_KEY go together" >&2
  exit 2
else
  for f in "$@"; do echo "sign-win: no certificate given, $(basename "$f") stays unsigned"; done
  exit 0
fi
command -v osslsigncode >/dev/null ||
  { echo "sign-win: osslsigncode not found (Debian: osslsigncode)" >&2; exit 2; }

sign() {
  local in="$1" out="$1.signing"
  local args=(sign "${identity[@]}" -h sha256 -n Velorn)
  [[ -z "${VELORN_SIGN_TIMESTAMP:-}" ]] || args+=(-ts "$VELORN_SIGN_TIMESTAMP")
  rm -f "$out"
  # No terminal to ask at: a wrong password fails instead of waiting.
  if [[ -n "${VELORN_SIGN_PASSWORD_FILE:-}" ]]; then
    osslsigncode "${args[@]}" -readpass "$VELORN_SIGN_PASSWORD_FILE" -in "$in" -out "$out" </dev/null || return
  elif [[ -n "${VELORN_SIGN_PASSWORD:-}" ]]; then
    # printf is a builtin: the password is in no process's arguments.
    osslsigncode "${args[@]}" -readpass <(printf '%s\n' "$VELORN_SIGN_PASSWORD") \
      -in "$in" -out "$out" </dev/null || return
  else
    osslsigncode "${args[@]}" -in "$in" -out "$out" </dev/null || return
  fi
  mv -f "$out" "$in"
}
for f in "$@"; do
  if ! sign "$f" >"$f.signing.log" 2>&1; then
    cat "$f.signing.log" >&2
    rm -f "$f.signing" "$f.signing.log"
    echo "sign-win: signing $f failed" >&2
    exit 1
  fi
  rm -f "$f.signing.log"
  echo "sign-win: signed $(basename "$f")"
done
