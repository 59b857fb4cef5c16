#!/usr/bin/env bash
# First start of a copy with ACCOUNTS extensions (default 10,000) in one
# domain, written as row files the way an older release left them (no
# address-book entries, settings not yet upgraded), then a second start of
# the folder the first one left. The peer is that second start: nothing is
# left to create or upgrade. Each start is timed to its HTTP port, then
# repeated on a fresh copy under strace -f -c for the fsync, syncfs and
# rename calls. Every process pinned to BENCH_CPUS (default 12-13).
#
#   bench/first_start_bench.sh [BINARY] [ACCOUNTS]  (default build/release/telsrvd, 10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
accounts=${2:-10000}
cpus=${BENCH_CPUS:-12-13}
for tool in strace taskset python3; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
top=$(mktemp -d)
daemon=""
traced=""
cleanup() {
    [ -n "$traced" ] && kill "$traced" 2>/dev/null || true
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    rm -rf "$top"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

work=$top/copy
mkdir -p "$work"
chmod 755 "$top" "$work"
PYTHONPATH=$here python3 - "$work" "$accounts" <<'PY'
import sys
import row_files
work, count = sys.argv[1], int(sys.argv[2])
row_files.domain(work, "a.test")
for i in range(1, count + 1):
    row_files.extension(work, i, str(10000 + i), "+4930555%04d" % (i % 10000), "Dept%d" % (i % 7))
row_files.extension_indexes(work, count)
PY
port=$(free_port)
write_settings "127.0.0.1:$port" ""

# run_start FOLDER [strace arguments...]: one start to the HTTP port and
# its stop; prints the seconds it took.
run_start() {
    local folder=$1 t0 t1
    shift
    t0=$(date +%s.%N)
    taskset -c "$cpus" "$@" "$binary" --no-daemon --dir "$folder" --log 0 >/dev/null 2>&1 &
    daemon=$!
    # No limit: a loaded disk makes a first start of old code take minutes.
    while ! listening "$port"; do
        kill -0 "$daemon" 2>/dev/null || { echo "the daemon ended before it listened" >&2; exit 1; }
        sleep 0.05
    done
    t1=$(date +%s.%N)
    # Under strace the daemon is strace's child; strace ends with it.
    traced=$daemon
    [ $# -gt 0 ] && traced=$(pgrep -P "$daemon" -o)
    kill "$traced"; wait "$daemon" 2>/dev/null || true
    daemon=""; traced=""
    echo "$t1 - $t0" | bc
}

calls() {
    awk '$NF ~ /^(fsync|syncfs|rename)$/ { printf "%s %s  ", $NF, $4 } END { print "" }' "$1"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $accounts accounts; $binary"
for label in first second; do
    rm -rf "$top/timed" "$top/traced"
    if [ "$label" = first ]; then
        cp -a "$work" "$top/timed"; cp -a "$work" "$top/traced"
    else
        cp -a "$top/after" "$top/timed"; cp -a "$top/after" "$top/traced"
    fi
    seconds=$(run_start "$top/timed")
    run_start "$top/traced" strace -f -c -o "$top/strace.txt" -e trace=fsync,syncfs,rename >/dev/null
    printf '%-7s %6.2f s to the HTTP port; under strace: %s\n' "$label" "$seconds" "$(calls "$top/strace.txt")"
    [ "$label" = first ] && rm -rf "$top/after" && cp -a "$top/timed" "$top/after"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
