#!/usr/bin/env bash
# No program or library looks for libraries in the current folder: every
# RUNPATH and RPATH entry of each ELF file under the folders given is a
# folder fixed by the file's own place ($ORIGIN) or an absolute one. An
# empty entry, or a relative one, is read from the folder a job starts in.
#   runpath_test.sh FOLDER...
set -euo pipefail
checked=0
bad=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    wrong=$([[ ":$path:" == *::* ]] && echo "an empty entry" || true)
    IFS=: read -r -a entries <<<"$path"
    for e in "${entries[@]}"; do
      [[ -z $e || $e == /* || $e == '$ORIGIN' || $e == '$ORIGIN/'* || $e == '${ORIGIN}'* ]] || wrong="the entry '$e'"
    done
    if [ -n "$wrong" ]; then
      echo "FAIL: $f: [$path] has $wrong" >&2
      bad=1
    fi
  done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f -print0)
[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file under $*" >&2; exit 1; }
echo "$checked ELF files checked"
exit $bad
