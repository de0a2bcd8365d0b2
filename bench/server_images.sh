#!/bin/bash
# Requests per second of a picture's 256-pixel variant and of its original
# (an 1600 x 1600 JPEG) through the image route, authenticated, beside nginx
# serving the same two files, on loopback in the same run, at 16 and 64
# connections. The library is made here (sox, ffmpeg) and scanned by the
# real scanner program. Every server is stopped at the end.
#   bench/server_images.sh <corvantique-server> <corvantique-scanner> [seconds per run, default 5]
set -eu
server=${1:?usage: server_images.sh <corvantique-server> <corvantique-scanner> [seconds]}
scanner=${2:?usage: server_images.sh <corvantique-server> <corvantique-scanner> [seconds]}
seconds=${3:-5}
for p in wrk nginx curl python3 sox ffmpeg; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

. "$(dirname "$0")/loopback.sh"
loopback_work
field() { python3 -c "import sys, json; v = json.load(sys.stdin); print($1)"; }

# One album with a sidecar cover.
mkdir -p "$work/music/Album"
sox -n -r 44100 -c 2 -b 16 --comment "" --add-comment ARTIST=Bench --add-comment ALBUM=Album \
  --add-comment TITLE=One --add-comment TRACKNUMBER=1 "$work/music/Album/01.flac" synth 0.5 sine 440
ffmpeg -loglevel error -f lavfi -i "testsrc=size=1600x1600" -frames:v 1 -q:v 3 "$work/music/Album/cover.jpg"

start_scanned_server "$server" "$scanner" "$work" "$work/music"

album=$(python3 -c "import sqlite3; print(sqlite3.connect('$work/data/corvantique.db').execute('SELECT id FROM albums').fetchone()[0])")
image=$(curl -sf -H "authorization: Bearer $token" "$base/library/albums/$album/images" | field 'v[0]["id"]')
key=$(python3 -c "import sqlite3; print(sqlite3.connect('$work/data/corvantique.db').execute('SELECT sha256 FROM images').fetchone()[0])")

# The same two files for nginx.
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"
cp "$work/data/images/${key:0:2}/$key.jpg" "$work/www/original.jpg"
cp "$work/data/images/${key:0:2}/$key-256.jpg" "$work/www/256.jpg"
chmod 644 "$work/www/"*
cmp <(curl -sf -H "authorization: Bearer $token" "$base/images/$image?size=original") "$work/www/original.jpg"
cmp <(curl -sf -H "authorization: Bearer $token" "$base/images/$image?size=256") "$work/www/256.jpg"

# 16 workers, as the aims compare.
start_nginx "$work" "$work/www" 256.jpg 16

rps() { wrk -t2 -c"$1" -d"${seconds}s" "${@:2}" | awk '/Requests\/sec/ {print $2}'; }

printf '%-34s %12s %12s %8s\n' "picture (bytes, connections)" "server rps" "nginx rps" "ratio"
for pair in "256:256:16" "256:256:64" "original:original:16" "original:original:64"; do
  IFS=: read -r size file conns <<<"$pair"
  bytes=$(stat -c %s "$work/www/$file.jpg")
  s_rps=$(rps "$conns" -H "authorization: Bearer $token" "$base/images/$image?size=$size")
  n_rps=$(rps "$conns" "http://127.0.0.1:$nport/$file.jpg")
  printf '%-34s %12s %12s %8s\n' "size=$size ($bytes, $conns)" "$s_rps" "$n_rps" "$(ratio "$s_rps" "$n_rps")"
done
echo "ratio: the server's requests per second over nginx's on the same file"
