#!/usr/bin/env bash
# Builds the web interface (web/ui) into OUT for the dictionary:
#   scripts/build-web-ui.sh OUT
# Installs the pinned packages with `npm ci` when the lock file is newer
# than the installed tree; a lock keeps two build trees from installing at once.
set -euo pipefail
out=$1
ui=$(cd "$(dirname "$0")/../web/ui" && pwd)
command -v node >/dev/null || { echo "build-web-ui: node is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
exec 9>"$ui/.install-lock"
flock 9
if [ ! -f "$ui/node_modules/.package-lock.json" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$ui/node_modules/.package-lock.json"
fi
flock -u 9
(cd "$ui" && node_modules/.bin/tsc --noEmit -p .)
node "$ui/build.mjs" "$out"
