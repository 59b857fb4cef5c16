#!/bin/bash
# Queued-call setups per second of an agent group of 50 agents against the
# same load calling the agents directly, in one run on this machine.
# 50 callers (extensions 151..199 and 100) call at a fixed rate for the
# duration: first the agents' own numbers (101..150, round robin; the
# attendant rings the extension), then the agent group 700 whose primary
# agents are 101..150 (idle order, one agent a stage, wrap-up 1 s). Every
# agent is a SIPp UAS that answers at once and hangs up after 10 s
# (bench/sip/acd_agent.xml); the caller waits for that BYE
# (bench/sip/acd_caller.xml). Reported per run: calls, failed, setups/s
# (answered calls over the run's wall time), the mean answer time (SIPp's
# authorised INVITE to its 200; a queued caller is answered on admission),
# the daemon's CPU seconds per
# call (utime + stime from /proc) and the control side's alone (the main
# thread and the control task thread), the group's stage passes per second
# (the "Next stage in" and "Maximum calls" lines that the application log
# writes at level 7, one a pass; the bench sets that level and leaves the
# other categories at 0), the load average at the run's end, and the
# ratio of the two setup rates.
# The load must stay under the agents' capacity (50 agents / 10 s = 5
# calls/s; through the group 50 / (10 s + 1 s wrap-up) = 4.5 calls/s) or
# the queue only grows.
#   bench/sip/acd-load.sh
# Environment: BINARY (build/release/telsrvd), RATE (4 calls/s), DURATION
#   (600 s a run), PARALLEL_RING (the group's "parallel_ring", empty),
#   OUT_DIR, CORES_DAEMON (2-3), CORES_SIPP (4-5), LOG_LEVEL (every log
#   category's level, overriding the settings; below 7 no stage pass is
#   counted).
# Traffic stays on loopback; every run is bounded by count and time.
set -uo pipefail
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
binary=${BINARY:-$source/build/release/telsrvd}
rate=${RATE:-4}
duration=${DURATION:-600}
cores_daemon=${CORES_DAEMON-2-3}
cores_sipp=${CORES_SIPP-4-5}
[ -x "$binary" ] || { echo "no daemon binary at $binary" >&2; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing" >&2; exit 2; }
here=$source/bench/sip
scenarios=$source/tests/fixtures/sip

work=$(mktemp -d "${TMPDIR:-/tmp}/telsrvd-acd.XXXXXX")
results=${OUT_DIR:-$source/bench/sip/results/acd-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
daemon=""
agents=""
cleanup() {
    [ -n "$agents" ] && kill "$agents" 2>/dev/null && wait "$agents" 2>/dev/null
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
python3 - "$work/d" "$port" "$source/bench" "${PARALLEL_RING:-}" <<'PY'
import os, sys
d, port, parallel = sys.argv[1], sys.argv[2], sys.argv[4]
sys.path.insert(0, sys.argv[3])
from pbx_settings import set_settings
set_settings(os.path.join(d, "pbx.xml"), {
    "ip_sip_udp_port": "127.0.0.1:" + port,
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    "max_regs": "1000000",
    "max_udp_invite": "0",
    "performance_limit": "0",
    # The agents register once for an hour: the default bound of 360 s
    # would drop them six minutes into the first run.
    "max_expires": "3600",
})
# Only the application log, at the level of the stage lines.
set_settings(os.path.join(d, "pbx.xml"), {"log_event_" + c: "0" for c in (
    "general", "sip", "media", "email", "webserver", "register", "snmp", "ldap", "config", "trunk",
    "soap", "tftp", "webclient", "pstn", "tls", "acme", "rps", "dns", "billing", "script", "csta", "crm")})
set_settings(os.path.join(d, "pbx.xml"), {"log_event_app": "7"})
def row(path, columns):
    with open(os.path.join(d, path), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<row>%s</row>' % columns)
os.makedirs(os.path.join(d, "acds"), exist_ok=True)
row("acds/1.xml", "<all_agents>%s</all_agents><recover_time>1</recover_time><contyp>pickup</contyp>"
    "<algorithm>idle</algorithm><parallel_ring>%s</parallel_ring>" % (" ".join(str(n) for n in range(101, 151)), parallel))
open(os.path.join(d, "acds/index.txt"), "w").write("2")
row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>acds</type>")
row("user_alias/101.xml", "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>")
open(os.path.join(d, "users/index.txt"), "w").write("102")
open(os.path.join(d, "user_alias/index.txt"), "w").write("102")
PY
# Callers: 151..199 and 100, each with the number it calls in field 3.
{ echo SEQUENTIAL; grep -E '^(1(5[1-9]|[6-9][0-9])|100);' "$work/d/users.csv"; } > "$work/callers.csv"
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
lines = open(w + "/callers.csv").read().split("\n")[1:]
lines = [l for l in lines if l]
with open(w + "/direct.csv", "w") as f:
    f.write("SEQUENTIAL\n")
    for i, l in enumerate(lines):
        f.write("%s;%d\n" % (l, 101 + i % 50))
with open(w + "/queue.csv", "w") as f:
    f.write("SEQUENTIAL\n")
    for l in lines:
        f.write("%s;700\n" % l)
PY

# Started directly (not through a shell function), so that $! is the
# daemon's own pid, whose CPU time /proc reports.
level=()
[ -n "${LOG_LEVEL:-}" ] && level=(--log "$LOG_LEVEL")
if [ -n "$cores_daemon" ]; then
    taskset -c "$cores_daemon" "$binary" --no-daemon --dir "$work/d" "${level[@]}" >>"$results/daemon.out" 2>&1 &
else
    "$binary" --no-daemon --dir "$work/d" "${level[@]}" >>"$results/daemon.out" 2>&1 &
fi
daemon=$!
# All 50 agents register their contact on the one port their UAS answers on.
agent_port=$(free_port)
up=""
for _ in $(seq 100); do
    { echo SEQUENTIAL; grep -E "^101;" "$work/d/users.csv"; } > "$work/a.csv"
    if timeout 5 sipp "127.0.0.1:$port" -sf "$scenarios/hunt_register.xml" -inf "$work/a.csv" -i 127.0.0.1 \
        -p "$agent_port" -m 1 -nostdin -timeout 2s -timeout_error > /dev/null 2>&1; then up=1; break; fi
    sleep 0.2
done
[ -n "$up" ] || { echo "daemon did not answer on port $port" >&2; exit 1; }
for n in $(seq 102 150); do
    { echo SEQUENTIAL; grep -E "^$n;" "$work/d/users.csv"; } > "$work/a.csv"
    sipp "127.0.0.1:$port" -sf "$scenarios/hunt_register.xml" -inf "$work/a.csv" -i 127.0.0.1 -p "$agent_port" -m 1 \
        -nostdin -timeout 10s -timeout_error > "$results/register-$n.out" 2>&1 || { echo "agent $n did not register" >&2; exit 1; }
done
(cd "$work" && exec taskset -c "${cores_sipp:-0-1023}" sipp "127.0.0.1:$port" -sf "$here/acd_agent.xml" \
    -i 127.0.0.1 -p "$agent_port" -mp "$(free_port)" -nostdin -buff_size 4194304 -trace_stat -stf agents.csv -fd 1 \
    > "$results/agents.out" 2>&1) &
agents=$!

# The control side's CPU ns (schedstat): the main thread and the control
# task thread, the fourth that start_threads makes after the end-signal
# thread (thread ids in creation order: main, end signals, media, SIP, SIP
# timer, control task, logging, audio files).
control_thread=$(ls "/proc/$daemon/task" | sort -n | sed -n 6p)
[ -n "$control_thread" ] || control_thread=$daemon
cpu() { awk '{print $14 + $15}' "/proc/$daemon/stat"; }
control_cpu() { cat "/proc/$daemon/task/$daemon/schedstat" "/proc/$daemon/task/$control_thread/schedstat" | awk '{s += $1} END {printf "%d\n", s}'; }
log_size() { stat -c %s "$results/daemon.out"; }
# One run: the callers at the rate for the duration; prints the figures
# and sets "setups".
run() { # name injection-file
    local name=$1 inf=$2 dir="$results/$1"
    local count=$((rate * duration))
    mkdir -p "$dir"
    local start end c0 c1 k0 k1 l0 l1
    c0=$(cpu); k0=$(control_cpu); l0=$(log_size)
    start=$(date +%s.%N)
    (cd "$dir" && pin "$cores_sipp" timeout $((duration * 2 + 120)) sipp "127.0.0.1:$port" \
        -sf "$here/acd_caller.xml" -inf "$inf" -i 127.0.0.1 -p "$(free_port)" -mp "$(free_port)" \
        -r "$rate" -m "$count" -l $((rate * 40)) -nostdin -buff_size 4194304 -max_socket 15000 \
        -timeout $((duration * 2 + 60))s -trace_stat -stf stat.csv -trace_err > uac.out 2>&1)
    end=$(date +%s.%N)
    c1=$(cpu); k1=$(control_cpu); l1=$(log_size)
    python3 - "$dir/stat.csv" "$count" "$start" "$end" "$c0" "$c1" "$(getconf CLK_TCK)" "$k0" "$k1" \
        "$results/daemon.out" "$l0" "$l1" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import csv, re, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter=";"))
count = int(sys.argv[2])
ok = int(rows[-1]["SuccessfulCall(C)"]) if rows else 0
failed = int(rows[-1]["FailedCall(C)"]) if rows else count
seconds = float(sys.argv[4]) - float(sys.argv[3])
ticks = float(sys.argv[7])
cpu = (int(sys.argv[6]) - int(sys.argv[5])) / ticks
control = (int(sys.argv[9]) - int(sys.argv[8])) / 1e9
# The stage lines this run wrote; a line folded into "Last message
# repeated N times" counts N times.
with open(sys.argv[10], "rb") as f:
    f.seek(int(sys.argv[11]))
    text = f.read(int(sys.argv[12]) - int(sys.argv[11])).decode("utf-8", "replace")
passes, last = 0, False
for line in text.split("\n"):
    if "[ACD " in line and ("] Next stage in " in line or "] Maximum calls " in line):
        passes, last = passes + 1, True
        continue
    m = re.search(r"Last message repeated ([0-9]+) times", line)
    if m and last:
        passes += int(m.group(1)) - 1
    last = False
# The calls are placed over count/rate seconds; the last ones end 10 s
# (plus queueing) later.
setups = ok / (seconds - 10) if seconds > 10 else 0
per = lambda v: 1000 * v / ok if ok else 0
# SIPp's mean time from the authorised INVITE to its 200 (hh:mm:ss:us).
answer = 0.0
if rows:
    h, m, sec, us = (int(x) for x in rows[-1]["ResponseTime1(C)"].split(":"))
    answer = ((h * 60 + m) * 60 + sec) * 1000 + us / 1000.0
print("calls=%d ok=%d failed=%d lost=%d wall=%.1fs setups=%.2f/s answer=%.0fms stage_passes=%d (%.2f/s) "
      "cpu=%.2fs cpu_per_call=%.2fms control_cpu_per_call=%.2fms loadavg=%s" % (
    count, ok, failed, count - ok - failed, seconds, setups, answer, passes, passes / seconds if seconds else 0,
    cpu, per(cpu), per(control), sys.argv[13]))
PY
}

say "# acd load $(date -u +%FT%TZ) binary=$binary rate=${rate}/s duration=${duration}s parallel_ring=${PARALLEL_RING:-} loadavg=$(cut -d' ' -f1-3 /proc/loadavg)"
direct=$(run direct "$work/direct.csv"); say "direct to the agents: $direct"
queue=$(run queue "$work/queue.csv"); say "through the group 700: $queue"
python3 - "$direct" "$queue" <<'PY' | tee -a "$results/report.txt"
import re, sys
def setups(line):
    m = re.search(r"setups=([0-9.]+)", line)
    return float(m.group(1)) if m else 0
d, q = setups(sys.argv[1]), setups(sys.argv[2])
print("ratio %.2fx (queued-call setups/s over direct setups/s)" % (q / d) if d else "ratio: no direct setups")
PY
say "raw files: $results"
