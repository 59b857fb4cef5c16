#!/bin/bash
# What one paged member costs the media thread, against one leg of a
# bridged two-party call, in one run on this machine. On a copy of the
# one-domain fixture:
#   bridged  CALLS calls (50) from the extensions to 101, each caller
#            sending sip-tester's g711a.pcap (4.7 s, then 8 s held) and the
#            callee (one SIPp UAS) echoing it: 2 x CALLS legs.
#   page     100 pages the group 800 whose members are 101..199 (99 legs,
#            all registered from one SIPp UAS that echoes), with the same
#            caller scenario; "announce" "false", so no chimes.
# Per step: the daemon's CPU seconds per thread over the run (the media
# thread is the second), and loss and the largest jitter of the streams
# the daemon sent to the UAS's media port (tshark -z rtp,streams).
# Ratio: media CPU per member over media CPU per bridged leg (goal <= 1).
#   bench/sip/page-fanout.sh
# Environment: BINARY (build/bench/telsrvd, a release build without test
#   hooks), CALLS (50), CORES_DAEMON (2-3), CORES_SIPP (4-5), OUT_DIR.
# Traffic stays on loopback; every step is bounded by count and time.
set -uo pipefail
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
binary=${BINARY:-$source/build/bench/telsrvd}
calls=${CALLS:-50}
cores_daemon=${CORES_DAEMON-2-3}
cores_sipp=${CORES_SIPP-4-5}
harness=/work/shared/sip-bench
[ -x "$binary" ] || { echo "no daemon binary at $binary" >&2; exit 2; }
for tool in sipp tshark dumpcap; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
[ -r /usr/share/sip-tester/g711a.pcap ] || { echo "sip-tester's g711a.pcap missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/telsrvd-page.XXXXXX")
results=${OUT_DIR:-$source/bench/sip/results/page-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
daemon=""
cleanup() {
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
thread_ticks() {
    for t in /proc/"$daemon"/task/*; do
        awk -v t="${t##*/}" '{ s=$0; sub(/^.*\) /,"",s); split(s,f," "); print t, f[12]+f[13] }' "$t/stat" 2>/dev/null
    done | sort -n
}
# media_cpu BEFORE AFTER: the media thread's seconds (second thread made).
media_cpu() {
    python3 - "$1" "$2" "$(getconf CLK_TCK)" <<'PY'
import sys
def read(p):
    return {int(a): int(b) for a, b in (l.split() for l in open(p) if l.strip())}
a, b, hz = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
tids = sorted(b)
print("%.2f" % ((b[tids[1]] - a.get(tids[1], 0)) / hz if len(tids) > 1 else 0))
PY
}

cp -r "$harness/sipp" "$work/h"
port=$(free_port)
cp -r "$source/tests/fixtures/one-domain" "$work/d"
python3 - "$work/d" "$port" "$cores_daemon" "$source/bench" <<'PY'
import os, sys
d, port, cores = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from pbx_settings import set_settings
mask = 0
for part in filter(None, cores.split(",")):
    lo, _, hi = part.partition("-")
    for c in range(int(lo), int(hi or lo) + 1):
        mask |= 1 << c
want = {
    "ip_sip_udp_port": "127.0.0.1:" + port,
    "out_of_dialog_options": "true",
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    "max_regs": "1000000",
    "max_udp_invite": "0",
    "performance_limit": "0",
}
if mask:
    want["affinity_mask"] = str(mask)
set_settings(os.path.join(d, "pbx.xml"), want)
def row(path, columns):
    with open(os.path.join(d, path), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<row>%s</row>' % columns)
os.makedirs(os.path.join(d, "hoots"), exist_ok=True)
row("hoots/1.xml", "<ext>%s</ext><perm>*</perm><announce>false</announce>"
    % " ".join(str(n) for n in range(101, 200)))
open(os.path.join(d, "hoots/index.txt"), "w").write("2")
row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>hoots</type>")
row("user_alias/101.xml", "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>101</user>")
open(os.path.join(d, "users/index.txt"), "w").write("102")
open(os.path.join(d, "user_alias/index.txt"), "w").write("102")
PY
# Callers of the bridged step: every extension but 101; 100 pages.
grep -v '^101;' "$work/d/users.csv" | cut -d';' -f1-3 > "$work/callers.csv"
{ echo SEQUENTIAL; grep -E '^101;' "$work/d/users.csv" | cut -d';' -f1-3; } > "$work/callee.csv"
{ echo SEQUENTIAL; grep -E '^1(0[1-9]|[1-9][0-9]);' "$work/d/users.csv" | cut -d';' -f1-3; } > "$work/members.csv"
{ echo SEQUENTIAL; grep -E '^100;' "$work/d/users.csv" | cut -d';' -f1-3; } > "$work/pager.csv"

if [ -n "$cores_daemon" ]; then
    taskset -c "$cores_daemon" "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
else
    "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
fi
daemon=$!

uas_port=$(free_port); uas_mp=$(free_port); uac_port=$(free_port); uac_mp=$(free_port)
# register USERS_FILE COUNT: from the UAS's port; the first try waits for
# the SIP port to open.
register() {
    local i
    for i in $(seq 100); do
        (cd "$work" && timeout 30 sipp "127.0.0.1:$port" -sf "$work/h/register.xml" -inf "$1" -key expires 3600 \
            -i 127.0.0.1 -p "$uas_port" -m "$2" -nostdin -recv_timeout 5000 -timeout 25s -timeout_error \
            > "$results/register.out" 2>&1) && return 0
        sleep 0.2
    done
    return 1
}

# step TAG CALLEE CALLERS_FILE COUNT LEGS: the UAS answers and echoes COUNT
# calls (or member legs); the UAC places the calls.
step() {
    local tag=$1 callee=$2 users=$3 count=$4 legs=$5 dir="$results/$1"
    mkdir -p "$dir"
    (cd "$dir" && pin "$cores_sipp" timeout 90 sipp -sf "$work/h/call-uas.xml" -i 127.0.0.1 -p "$uas_port" \
        -mp "$uas_mp" -rtp_echo -nostdin -buff_size 4194304 -m "$legs" -l "$legs" -timeout 80s -trace_err \
        > uas.out 2>&1) &
    local uas=$!
    dumpcap -q -i lo -B 256 -s 64 -f "udp dst port $uas_mp" -w "$work/$tag.pcap" > "$dir/dumpcap.out" 2>&1 &
    local cap=$!
    sleep 1
    thread_ticks > "$work/t0"
    local uac_calls=$count
    (cd "$dir" && pin "$cores_sipp" timeout 90 sipp "127.0.0.1:$port" -sf "$work/h/call-uac.xml" \
        -inf "$users" -key callee "$callee" -i 127.0.0.1 -p "$uac_port" -mp "$uac_mp" -nostdin \
        -buff_size 4194304 -r "$uac_calls" -m "$uac_calls" -l "$uac_calls" -timeout 80s \
        -default_behaviors all,-abortunexp -trace_stat -stf stat.csv -trace_err > uac.out 2>&1)
    wait "$uas" 2>/dev/null
    thread_ticks > "$work/t1"
    sleep 1
    kill "$cap"; wait "$cap" 2>/dev/null
    tshark -r "$work/$tag.pcap" -q -o rtp.heuristic_rtp:TRUE -z rtp,streams > "$dir/rtp-streams.txt" 2>/dev/null
    rm -f "$work/$tag.pcap"
    local media; media=$(media_cpu "$work/t0" "$work/t1")
    local streams; streams=$(python3 - "$dir/rtp-streams.txt" "$uas_mp" <<'PY'
import re, sys
# Columns after the loss: min, mean and max delta, min, mean and max jitter.
row = re.compile(r"(\S+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(0x[0-9A-Fa-f]+)\s+(.+?)\s+(\d+)\s+(-?\d+)\s+\([^)]*\)"
                 r"\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)")
n = packets = lost = 0
jitter = delta = 0.0
for line in open(sys.argv[1]):
    m = row.search(line)
    if m and m.group(4) == sys.argv[2]:
        n += 1; packets += int(m.group(7)); lost += max(0, int(m.group(8)))
        delta = max(delta, float(m.group(11)))
        jitter = max(jitter, float(m.group(14)))
expected = packets + lost
print("streams=%d packets=%d lost=%d (%.3f %%) max_jitter_ms=%.2f max_delta_ms=%.1f"
      % (n, packets, lost, 100.0 * lost / expected if expected else 0, jitter, delta))
PY
)
    say "$tag: answered_at_uas=$legs media_cpu_s=$media to_uas: $streams"
    echo "$media $(grep -o 'packets=[0-9]*' <<<"$streams" | cut -d= -f2)"
}

say "# page fan-out $(date -u +%FT%TZ) binary=$binary calls=$calls loadavg=$(cut -d' ' -f1-3 /proc/loadavg)"
register "$work/callee.csv" 1 || { echo "101 did not register" >&2; exit 1; }
read -r bridged bridged_packets < <(step bridged 101 "$work/callers.csv" "$calls" "$calls" | tail -1)
# The members (101 among them) register from the same port.
register "$work/members.csv" 99 || { echo "members did not register" >&2; exit 1; }
read -r paged paged_packets < <(step page 800 "$work/pager.csv" 1 99 | tail -1)
# A bridged call's two legs each send and receive one stream; a member leg
# sends the page and receives the echo. Per packet: the bridged legs send
# as many to the callers as to the callee.
python3 - "$bridged" "$paged" "$calls" "$bridged_packets" "$paged_packets" <<'PY' | tee -a "$results/report.txt"
import sys
b, p, calls = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
bp, pp = int(sys.argv[4] or 0), int(sys.argv[5] or 0)
per_leg = b / (2 * calls)
per_member = p / 99
print("media thread per bridged leg %.2f ms, per paged member %.2f ms: ratio %.2fx (goal <= 1x)"
      % (per_leg * 1000, per_member * 1000, per_member / per_leg if per_leg > 0 else float("inf")))
if bp and pp:
    per_b, per_p = b / (2 * bp), p / pp
    print("per packet sent: bridged %.1f us, page %.1f us: ratio %.2fx" % (per_b * 1e6, per_p * 1e6, per_p / per_b))
PY
say "raw files: $results"
