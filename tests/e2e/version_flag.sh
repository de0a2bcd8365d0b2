#!/usr/bin/env bash
# Runs one program with the version flag in every accepted and refused form.
set -u
bin=$1
name=$2
# The commit the tree is at, as the build wrote it; "unknown" outside git.
rev=$(git -C "$(dirname "$0")" rev-parse --short=7 HEAD 2>/dev/null || echo unknown)
want="$name 0.2.1+$rev"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# args | expected exit | expected stdout (MATCH = the version line, NONE = not it)
cases=(
  "-V|0|MATCH"
  "--version|0|MATCH"
  "--unknown --version|0|MATCH"
  "x -V y|0|MATCH"
  "-v|*|NONE"
  "--Version|*|NONE"
  "-version|*|NONE"
  "--version=1|*|NONE"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args code out <<<"$c"
  # A malformed configuration must not matter to the flag (it is never read),
  # and it makes a program that does start stop at once.
  # shellcheck disable=SC2086
  CORVANTIQUE_BIND="not an address" CORVANTIQUE_DATA_DIR="$tmp/data" timeout 10 "$bin" $args \
    >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  got=$(cat "$tmp/out")
  if [ "$out" = MATCH ]; then
    if [ "$rc" != 0 ] || [ "$got" != "$want" ] || [ -s "$tmp/err" ] \
       || [ "$(wc -l <"$tmp/out")" != 1 ]; then
      echo "FAIL [$args]: rc=$rc stdout=[$got] stderr=[$(cat "$tmp/err")]"
      fail=1
    fi
  else
    if [ "$got" = "$want" ]; then
      echo "FAIL [$args]: printed the version line"
      fail=1
    fi
  fi
done
# A program path that ends in -V is not the flag (--help: a program that
# would start ends at once).
ln -s "$bin" "$tmp/prog-V"
CORVANTIQUE_BIND="not an address" CORVANTIQUE_DATA_DIR="$tmp/data" timeout 10 "$tmp/prog-V" --help \
  >"$tmp/out" 2>/dev/null </dev/null
if [ "$(cat "$tmp/out")" = "$want" ]; then echo "FAIL: program path taken for the flag"; fail=1; fi
exit $fail
