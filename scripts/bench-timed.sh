#!/usr/bin/env bash
# Compares zeto-timed with nginx serving a static file of the same body size.
# Both run on loopback at the same time; wrk drives one after the other, for
# each case: keep-alive connections (-c32, -c256) and a new connection per
# request. Prints figures; never fails on speed.
#
#   scripts/bench-timed.sh [path/to/zeto-timed]
#
# Without a path it builds a release zeto-timed in build/bench-release, which
# is what users run (the test tree is a sanitizer build).
# Environment: DURATION (default 10s), THREADS (2), WARMUP (2s), ROUNDS (2),
# CASES (default "32 256 32close"), NGINX_LOG: "on" (default; one write per
# request, as nginx ships), "buffered" (64k buffer, flushed every second) or
# "off". zeto-timed always logs every request, to a file here.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-10s}
threads=${THREADS:-2}
warmup=${WARMUP:-2s}
rounds=${ROUNDS:-2}
cases=${CASES:-32 256 32close}
nginx_log_mode=${NGINX_LOG:-on}
token=BENCH-TOKEN

die() { echo "bench-timed: $*" >&2; exit 1; }
case "$nginx_log_mode" in on|buffered|off) ;; *) die "NGINX_LOG must be on, buffered or off" ;; esac
for tool in wrk nginx curl python3 cmake; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh)"
done

if [ $# -ge 1 ]; then
  timed=$1
else
  timed=$(bash "$repo/scripts/release-timed.sh")
fi
[ -x "$timed" ] || die "no zeto-timed at $timed"

work=$(mktemp -d /tmp/bench-timed.XXXXXX)
# nginx workers drop root rights and must still read the served file.
chmod 755 "$work"
timed_pid=""
nginx_pid=""
cleanup() {
  [ -n "$timed_pid" ] && kill "$timed_pid" 2>/dev/null && wait "$timed_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_until() {  # wait_until SECONDS COMMAND...: polls every 50 ms
  local tries=$(( $1 * 20 )); shift
  while ! "$@" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# --- zeto-timed: port 0, the chosen port is read from its listening line.
# wrk connects from one address: the per-address cap is lifted for it.
# --ignore-clock-state: bench machines have no synchronised clock (else every answer is a 503).
"$timed" --port 0 --token "$token" --max-per-address 100000 --ignore-clock-state 2>"$work/timed.log" &
timed_pid=$!
wait_until 5 grep -q "listening on" "$work/timed.log" || die "zeto-timed did not start: $(tail -n 5 "$work/timed.log")"
timed_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/timed.log" | head -n1)
timed_url="http://127.0.0.1:$timed_port/time/?$token"

# --- nginx: a real reply, stored as a file, so the body size is the same.
mkdir -p "$work/www" "$work/nginx/logs"
curl -sf "$timed_url" >"$work/www/reply.txt" || die "zeto-timed does not answer"
case "$(cat "$work/www/reply.txt")" in
  *ERR|"") die "zeto-timed did not serve the bench token" ;;
esac
body_size=$(stat -c %s "$work/www/reply.txt")
chmod 644 "$work/www/reply.txt"
chmod 755 "$work/www"
nginx_port=$(free_port)
case "$nginx_log_mode" in
  on) nginx_log="access_log $work/nginx/logs/access.log;" ;;
  buffered) nginx_log="access_log $work/nginx/logs/access.log combined buffer=64k flush=1s;" ;;
  off) nginx_log="access_log off;" ;;
esac
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  $nginx_log
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=1024;
    root $work/www;
    location = /time/ {
      default_type text/plain;
      try_files /reply.txt =404;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port/time/?$token"
wait_until 5 curl -sf -o /dev/null "$nginx_url" || die "nginx did not start: $(tail -n 5 "$work/nginx/logs/error.log")"
nginx_body=$(curl -sf "$nginx_url")
[ "${#nginx_body}" -eq "$body_size" ] || die "nginx body differs in size"

to_ms() {  # wrk latency ("812.00us", "1.20ms", "2.01s") in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    printf "%.2f", n }'
}

cpu_ticks() {  # cpu_ticks PID...: user + system time of the processes, in clock ticks
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}

percent() {  # percent A B: A as a percentage of B
  python3 -c "import sys; print('%.0f%%' % (100 * float(sys.argv[1]) / max(1.0, float(sys.argv[2]))))" "$1" "$2"
}

run_wrk() {  # run_wrk "PIDS" URL CONNECTIONS [HEADER] -> sets rps, per_cpu (requests per CPU second), p99 (ms), errors
  local pids=$1 url=$2 connections=$3 out before requests
  local -a extra=()
  [ $# -ge 4 ] && extra=(-H "$4")
  wrk -t"$threads" -c"$connections" -d"$warmup" "${extra[@]}" "$url" >/dev/null
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "${extra[@]}" "$url")
  # shellcheck disable=SC2086
  used=$(( $(cpu_ticks $pids) - before ))
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  per_cpu=$(( used > 0 ? requests * $(getconf CLK_TCK) / used : 0 ))
  rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$out")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
  errors=$(grep -E "Socket errors|Non-2xx" <<<"$out" | tr -s ' ' | paste -sd ';' - || true)
}

nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
echo "body $body_size bytes; nginx access log $nginx_log_mode; wrk -t$threads -d$duration (after ${warmup} warm-up), $rounds rounds; $(nproc) CPUs shared by servers and wrk"
echo "per CPU s: requests served per second of the server's own CPU time (steadier than the rate on a busy machine)"
printf '%-19s %5s %10s %10s %6s %11s %11s %6s %9s %9s\n' case round "zeto/s" "nginx/s" ratio "zeto/CPU s" "nginx/CPU s" ratio "p99 zeto" "p99 nginx"
for c in $cases; do
  connections=${c%close}
  header=()
  label="keep-alive -c$connections"
  if [ "$c" != "$connections" ]; then
    header=("Connection: close")
    label="new conn. -c$connections"
  fi
  for round in $(seq 1 "$rounds"); do
    run_wrk "$timed_pid" "$timed_url" "$connections" "${header[@]}"
    timed_rps=$rps timed_cpu=$per_cpu timed_p99=$p99 timed_errors=$errors
    run_wrk "$nginx_pids" "$nginx_url" "$connections" "${header[@]}"
    ratio=$(percent "$timed_rps" "$rps")
    cpu_ratio=$(percent "$timed_cpu" "$per_cpu")
    printf '%-19s %5s %10s %10s %6s %11s %11s %6s %7sms %7sms' "$label" "$round" "$timed_rps" "$rps" "$ratio" \
      "$timed_cpu" "$per_cpu" "$cpu_ratio" "$timed_p99" "$p99"
    [ -z "$timed_errors$errors" ] || printf '  zeto: %s nginx: %s' "${timed_errors:--}" "${errors:--}"
    echo
  done
done

kill "$timed_pid"; wait "$timed_pid" || die "zeto-timed did not end cleanly"
timed_pid=""
# Logging must keep up: every request answered should have its line.
echo "zeto-timed log: $(grep -c ' GET /time/' "$work/timed.log") request lines$(
  grep -q 'log lines dropped' "$work/timed.log" && echo ', some DROPPED')"
kill "$nginx_pid"; wait "$nginx_pid" || true
nginx_pid=""
