#!/bin/bash
# On loopback, beside nginx in the same run:
# - requests per second and p99 latency of /health at 16, 64 and 256
#   connections, and of /api/v1/system/info at 32, against nginx with 16
#   workers serving a static file of the same bytes (the ratio), and with one
#   worker;
# - MB/s of a whole 100 MB file and of 256 KiB ranges at random offsets, at 1
#   and 16 connections, through the HTTP layer's file bodies
#   (http_file_server, built from bench/) against nginx with sendfile.
# Every server is started on a free loopback port and stopped at the end.
#   bench/server_http.sh <corvantique-server> <http_file_server> [seconds per run, default 5]
set -eu
server=${1:?usage: server_http.sh <corvantique-server> <http_file_server> [seconds]}
file_server=${2:?usage: server_http.sh <corvantique-server> <http_file_server> [seconds]}
seconds=${3:-5}
for p in wrk nginx curl; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

work=$(mktemp -d)
server_pid=
nginx_pids=
files_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$files_pid" ] && kill -INT "$files_pid" 2>/dev/null && wait "$files_pid" 2>/dev/null || true
  stop_nginxes
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/loopback.sh"

sport=$(free_port)
CORVANTIQUE_BIND=127.0.0.1:$sport CORVANTIQUE_DATA_DIR="$work/data" CORVANTIQUE_DISCOVERY=0 \
  CORVANTIQUE_LOG_FILE="$work/server.log" "$server" &
server_pid=$!
until curl -sf "http://127.0.0.1:$sport/health" >/dev/null; do sleep 0.05; done

# Static files with the bodies' sizes.
mkdir -p "$work/www"
# nginx workers drop to an unprivileged user: the files must be readable.
chmod 755 "$work" "$work/www"
curl -s "http://127.0.0.1:$sport/health" > "$work/www/health"
curl -s "http://127.0.0.1:$sport/api/v1/system/info" > "$work/www/info"
# The 100 MB file, made here (random bytes, so nothing is sparse).
head -c 100000000 /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/"*

fport=$(free_port)
"$file_server" "$work/www" "$fport" &
files_pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$fport/health"; do sleep 0.05; done

start_nginx "$work" "$work/www" health 16
n16port=$nport
start_nginx "$work" "$work/www" health

cat > "$work/range.lua" <<'LUA'
-- A 256 KiB range at a random offset of the 100 MB file per request.
math.randomseed(os.time())
request = function()
  local start = math.random(0, 100000000 - 262144)
  return wrk.format("GET", "/big.bin", { ["Range"] = "bytes=" .. start .. "-" .. (start + 262143) })
end
LUA


printf '%-34s %12s %10s %14s %10s %8s %12s %8s\n' "requests (bytes, connections)" "server rps" "p99" \
  "nginx×16 rps" "p99" "ratio" "nginx×1 rps" "ratio"
for pair in "health:/health:16" "health:/health:64" "health:/health:256" "info:/api/v1/system/info:32"; do
  IFS=: read -r file route conns <<<"$pair"
  size=$(stat -c %s "$work/www/$file")
  read -r s_rps s_p99 _ <<<"$(measure "http://127.0.0.1:$sport$route" "$conns")"
  read -r n_rps n_p99 _ <<<"$(measure "http://127.0.0.1:$n16port/$file" "$conns")"
  read -r one_rps _ _ <<<"$(measure "http://127.0.0.1:$nport/$file" "$conns")"
  printf '%-34s %12s %10s %14s %10s %8s %12s %8s\n' "$route ($size, $conns)" "$s_rps" "$s_p99" "$n_rps" "$n_p99" \
    "$(ratio "$s_rps" "$n_rps")" "$one_rps" "$(ratio "$s_rps" "$one_rps")"
done
echo "aim: /health at 16 connections at least 0.30 of nginx with 16 workers"

echo
printf '%-34s %12s %12s %8s\n' "file bodies (connections)" "server MB/s" "nginx MB/s" "ratio"
for conns in 1 16; do
  read -r _ _ s_mbs <<<"$(measure "http://127.0.0.1:$fport/big.bin" "$conns")"
  read -r _ _ n_mbs <<<"$(measure "http://127.0.0.1:$nport/big.bin" "$conns")"
  printf '%-34s %12s %12s %8s\n' "whole 100 MB file ($conns)" "$s_mbs" "$n_mbs" "$(ratio "$s_mbs" "$n_mbs")"
  read -r _ _ s_mbs <<<"$(measure "http://127.0.0.1:$fport/big.bin" "$conns" "$work/range.lua")"
  read -r _ _ n_mbs <<<"$(measure "http://127.0.0.1:$nport/big.bin" "$conns" "$work/range.lua")"
  printf '%-34s %12s %12s %8s\n' "256 KiB ranges ($conns)" "$s_mbs" "$n_mbs" "$(ratio "$s_mbs" "$n_mbs")"
done
