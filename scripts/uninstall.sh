#!/usr/bin/env bash
# Removes what `cmake --install` installed: each path listed in the manifest it
# wrote (one absolute path a line) and nothing else. No path is globbed or
# expanded, and no directory is removed, not even an empty one: a directory may
# have been there before the install (~/.local/bin) or hold another program's files.
set -euo pipefail
manifest=${1:?usage: uninstall.sh BUILD/install_manifest.txt}
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from this build (make install first)" >&2
  exit 1
fi

removed=0
gone=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  case $path in
    /*) ;;
    *)
      echo "uninstall: skipping '$path': not an absolute path" >&2
      continue
      ;;
  esac
  if [ -L "$path" ] || [ -f "$path" ]; then
    rm -f -- "$path"
    echo "removed $path"
    removed=$((removed + 1))
  elif [ -e "$path" ]; then
    echo "uninstall: leaving '$path': not a file" >&2
  else
    gone=$((gone + 1))
  fi
done <"$manifest"
echo "uninstall: $removed files removed, $gone already gone"
