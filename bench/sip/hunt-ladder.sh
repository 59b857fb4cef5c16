#!/bin/bash
# Member INVITEs per second that a ring-all hunt group of 10 members sends,
# against the daemon's own extension calls, in one run on this machine.
# Extension 100 calls at rising rates, first the extension 111 (the
# attendant rings it: one INVITE per call), then the hunt group 700 whose
# one stage is 101 to 110 (ten member INVITEs per call). Every phone is a
# SIPp UAS that answers 486 (the extensions' "bob" is "true", so a busy
# extension call ends with 486 rather than in the mailbox), so a call ends as soon as its last member
# refused; the caller's scenario (tests/fixtures/sip/hunt_caller_refused.xml)
# waits for that 486. A step is sustained when under 0.1 % of its calls
# fail and they all ended within the step's time (plus a quarter and 2 s
# for start-up and the last calls).
#   bench/sip/hunt-ladder.sh
# Environment: BINARY (build/release/telsrvd; a build without test hooks),
#   EXT_RATES (20 50 100 200 300 400), HUNT_RATES (5 10 20 30 40 60),
#   DURATION (5 s a step), OUT_DIR, CORES_DAEMON (2-3), CORES_SIPP (4-5).
# Traffic stays on loopback; every step is bounded by count and time.
set -uo pipefail
ulimit -n "$(ulimit -Hn)" 2>/dev/null
source=$(cd "$(dirname "$0")/../.." && pwd)
binary=${BINARY:-$source/build/release/telsrvd}
ext_rates=${EXT_RATES:-20 50 100 200 300 400}
hunt_rates=${HUNT_RATES:-5 10 20 30 40 60}
duration=${DURATION:-5}
cores_daemon=${CORES_DAEMON-2-3}
cores_sipp=${CORES_SIPP-4-5}
[ -x "$binary" ] || { echo "no daemon binary at $binary" >&2; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing" >&2; exit 2; }
scenarios=$source/tests/fixtures/sip

work=$(mktemp -d "${TMPDIR:-/tmp}/telsrvd-hunt.XXXXXX")
results=${OUT_DIR:-$source/bench/sip/results/hunt-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$results"
daemon=""
members=()
cleanup() {
    for m in "${members[@]}"; do kill "$m" 2>/dev/null; wait "$m" 2>/dev/null; done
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
    "out_of_dialog_options": "true",
    "blacklist_attempts": "100000000",
    "blacklist_conthres": "0",
    "max_regs": "1000000",
    "max_udp_invite": "0",
    "performance_limit": "0",
})
def row(path, columns):
    with open(os.path.join(d, path), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<row>%s</row>' % columns)
os.makedirs(os.path.join(d, "hunts"), exist_ok=True)
row("hunts/1.xml", "<st1_ext>%s</st1_ext>" % " ".join(str(n) for n in range(101, 111)))
open(os.path.join(d, "hunts/index.txt"), "w").write("2")
row("users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>hunts</type>")
row("user_alias/101.xml", "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>")
open(os.path.join(d, "users/index.txt"), "w").write("102")
open(os.path.join(d, "user_alias/index.txt"), "w").write("102")
for name in os.listdir(os.path.join(d, "extensions")):
    path = os.path.join(d, "extensions", name)
    if name.endswith(".xml"):
        text = open(path).read().replace("<bob>false</bob>", "<bob>true</bob>")
        open(path, "w").write(text)
PY

if [ -n "$cores_daemon" ]; then
    taskset -c "$cores_daemon" "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
else
    "$binary" --no-daemon --dir "$work/d" --log "${LOG_LEVEL:-0}" >>"$results/daemon.out" 2>&1 &
fi
daemon=$!
# Each phone registers once, from the port its UAS then listens on (a
# second registration would be one more leg that nobody answers).
declare -A phone_port
for n in $(seq 101 111); do
    phone_port[$n]=$(free_port)
    { echo SEQUENTIAL; grep -E "^$n;" "$work/d/users.csv"; } > "$work/m$n.csv"
done
# The SIP port opens once the threads run: 111's registration retries.
up=""
for _ in $(seq 100); do
    if timeout 5 sipp "127.0.0.1:$port" -sf "$scenarios/hunt_register.xml" -inf "$work/m111.csv" -i 127.0.0.1 \
        -p "${phone_port[111]}" -m 1 -nostdin -timeout 2s -timeout_error > /dev/null 2>&1; then up=1; break; fi
    sleep 0.2
done
[ -n "$up" ] || { echo "daemon did not answer on port $port" >&2; exit 1; }

# The ten members and 111: registered from their own port, then refusing
# every call.
for n in $(seq 101 111); do
    p=${phone_port[$n]}
    if [ "$n" != 111 ]; then
        sipp "127.0.0.1:$port" -sf "$scenarios/hunt_register.xml" -inf "$work/m$n.csv" -i 127.0.0.1 -p "$p" -m 1 \
            -nostdin -timeout 10s -timeout_error > "$results/register-$n.out" 2>&1 || { echo "member $n did not register" >&2; exit 1; }
    fi
    (cd "$work" && exec taskset -c "${cores_sipp:-0-1023}" sipp "127.0.0.1:$port" -sf "$scenarios/hunt_member_busy.xml" \
        -i 127.0.0.1 -p "$p" -nostdin -buff_size 4194304 -trace_stat -stf "member-$n.csv" -fd 1 \
        > "$results/member-$n.out" 2>&1) &
    members+=($!)
done

# One step: the caller at the rate for the duration; prints "calls ok failed
# achieved" and returns whether the step was sustained.
step() { # number rate
    local number=$1 rate=$2 dir="$results/$1-$2"
    local count=$((rate * duration))
    mkdir -p "$dir"
    local start end
    start=$(date +%s.%N)
    (cd "$dir" && pin "$cores_sipp" timeout $((duration * 4 + 30)) sipp "127.0.0.1:$port" \
        -sf "$scenarios/hunt_caller_refused.xml" -inf "$work/d/users.csv" -s "$number" -i 127.0.0.1 \
        -p "$(free_port)" -r "$rate" -m "$count" -l $((rate * 5)) -nostdin -buff_size 4194304 -max_socket 15000 \
        -timeout $((duration * 4 + 20))s -trace_stat -stf stat.csv -trace_err > uac.out 2>&1)
    end=$(date +%s.%N)
    python3 - "$dir/stat.csv" "$count" "$rate" "$start" "$end" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter=";"))
count, rate = int(sys.argv[2]), int(sys.argv[3])
duration_s = count / rate
ok = int(rows[-1]["SuccessfulCall(C)"]) if rows else 0
failed = int(rows[-1]["FailedCall(C)"]) if rows else count
seconds = float(sys.argv[5]) - float(sys.argv[4])
achieved = ok / seconds if seconds > 0 else 0
# All calls placed and ended within the step (plus start-up and the last
# calls' own time), under 0.1 % of them failed.
sustained = failed * 1000 <= count and ok * 1000 >= count * 999 and seconds <= duration_s * 1.25 + 2
print("calls=%d ok=%d failed=%d wall=%.1fs achieved=%.1f/s %s" % (count, ok, failed, seconds, achieved,
      "OK" if sustained else "FAIL"))
sys.exit(0 if sustained else 1)
PY
}

say "# hunt ladder $(date -u +%FT%TZ) binary=$binary duration=${duration}s loadavg=$(cut -d' ' -f1-3 /proc/loadavg)"
best_ext=0
say "== extension calls (100 -> 111, the attendant rings 111: 1 INVITE a call)"
for r in $ext_rates; do
    line=$(step 111 "$r"); ok=$?
    say "ext rate=$r: $line"
    [ $ok = 0 ] || break
    best_ext=$r
    sleep 1
done
best_hunt=0
say "== hunt group (100 -> 700, ring-all of 101..110: 10 member INVITEs a call)"
for r in $hunt_rates; do
    line=$(step 700 "$r"); ok=$?
    say "hunt rate=$r: $line"
    [ $ok = 0 ] || break
    best_hunt=$r
    sleep 1
done
received=0
for n in $(seq 101 110); do
    c=$(python3 -c 'import csv,sys; r=list(csv.DictReader(open(sys.argv[1]),delimiter=";")); print(r[-1]["TotalCallCreated"] if r else 0)' "$work/member-$n.csv" 2>/dev/null || echo 0)
    received=$((received + ${c:-0}))
done
say "member INVITEs received in all (both ladders): $received"
say "highest sustained: extension calls $best_ext/s = $best_ext member INVITEs/s; hunt $best_hunt calls/s = $((best_hunt * 10)) member INVITEs/s"
python3 -c 'import sys; e, h = int(sys.argv[1]), int(sys.argv[2]); print("ratio %.2fx (hunt member INVITEs/s over extension-call INVITEs/s)" % (h * 10 / e) if e else "ratio: no sustained extension step")' "$best_ext" "$best_hunt" | tee -a "$results/report.txt"
say "raw files: $results"
