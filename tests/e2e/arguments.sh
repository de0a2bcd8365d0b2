#!/usr/bin/env bash
# Runs one program with help and wrong arguments: help is the usage on
# standard output and status 0, a wrong argument names itself before the
# usage on standard error and gives status 2, and neither starts anything.
#   arguments.sh <program file> <name> [<an option that takes a value>]
set -u
bin=$1
name=$2
option=${3:-}
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# args | expected exit | where the usage goes (out or err)
cases=(
  "--help|0|out"
  "-h|0|out"
  "--no-such-option|2|err"
  "serve|2|err"
  "--help=1|2|err"
)
if [ -n "$option" ]; then
  cases+=("$option $tmp/v -h|0|out" "$option $tmp/v --no-such-option|2|err")
fi
for c in "${cases[@]}"; do
  IFS='|' read -r args code usage_on <<<"$c"
  # shellcheck disable=SC2086
  (cd "$tmp" && CORVANTIQUE_BIND="127.0.0.1:0" CORVANTIQUE_DATA_DIR="$tmp/data" timeout 10 "$bin" $args \
    >"$tmp/out" 2>"$tmp/err" </dev/null)
  rc=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
  bad=""
  [ "$rc" = "$code" ] || bad="status $rc"
  if [ "$usage_on" = out ]; then
    case "$out" in "Usage: $name "*) ;; *) bad="$bad; no usage on stdout" ;; esac
    [ -z "$err" ] || bad="$bad; stderr not empty"
  else
    [ -z "$out" ] || bad="$bad; stdout not empty"
    case "$err" in *"Usage: $name "*) ;; *) bad="$bad; no usage on stderr" ;; esac
    wrong=${args##* }
    case "$err" in *"$wrong"*) ;; *) bad="$bad; the wrong argument is not named" ;; esac
  fi
  for made in "$tmp/data" "$tmp/v"; do
    [ -e "$made" ] && bad="$bad; made $made"
  done
  [ -z "$bad" ] || { echo "FAIL [$args]: $bad; stdout=[${out:0:300}] stderr=[${err:0:300}]"; fail=1; }
  rm -rf "$tmp/data" "$tmp/v"
done
exit $fail
