#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds ZETO.exe and the time service, and runs
# the program under Wine against the time service on loopback.
#   With a display: the program window opens for you; end it with "&Ende".
#   Without one: it runs under Xvfb, performs one synchronisation, prints the
#   status line and the log lines, saves a screenshot and ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/native >/dev/null
cmake --build build/native -j"$jobs" --target zeto-timed
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win -j"$jobs" --target ZETO uidriver

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec /usr/bin/python3 scripts/run_program.py --interactive
else
  exec /usr/bin/python3 scripts/run_program.py
fi
