#!/usr/bin/env bash
# Installs the web UI's npm packages from its lock file when it has one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ui="$top/apps/client/ui"
[ -f "$ui/package-lock.json" ] || exit 0
if [ ! -d "$ui/node_modules" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && npm ci --no-audit --no-fund)
fi
