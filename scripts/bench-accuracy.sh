#!/usr/bin/env bash
# How exactly one synchronisation sets the clock: the test build (simulated
# clock) against zeto-timed on loopback, through a relay that delays each
# direction, from random start offsets. Prints figures; fails on nothing but
# a broken run. Runs per case: ZETO_BENCH_RUNS (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
jobs=$(nproc)
# What users run: release builds of the program and of the time service.
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win -j"$jobs" >/dev/null
timed=$(bash scripts/release-timed.sh)
ZETO_WIN_BUILD="$PWD/build/win" ZETO_NATIVE_BUILD="${timed%/server/zeto-timed}" \
  /usr/bin/python3 scripts/bench_accuracy.py
