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
#   audio   AUDIO_CALLS simultaneous calls, each sending AUDIO_SECONDS (8)
#           of G.711 (20 ms packets stamped exactly 20 ms apart) that the
#           callee echoes; tshark reads the four streams of every call (what
#           each SIPp sends to the daemon and what the daemon forwards to the
#           other SIPp): streams present, loss, jitter, and the jitter the
#           daemon adds over the stream it was sent. AUDIO_SENDER "stream"
#           sends it with SIPp's rtp_stream (no raw sockets; see there).
#   peer    the same call ladder (same hold, same rates) against Kamailio,
#           plain (PEER_AUTH=0), challenging INVITEs too (PEER_AUTH=1) or
#           both ("0 1", the default).
# Environment: BINARY (build/release/telsrvd, a build without test hooks),
#   HARNESS (../shared/sip-bench), DURATION (5 s a step), CORES_DAEMON
#   (2-3), CORES_MEDIA (the daemon's cores: where the media thread pins
#   itself), CORES_SIPP (4-5), CORES_PEER (6-7), OUT_DIR, LOG_LEVEL (0: the
#   daemon's --log, into OUT_DIR/daemon.out), TRUNK_CALLS (1: the callee is
#   the number 0891234567, which the domain's dial plan sends to a trunk
#   whose carrier is the harness's UAS, so every call is an outbound trunk
#   call; run with PARTS="ladder peer"), PERF (1: perf record of the
#   daemon during each daemon step into the step's folder, perf.data;
#   PERF_FREQ 1999, PERF_CALLGRAPH "-g"), MEDIA_PORTS (the daemon's RTP
#   port range, "low-high"; its default 49152-64512).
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
cores_media=${CORES_MEDIA-$cores_daemon}
audio_seconds=${AUDIO_SECONDS:-8}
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

# CPU ticks per thread of the daemon: "tid name ticks user-ticks" lines,
# tids in creation order. The daemon names its threads (media, sip,
# sip_timer, control_timer, logging, audio); the main thread, which runs the
# control loop, keeps the process name and reads as "control". A build
# without the names shows its other threads as t1, t2, ... in creation order.
thread_ticks() {
    for t in /proc/"$daemon"/task/*; do
        awk -v t="${t##*/}" -v n="$(cat "$t/comm" 2>/dev/null)" '{ s=$0; sub(/^.*\) /,"",s); split(s,f," "); print t, n, f[12]+f[13], f[12] }' "$t/stat" 2>/dev/null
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
        if len(f) == 4:
            out[int(f[0])] = (f[1], int(f[2]), int(f[3]))
    return out
a, b, hz, pid = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4] or 0)
out = []
for i, t in enumerate(sorted(b)):
    name, ticks, user = b[t]
    before = a.get(t, (name, 0, 0))
    if t == pid:
        name = "control"
    elif name == "telsrvd":
        name = "t%d" % i
    if name == "media":
        out.append("media_user=%.2f" % ((user - before[2]) / hz))
    out.append("%s=%.2f" % (name, (ticks - before[1]) / hz))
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
python3 - "$work/d/pbx.xml" "$port" "$cores_media" "$source/bench" "${MEDIA_PORTS:-}" <<'PY'
import sys
path, port, cores, media_ports = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5]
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
    # the authorised INVITE each count); no refusal of new calls above a
    # media-thread load of 50 %, and no hang-ups of running calls when the
    # load passes its 87 % (0 would still hang up above 75 %; 100 is off).
    "max_udp_invite": "0",
    "performance_limit": "100",
}
if mask:
    want["affinity_mask"] = str(mask)
if media_ports:
    want["port_begin"], _, want["port_end"] = media_ports.partition("-")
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
    say "== telsrvd, simultaneous calls with audio (${audio_seconds} s of 20 ms G.711 packets each way per call, callee echoes)"
    uac_mp=$(free_port 2); uas_mp=$(free_port 2)
    # The caller's scenario plays our stream and holds the call until it ends.
    # AUDIO_SENDER "stream": SIPp's rtp_stream sends from its media socket
    # instead of play_pcap_audio's raw socket per call. Every UDP datagram
    # delivered in the namespace walks all raw sockets of the protocol
    # (raw_local_deliver, in the sender's system call), so with 512 calls
    # playing each of the daemon's sends paid for about 500 of SIPp's.
    if [ "${AUDIO_SENDER:-pcap}" = stream ]; then
        python3 "$source/bench/sip/make_rtp_pcap.py" "$work/audio-in.raw" "$audio_seconds"
        play="rtp_stream=\"$work/audio-in.raw,1,8\""
    else
        python3 "$source/bench/sip/make_rtp_pcap.py" "$work/audio-in.pcap" "$audio_seconds"
        play="play_pcap_audio=\"$work/audio-in.pcap\""
    fi
    hold=$(python3 -c 'import sys; print(int(float(sys.argv[1]) * 1000) + 500)' "$audio_seconds")
    sed -e "s|play_pcap_audio=\"[^\"]*\"|$play|" \
        -e "s|<pause milliseconds=\"8000\"/>|<pause milliseconds=\"$hold\"/>|" \
        "$work/h/sipp/call-uac.xml" > "$work/call-uac-audio.xml"
    for n in $audio_calls; do
        dir="$results/telsrvd-audio-$n"; mkdir -p "$dir"
        # The callee (101) registers from the UAS's port, then answers and echoes.
        (cd "$dir" && timeout 20 sipp "127.0.0.1:$port" -sf "$work/h/sipp/register.xml" -inf "$work/callee.csv" \
            -key expires 3600 -i 127.0.0.1 -p "$audio_uas" -m 1 -nostdin -recv_timeout 5000 > register.out 2>&1)
        (cd "$dir" && pin "$cores_sipp" timeout 90 sipp -sf "$work/h/sipp/call-uas.xml" -i 127.0.0.1 -p "$audio_uas" \
            -mp "$uas_mp" -rtp_echo -nostdin -buff_size 4194304 -m "$n" -l "$n" -timeout 80s -trace_err > uas.out 2>&1) &
        uas=$!
        # Both directions at both SIPp media ports: what SIPp sends the daemon
        # is the reference for what the daemon forwards. KEEP_PCAP=1: the
        # capture also holds the callee's SIP, whole, and is kept in the
        # step's folder (to match streams to legs).
        if [ -n "${KEEP_PCAP:-}" ]; then
            snap=0; filter="udp port $uac_mp or udp port $uas_mp or udp port $audio_uas"
        else
            snap=64; filter="udp port $uac_mp or udp port $uas_mp"
        fi
        # AUDIO_CAPTURE=0: no capture, for the daemon's CPU alone (the
        # capture's packet tap runs in each sender's system calls).
        cap=""
        if [ "${AUDIO_CAPTURE:-1}" = 1 ]; then
            dumpcap -q -i lo -B 512 -s "$snap" -f "$filter" -w "$work/audio.pcap" \
                > "$dir/dumpcap.out" 2>&1 &
            cap=$!
            for _ in $(seq 50); do grep -q "File:" "$dir/dumpcap.out" 2>/dev/null && break; sleep 0.1; done
        fi
        thread_ticks > "$work/t0"
        load0=$(cut -d' ' -f1-3 /proc/loadavg)
        python3 "$source/bench/sip/udp_drops.py" "$daemon" 120 "$uac_mp" "$uas_mp" > "$dir/udp-drops.txt" 2>&1 &
        drops=$!
        # PERF_SECONDS: a profile of the media thread (the round-robin one)
        # while every call is up, into the step's perf.data; it starts
        # PERF_DELAY (3) s after the calls and records PERF_EVENTS too
        # (e.g. "-e cpu-clock -e sched:sched_switch").
        if [ -n "${PERF_SECONDS:-}" ]; then
            media_tid=$(for t in /proc/"$daemon"/task/*; do awk -v t="${t##*/}" '{ s=$0; sub(/^.*\) /,"",s); split(s,f," "); if (f[39] == 2) print t }' "$t/stat"; done | head -1)
            (sleep "${PERF_DELAY:-3}"; perf record -q ${PERF_CALLGRAPH:--g} ${PERF_EVENTS:-} -t "$media_tid" -o "$dir/perf.data" -- sleep "$PERF_SECONDS" > "$dir/perf.out" 2>&1) &
        fi
        # All calls start within one second (AUDIO_RATE calls a second if
        # set) and overlap for their audio.
        (cd "$dir" && pin "$cores_sipp" timeout 90 sipp "127.0.0.1:$port" -sf "$work/call-uac-audio.xml" \
            -inf "$work/users.csv" -key callee 101 -i 127.0.0.1 -p "$audio_uac" -mp "$uac_mp" -nostdin \
            -buff_size 4194304 -r "${AUDIO_RATE:-$n}" -m "$n" -l "$n" -timeout 80s -default_behaviors all,-abortunexp \
            -trace_stat -stf stat.csv -trace_err > uac.out 2>&1)
        thread_ticks > "$work/t1"
        load1=$(cut -d' ' -f1-3 /proc/loadavg)
        wait "$uas" 2>/dev/null
        kill "$drops"; wait "$drops" 2>/dev/null
        sleep 1
        [ -n "$cap" ] && { kill "$cap"; wait "$cap" 2>/dev/null; }
        # The daemon sends each leg a clocked stream of its own (also before
        # and after the caller's audio), so loss is read from the sequence
        # numbers of each stream, not from counts. RTP's heuristic goes first:
        # tshark gives a port that a dissector registered to it (54328 of
        # the daemon's range: Elasticsearch) and drops such a leg's streams.
        [ -n "$cap" ] && tshark -r "$work/audio.pcap" -q -o rtp.heuristic_rtp:TRUE \
            ${AUDIO_TSHARK_OPTIONS--o udp.try_heuristic_first:TRUE} -z rtp,streams > "$dir/rtp-streams.txt" 2>/dev/null
        ok=$(python3 -c 'import csv,sys; r=list(csv.DictReader(open(sys.argv[1]),delimiter=";")); print(r[-1]["SuccessfulCall(C)"])' "$dir/stat.csv" 2>/dev/null)
        dropped=$(grep -o '[0-9]* packets dropped' "$dir/dumpcap.out" 2>/dev/null | head -1)
        say "telsrvd audio calls=$n answered=${ok:-0} loadavg ${load0} .. ${load1}; capture: ${dropped:-no drop report}"
        say "    $(cat "$dir/udp-drops.txt")"
        # A free port picked before SIPp starts may be taken meanwhile.
        grep -h "Unable to bind" "$dir/uas.out" "$dir/uac.out" 2>/dev/null | head -1 | sed 's/^/    step not valid, SIPp: /' | while read -r line; do say "$line"; done
        [ -n "$cap" ] && python3 "$source/bench/sip/rtp_streams.py" "$dir/rtp-streams.txt" "$uac_mp" "$uas_mp" | while read -r line; do say "    $line"; done
        cpu=$(thread_cpu "$work/t0" "$work/t1")
        per_call() { echo "$cpu" | tr ' ' '\n' | sed -n "s/^$1=//p" | awk -v n="${ok:-0}" '{ if (n > 0) printf "%.1f", $1 * 1000 / n; else print "-" }'; }
        say "    cpu_s $cpu; media thread $(per_call media) ms per answered call ($(per_call media_user) ms of it in user space)"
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
