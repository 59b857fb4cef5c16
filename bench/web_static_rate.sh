#!/bin/sh
# Keep-alive HTTP requests for a 4 KB style sheet of the web folder, served
# by the page server (Last-Modified, keep-alive, no session): wrk (one
# thread, 50 connections) against the daemon and against nginx with one
# worker serving the same file, in the same run; prints requests per
# second and the 99th percentile latency of each and the ratio of the
# rates (ours / nginx's).
#   bench/web_static_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
# The img/ folder: step 20 of the router leaves it to the page server.
mkdir -p "$work/pbxwebai/img" "$work/www/img"
i=0
: > "$work/pbxwebai/img/site.css"
while [ "$(wc -c < "$work/pbxwebai/img/site.css")" -lt 4096 ]; do
    echo ".rule$i { color: #$(printf '%06d' $((i * 7919 % 1000000))); }" >> "$work/pbxwebai/img/site.css"
    i=$((i + 1))
done
truncate -s 4096 "$work/pbxwebai/img/site.css"
cp "$work/pbxwebai/img/site.css" "$work/www/img/site.css"
chmod -R a+rX "$work/www"

start_page_servers /img/site.css
for port in "$ours" "$theirs"; do
    grep -qi '^Last-Modified:' "$work/head.$port" || { echo "port $port sends no Last-Modified"; exit 1; }
done

run() { wrk_rate "http://127.0.0.1:$1/img/site.css" "$seconds"; }
set -- $(run "$ours")
our_rate=$1 our_p99=$2
set -- $(run "$theirs")
their_rate=$1 their_p99=$2
echo "telsrvd  4 KB .css by the page server, keep-alive, wrk -t1 -c50 -d${seconds}s: $our_rate requests/s, p99 $our_p99"
echo "nginx    same file, worker_processes 1:                           $their_rate requests/s, p99 $their_p99"
awk -v a="$our_rate" -v b="$their_rate" 'BEGIN { if (b > 0) printf "ratio (telsrvd / nginx): %.2f\n", a / b }'
