#!/usr/bin/env bash
# Abuse cases against a release build of zeto-timed, with legitimate clients
# measured during each: slow connections from one address beyond the file
# limit, request bytes trickling from many addresses, Range, endless chunk
# extensions, silent connections from many addresses in a few networks
# (without and with --max-per-network), and SIGTERM while the log stalls.
# Prints figures; never fails on them. Loopback only (127.0.0.0/8). The
# benchmark raises its own open file limit up to the hard limit (20,000 at
# most); a lower hard limit makes the silent-networks attack smaller.
#
#   scripts/bench-timed-abuse.sh [path/to/zeto-timed] [case ...]
#
# Cases: baseline slowloris trickle range chunked silent-networks sigterm
# (default: all).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ] && [ -x "$1" ]; then
  timed=$1
  shift
else
  timed=$(bash "$repo/scripts/release-timed.sh")
fi
exec python3 "$repo/scripts/bench_timed_abuse.py" "$timed" "$@"
