#!/bin/bash
# Peak resident memory of a first full scan over albums that each hold one
# large scanned cover.jpg (default 12 albums of 5000 x 5000), beside ffmpeg
# making the same three variants (512, 256 and 64 boxes) of every cover one
# after the other, in the same run. Our side is scan_bench --library: the
# scan pipeline's run_job, as the scanner program runs it.
#
#   bench/cover_memory.sh <scan_bench> [--albums N] [--side PIXELS] [--work DIR]
set -eu
usage="usage: cover_memory.sh <scan_bench> [--albums N] [--side PIXELS] [--work DIR]"
ours=$(realpath "${1:?$usage}")
shift
albums=12 side=5000 work=
while [ $# -gt 0 ]; do
  case $1 in
    --albums) albums=$2; shift 2 ;;
    --side) side=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
for p in sox ffmpeg /usr/bin/time; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done

own_work=
if [ -z "$work" ]; then work=$(mktemp -d); own_work=1; fi
mkdir -p "$work"
cleanup() { [ -n "$own_work" ] && rm -rf "$work"; true; }
trap cleanup EXIT

# Each album its own picture (noise of its own seed), so that no two covers
# are one stored image; noisy like a scan, so the files are a few MB.
music=$work/music
rm -rf "$music"
for n in $(seq 1 "$albums"); do
  album="$music/Artist/Album $n"
  mkdir -p "$album"
  for t in 1 2; do
    sox -n -r 44100 -c 2 -b 16 --comment "" --add-comment ARTIST=Artist --add-comment "ALBUM=Album $n" \
      --add-comment "TITLE=Track $t" --add-comment TRACKNUMBER=$t "$album/0$t.flac" synth 0.2 sine 440
  done
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=${side}x${side}" \
    -vf "noise=alls=12:allf=u:all_seed=$n" -frames:v 1 -q:v 3 "$album/cover.jpg"
done
bytes=$(du -cb "$music"/Artist/*/cover.jpg | tail -1 | cut -f1)
echo "library: $albums albums, one ${side}x${side} cover.jpg each ($((bytes / 1024 / 1024)) MiB of covers)"

# Ours: the peak of the first full scan, from scan_bench's first table.
ours_kib=$("$ours" --library "$music" --data "$work/data" --stages initial |
  awk '$1 == "initial" && $2 == "full" { print $NF; exit }')

# ffmpeg: the largest peak over the covers, three variants each.
ffmpeg_kib=0
for cover in "$music"/Artist/*/cover.jpg; do
  out=$work/variants
  mkdir -p "$out"
  kib=$(/usr/bin/time -f %M ffmpeg -loglevel error -y -i "$cover" \
    -filter_complex "split=3[a][b][c];[a]scale=512:512:flags=lanczos[x];[b]scale=256:256:flags=lanczos[y];[c]scale=64:64:flags=lanczos[z]" \
    -map "[x]" "$out/512.jpg" -map "[y]" "$out/256.jpg" -map "[z]" "$out/64.jpg" 2>&1 >/dev/null | tail -1)
  [ "$kib" -gt "$ffmpeg_kib" ] && ffmpeg_kib=$kib
done

printf '%-34s %14s %14s %8s\n' "covers" "ours peak KiB" "ffmpeg KiB" "ratio"
printf '%-34s %14s %14s %8s\n' "$albums x ${side}x${side} cover.jpg" "$ours_kib" "$ffmpeg_kib" \
  "$(awk -v a="$ours_kib" -v b="$ffmpeg_kib" 'BEGIN { printf "%.2f", a / b }')"
echo "ours: the whole first scan (walk, tags, covers, variants); ffmpeg: one cover's three variants at a time"
echo "aim: ours under 200 MB ($((200 * 1000 * 1000 / 1024)) KiB)"
