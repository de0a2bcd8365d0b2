#!/bin/bash
# On loopback, the HTTP layer in both forms of its hand-off (epoll, and the
# portable Asio form forced by CORVANTIQUE_HTTP_HANDOFF=asio) beside nginx
# with 16 workers, in the same run, $rounds rounds interleaved (min/median/max
# of each, and each median over nginx's):
# - requests per second of /health at 16, 64 and 256 connections, and of
#   /api/v1/system/info at 32, against nginx serving a static file of the
#   same bytes;
# - MB/s of a whole 100 MB file and of 256 KiB ranges at random offsets, at 1
#   and 16 connections, through the HTTP layer's file bodies
#   (http_file_server, built from bench/) against nginx with sendfile.
# Every server is started on a free loopback port and stopped at the end.
#   bench/server_http.sh <corvantique-server> <http_file_server> [seconds per run, default 5] [rounds, default 3]
set -eu
server=${1:?usage: server_http.sh <corvantique-server> <http_file_server> [seconds] [rounds]}
file_server=${2:?usage: server_http.sh <corvantique-server> <http_file_server> [seconds] [rounds]}
seconds=${3:-5}
rounds=${4:-3}
for p in wrk nginx curl; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

work=$(mktemp -d)
pids=
nginx_pids=
cleanup() {
  local p
  for p in $pids; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  stop_nginxes
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/loopback.sh"

# start_ours <form> <program> <args...>: sets port; the program is
# started with the form's environment and waited for.
start_ours() {
  local form=$1 program=$2
  shift 2
  port=$(free_port)
  mkdir -p "$work/$form"
  if [ "$program" = "$server" ]; then
    CORVANTIQUE_HTTP_HANDOFF=$form CORVANTIQUE_BIND=127.0.0.1:$port CORVANTIQUE_DATA_DIR="$work/$form/data" \
      CORVANTIQUE_DISCOVERY=0 CORVANTIQUE_LOG_FILE="$work/$form/server.log" "$server" &
  else
    CORVANTIQUE_HTTP_HANDOFF=$form "$program" "$@" "$port" &
  fi
  pids="$pids $!"
  until curl -sf -o /dev/null "http://127.0.0.1:$port/health"; do sleep 0.05; done
}

start_ours epoll "$server"
sport=$port
start_ours asio "$server"
aport=$port

# Static files with the bodies' sizes.
mkdir -p "$work/www"
# nginx workers drop to an unprivileged user: the files must be readable.
chmod 755 "$work" "$work/www"
curl -s "http://127.0.0.1:$sport/health" > "$work/www/health"
curl -s "http://127.0.0.1:$sport/api/v1/system/info" > "$work/www/info"
# The 100 MB file, made here (random bytes, so nothing is sparse).
head -c 100000000 /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/"*

start_ours epoll "$file_server" "$work/www"
fport=$port
start_ours asio "$file_server" "$work/www"
faport=$port

start_nginx "$work" "$work/www" health 16

cat > "$work/range.lua" <<'LUA'
-- A 256 KiB range at a random offset of the 100 MB file per request.
math.randomseed(os.time())
request = function()
  local start = math.random(0, 100000000 - 262144)
  return wrk.format("GET", "/big.bin", { ["Range"] = "bytes=" .. start .. "-" .. (start + 262143) })
end
LUA


header() { printf '%-30s %22s %22s %22s %7s %7s\n' "$1" "epoll" "asio" "nginx×16" "e/n" "a/n"; }
echo "min/median/max of $rounds interleaved runs of ${seconds} s each; the ratios are of the medians"
header "requests/s (bytes, connections)"
for pair in "health:/health:16" "health:/health:64" "health:/health:256" "info:/api/v1/system/info:32"; do
  IFS=: read -r file route conns <<<"$pair"
  size=$(stat -c %s "$work/www/$file")
  compare "$route ($size, $conns)" 1 "$conns" "" "http://127.0.0.1:$sport$route" "http://127.0.0.1:$aport$route" \
    "http://127.0.0.1:$nport/$file"
done
echo "aim: /health at 16 connections at least 0.30 of nginx with 16 workers"

echo
header "file bodies MB/s (connections)"
for conns in 1 16; do
  compare "whole 100 MB file ($conns)" 3 "$conns" "" "http://127.0.0.1:$fport/big.bin" \
    "http://127.0.0.1:$faport/big.bin" "http://127.0.0.1:$nport/big.bin"
  compare "256 KiB ranges ($conns)" 3 "$conns" "$work/range.lua" "http://127.0.0.1:$fport/big.bin" \
    "http://127.0.0.1:$faport/big.bin" "http://127.0.0.1:$nport/big.bin"
done
