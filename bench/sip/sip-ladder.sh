#!/bin/bash
# SIPp load ladders against the daemon and against the Kamailio reference
# peer, one after the other on the same machine in the same run, with the
# shared SIP bench harness (../shared/sip-bench: the driver, its SIPp
# scenarios and the peer's set-up). Traffic stays on loopback; every step is
# bounded by count and time.
#   bench/sip/sip-ladder.sh [scenarios]        (default "options")
# Scenarios are the harness's (register, call, options) and "refresh": one
# registration with digest and nine refreshes of its Call-ID per SIPp call
# (bench/sip/register-refresh.xml, run in the register scenario's place:
# its rates are calls, nine refreshes each; not in the same run as register).
# Environment: BINARY (build/release/telsrvd), HARNESS (../shared/sip-bench),
#   RATES, DURATION (as the driver), TRANSPORTS ("un tn": SIPp's -t for the
#   daemon; the reference listens on UDP only, so it runs "un" only),
#   PEER (1: also run the reference), CORES_DAEMON / CORES_PEER / CORES_SIPP
#   (taskset lists; empty: no pinning).
set -uo pipefail
# SIPp opens up to 50,000 sockets and refuses to start below that limit.
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
scenarios=${1:-options}
binary=${BINARY:-$source/build/release/telsrvd}
harness=${HARNESS:-$source/../shared/sip-bench}
transports=${TRANSPORTS:-un tn}
peer=${PEER:-1}
export RATES=${RATES:-1000 2000 5000 10000 20000 40000}
export DURATION=${DURATION:-10}
[ -x "$binary" ] || { echo "no daemon binary at $binary (make build)" >&2; exit 2; }
[ -x "$harness/sip-bench.sh" ] || { echo "no harness at $harness" >&2; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing" >&2; exit 2; }

work=$(mktemp -d /tmp/telsrvd-ladder.XXXXXX)
results=${OUT_DIR:-$source/bench/sip/results/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
cp -r "$harness" "$work/h"
chmod -R u+w "$work/h"
if [[ " $scenarios " == *" refresh "* ]]; then
    cp "$source/bench/sip/register-refresh.xml" "$work/h/sipp/register.xml"
    scenarios=${scenarios/refresh/register}
fi
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    [ -f "$work/h/peers/kamailio/run/kamailio.pid" ] && "$work/h/peers/kamailio/stop.sh" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
free_port() {
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, int(sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}
pin() { # cores command...: run pinned when a core list is given
    local cores=$1; shift
    if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi
}

# The daemon on a copy of the one-domain fixture: its 100 extensions are the
# registering users, SIP on 127.0.0.1 over UDP and TCP, out-of-dialog
# OPTIONS answered, no blacklisting of the one loopback source that SIPp's
# load comes from, and no contact limit per account.
port=$(free_port 2)
cp -r "$source/tests/fixtures/one-domain" "$work/d"
python3 - "$work/d/pbx.xml" "$port" "$source/bench" <<'PY'
import sys
path, port = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from pbx_settings import set_settings
want = {
    "ip_sip_udp_port": "127.0.0.1:" + port,
    "ip_sip_tcp_port": "127.0.0.1:" + port,
    "out_of_dialog_options": "true",
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    # Each SIPp registration comes from a port of its own, so a user gathers
    # far more than the five contacts an account may hold by default.
    "max_regs": "1000000",
}
set_settings(path, want)
PY
if [ -n "${CORES_DAEMON:-}" ]; then
    taskset -c "$CORES_DAEMON" "$binary" --no-daemon --dir "$work/d" --log 0 >"$work/daemon.out" 2>&1 &
else
    "$binary" --no-daemon --dir "$work/d" --log 0 >"$work/daemon.out" 2>&1 &
fi
daemon=$!
echo "$daemon" > "$work/daemon.pid"
for i in $(seq 100); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null && break
    sleep 0.1
done
cut -d';' -f1-3 "$work/d/users.csv" > "$work/users.csv"
grep -E '^101;' "$work/d/users.csv" > "$work/callee.csv" || true

for t in $transports; do
    echo "== telsrvd, SIPp -t $t"
    OUT="$results/telsrvd-$t" TARGET_PIDFILE="$work/daemon.pid" USERS_CSV="$work/users.csv" \
        CALLEE_CSV="$work/callee.csv" CALLEE=101 SCENARIOS="$scenarios" SIPP_EXTRA="-t $t -max_socket 15000" \
        pin "${CORES_SIPP:-}" "$work/h/sip-bench.sh" "127.0.0.1:$port"
done
kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
daemon=""

if [ "$peer" = 1 ]; then
    if ! command -v kamailio >/dev/null; then
        echo "kamailio missing (apt-get install kamailio): no reference figures" >&2
    else
        (cd "$work/h" && sipp/make-users.sh 1000 >/dev/null)
        # setsid: the peer signals its own process group when it stops.
        pin "${CORES_PEER:-}" setsid --wait "$work/h/peers/kamailio/start.sh" 8
        echo "== Kamailio, SIPp -t un"
        OUT="$results/kamailio-un" TARGET_PIDFILE="$work/h/peers/kamailio/run/kamailio.pid" \
            SCENARIOS="$scenarios" SIPP_EXTRA="-max_socket 15000" pin "${CORES_SIPP:-}" "$work/h/sip-bench.sh" 127.0.0.1:5070
        "$work/h/peers/kamailio/stop.sh" >/dev/null 2>&1
    fi
fi
echo
for f in "$results"/*/best.txt; do echo "$(basename "$(dirname "$f")"): $(tr '\n' ' ' < "$f")"; done
echo "raw files: $results"
