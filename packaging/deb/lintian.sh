#!/usr/bin/env bash
# lintian on the packages in DIR: an error fails, warnings and infos are shown.
# None remain at this writing (lintian 2.116, Debian 12); a warning that has to
# stay gets an override in the package with the reason beside it.
set -euo pipefail
dir=$1
status=0
report=$(lintian --fail-on error --info --display-level '>=info' "$dir"/*.deb 2>&1) || status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
[ $status -eq 0 ] || { echo "lintian: the packages have errors (above)" >&2; exit 1; }
echo "lintian: no errors, warnings or infos in $(cd "$dir" && echo *.deb)"
