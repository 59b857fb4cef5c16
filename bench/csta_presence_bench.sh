#!/usr/bin/env bash
# 10,000 GetPresenceState frames pipelined on one connection through the
# daemon's CSTA port (a trusted peer's session, so no login), against a
# python3 asyncio server that echoes the same frames (bench/
# csta_presence_peer.py). One client measures both: it writes the batch
# and reads as many frames back, ROUNDS times (default 5), best round.
# Prints both rates and their ratio (ours / the echo's).
#
#   bench/csta_presence_bench.sh [BINARY]     (default build/release/telsrvd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
count=${BENCH_COUNT:-10000}
rounds=${BENCH_ROUNDS:-5}
command -v python3 >/dev/null || { echo "python3 missing" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
echo_pid=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

# One domain with one extension, registered nowhere.
PYTHONPATH=$here python3 - "$work" <<'PY'
import sys
import row_files
work = sys.argv[1]
row_files.row_indexed(work, "domains", 1, [("name", "a.test")])
row_files.row_indexed(work, "domain_alias", 1, [("domain", "1"), ("name", "a.test")])
row_files.row_indexed(work, "users", 1, [("alias", 1), ("domain", 1), ("id", 1), ("type", "extensions")])
row_files.row_indexed(work, "user_alias", 1, [("display", "1001"), ("domain", 1), ("name", "1001"), ("type", "acc"), ("user", 1)])
row_files.row_indexed(work, "extensions", 1, [("display_name", "Bench")])
PY

port=$(free_port)
start_daemon "127.0.0.1:$port" "" "<csta_trusted_ip>1001@a.test:127.0.0.1</csta_trusted_ip>"
wait_listening "$port"
ours=$(python3 "$here/csta_presence_peer.py" client "$port" "$count" "$rounds" 1001 2>"$work/ours.txt")
grep -q "GetPresenceStateResponse" "$work/ours.txt" || { echo "unexpected answer: $(cat "$work/ours.txt")" >&2; exit 1; }

echo_port=$(free_port)
python3 "$here/csta_presence_peer.py" echo "$echo_port" &
echo_pid=$!
wait_listening "$echo_port"
theirs=$(python3 "$here/csta_presence_peer.py" client "$echo_port" "$count" "$rounds" 1001 2>/dev/null)

echo "daemon GetPresenceState: $ours requests/s ($count pipelined, best of $rounds)"
echo "python3 asyncio echo:    $theirs frames/s"
python3 -c "import sys; print('ratio (daemon / echo): %.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$ours" "$theirs"
