#!/bin/bash
# Dial plan evaluations per second against Kamailio's dialplan module on
# the same 50 rules, in the same run (bench/trunks/dial_plan_bench.cpp has
# the rules; Kamailio is a benchmark peer only). Kamailio is started as
# ../shared/sip-bench does it (-f cfg -P pidfile -w rundir, loopback only)
# and stopped by its recorded PID.
#   bench/trunks/dial-plan-peer.sh
# Environment: BENCH (build/bench/dial_plan_bench), LOOPS (translations
#   per timed request, 200000), RPC (kamcmd calls of the RPC figure, 20000),
#   CORE (taskset core for both sides; empty: no pinning).
# Prints, per number: ours (log at its default level 5 and off), Kamailio
# in its route (dp_translate in a loop, no logging) and through kamcmd
# (dialplan.translate over the control socket, one kamcmd reading all the
# commands), and the ratios.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
bench=${BENCH:-$source/build/bench/dial_plan_bench}
loops=${LOOPS:-200000}
rpc=${RPC:-20000}
core=${CORE:-}
[ -x "$bench" ] || { echo "no benchmark at $bench (cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELSRVD_TESTS=OFF -DTELSRVD_BENCH=ON; target dial_plan_bench)" >&2; exit 2; }
command -v kamailio >/dev/null || { echo "kamailio missing (apt-get install kamailio)" >&2; exit 2; }
pin() { if [ -n "$core" ]; then taskset -c "$core" "$@"; else "$@"; fi; }

work=$(mktemp -d /tmp/telsrvd-dialplan.XXXXXX)
kam_pid=""
cleanup() {
    if [ -n "$kam_pid" ] && kill -0 "$kam_pid" 2>/dev/null; then
        kids=$(pgrep -P "$kam_pid" | tr '\n' ' ' || true)
        kill -TERM "$kam_pid"
        for _ in $(seq 50); do kill -0 "$kam_pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$kam_pid" 2>/dev/null && kill -KILL "$kam_pid"
        for k in $kids; do kill -0 "$k" 2>/dev/null && kill -KILL "$k"; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/db" "$work/run"
echo "table_name(string) table_version(int)" > "$work/db/version"
echo "dialplan:2" >> "$work/db/version"
"$bench" --kamailio-table > "$work/db/dialplan"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pin kamailio -f "$source/bench/trunks/dial-plan-kamailio.cfg" -P "$work/run/kamailio.pid" -w "$work/run" \
    -m 64 -M 8 -A "DBURL=\"text://$work/db\"" -A "LISTEN=udp:127.0.0.1:$port" \
    -A "CTL=\"unix:$work/ctl.sock\"" > "$work/run/kamailio.log" 2>&1 &
for _ in $(seq 100); do [ -s "$work/run/kamailio.pid" ] && [ -S "$work/ctl.sock" ] && break; sleep 0.1; done
kam_pid=$(cat "$work/run/kamailio.pid" 2>/dev/null || true)
[ -n "$kam_pid" ] && kill -0 "$kam_pid" || { echo "kamailio did not start:"; cat "$work/run/kamailio.log"; exit 1; }

# One timed request: prints "<result> <microseconds>".
peer_loop() {
    python3 - "$port" "$1" "$2" <<'PY'
import socket, sys
port, number, loops = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(120)
me = s.getsockname()[1]
s.sendto((f"OPTIONS sip:bench@127.0.0.1:{port} SIP/2.0\r\n"
          f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bK-{loops}-{number}\r\n"
          f"From: <sip:bench@127.0.0.1>;tag=1\r\nTo: <sip:bench@127.0.0.1>\r\n"
          f"Call-ID: dp-{number}-{loops}\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
          f"X-Loops: {loops}\r\nX-Number: {number}\r\nContent-Length: 0\r\n\r\n").encode(),
         ("127.0.0.1", port))
answer = s.recv(65535).decode(errors="replace")
head = {}
for line in answer.split("\r\n")[1:]:
    if ":" in line:
        k, v = line.split(":", 1)
        head[k.strip().lower()] = v.strip()
print(head.get("x-out", ""), head.get("x-elapsed", "0"))
PY
}

ours_json=$(pin "$bench" --benchmark_format=json --benchmark_min_time=1)
printf '%-12s %-38s %12s %12s %12s %12s %7s %7s\n' number destination "ours/s log5" "ours/s off" "kam/s route" "kam/s rpc" "r log5" "r off"
for i in 0 1 2; do
    number=$(python3 -c 'import sys; print(["0891234567","0130555123","91331234"][int(sys.argv[1])])' "$i")
    ours_dest=$("$bench" --translate "$number")
    read -r kam_dest _ < <(peer_loop "$number" 1)
    if [ "$ours_dest" != "$kam_dest" ]; then
        echo "rules differ for $number: ours '$ours_dest', Kamailio '$kam_dest'" >&2
        exit 1
    fi
    peer_loop "$number" 1000 >/dev/null # warm
    read -r _ us < <(peer_loop "$number" "$loops")
    kam_route=$(python3 -c 'import sys; print(int(sys.argv[1]) * 1e6 / max(1, int(sys.argv[2])))' "$loops" "$us")
    # The RPC figure: one kamcmd reads every command from its input.
    python3 -c 'import sys; sys.stdout.write(("dialplan.translate 1 s:%s\n" % sys.argv[1]) * int(sys.argv[2]))' \
        "$number" "$rpc" > "$work/rpc.txt"
    t0=$(date +%s%N)
    pin kamcmd -s "unix:$work/ctl.sock" < "$work/rpc.txt" > "$work/rpc.out" 2>&1
    t1=$(date +%s%N)
    answers=$(grep -c "Output" "$work/rpc.out" || true)
    [ "$answers" -eq "$rpc" ] || { echo "kamcmd answered $answers of $rpc:"; tail -3 "$work/rpc.out"; exit 1; }
    kam_rpc=$(python3 -c 'import sys; print(int(sys.argv[1]) * 1e9 / (int(sys.argv[3]) - int(sys.argv[2])))' "$rpc" "$t0" "$t1")
    python3 - "$i" "$number" "$ours_dest" "$kam_route" "$kam_rpc" <<PY
import json, sys
i, number, dest, route, rpc = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
runs = {b["name"]: b["items_per_second"] for b in json.loads('''$ours_json''')["benchmarks"]}
log5 = runs[f"BM_Evaluate/{i}/1"]
off = runs[f"BM_Evaluate/{i}/0"]
print(f"{number:12} {dest:38} {log5:12.0f} {off:12.0f} {route:12.0f} {rpc:12.0f} {log5/route:6.2f}x {off/route:6.2f}x")
PY
done
echo "ratios against Kamailio's route loop; the kamcmd column includes its RPC round trip"
