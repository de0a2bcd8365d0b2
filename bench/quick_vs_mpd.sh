#!/bin/bash
# The scanner program's quick rescan of an unchanged library beside Debian's
# mpd's update of the same folder, in interleaved pairs (quick_vs_mpd.cpp),
# first with the database held open by another connection as the server
# holds it, then with the scanner as its only user.
#
#   bench/quick_vs_mpd.sh <scan_bench> <quick_vs_mpd> <corvantique-scanner> [--files N] [--pairs P] [--work DIR]
#
# A library of N files (default 10000) and its database (scan_bench's first
# full scan) are made under the work folder (default: a temporary one,
# removed at the end). mpd runs inside a network namespace of its own (needs
# root).
set -eu
usage="usage: quick_vs_mpd.sh <scan_bench> <quick_vs_mpd> <corvantique-scanner> [--files N] [--pairs P] [--work DIR]"
bench=$(realpath "${1:?$usage}")
pairs_bin=$(realpath "${2:?$usage}")
scanner=$(realpath "${3:?$usage}")
shift 3
files=10000 pairs=10 work=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
. "$(dirname "$(realpath "$0")")/mpd_side.sh"
need_mpd

use_work

if [ ! -d "$work/music" ]; then
  "$bench" --files "$files" --library "$work/music" --generate-only >/dev/null
  # A file written seconds ago may still change within its second, so mpd
  # reads it again on every update; a library is older than that.
  find "$work/music" -exec touch -h -d "@$(($(date +%s) - 86400))" {} +
fi
[ -f "$work/data/corvantique.db" ] || "$bench" --library "$work/music" --data "$work/data" --stages initial >/dev/null
echo "library: $work/music ($(find "$work/music" -type f | wc -l) files), $pairs pairs"
# What the generation and the first scan wrote is still going to disk;
# the pairs start once it is quiet, or that traffic lands in their figures.
sync
sleep 5
for setting in "" --alone; do
  rm -rf "$work/mpd"
  mkdir -p "$work/mpd"
  echo
  unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$pairs_bin" --scanner "$scanner" \
    --db "$work/data/corvantique.db" --library "$work/music" --work "$work/mpd" --pairs "$pairs" $setting
done
