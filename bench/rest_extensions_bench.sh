#!/usr/bin/env bash
# GET /rest/domain/a.test/extensions of a domain with 1,000 extensions
# (Basic credentials of the super administrator) against nginx serving the
# same JSON bytes as a static file (worker_processes 1), both with wrk -t1
# -c4 for BENCH_SECONDS (default 30) and no Accept-Encoding. While wrk runs
# against the daemon, a SIP probe (a REGISTER without credentials every
# 20 ms over UDP, answered with the digest challenge; the daemon does not
# answer OPTIONS yet) measures the SIP side's answer time. Prints both rates, their ratio
# (ours / nginx's), the time per request and the probe's p99.
#
#   bench/rest_extensions_bench.sh [BINARY]     (default build/release/telsrvd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
seconds=${BENCH_SECONDS:-30}
for tool in wrk nginx curl md5sum python3; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

# The domain and its extensions as row files, as the daemon loads them.
PYTHONPATH=$here python3 - "$work" <<'PY'
import sys
import row_files
work = sys.argv[1]
row_files.domain(work, "a.test")
count = 1000
for i in range(1, count + 1):
    name = str(1000 + i)
    row_files.extension(work, i, name, "+4930555%04d" % i, "Sales")
row_files.extension_indexes(work, count)
PY

port=$(free_port)
sip=$(free_port)
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
start_daemon "127.0.0.1:$port" "" "<pw_user>admin</pw_user><pw_pass>$hash</pw_pass>"
# The probe needs a SIP port: the same settings with it, started again.
wait_listening "$port"
kill "$daemon"; wait "$daemon" 2>/dev/null || true
daemon=""
sed -i "s|<ip_sip_udp_port>[^<]*</ip_sip_udp_port>|<ip_sip_udp_port>127.0.0.1:$sip</ip_sip_udp_port>|" "$work/pbx.xml"
grep -q "127.0.0.1:$sip" "$work/pbx.xml" || { echo "no SIP port in the settings" >&2; exit 1; }
"$binary" --no-daemon --dir "$work" --log 0 >/dev/null 2>&1 &
daemon=$!
wait_listening "$port"

auth="Authorization: Basic $(printf '%s' admin:bench-pw | base64)"
url="http://127.0.0.1:$port/rest/domain/a.test/extensions"
mkdir -p "$work/www/rest/domain/a.test"
curl -s -H "$auth" "$url" > "$work/www/rest/domain/a.test/extensions"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/www/rest/domain/a.test/extensions")
[ "$count" -eq 1000 ] || { echo "the daemon lists $count extensions, not 1000" >&2; exit 1; }
size=$(wc -c < "$work/www/rest/domain/a.test/extensions")
chmod -R a+rX "$work/www"
nport=$(free_port)
start_nginx "$nport" "$work/www"
wait_listening "$nport"
cmp -s <(curl -s "http://127.0.0.1:$nport/rest/domain/a.test/extensions") "$work/www/rest/domain/a.test/extensions" ||
    { echo "nginx serves other bytes" >&2; exit 1; }

# The probe: a REGISTER every 20 ms until told to stop (at most the run's
# length and 10 s), printing the answered share and the p99 in ms.
probe() {
    python3 - "$sip" "$(( seconds + 10 ))" <<'PY' &
import socket, sys, time, os, signal
port, limit = int(sys.argv[1]), float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(0.5)
me = s.getsockname()[1]
stop = [False]
signal.signal(signal.SIGTERM, lambda *a: stop.__setitem__(0, True))
times, sent, end = [], 0, time.time() + limit
while not stop[0] and time.time() < end:
    sent += 1
    msg = ("REGISTER sip:a.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%d;rport\r\n"
           "From: <sip:1001@a.test>;tag=p%d\r\nTo: <sip:1001@a.test>\r\nCall-ID: probe%d@b\r\nCSeq: 1 REGISTER\r\n"
           "Contact: <sip:1001@127.0.0.1:%d>\r\nExpires: 60\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
           ) % (me, sent, sent, sent, me)
    t0 = time.perf_counter()
    s.sendto(msg.encode(), ("127.0.0.1", port))
    try:
        while True:
            data = s.recv(65535)
            if ("probe%d@b" % sent).encode() in data:
                times.append((time.perf_counter() - t0) * 1000)
                break
    except socket.timeout:
        pass
    time.sleep(0.02)
times.sort()
p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else float("nan")
with open(os.environ["PROBE_OUT"], "w") as f:
    f.write("%d/%d answered, p99 %.2f ms\n" % (len(times), sent, p99))
PY
    probe_pid=$!
}

rate() { # URL HEADER...
    local u=$1; shift
    wrk -t1 -c4 -d"${seconds}s" "$@" "$u" | awk '/Requests\/sec:/ { print $2 }'
}
export PROBE_OUT="$work/probe.txt"
probe
ours=$(rate "$url" -H "$auth")
kill -TERM "$probe_pid" 2>/dev/null || true
wait "$probe_pid" 2>/dev/null || true
theirs=$(rate "http://127.0.0.1:$nport/rest/domain/a.test/extensions" -H "$auth")
awk -v a="$ours" -v b="$theirs" -v n="$size" -v p="$(cat "$work/probe.txt" 2>/dev/null || echo 'no probe answer')" 'BEGIN {
    printf "telsrvd  GET extensions (1,000, %d B), wrk -t1 -c4: %s req/s (%.3f ms per request)\n", n, a, 1000 / a
    printf "nginx    same bytes as a static file:          %s req/s\n", b
    printf "ratio (telsrvd / nginx): %.3f\n", a / b
    printf "SIP REGISTER probe during the telsrvd run: %s\n", p
}'
