#!/usr/bin/env bash
# Whether the exes start on Windows 7 SP1, read from their PE headers (no Wine):
#   check-imports.sh OBJDUMP ALLOWED_LIST EXE...
# Each exe must say subsystem version 6.1 (Windows would refuse a higher one
# before 6.1's time, and a lower one claims more than the code was built for),
# import from no API set DLL (api-ms-win-*, ext-ms-*: Windows 8 on), and import
# only functions ALLOWED_LIST names: each one checked to be exported by Windows 7
# SP1's DLL of that name. A new import fails here until it is checked and added.
# Its manifest must also name the exe's own architecture (x86 for a 32-bit exe,
# amd64 for a 64-bit one): Windows refuses to start an exe whose manifest names
# another, and Wine does not check.
set -u
objdump="$1" allowed="$2"
shift 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
declare -A known
while read -r dll function _; do
  [[ -z "$dll" || "$dll" == \#* ]] && continue
  known["${dll,,}!$function"]=1
done <"$allowed"

for exe in "$@"; do
  name="$(basename "$exe")"
  if ! headers="$("$objdump" -p "$exe")"; then
    fail "$name: $objdump cannot read it"
    continue
  fi
  format="$("$objdump" -f "$exe" | sed -n 's/.*file format //p')"
  case "$format" in
    pei-i386) arch=x86 ;;
    pei-x86-64) arch=amd64 ;;
    *) arch="unknown ($format)" ;;
  esac
  # The manifest is UTF-8 text in the resources; the exe's own identity comes first.
  manifest_arch="$(grep -a -o -m1 '<assemblyIdentity type="win32" name="Velorn[^>]*>' "$exe" |
                   sed -n 's/.*processorArchitecture="\([^"]*\)".*/\1/p' | head -1)"
  [[ "$manifest_arch" == "$arch" ]] ||
    fail "$name is $arch, its manifest says processorArchitecture \"$manifest_arch\""
  major="$(awk '$1 == "MajorSubsystemVersion" {print $2}' <<<"$headers")"
  minor="$(awk '$1 == "MinorSubsystemVersion" {print $2}' <<<"$headers")"
  [[ "$major.$minor" == 6.1 ]] || fail "$name: subsystem version $major.$minor, not 6.1"
  # Each DLL's lines ("\tVMA\t HINT  Name") follow its "DLL Name:" line.
  imports="$(awk '/^The / {dll = ""}
                  /DLL Name:/ {dll = $3; print "dll " dll; next}
                  dll != "" && /^\t[0-9a-f]+\t *[0-9]+ +[^ ]/ {print dll "!" $3}' <<<"$headers")"
  count=0
  while read -r line; do
    [[ -z "$line" ]] && continue
    if [[ "$line" == dll\ * ]]; then
      dll="${line#dll }"
      [[ "${dll,,}" == api-ms-win-* || "${dll,,}" == ext-ms-* ]] &&
        fail "$name imports from $dll, an API set Windows 7 lacks"
      continue
    fi
    count=$((count + 1))
    import="${dll,,}!${line#*!}"  # DLL names in any case, functions as spelled
    [[ -n "${known[$import]:-}" ]] ||
      fail "$name imports ${line/!/ } not known to be on Windows 7 SP1 (check it, then add it to $(basename "$allowed"))"
  done <<<"$imports"
  ((count > 0)) || fail "$name: no imports read (objdump's format changed?)"
  echo "$name: $arch, subsystem $major.$minor, $count imports checked"
done
((failures == 0))
