#!/bin/bash
# MB/s over loopback of the track stream route (media token in mt, range
# resolution, the file body), the server in both forms of its hand-off
# (epoll, and the portable Asio form forced by CORVANTIQUE_HTTP_HANDOFF=asio),
# beside nginx with 16 workers serving the same file in the same run: a whole
# 100 MB file and 256 KiB ranges at random offsets, at 1 and 16 connections,
# $rounds rounds interleaved (min/median/max, and each median over nginx's).
# Every server is started on a free loopback port and stopped at the end.
#   bench/stream_route.sh <corvantique-server> <corvantique-scanner> [seconds per run, default 5] [rounds, default 3]
set -eu
server=${1:?usage: stream_route.sh <corvantique-server> <corvantique-scanner> [seconds] [rounds]}
scanner=${2:?usage: stream_route.sh <corvantique-server> <corvantique-scanner> [seconds] [rounds]}
seconds=${3:-5}
rounds=${4:-3}
for p in wrk nginx curl sox python3; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

. "$(dirname "$0")/loopback.sh"
loopback_work

# A 100 MB WAV of noise (48 kHz, 16 bit, stereo, 521 s), scanned as a track.
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"
sox -n -r 48000 -c 2 -b 16 "$work/www/big.wav" synth 521 whitenoise
chmod 644 "$work/www/big.wav"
size=$(stat -c %s "$work/www/big.wav")

# Media tokens live 120 s: a fresh one for every run.
# stream_path <base> <auth token> <track>
stream_path() {
  local mt
  mt=$(curl -sf -X POST "$1/media-token" -H "authorization: Bearer $2" -H "content-type: application/json" | json_field token)
  echo "/api/v1/tracks/$3/stream?mt=$mt"
}
# One server per form, each on its own data folder.
for form in epoll asio; do
  mkdir -p "$work/$form"
  export CORVANTIQUE_HTTP_HANDOFF=$form
  start_scanned_server "$server" "$scanner" "$work/$form" "$work/www"
  more_server_pids="${more_server_pids:-} $server_pid"
  server_pid=
  track=$(python3 -c "import sqlite3; print(sqlite3.connect('$work/$form/data/corvantique.db').execute('SELECT track_id FROM track_streams').fetchone()[0])")
  got=$(curl -sf -o /dev/null -w '%{size_download}' "http://127.0.0.1:$sport$(stream_path "$base" "$token" "$track")")
  [ "$got" = "$size" ] || { echo "stream route ($form) answered $got bytes, not $size" >&2; exit 1; }
  eval "${form}_url() { echo \"http://127.0.0.1:$sport\$(stream_path '$base' '$token' '$track')\"; }"
done
unset CORVANTIQUE_HTTP_HANDOFF

# 16 workers, as many as the widest line has connections.
start_nginx "$work" "$work/www" "" 16

cat > "$work/range.lua" <<LUA
-- A 256 KiB range at a random offset of the file per request.
math.randomseed(os.time())
local size = $size
request = function()
  local start = math.random(0, size - 262144)
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. start .. "-" .. (start + 262143) })
end
LUA


echo "min/median/max of $rounds interleaved runs of ${seconds} s each; the ratios are of the medians"
printf '%-30s %22s %22s %22s %7s %7s\n' "stream route MB/s (connections)" "epoll" "asio" "nginx×16" "e/n" "a/n"
for conns in 1 16; do
  compare "whole $((size / 1000000)) MB file ($conns)" 3 "$conns" "" @epoll_url @asio_url "http://127.0.0.1:$nport/big.wav"
  compare "256 KiB ranges ($conns)" 3 "$conns" "$work/range.lua" @epoll_url @asio_url "http://127.0.0.1:$nport/big.wav"
done
echo "aim: a ratio of at least 0.80 on every line"
