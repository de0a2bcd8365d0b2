#!/bin/bash
# Our scan beside Debian's mpd over the same folder, in the same run: the
# first full scan of an empty database, a quick rescan with nothing changed
# and a full rescan (mpd: update, update, rescan), three runs each, with
# files/s, the ratio and each side's peak resident memory per stage, then
# our seconds and cores used by phase for each run.
#
# Our side is scan_bench --library: the scan pipeline's run_job, the code the
# scanner program and the server's scan thread run, on a fresh database per
# run. mpd runs with a private configuration bound to 127.0.0.1, zeroconf off
# and a null output, inside a network namespace of its own (needs root).
#
#   bench/scan_vs_mpd.sh <scan_bench> <mpd_scan_bench> [--files N] [--folder DIR] [--runs R] [--work DIR]
#                        [--composers N] [--sparse]
#
# --composers and --sparse shape the library generated (scan_bench's options
# of the same names).
#
# Without --folder a library of N files (default 10000) is generated under
# the work folder (default: a temporary one, removed at the end).
set -eu
usage="usage: scan_vs_mpd.sh <scan_bench> <mpd_scan_bench> [--files N] [--folder DIR] [--runs R] [--work DIR] [--composers N] [--sparse]"
ours=$(realpath "${1:?$usage}")
theirs=$(realpath "${2:?$usage}")
shift 2
files=10000 folder= runs=3 work= shape=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --folder) folder=$(realpath "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --composers) shape="$shape --composers $2"; shift 2 ;;
    --sparse) shape="$shape --sparse"; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
. "$(dirname "$(realpath "$0")")/mpd_side.sh"
need_mpd

use_work

if [ -z "$folder" ]; then
  folder=$work/music
  [ -d "$folder" ] || "$ours" --files "$files" $shape --library "$folder" --generate-only
fi

# Lines "stage seconds files/s peakKiB", one per stage (the first table of
# each output; later tables repeat the stage names).
# The last run's database, deleted, is still being written back; each run
# starts once the disk is quiet, or that traffic lands in its figures.
settle() { sync; sleep 5; }
run_ours() {
  rm -rf "$work/ours"
  settle
  "$ours" --library "$folder" --data "$work/ours" > "$work/ours-$1.txt"
  awk '$1 ~ /^(initial|quick|full)$/ && $2 ~ /^(full|rescan)$/ && !seen[$1]++ { print $1, $6, $7, $8 }' "$work/ours-$1.txt"
}
run_theirs() {
  rm -rf "$work/mpd"
  mkdir -p "$work/mpd"
  settle
  unshare -n sh -c 'ip link set lo up && exec "$0" --library "$1" --work "$2"' "$theirs" "$folder" "$work/mpd" |
    awk '$1 ~ /^(initial|quick|full)$/ && $2 ~ /^(full|rescan)$/ && !seen[$1]++ { print $1, $4, $5, $6 }'
}

results=$work/results
: > "$results"
for r in $(seq 1 "$runs"); do
  run_ours "$r" | sed "s/^/$r ours /" >> "$results"
  run_theirs | sed "s/^/$r mpd /" >> "$results"
done

echo "library: $folder ($(find "$folder" -type f | wc -l) files), $runs runs"
printf '%-8s %4s %10s %10s %8s %10s %10s %8s %12s %12s %7s\n' stage run "ours s" "mpd s" "" "ours f/s" "mpd f/s" ratio \
  "ours KiB" "mpd KiB" "mem x"
for stage in initial quick full; do
  for r in $(seq 1 "$runs"); do
    o=$(awk -v r="$r" -v s="$stage" '$1 == r && $2 == "ours" && $3 == s' "$results")
    m=$(awk -v r="$r" -v s="$stage" '$1 == r && $2 == "mpd" && $3 == s' "$results")
    [ -n "$o" ] && [ -n "$m" ] || { echo "run $r $stage: a side gave no figures" >&2; exit 1; }
    echo "$o $m" | awk '{ printf "%-8s %4s %10.2f %10.2f %8s %10.0f %10.0f %8.2f %12d %12d %7.2f\n",
      $3, $1, $4, $10, "", $5, $11, $5 / $11, $6, $12, $6 / $12 }'
  done
done
# Where our time goes: the cores each phase kept busy, run by run.
for r in $(seq 1 "$runs"); do
  echo
  echo "ours, run $r: seconds and cores used by phase"
  awk '/^seconds by phase/ { on = 1 } /^stored counts kept/ { on = 0 } on && NF' "$work/ours-$r.txt"
  awk '/^stored counts kept/ { on = 1 } /^KiB/ { on = 0 } on && NF' "$work/ours-$r.txt"
done
echo
echo "aims: initial f/s ratio >= 3; quick: ours seconds <= 3x mpd's (ratio >= 0.33); peak memory ratio <= 2"
