#!/bin/bash
# Call set-ups per second through the daemon's real call road (registrar,
# call control, the attendant ringing a registered extension, the bridge),
# then through the Kamailio reference peer as a stateful proxy, in one run
# on this machine, with the shared SIP bench harness (its uac-call/uas-call
# scenarios). Traffic stays on loopback; every step is bounded by count and
# time.
#   bench/sip/call-ladder.sh
# Parts (PARTS, default "cap ladder audio peer"):
#   cap     10 s calls at CAP_RATES: the 1024 call ports (two per bridged
#           call) hold 512 calls, so about 51/s is the ceiling there.
#   ladder  HOLD_MS (200) calls at RATES, one harness run per rate, with the
#           daemon's per-thread CPU and the files it writes per call.
#   audio   AUDIO_CALLS simultaneous calls, each sending 5 s of G.711 that
#           the callee echoes; tshark counts what reaches each end.
#   peer    the same call ladder (same hold, same rates) against Kamailio,
#           plain (PEER_AUTH=0), challenging INVITEs too (PEER_AUTH=1) or
#           both ("0 1", the default).
# Environment: BINARY (build/release/telsrvd, a build without test hooks),
#   HARNESS (../shared/sip-bench), DURATION (5 s a step), CORES_DAEMON
#   (2-3), CORES_SIPP (4-5), CORES_PEER (6-7), OUT_DIR, LOG_LEVEL (0: the
#   daemon's --log, into OUT_DIR/daemon.out), TRUNK_CALLS (1: the callee is
#   the number 0891234567, which the domain's dial plan sends to a trunk
#   whose carrier is the harness's UAS, so every call is an outbound trunk
#   call; run with PARTS="ladder peer"), PERF (1: perf record of the
#   daemon during each daemon step into the step's folder, perf.data;
#   PERF_FREQ 1999, PERF_CALLGRAPH "-g").
set -uo pipefail
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
binary=${BINARY:-$source/build/release/telsrvd}
harness=${HARNESS:-$source/../shared/sip-bench}
[ -d "$harness" ] || harness=/work/shared/sip-bench
parts=${PARTS:-cap ladder audio peer}
rates=${RATES:-200 500 1000 1500 2000}
hold_ms=${HOLD_MS:-200}
cap_rates=${CAP_RATES:-45 50 55 60}
audio_calls=${AUDIO_CALLS:-64 128 256 384 512}
peer_auth=${PEER_AUTH:-0 1}
duration=${DURATION:-5}
cores_daemon=${CORES_DAEMON-2-3}
cores_sipp=${CORES_SIPP-4-5}
cores_peer=${CORES_PEER-6-7}
[ -x "$binary" ] || { echo "no daemon binary at $binary" >&2; exit 2; }
[ -x "$harness/sip-bench.sh" ] || { echo "no harness at $harness" >&2; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/telsrvd-calls.XXXXXX")
results=${OUT_DIR:-$source/bench/sip/results/calls-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
cp -r "$harness" "$work/h"
chmod -R u+w "$work/h"
daemon=""
counter=""
cleanup() {
    [ -n "$counter" ] && kill "$counter" 2>/dev/null && wait "$counter" 2>/dev/null
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    [ -f "$work/h/peers/kamailio/run/kamailio.pid" ] && "$work/h/peers/kamailio/stop.sh" >/dev/null 2>&1
    [ -n "${KEEP:-}" ] && cp -r "$work/d" "$results/workdir"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
free_port() {
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, int(sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}
pin() { # cores command...
    local cores=$1; shift
    if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi
}
say() { echo "$*" | tee -a "$results/report.txt"; }

# CPU ticks per thread of the daemon: "tid name ticks" lines, tids in
# creation order. The daemon names its threads (media, sip, sip_timer,
# control_timer, logging, audio); the main thread, which runs the control
# loop, keeps the process name and reads as "control". A build without the
# names shows its other threads as t1, t2, ... in creation order.
thread_ticks() {
    for t in /proc/"$daemon"/task/*; do
        awk -v t="${t##*/}" -v n="$(cat "$t/comm" 2>/dev/null)" '{ s=$0; sub(/^.*\) /,"",s); split(s,f," "); print t, n, f[12]+f[13] }' "$t/stat" 2>/dev/null
    done | sort -n
}
# thread_cpu BEFORE AFTER: seconds per thread by name.
thread_cpu() {
    python3 - "$1" "$2" "$(getconf CLK_TCK)" "$daemon" <<'PY'
import sys
def read(p):
    out = {}
    for l in open(p):
        f = l.split()
        if len(f) == 3:
            out[int(f[0])] = (f[1], int(f[2]))
    return out
a, b, hz, pid = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4] or 0)
out = []
for i, t in enumerate(sorted(b)):
    name, ticks = b[t]
    if t == pid:
        name = "control"
    elif name == "telsrvd":
        name = "t%d" % i
    out.append("%s=%.2f" % (name, (ticks - a.get(t, (name, 0))[1]) / hz))
print(" ".join(out))
PY
}

# The daemon on a copy of the one-domain fixture: SIP on 127.0.0.1 over UDP,
# no blacklisting of the one loopback source all the load comes from, no
# contact limit (each registration step may come from another port).
port=$(free_port 2)
# SIPp's own sockets on free ports: other runs may use the harness's defaults.
export UAC_PORT=$(free_port 2) UAS_PORT=$(free_port 2)
audio_uac=$(free_port 2); audio_uas=$(free_port 2)
cp -r "$source/tests/fixtures/one-domain" "$work/d"
python3 - "$work/d/pbx.xml" "$port" "$cores_daemon" "$source/bench" <<'PY'
import sys
path, port, cores = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from pbx_settings import set_settings
# The media thread pins itself to the mask of "affinity_mask" (CPU 0 when
# unset), whatever taskset gave the process: give it the daemon's cores.
mask = 0
for part in filter(None, cores.split(",")):
    lo, _, hi = part.partition("-")
    for c in range(int(lo), int(hi or lo) + 1):
        mask |= 1 << c
want = {
    "ip_sip_udp_port": "127.0.0.1:" + port,
    # The start-up probe is an OPTIONS to the server itself.
    "out_of_dialog_options": "true",
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    "max_regs": "1000000",
    # No flood guard: by default 10 new INVITEs a second (the challenged and
    # the authorised INVITE each count), and no refusal above a media-thread
    # load of 50 %.
    "max_udp_invite": "0",
    "performance_limit": "0",
}
if mask:
    want["affinity_mask"] = str(mask)
set_settings(path, want)
PY
callee=101
if [ -n "${TRUNK_CALLS:-}" ]; then
    callee=0891234567
    python3 - "$work/d" "$UAS_PORT" <<'PY'
import os, sys
d, port = sys.argv[1], sys.argv[2]
def row(path, columns):
    with open(os.path.join(d, path), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<row>%s</row>' % columns)
for table in ("trunks", "dial_plan", "dial_plan_entry"):
    os.makedirs(os.path.join(d, table), exist_ok=True)
    open(os.path.join(d, table, "index.txt"), "w").write("2")
row("trunks/1.xml", "<domain>1</domain><name>Carrier</name><type>gateway</type>"
    "<reg_registrar>127.0.0.1:%s</reg_registrar><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>" % port)
row("dial_plan/1.xml", "<domain>1</domain><name>Out</name>")
row("dial_plan_entry/1.xml", "<id>1</id><pattern>0*</pattern><preference>10</preference>"
    "<replacement>0*</replacement><trunk>1</trunk>")
path = os.path.join(d, "domains/1.xml")
text = open(path).read()
at = text.rfind("</row>")
open(path, "w").write(text[:at] + "<country_code>49</country_code><area_code>030</area_code>"
                      "<default_dialplan>1</default_dialplan>" + text[at:])
PY
fi
# Callers: every extension but 101, which the UAS registers.
grep -v '^101;' "$work/d/users.csv" | cut -d';' -f1-3 > "$work/users.csv"
{ echo SEQUENTIAL; grep -E '^101;' "$work/d/users.csv" | cut -d';' -f1-3; } > "$work/callee.csv"

start_daemon() {
    # Not through pin(): $! must be the daemon itself, not a subshell.
    if [ -n "$cores_daemon" ]; then
        taskset -c "$cores_daemon" "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
    else
        "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
    fi
    daemon=$!
    echo "$daemon" > "$work/daemon.pid"
    for _ in $(seq 100); do
        python3 - "$port" <<'PY' 2>/dev/null && return 0
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(0.2); s.bind(("127.0.0.1", 0))
via = ("Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKprobe\r\n" % s.getsockname()[1]).encode()
s.sendto(b"OPTIONS sip:127.0.0.1 SIP/2.0\r\n" + via +
         b"From: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\nCall-ID: probe\r\nCSeq: 1 OPTIONS\r\n"
         b"Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n", ("127.0.0.1", int(sys.argv[1])))
s.recvfrom(2000)
PY
        sleep 0.1
    done
    echo "daemon did not answer on port $port" >&2
    return 1
}
stop_daemon() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    daemon=""
}

# One harness call ladder step against the daemon, with its CPU per thread
# and its file writes. Prints the harness's summary line plus ours.
daemon_step() { # tag rate hold_ms [seconds]
    local tag=$1 rate=$2 hold=$3 seconds=${4:-$duration} dir="$results/telsrvd-$1-$2"
    rm -f "$work/writes.json" "$work/writes.json.ready"
    python3 "$source/bench/sip/count_writes.py" "$work/d" "$work/writes.json" &
    counter=$!
    for _ in $(seq 50); do [ -f "$work/writes.json.ready" ] && break; sleep 0.1; done
    thread_ticks > "$work/t0"
    local perf=""
    if [ -n "${PERF:-}" ]; then
        mkdir -p "$dir"
        perf record -q -F "${PERF_FREQ:-1999}" ${PERF_CALLGRAPH:--g} -p "$daemon" -o "$dir/perf.data" > "$dir/perf.out" 2>&1 &
        perf=$!
    fi
    OUT="$dir" TARGET_PIDFILE="$work/daemon.pid" USERS_CSV="$work/users.csv" CALLEE_CSV="$work/callee.csv" \
        CALLEE="$callee" SCENARIOS=call RATES="$rate" DURATION="$seconds" HOLD_MS="$hold" \
        SIPP_EXTRA="-max_socket 15000" pin "$cores_sipp" "$work/h/sip-bench.sh" "127.0.0.1:$port" > "$dir.log" 2>&1
    thread_ticks > "$work/t1"
    [ -n "$perf" ] && kill -INT "$perf" && wait "$perf" 2>/dev/null
    kill "$counter"; wait "$counter" 2>/dev/null; counter=""
    cp "$work/writes.json" "$dir/writes.json" 2>/dev/null
    local line; line=$(tail -1 "$dir/summary.tsv")
    local ok; ok=$(echo "$line" | cut -f5)
    local threads; threads=$(thread_cpu "$work/t0" "$work/t1")
    local writes; writes=$(python3 -c 'import json,sys; w=json.load(open(sys.argv[1])); n=max(1,int(sys.argv[2])); print("files_closed/call=%.2f write_calls/call=%.2f overflow=%d top=%s" % (w["closed"]/n, w["modified"]/n, w["overflow"], ",".join("%s:%d" % (k, v[0]) for k, v in sorted(w["by_folder"].items(), key=lambda kv: -kv[1][0])[:4])))' "$work/writes.json" "${ok:-0}")
    say "telsrvd $tag rate=$rate hold=${hold}ms: $(echo "$line" | cut -f3-18 | tr '\t' ' ')"
    say "    cpu_s $threads; $writes"
    [ "$(echo "$line" | awk -F'\t' '{print $NF}')" = OK ]
}

say "# call ladder $(date -u +%FT%TZ) binary=$binary duration=${duration}s hold=${hold_ms}ms loadavg=$(cut -d' ' -f1-3 /proc/loadavg)"
say "# columns: rate attempted successful failed unfinished fail_pct achieved retrans unexpected p50 p90 p99 p999 max target_cpu_s verdict"

if [[ " $parts " == *" cap "* || " $parts " == *" ladder "* || " $parts " == *" audio "* ]]; then
    start_daemon || exit 1
fi

if [[ " $parts " == *" cap "* ]]; then
    say "== telsrvd, 10 s calls (the 1024 call ports hold 512 bridged calls)"
    for r in $cap_rates; do
        # 20 s of arrivals: the calls of the first 10 s are still up when
        # the next 10 s arrive.
        daemon_step cap "$r" 10000 20 || true
    done
    # Let the last calls end before the next part.
    sleep 5
fi

if [[ " $parts " == *" ladder "* ]]; then
    say "== telsrvd, ${hold_ms} ms calls"
    for r in $rates; do
        daemon_step ladder "$r" "$hold_ms" || break
    done
    sleep 3
fi

if [[ " $parts " == *" audio "* ]]; then
    command -v tshark >/dev/null || { say "tshark missing: no audio part"; parts=${parts/audio/}; }
fi
if [[ " $parts " == *" audio "* ]]; then
    say "== telsrvd, simultaneous calls with audio (236 packets each way per call, callee echoes)"
    uac_mp=$(free_port 2); uas_mp=$(free_port 2)
    for n in $audio_calls; do
        dir="$results/telsrvd-audio-$n"; mkdir -p "$dir"
        # The callee (101) registers from the UAS's port, then answers and echoes.
        (cd "$dir" && timeout 20 sipp "127.0.0.1:$port" -sf "$work/h/sipp/register.xml" -inf "$work/callee.csv" \
            -key expires 3600 -i 127.0.0.1 -p "$audio_uas" -m 1 -nostdin -recv_timeout 5000 > register.out 2>&1)
        (cd "$dir" && pin "$cores_sipp" timeout 60 sipp -sf "$work/h/sipp/call-uas.xml" -i 127.0.0.1 -p "$audio_uas" \
            -mp "$uas_mp" -rtp_echo -nostdin -buff_size 4194304 -m "$n" -l "$n" -timeout 50s -trace_err > uas.out 2>&1) &
        uas=$!
        # KEEP_PCAP=1: the capture also holds the callee's SIP, whole, and is
        # kept in the step's folder (to match streams to legs).
        if [ -n "${KEEP_PCAP:-}" ]; then
            snap=0; filter="udp dst port $uac_mp or udp dst port $uas_mp or udp port $audio_uas"
        else
            snap=64; filter="udp dst port $uac_mp or udp dst port $uas_mp"
        fi
        dumpcap -q -i lo -B 256 -s "$snap" -f "$filter" -w "$work/audio.pcap" \
            > "$dir/dumpcap.out" 2>&1 &
        cap=$!
        sleep 1
        thread_ticks > "$work/t0"
        # All calls start within one second and overlap for their 5 s of audio.
        (cd "$dir" && pin "$cores_sipp" timeout 60 sipp "127.0.0.1:$port" -sf "$work/h/sipp/call-uac.xml" \
            -inf "$work/users.csv" -key callee 101 -i 127.0.0.1 -p "$audio_uac" -mp "$uac_mp" -nostdin \
            -buff_size 4194304 -r "$n" -m "$n" -l "$n" -timeout 50s -default_behaviors all,-abortunexp \
            -trace_stat -stf stat.csv -trace_err > uac.out 2>&1)
        thread_ticks > "$work/t1"
        wait "$uas" 2>/dev/null
        sleep 1
        kill "$cap"; wait "$cap" 2>/dev/null
        # The daemon sends each leg a clocked stream of its own (also before
        # and after the caller's 5 s), so loss is read from the sequence
        # numbers of the streams reaching each SIPp port, not from counts.
        tshark -r "$work/audio.pcap" -q -o rtp.heuristic_rtp:TRUE -z rtp,streams > "$dir/rtp-streams.txt" 2>/dev/null
        ok=$(python3 -c 'import csv,sys; r=list(csv.DictReader(open(sys.argv[1]),delimiter=";")); print(r[-1]["SuccessfulCall(C)"])' "$dir/stat.csv" 2>/dev/null)
        dropped=$(grep -o '[0-9]* packets dropped' "$dir/dumpcap.out" | head -1)
        loss=$(python3 - "$dir/rtp-streams.txt" "$uas_mp" "$uac_mp" <<'PY'
import re, sys
path, to_callee, to_caller = sys.argv[1], sys.argv[2], sys.argv[3]
row = re.compile(r"(\S+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(0x[0-9A-Fa-f]+)\s+(.+?)\s+(\d+)\s+(-?\d+)\s+\(")
sums = {to_callee: [0, 0, 0], to_caller: [0, 0, 0]}
for line in open(path):
    m = row.search(line)
    if m and m.group(4) in sums:
        s = sums[m.group(4)]
        s[0] += 1; s[1] += int(m.group(7)); s[2] += max(0, int(m.group(8)))
def show(name, s):
    expected = s[1] + s[2]
    return "%s: %d streams %d packets lost %d (%.3f %%)" % (name, s[0], s[1], s[2], 100.0 * s[2] / expected if expected else 0)
print(show("to callee", sums[to_callee]) + "; " + show("to caller", sums[to_caller]))
PY
)
        say "telsrvd audio calls=$n answered=${ok:-0}: $loss; capture: ${dropped:-no drop report}"
        say "    cpu_s $(thread_cpu "$work/t0" "$work/t1")"
        if [ -n "${KEEP_PCAP:-}" ]; then mv "$work/audio.pcap" "$dir/"; else rm -f "$work/audio.pcap"; fi
        sleep 2
    done
fi
stop_daemon

if [[ " $parts " == *" peer "* ]]; then
    if ! command -v kamailio >/dev/null; then
        say "kamailio missing (apt-get install kamailio): no reference figures"
    else
        # As many callers as the daemon's fixture has (its make-db hashes one
        # user at a time, slowly on a busy machine).
        (cd "$work/h" && sipp/make-users.sh 99 >/dev/null && peers/kamailio/make-db.sh >/dev/null)
        for auth in $peer_auth; do
            mode=""; [ "$auth" = 1 ] && mode=WITH_INVITE_AUTH
            # setsid: the peer signals its own process group when it stops.
            pin "$cores_peer" setsid --wait "$work/h/peers/kamailio/start.sh" 8 $mode > "$results/kamailio-$auth.start" 2>&1
            say "== Kamailio (8 UDP workers, INVITE challenged: $auth), ${hold_ms} ms calls"
            dir="$results/kamailio-auth$auth"
            OUT="$dir" TARGET_PIDFILE="$work/h/peers/kamailio/run/kamailio.pid" SCENARIOS=call RATES="$rates" \
                DURATION="$duration" HOLD_MS="$hold_ms" SIPP_EXTRA="-max_socket 15000" \
                pin "$cores_sipp" "$work/h/sip-bench.sh" 127.0.0.1:5070 > "$dir.log" 2>&1
            tail -n +2 "$dir/summary.tsv" | while read -r line; do
                say "kamailio auth=$auth: $(echo "$line" | cut -f3-18 | tr '\t' ' ')"
            done
            "$work/h/peers/kamailio/stop.sh" >/dev/null 2>&1
            sleep 1
        done
    fi
fi
say "raw files: $results"
