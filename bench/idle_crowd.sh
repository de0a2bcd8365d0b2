#!/bin/bash
# idle_crowd.py: new clients behind 1,100 and 3,000 idle connections at a
# hard descriptor limit of 1,024, beside nginx under the same limit.
#   bench/idle_crowd.sh <corvantique-server> [new clients]
set -eu
server=${1:?usage: idle_crowd.sh <corvantique-server> [new clients]}
for p in nginx prlimit python3; do command -v $p >/dev/null || { echo "needs $p" >&2; exit 2; }; done
exec python3 "$(dirname "$0")/idle_crowd.py" "$server" "${2:-50}"
