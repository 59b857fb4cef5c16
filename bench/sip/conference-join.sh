#!/bin/bash
# The control side's time for a conference member's join against a plain
# two-party call set-up, in one run on this machine. COUNT SIPp callers
# (extensions 100 and 102..199, each as often as needed) join the open
# room 700 (no PIN, no intro) at RATE calls/s, stay HOLD s and hang up
# (bench/sip/conf_member.xml); then the same callers call 101, whose SIPp
# answers at once (bench/sip/two_party_callee.xml), at the same rate and
# hold. The control side is the main thread (its poll loop, where every
# event from the media and SIP side is handled) and the control timer
# thread; their CPU time comes from /proc/<pid>/task/<tid>/schedstat (ns).
# Each run is cut in two: the join window (from the first INVITE until
# all calls are placed plus SETTLE s, before the first hang-up) and the
# leave window (the rest). The control side's idle cost, measured over
# IDLE s before the runs, is taken off each window by its length.
# Reported: joins, control ms per join and per leave, the same for the
# two-party calls, and the ratio join / set-up.
#   bench/sip/conference-join.sh
# Environment: BINARY (build/release/telsrvd), COUNT (200), RATE (10),
#   HOLD (30 s; must exceed COUNT/RATE + SETTLE), SETTLE (5 s), IDLE (10 s),
#   OUT_DIR, CORES_DAEMON (2-3), CORES_SIPP (4-5).
# Traffic stays on loopback; every run is bounded by count and time.
set -uo pipefail
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
binary=${BINARY:-$source/build/release/telsrvd}
count=${COUNT:-200}
rate=${RATE:-10}
hold=${HOLD:-30}
settle=${SETTLE:-5}
idle=${IDLE:-10}
cores_daemon=${CORES_DAEMON-2-3}
cores_sipp=${CORES_SIPP-4-5}
[ -x "$binary" ] || { echo "no daemon binary at $binary" >&2; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing" >&2; exit 2; }
here=$source/bench/sip
scenarios=$source/tests/fixtures/sip

work=$(mktemp -d "${TMPDIR:-/tmp}/telsrvd-conf.XXXXXX")
results=${OUT_DIR:-$source/bench/sip/results/conference-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
daemon=""
callee=""
cleanup() {
    [ -n "$callee" ] && kill "$callee" 2>/dev/null && wait "$callee" 2>/dev/null
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
free_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
pin() { # cores command...
    local cores=$1; shift
    if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi
}
say() { echo "$*" | tee -a "$results/report.txt"; }

port=$(free_port)
cp -r "$source/tests/fixtures/one-domain" "$work/d"
python3 - "$work/d" "$port" "$source/bench" <<'PY'
import os, sys
d, port = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from pbx_settings import set_settings
set_settings(os.path.join(d, "pbx.xml"), {
    "ip_sip_udp_port": "127.0.0.1:" + port,
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    "max_regs": "1000000",
    "max_udp_invite": "0",
    "performance_limit": "0",
})
def row(path, columns):
    with open(os.path.join(d, path), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<row>%s</row>' % columns)
os.makedirs(os.path.join(d, "conferences"), exist_ok=True)
row("conferences/1.xml", "<name>Room</name><type>open</type><intro>none</intro>")
open(os.path.join(d, "conferences/index.txt"), "w").write("2")
row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>conferences</type>")
row("user_alias/101.xml", "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>")
open(os.path.join(d, "users/index.txt"), "w").write("102")
open(os.path.join(d, "user_alias/index.txt"), "w").write("102")
PY
{ echo SEQUENTIAL; grep -E '^[0-9]+;' "$work/d/users.csv" | grep -v '^101;' | sed 's/$/;700/'; } > "$work/room.csv"
{ echo SEQUENTIAL; grep -E '^[0-9]+;' "$work/d/users.csv" | grep -v '^101;' | sed 's/$/;101/'; } > "$work/direct.csv"

# Started directly (not through a shell function), so that $! is the
# daemon's own pid.
if [ -n "$cores_daemon" ]; then
    taskset -c "$cores_daemon" "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
else
    "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
fi
daemon=$!
callee_port=$(free_port)
up=""
for _ in $(seq 100); do
    { echo SEQUENTIAL; grep -E "^101;" "$work/d/users.csv"; } > "$work/a.csv"
    if timeout 5 sipp "127.0.0.1:$port" -sf "$scenarios/hunt_register.xml" -inf "$work/a.csv" -i 127.0.0.1 \
        -p "$callee_port" -m 1 -nostdin -timeout 2s -timeout_error > /dev/null 2>&1; then up=1; break; fi
    sleep 0.2
done
[ -n "$up" ] || { echo "daemon did not answer on port $port" >&2; exit 1; }
(cd "$work" && exec taskset -c "${cores_sipp:-0-1023}" sipp "127.0.0.1:$port" -sf "$here/two_party_callee.xml" \
    -i 127.0.0.1 -p "$callee_port" -mp "$(free_port)" -nostdin -buff_size 4194304 > "$results/callee.out" 2>&1) &
callee=$!

# The control side's CPU ns: the main thread (tid = pid) and the control
# timer thread.
control_ns() {
    python3 - "$daemon" <<'PY'
import os, sys
pid = sys.argv[1]
ns = 0
# The main thread (its id is the process's) and the thread named
# "control_timer"; counting by creation order picked the SIP timer thread.
for t in os.listdir("/proc/%s/task" % pid):
    name = open("/proc/%s/task/%s/comm" % (pid, t)).read().strip()
    if t == pid or name == "control_timer":
        ns += int(open("/proc/%s/task/%s/schedstat" % (pid, t)).read().split()[0])
print(ns)
PY
}
now() { date +%s.%N; }

i0=$(control_ns); t0=$(now)
sleep "$idle"
i1=$(control_ns); t1=$(now)
idle_rate=$(python3 -c "print(($i1 - $i0) / ($t1 - $t0))")

# One run: the callers for the calls; prints "join_ns join_s leave_ns leave_s ok failed".
run() { # name injection-file
    local name=$1 inf=$2 dir="$results/$1"
    mkdir -p "$dir"
    local a b c ta tb tc
    a=$(control_ns); ta=$(now)
    (cd "$dir" && pin "$cores_sipp" timeout $((count / rate + hold * 2 + 120)) sipp "127.0.0.1:$port" \
        -sf "$here/conf_member.xml" -inf "$inf" -i 127.0.0.1 -p "$(free_port)" -mp "$(free_port)" \
        -r "$rate" -m "$count" -l "$count" -d $((hold * 1000)) -nostdin -buff_size 4194304 -max_socket 15000 \
        -timeout $((count / rate + hold * 2 + 60))s -trace_stat -stf stat.csv -trace_err > uac.out 2>&1) &
    local sipp=$!
    sleep $((count / rate + settle))
    b=$(control_ns); tb=$(now)
    wait "$sipp"
    c=$(control_ns); tc=$(now)
    python3 - "$dir/stat.csv" "$count" <<PY
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter=";"))
ok = int(rows[-1]["SuccessfulCall(C)"]) if rows else 0
failed = int(rows[-1]["FailedCall(C)"]) if rows else int(sys.argv[2])
print($b - $a, $tb - $ta, $c - $b, $tc - $tb, ok, failed)
PY
}

say "# conference joins $(date -u +%FT%TZ) binary=$binary count=$count rate=${rate}/s hold=${hold}s loadavg=$(cut -d' ' -f1-3 /proc/loadavg)"
say "idle control side: $(python3 -c "print('%.3f ms/s' % ($idle_rate / 1e6))")"
room=$(run room "$work/room.csv")
direct=$(run direct "$work/direct.csv")
python3 - "$room" "$direct" "$idle_rate" <<'PY' | tee -a "$results/report.txt"
import sys
idle = float(sys.argv[3])
def figures(line):
    jn, js, ln, ls, ok, failed = line.split()
    ok = int(ok)
    per = lambda ns, s: (float(ns) - idle * float(s)) / 1e6 / ok if ok else 0
    return per(jn, js), per(ln, ls), ok, int(failed)
rj, rl, rok, rf = figures(sys.argv[1])
dj, dl, dok, df = figures(sys.argv[2])
print("room 700: %d joined, %d failed; control %.3f ms per join, %.3f ms per leave" % (rok, rf, rj, rl))
print("two-party: %d calls, %d failed; control %.3f ms per set-up, %.3f ms per tear-down" % (dok, df, dj, dl))
print("ratio %.2fx (join over two-party set-up); goal: join < 0.5 ms" % (rj / dj) if dj > 0 else "ratio: no set-ups")
PY
say "raw files: $results"
