# Helpers the loopback benches source: free ports, our server started on a
# scanned folder, an nginx serving a folder with sendfile, and wrk figures.
#   . "$(dirname "$0")/loopback.sh"

# loopback_work: a fresh folder in $work, removed at exit together with the
# server and nginx that the helpers below start.
loopback_work() {
  work=$(mktemp -d)
  server_pid=
  nginx_pids=
  trap loopback_cleanup EXIT
}
loopback_cleanup() {
  local p
  for p in ${server_pid:-} ${more_server_pids:-}; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  stop_nginxes
  sleep 0.2
  rm -rf "$work"
}
stop_nginxes() {
  local p
  for p in ${nginx_pids:-}; do kill -QUIT "$p" 2>/dev/null || true; done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

json_field() { python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }

# start_scanned_server <server> <scanner> <work dir> <music folder>: starts
# our server on a free port with its data in <work dir>/data, makes the owner,
# adds the folder, runs a full scan to its end. Sets sport, base (the API
# root), token, auth (curl arguments) and server_pid (stop it with
# kill -INT "$server_pid").
start_scanned_server() {
  local server=$1 scanner=$2 work=$3 music=$4 job
  sport=$(free_port)
  CORVANTIQUE_BIND=127.0.0.1:$sport CORVANTIQUE_DATA_DIR="$work/data" CORVANTIQUE_DISCOVERY=0 \
    CORVANTIQUE_SCANNER="$scanner" CORVANTIQUE_LOG_FILE="$work/server.log" SPDLOG_LEVEL=warn "$server" &
  server_pid=$!
  until curl -sf "http://127.0.0.1:$sport/health" >/dev/null; do sleep 0.05; done
  base="http://127.0.0.1:$sport/api/v1"
  token=$(curl -sf -X POST "$base/auth/setup" -H 'content-type: application/json' \
    -d '{"username":"bench owner","password":"correct horse battery"}' | json_field token)
  auth=(-H "authorization: Bearer $token" -H 'content-type: application/json')
  curl -sf -X POST "$base/library/paths" "${auth[@]}" -d "{\"path\":\"$music\"}" >/dev/null
  job=$(curl -sf -X POST "$base/library/scan" "${auth[@]}" -d '{"mode":"full"}' | json_field id)
  until curl -sf "$base/library/scan/jobs/$job" "${auth[@]}" | python3 -c \
    'import json,sys; sys.exit(0 if json.load(sys.stdin)["finishedAt"] else 1)'; do sleep 0.1; done
}

# start_nginx <work dir> <root> [a file under root to wait for] [workers,
# default 1]: sets nport and nginx_pid, adds the pid to nginx_pids, returns
# once it answers; stop_nginxes stops every one started.
start_nginx() {
  local work=$1 root=$2 probe=${3:-} workers=${4:-1}
  nport=$(free_port)
  cat > "$work/nginx-$nport.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx-$nport.pid;
error_log $work/nginx-$nport.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$nport;
    root $root;
  }
}
CONF
  mkdir -p "$work/tmp"
  nginx -c "$work/nginx-$nport.conf" -p "$work" &
  nginx_pid=$!
  nginx_pids="${nginx_pids:-} $nginx_pid"
  if [ -n "$probe" ]; then
    until curl -sf -o /dev/null "http://127.0.0.1:$nport/$probe"; do sleep 0.05; done
  else
    until curl -s -o /dev/null "http://127.0.0.1:$nport/"; do sleep 0.05; done
  fi
}

# measure <url> <connections> [lua script]: "rps p99 MB/s" of one wrk run of
# $seconds, two threads (one for a single connection), keep-alive.
measure() {
  local url=$1 conns=$2 script=${3:-}
  local out threads=2
  [ "$conns" -lt 2 ] && threads=1
  if [ -n "$script" ]; then
    out=$(wrk -t$threads -c"$conns" -d"${seconds}s" --latency -s "$script" "$url")
  else
    out=$(wrk -t$threads -c"$conns" -d"${seconds}s" --latency "$url")
  fi
  local rps p99 mbs
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  mbs=$(echo "$out" | awk '/Transfer\/sec/ {v=$2; u=substr(v, length(v)-1); n=v+0;
    if (u == "GB") n *= 1024; else if (u == "KB") n /= 1024; else if (u != "MB") n /= 1048576; printf "%.1f", n * 1.048576}')
  echo "$rps $p99 $mbs"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# min/median/max of the numbers given.
spread() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
median_of() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# compare <label> <field: 1 rps, 3 MB/s> <connections> <lua script or ""> <target>...:
# each target measured in turn, $rounds rounds interleaved (so that the
# machine's load falls on all alike); prints the label, each target's
# min/median/max and each median over the last target's. A target is a URL,
# or @name: the URL the function name prints (a fresh one per run).
compare() {
  local label=$1 field=$2 conns=$3 script=$4
  shift 4
  local targets=("$@") r i url
  local -a values
  for i in "${!targets[@]}"; do values[$i]=; done
  for ((r = 0; r < rounds; r++)); do
    for i in "${!targets[@]}"; do
      url=${targets[$i]}
      [ "${url#@}" != "$url" ] && url=$(${url#@})
      values[$i]="${values[$i]} $(measure "$url" "$conns" "$script" | awk -v f="$field" '{print $f}')"
    done
  done
  local last=$((${#targets[@]} - 1)) base line
  # shellcheck disable=SC2086
  base=$(median_of ${values[$last]})
  line=$(printf '%-30s' "$label")
  # shellcheck disable=SC2086
  for i in "${!targets[@]}"; do line="$line $(printf '%22s' "$(spread ${values[$i]})")"; done
  # shellcheck disable=SC2086
  for ((i = 0; i < last; i++)); do line="$line $(printf '%7s' "$(ratio "$(median_of ${values[$i]})" "$base")")"; done
  echo "$line"
}
