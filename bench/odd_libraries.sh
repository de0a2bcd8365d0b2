#!/bin/bash
# Our scan beside Debian's mpd on libraries shaped the way that once made it
# slow, each beside its plain twin, in the same run (scan_vs_mpd.sh on each):
#
#   titles   N tagged FLAC files, each its own title, 20 to a folder
#   copies   the same files all tagged as one recording (one title, album
#            and artist): one track with N copies
#   ascii    N untagged FLAC files in folders named "Cafe <n>"
#   latin1   the same in folders named "Caf\xe9 <n>" (ISO 8859-1, not UTF-8)
#
# then the disk a scan needs: the database and its log at their largest
# during a first full scan and two full rescans of the titles library,
# beside the database's own size and mpd's database of the same folder.
#
#   bench/odd_libraries.sh <scan_bench> <mpd_scan_bench> [--files N] [--runs R] [--work DIR]
set -eu
usage="usage: odd_libraries.sh <scan_bench> <mpd_scan_bench> [--files N] [--runs R] [--work DIR]"
ours=$(realpath "${1:?$usage}")
theirs=$(realpath "${2:?$usage}")
shift 2
files=3000 runs=1 work=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
for p in sox metaflac; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done
here=$(dirname "$(realpath "$0")")

. "$(dirname "$(realpath "$0")")/mpd_side.sh"
use_work

# One small FLAC, copied: the libraries differ only in their tags and names.
base=$work/base.flac
sox -n -r 44100 -b 16 -c 2 "$base" synth 0.2 sine 440
make_library() { # <folder> <folder name prefix> <tagging: titles|copies|none>
  rm -rf "$1"
  local i dir
  for i in $(seq 0 $((files - 1))); do
    dir="$1/$2 $((i / 20))"
    [ $((i % 20)) = 0 ] && mkdir -p "$dir"
    cp "$base" "$dir/$((i % 20 + 1)) Track.flac"
    case $3 in
      titles) metaflac --remove-all-tags --set-tag="TITLE=Title $i" --set-tag="ALBUM=Album $((i / 20))" \
        --set-tag=ARTIST=Artist --set-tag=TRACKNUMBER=$((i % 20 + 1)) "$dir/$((i % 20 + 1)) Track.flac" ;;
      copies) metaflac --remove-all-tags --set-tag=TITLE=Same --set-tag=ALBUM=Same --set-tag=ARTIST=Same \
        --set-tag=TRACKNUMBER=1 "$dir/$((i % 20 + 1)) Track.flac" ;;
    esac
  done
}
make_library "$work/titles" Album titles
make_library "$work/copies" Album copies
make_library "$work/ascii" "Cafe" none
make_library "$work/latin1" "$(printf 'Caf\xe9')" none

for shape in titles copies ascii latin1; do
  echo "== $shape"
  "$here/scan_vs_mpd.sh" "$ours" "$theirs" --folder "$work/$shape" --runs "$runs" --work "$work/run-$shape" |
    sed -n '/^library:/,/^$/p'
done

# The disk: every file of our data folder but the pictures, sampled while a
# first full scan and two full rescans run.
echo "== disk, titles library"
data=$work/disk-data
rm -rf "$data"
mkdir -p "$data"
peak_file=$work/disk-peak
echo 0 > "$peak_file"
(
  peak=0
  while :; do
    now=$(find "$data" -maxdepth 1 -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    [ "$now" -gt "$peak" ] && { peak=$now; echo "$peak" > "$peak_file"; }
    sleep 0.02
  done
) &
sampler=$!
"$ours" --library "$work/titles" --data "$data" --stages initial,full,full > "$work/disk-ours.txt"
kill "$sampler"
wait "$sampler" 2>/dev/null || true
peak=$(cat "$peak_file")
db=$(find "$data" -maxdepth 1 -name '*.db' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
mpd_db=$(stat -c %s "$work/run-titles/mpd/db" 2>/dev/null || echo 0)
printf '%-36s %12s\n' "ours peak (db + log), KiB" $((peak / 1024)) "ours database, KiB" $((db / 1024)) \
  "mpd database (compressed text), KiB" $((mpd_db / 1024))
awk -v p="$peak" -v d="$db" -v m="$mpd_db" 'BEGIN {
  printf "peak / our database %.2f; peak / mpd database %s\n", p / d, (m > 0 ? sprintf("%.1f", p / m) : "-") }'
echo "aims: each odd shape within 2x its plain twin's seconds; the log a small multiple of the database"
