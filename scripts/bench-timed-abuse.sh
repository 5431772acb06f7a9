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
  timed=$(bash "$repo/scripts/release-timed.sh")
fi
exec python3 "$repo/scripts/bench_timed_abuse.py" "$timed" "$@"
