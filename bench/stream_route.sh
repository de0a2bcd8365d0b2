#!/bin/bash
# MB/s over loopback of the track stream route (media token in mt, range
# resolution, the file body) beside nginx serving the same file in the same
# run: a whole 100 MB file and 256 KiB ranges at random offsets, at 1 and 16
# connections. Both servers are started on free loopback ports and stopped at
# the end.
#   bench/stream_route.sh <corvantique-server> <corvantique-scanner> [seconds per run, default 5]
set -eu
server=${1:?usage: stream_route.sh <corvantique-server> <corvantique-scanner> [seconds]}
scanner=${2:?usage: stream_route.sh <corvantique-server> <corvantique-scanner> [seconds]}
seconds=${3:-5}
for p in wrk nginx curl sox python3; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

. "$(dirname "$0")/loopback.sh"
loopback_work

# A 100 MB WAV of noise (48 kHz, 16 bit, stereo, 521 s), scanned as a track.
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"
sox -n -r 48000 -c 2 -b 16 "$work/www/big.wav" synth 521 whitenoise
chmod 644 "$work/www/big.wav"
size=$(stat -c %s "$work/www/big.wav")

start_scanned_server "$server" "$scanner" "$work" "$work/www"
track=$(python3 -c "import sqlite3; print(sqlite3.connect('$work/data/corvantique.db').execute('SELECT track_id FROM track_streams').fetchone()[0])")
# Media tokens live 120 s: a fresh one for every run.
stream_path() {
  local mt
  mt=$(curl -sf -X POST "$base/media-token" "${auth[@]}" | json_field token)
  echo "/api/v1/tracks/$track/stream?mt=$mt"
}
got=$(curl -sf -o /dev/null -w '%{size_download}' "http://127.0.0.1:$sport$(stream_path)")
[ "$got" = "$size" ] || { echo "stream route answered $got bytes, not $size" >&2; exit 1; }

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


printf '%-34s %14s %12s %8s\n' "stream route (connections)" "server MB/s" "nginx MB/s" "ratio"
for conns in 1 16; do
  read -r _ _ s_mbs <<<"$(measure "http://127.0.0.1:$sport$(stream_path)" "$conns")"
  read -r _ _ n_mbs <<<"$(measure "http://127.0.0.1:$nport/big.wav" "$conns")"
  printf '%-34s %14s %12s %8s\n' "whole $((size / 1000000)) MB file ($conns)" "$s_mbs" "$n_mbs" "$(ratio "$s_mbs" "$n_mbs")"
  read -r _ _ s_mbs <<<"$(measure "http://127.0.0.1:$sport$(stream_path)" "$conns" "$work/range.lua")"
  read -r _ _ n_mbs <<<"$(measure "http://127.0.0.1:$nport/big.wav" "$conns" "$work/range.lua")"
  printf '%-34s %14s %12s %8s\n' "256 KiB ranges ($conns)" "$s_mbs" "$n_mbs" "$(ratio "$s_mbs" "$n_mbs")"
done
echo "aim: a ratio of at least 0.80 on every line"
