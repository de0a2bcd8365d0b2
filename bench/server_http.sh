#!/bin/bash
# Requests per second and p99 latency of /health and /api/v1/system/info on
# loopback, beside nginx serving static files of the same sizes in the same
# run. Both servers are started on free loopback ports and stopped at the end.
#   bench/server_http.sh <corvantique-server> [seconds per run, default 5]
set -eu
server=${1:?usage: server_http.sh <corvantique-server> [seconds]}
seconds=${2:-5}
for p in wrk nginx curl; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

work=$(mktemp -d)
server_pid=
nginx_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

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

nport=$(free_port)
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
until curl -sf "http://127.0.0.1:$nport/health" >/dev/null; do sleep 0.05; done

# wrk with one worker thread per server thread it competes with: 2 threads,
# 32 connections, keep-alive.
measure() {
  local url=$1
  local out
  out=$(wrk -t2 -c32 -d"${seconds}s" --latency "$url")
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  echo "$rps $p99"
}

printf '%-28s %12s %10s %12s %10s %8s\n' "route (bytes)" "server rps" "p99" "nginx rps" "p99" "ratio"
for pair in "health:/health" "info:/api/v1/system/info"; do
  file=${pair%%:*}
  route=${pair#*:}
  size=$(stat -c %s "$work/www/$file")
  read -r s_rps s_p99 <<<"$(measure "http://127.0.0.1:$sport$route")"
  read -r n_rps n_p99 <<<"$(measure "http://127.0.0.1:$nport/$file")"
  ratio=$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN { printf "%.2f", a / b }')
  printf '%-28s %12s %10s %12s %10s %8s\n' "$route ($size)" "$s_rps" "$s_p99" "$n_rps" "$n_p99" "$ratio"
done
