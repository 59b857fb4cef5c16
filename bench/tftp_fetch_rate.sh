#!/bin/sh
# A 1 MiB file of the TFTP folder fetched 100 times in a row with curl
# (512-byte blocks, lock-step) from the daemon and from tftpd-hpa run in the
# foreground on a high port of the same host, serving the same file, in
# the same run. Prints each server's wall time and fetches per second and
# the ratio of the rates (ours / tftpd-hpa's).
#   bench/tftp_fetch_rate.sh [daemon binary] [fetches]
set -e
binary=${1:-build/release/telsrvd}
count=${2:-100}
source=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
command -v in.tftpd >/dev/null || { echo "in.tftpd is missing (tftpd-hpa, scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
daemon="" peer=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
    [ -n "$peer" ] && kill "$peer" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$source/bench/daemon_run.sh"
free_udp_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

mkdir -p "$work/tftp" "$work/peer"
head -c 1048576 /dev/urandom > "$work/tftp/big.bin"
cp "$work/tftp/big.bin" "$work/peer/big.bin"
chmod -R a+rX "$work/peer"

http=$(free_port)
ours=$(free_udp_port)
start_daemon "127.0.0.1:$http" "" "<ip_tftp_port>127.0.0.1:$ours</ip_tftp_port>"
wait_listening "$http"
theirs=$(free_udp_port)
in.tftpd --foreground --address "127.0.0.1:$theirs" --secure "$work/peer" &
peer=$!

# Until each answers (the daemon opens its TFTP port with its threads).
fetch_ok() { curl -s --max-time 20 "tftp://127.0.0.1:$1/big.bin" | cmp -s - "$work/tftp/big.bin"; }
for port in "$ours" "$theirs"; do
    i=0
    until fetch_ok "$port"; do
        i=$((i+1))
        [ $i -lt 30 ] || { echo "port $port does not serve the file"; exit 1; }
    done
done

run() {
    start=$(date +%s.%N)
    n=0
    while [ $n -lt "$count" ]; do
        curl -s --max-time 60 -o /dev/null "tftp://127.0.0.1:$1/big.bin"
        n=$((n+1))
    done
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
our_time=$(run "$ours")
their_time=$(run "$theirs")
awk -v n="$count" -v a="$our_time" -v b="$their_time" 'BEGIN {
    printf "telsrvd    %d fetches of a 1 MiB folder file over TFTP (curl, 512-byte blocks): %.2f s, %.2f fetches/s\n", n, a, n / a
    printf "tftpd-hpa  the same file, in the foreground on a high port:                    %.2f s, %.2f fetches/s\n", b, n / b
    if (a > 0) printf "ratio (telsrvd / tftpd-hpa): %.2f\n", b / a
}'
