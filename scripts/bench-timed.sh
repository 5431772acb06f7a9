#!/usr/bin/env bash
# Compares zeto-timed with nginx serving a static file of the same body size.
# Both run on loopback at the same time; wrk drives one after the other.
#
#   scripts/bench-timed.sh [path/to/zeto-timed]
#
# Environment: DURATION (default 10s), THREADS (2), CONNECTIONS (32), WARMUP (2s),
# NGINX_LOG: "on" (default; one write per request, as nginx ships), "buffered"
# (64k buffer, flushed every second) or "off". zeto-timed always logs every
# request, to a file here.
# Builds nothing; build the native tree first (build/native).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
timed=${1:-$repo/build/native/server/zeto-timed}
duration=${DURATION:-10s}
threads=${THREADS:-2}
connections=${CONNECTIONS:-32}
warmup=${WARMUP:-2s}
nginx_log_mode=${NGINX_LOG:-on}
token=BENCH-TOKEN

die() { echo "bench-timed: $*" >&2; exit 1; }
case "$nginx_log_mode" in on|buffered|off) ;; *) die "NGINX_LOG must be on, buffered or off" ;; esac
[ -x "$timed" ] || die "no zeto-timed at $timed (build it first)"
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh)"
done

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
"$timed" --port 0 --token "$token" 2>"$work/timed.log" &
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
events { worker_connections 1024; }
http {
  $nginx_log
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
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

run_wrk() {  # run_wrk NAME URL -> prints a summary line, sets rps
  local name=$1 url=$2 out
  wrk -t"$threads" -c"$connections" -d"$warmup" "$url" >/dev/null
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$url")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  local p50 p75 p90 p99 errors
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p75=$(awk '$1 == "75%" { print $2 }' <<<"$out")
  p90=$(awk '$1 == "90%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(grep -E "Socket errors|Non-2xx" <<<"$out" | tr -s ' ' | paste -sd ';' - || true)
  printf '%-11s %12s req/s   p50 %9s  p75 %9s  p90 %9s  p99 %9s  %s\n' \
    "$name" "$rps" "$p50" "$p75" "$p90" "$p99" "${errors}"
}

echo "body $body_size bytes; nginx access log $nginx_log_mode; wrk -t$threads -c$connections -d$duration (after ${warmup} warm-up); $(nproc) CPUs shared by servers and wrk"
run_wrk zeto-timed "$timed_url"
timed_rps=$rps
run_wrk nginx "$nginx_url"
nginx_rps=$rps
python3 -c "import sys; print('zeto-timed/nginx: %.1f %%' % (100 * float(sys.argv[1]) / float(sys.argv[2])))" \
  "$timed_rps" "$nginx_rps"

kill "$timed_pid"; wait "$timed_pid" || die "zeto-timed did not end cleanly"
timed_pid=""
# Logging must keep up: every request answered should have its line.
echo "zeto-timed log: $(grep -c ' GET /time/' "$work/timed.log") request lines$(
  grep -q 'log lines dropped' "$work/timed.log" && echo ', some DROPPED')"
kill "$nginx_pid"; wait "$nginx_pid" || true
nginx_pid=""
