#!/bin/bash
# p99 latency of /health and of the album page while 12 and then 32 requests
# for whole renditions (Opus, distinct bitrates, so each is a build of its
# own that mostly waits for an ffmpeg slot) are open, beside nginx answering
# the same /health bytes on the same loaded machine in the same run. Then
# how those rendition requests ended (every one should be 200).
#   bench/transcode_waits.sh <corvantique-server> <corvantique-scanner> [seconds per run, default 5]
set -eu
server=${1:?usage: transcode_waits.sh <corvantique-server> <corvantique-scanner> [seconds]}
scanner=${2:?usage: transcode_waits.sh <corvantique-server> <corvantique-scanner> [seconds]}
seconds=${3:-5}
for p in wrk nginx curl sox python3; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

. "$(dirname "$0")/loopback.sh"
loopback_work

# One 10-minute track: an Opus build of it takes seconds, so the waits stay
# open while the figures are taken.
mkdir -p "$work/music" "$work/www"
chmod 755 "$work" "$work/www"
sox -n -r 44100 -c 2 -b 16 "$work/music/long.flac" synth 600 pinknoise
start_scanned_server "$server" "$scanner" "$work" "$work/music"
track=$(python3 -c "import sqlite3; print(sqlite3.connect('$work/data/corvantique.db').execute('SELECT track_id FROM track_streams').fetchone()[0])")
curl -s "http://127.0.0.1:$sport/health" > "$work/www/health"
chmod 644 "$work/www/health"
start_nginx "$work" "$work/www" health

# p99 of one wrk run at 4 connections and how many requests were answered
# in it (a stalled server answers none, and then has no p99).
p99() {
  local out
  out=$(wrk -t2 -c4 -d"${seconds}s" --timeout 30s --latency "$@")
  local p n
  n=$(echo "$out" | awk '/requests in/ {print $1}')
  p=$(echo "$out" | awk '$1 == "99%" {print $2}')
  [ "${n:-0}" = 0 ] && p=none
  echo "$p ($n answered)"
}

printf '%-26s %-8s %22s %22s\n' "while waits are open" "route" "server p99" "nginx /health p99"
first_rate=16
for waits in 12 32; do
  : > "$work/statuses"
  pids=()
  for i in $(seq 1 "$waits"); do
    rate=$((first_rate + i))
    curl -s -o /dev/null -w '%{http_code}\n' -H "authorization: Bearer $token" \
      "$base/tracks/$track/stream?mode=transcode&format=opus&maxBitrate=$rate" >> "$work/statuses" &
    pids+=($!)
  done
  first_rate=$((first_rate + 40))
  sleep 1
  n=$(p99 "http://127.0.0.1:$nport/health")
  h=$(p99 "http://127.0.0.1:$sport/health")
  a=$(p99 -H "authorization: Bearer $token" "$base/library/albums")
  printf '%-26s %-8s %22s %22s\n' "$waits rendition waits" "/health" "$h" "$n"
  printf '%-26s %-8s %22s %22s\n' "$waits rendition waits" "albums" "$a" "$n"
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  echo "  rendition answers: $(sort "$work/statuses" | uniq -c | awk '{printf "%s x%s  ", $2, $1}')"
done
echo "aim: both routes' p99 stays within a few times nginx's while builds wait; every rendition answer 200"
