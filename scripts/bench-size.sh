#!/usr/bin/env bash
# Prints the size of ZETO.exe and the DLLs it imports (only Windows' own may appear).
set -euo pipefail
exe=${1:-build/win/src/ZETO.exe}
[ -f "$exe" ] || { echo "no $exe: build it first (scripts/test.sh or scripts/run.sh)" >&2; exit 1; }
printf 'ZETO.exe: %s bytes\n' "$(stat -c %s "$exe")"
echo "DLL imports:"
i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print "  " $3}' | sort -f
