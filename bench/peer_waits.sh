#!/bin/bash
# peer_waits.py in a network namespace of its own (root): lo up with the fake
# station's global test address, so the server admits it as it would a real
# station; nothing leaves the namespace.
#   bench/peer_waits.sh <corvantique-server> [samples]
set -eu
server=${1:?usage: peer_waits.sh <corvantique-server> [samples]}
exec unshare -n bash -c 'ip link set lo up && ip addr add 198.51.100.7/32 dev lo && exec python3 "$0" "$@"' \
  "$(dirname "$0")/peer_waits.py" "$server" "${2:-60}"
