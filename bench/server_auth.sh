#!/bin/bash
# Accounts under load, on loopback, in one run:
#  - logins per second with 64 logins in flight, and the server's peak memory
#    (VmHWM) before and after, beside Debian's argon2 program hashing with the
#    same parameters (one run at a time) as the yardstick of the hash alone;
#  - authenticated GET /api/v1/auth/session per second beside /health's.
# Logins come from many loopback source addresses (127.0.x.y), at most ten
# each, so that the attempt limiter lets them through.
#   bench/server_auth.sh <corvantique-server> [logins, default 640] [seconds per GET run, default 5]
set -eu
server=${1:?usage: server_auth.sh <corvantique-server> [logins] [seconds]}
logins=${2:-640}
seconds=${3:-5}
for p in wrk curl python3 argon2; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
CORVANTIQUE_BIND=127.0.0.1:$port CORVANTIQUE_DATA_DIR="$work/data" CORVANTIQUE_DISCOVERY=0 \
  CORVANTIQUE_LOG_FILE="$work/server.log" "$server" &
server_pid=$!
until curl -sf "http://127.0.0.1:$port/health" >/dev/null; do sleep 0.05; done

password='bench password 1'
token=$(curl -sf -X POST -H 'content-type: application/json' \
  -d "{\"username\":\"bench owner\",\"password\":\"$password\"}" "http://127.0.0.1:$port/api/v1/auth/setup" |
  python3 -c 'import sys, json; print(json.load(sys.stdin)["token"])')

hwm() { awk '/VmHWM/ {print $2}' "/proc/$server_pid/status"; }
before_kib=$(hwm)

login_rate=$(python3 - "$port" "$logins" "$password" <<'PY'
import http.client, json, sys, threading, time
port, total, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
body = json.dumps({"username": "bench owner", "password": password})
lock = threading.Lock()
next_index = [0]
ok = [0]
def worker():
    while True:
        with lock:
            i = next_index[0]
            if i >= total:
                return
            next_index[0] += 1
        source = "127.0.%d.%d" % (1 + (i // 10) // 250, 1 + (i // 10) % 250)
        c = http.client.HTTPConnection("127.0.0.1", port, source_address=(source, 0), timeout=120)
        c.request("POST", "/api/v1/auth/login", body, {"content-type": "application/json"})
        r = c.getresponse()
        r.read()
        c.close()
        if r.status == 200:
            with lock:
                ok[0] += 1
        else:
            print("login answered %d" % r.status, file=sys.stderr)
threads = [threading.Thread(target=worker) for _ in range(64)]
start = time.monotonic()
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.monotonic() - start
print("%.1f %d" % (ok[0] / elapsed, ok[0]))
PY
)
after_kib=$(hwm)

# The yardstick: one hash with the same parameters (m=19456 KiB, t=2, p=1).
runs=20
start=$(date +%s.%N)
for _ in $(seq $runs); do echo -n "$password" | argon2 somesaltsomesalt -id -t 2 -k 19456 -p 1 -l 32 -e >/dev/null; done
end=$(date +%s.%N)
cli_rate=$(awk -v n=$runs -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')

read -r rate done_logins <<<"$login_rate"
cores=$(nproc)
printf '%-44s %10s\n' "logins/s (64 in flight, $done_logins logins)" "$rate"
printf '%-44s %10s\n' "argon2 program hashes/s, one at a time" "$cli_rate"
printf '%-44s %10s\n' "ratio logins/s : argon2 hashes/s x $cores cores" \
  "$(awk -v a="$rate" -v b="$cli_rate" -v c="$cores" 'BEGIN { printf "%.2f", a / (b * c) }')"
printf '%-44s %10s\n' "server peak memory before logins (MiB)" "$((before_kib / 1024))"
printf '%-44s %10s\n' "server peak memory after logins (MiB)" "$((after_kib / 1024))"

measure() { wrk -t2 -c32 -d"${seconds}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
health=$(measure "http://127.0.0.1:$port/health")
session=$(measure -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/v1/auth/session")
printf '%-44s %10s\n' "GET /health rps" "$health"
printf '%-44s %10s\n' "GET /api/v1/auth/session (bearer) rps" "$session"
printf '%-44s %10s\n' "ratio session : health" "$(awk -v a="$session" -v b="$health" 'BEGIN { printf "%.2f", a / b }')"
