#!/usr/bin/env bash
# Abuse cases against a release build of zeto-timed, with legitimate clients
# measured during each: slow connections from one address beyond the file
# limit, request bytes trickling from many addresses, Range, endless chunk
# extensions, and SIGTERM while the log stalls. Prints figures; never fails on
# them. Loopback only (127.0.0.0/8).
#
#   scripts/bench-timed-abuse.sh [path/to/zeto-timed] [case ...]
#
# Cases: baseline slowloris trickle range chunked sigterm (default: all).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ] && [ -x "$1" ]; then
  timed=$1
  shift
else
  build="$repo/build/bench-release"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZETO_SANITIZE=OFF >/dev/null
  cmake --build "$build" --target zeto-timed -j2 >/dev/null
  timed="$build/server/zeto-timed"
fi
exec python3 "$repo/scripts/bench_timed_abuse.py" "$timed" "$@"
