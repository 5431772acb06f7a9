#!/usr/bin/env bash
# Builds the release zeto-timed that the benchmarks run (what users run; the
# test tree is a sanitizer build) in build/bench-release and prints its path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench-release"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZETO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target zeto-timed -j"$(nproc)" >/dev/null
echo "$build/server/zeto-timed"
