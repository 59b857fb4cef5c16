#!/bin/sh
# Keep-alive HTTP requests for a 4 KB file of the tftp folder: wrk (one
# thread, 50 connections) against the daemon and against nginx with one
# worker serving the same file, in the same run; prints requests per
# second and the 99th percentile latency of each and the ratio of the
# rates (ours / nginx's).
#   bench/web_tftp_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
mkdir -p "$work/tftp" "$work/www/tftp"
head -c 4096 /dev/urandom > "$work/tftp/phone.cfg"
cp "$work/tftp/phone.cfg" "$work/www/tftp/phone.cfg"
chmod -R a+rX "$work/www"

ours=$(free_port)
start_daemon "127.0.0.1:$ours" ""

theirs=$(free_port)
start_nginx "$theirs" "$work/www"
wait_listening "$ours" "$theirs"
for port in "$ours" "$theirs"; do
    got=$(curl -s "http://127.0.0.1:$port/tftp/phone.cfg" | cmp - "$work/tftp/phone.cfg" && echo same)
    [ "$got" = same ] || { echo "port $port does not serve the file"; exit 1; }
done

run() { wrk_rate "http://127.0.0.1:$1/tftp/phone.cfg" "$seconds"; }
set -- $(run "$ours")
our_rate=$1 our_p99=$2
set -- $(run "$theirs")
their_rate=$1 their_p99=$2
echo "telsrvd  4 KB tftp file, keep-alive, wrk -t1 -c50 -d${seconds}s: $our_rate requests/s, p99 $our_p99"
echo "nginx    same file, worker_processes 1:              $their_rate requests/s, p99 $their_p99"
awk -v a="$our_rate" -v b="$their_rate" 'BEGIN { if (b > 0) printf "ratio (telsrvd / nginx): %.2f\n", a / b }'
