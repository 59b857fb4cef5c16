#!/usr/bin/env bash
# 2,000 web clients (python3-websockets, bench/webclient_state_peer.py)
# subscribed to call state on the daemon's WebSocket, then one burst of
# call-state broadcasts (EVENTS "get-calls" from one more socket, default
# 20): frames/s over the burst and the p99 delay of a frame after the
# burst's start. The same clients then run against Debian's node-ws
# (bench/webclient_state_peer.js) broadcasting the daemon's own call-state
# payload. Prints both and the ratio (ours / node-ws).
#
#   bench/webclient_state_burst.sh [BINARY]     (default build/release/telsrvd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
clients=${BENCH_CLIENTS:-2000}
events=${BENCH_EVENTS:-20}
for tool in python3 node curl md5sum; do
    command -v "$tool" >/dev/null || { echo "$tool missing" >&2; exit 1; }
done
# Debian's python3 has python3-websockets; another python3 may come first.
python=""
for p in python3 /usr/bin/python3; do
    "$p" -c 'import websockets' 2>/dev/null && { python=$p; break; }
done
[ -n "$python" ] || { echo "python3-websockets missing" >&2; exit 1; }
[ -d /usr/share/nodejs/ws ] || { echo "node-ws missing" >&2; exit 1; }
ulimit -n 20000
work=$(mktemp -d)
daemon=""
node_pid=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

# The subscribers are the super administrator's sessions (domain 0: every
# domain's call state), logged in by REST.
port=$(free_port)
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
# "http_threads" caps the open connections (1,000 by default).
start_daemon "127.0.0.1:$port" "" "<pw_user>admin</pw_user><pw_pass>$hash</pw_pass><http_threads>$((clients + 100))</http_threads>"
wait_listening "$port"
id=$(curl -s -H 'Content-Type: application/json' -d "{\"name\":\"auth\",\"value\":\"admin $hash\"}" \
    "http://127.0.0.1:$port/rest/system/session" | tr -d '"')
[ ${#id} -eq 20 ] || { echo "login failed: $id" >&2; exit 1; }
read -r ours ours_p99 ours_frames < <("$python" "$here/webclient_state_peer.py" "$port" "$id" "$clients" "$events" "$work/payload.json")
[ -s "$work/payload.json" ] || { echo "no call-state frame from the daemon" >&2; exit 1; }

node_port=$(free_port)
NODE_PATH=/usr/share/nodejs node "$here/webclient_state_peer.js" "$node_port" "$work/payload.json" >"$work/node.out" 2>&1 &
node_pid=$!
wait_listening "$node_port"
read -r theirs theirs_p99 theirs_frames < <("$python" "$here/webclient_state_peer.py" "$node_port" - "$clients" "$events")

echo "payload: $(wc -c <"$work/payload.json") bytes; $clients subscribers, $events call-state events"
echo "daemon:  $ours frames/s, p99 $ours_p99 ms ($ours_frames frames)"
echo "node-ws: $theirs frames/s, p99 $theirs_p99 ms ($theirs_frames frames)"
python3 -c "import sys; print('ratio (daemon / node-ws): %.2f frames/s, p99 %.2f' % (float(sys.argv[1]) / float(sys.argv[2]), float(sys.argv[3]) / float(sys.argv[4])))" \
    "$ours" "$theirs" "$ours_p99" "$theirs_p99"
