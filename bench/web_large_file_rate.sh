#!/bin/sh
# A 1 MB file of the web folder over 16 keep-alive connections (wrk -t2
# -c16): the daemon's page server (sendfile from the file on disk) against
# nginx with one worker serving the same file, in the same run. Prints the
# rate, the median and the 99th percentile latency of each, each one's p99
# over its median, and the ratio of the rates (ours / nginx's).
#   bench/web_large_file_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
mkdir -p "$work/pbxwebai/img" "$work/www/img"
head -c 1048576 /dev/urandom > "$work/pbxwebai/img/large.bin"
cp "$work/pbxwebai/img/large.bin" "$work/www/img/large.bin"
chmod -R a+rX "$work/www"

start_page_servers /img/large.bin

# "requests/s median p99", the latencies in ms.
run() {
    wrk -t2 -c16 -d"${seconds}s" --latency "http://127.0.0.1:$1/img/large.bin" |
        awk 'function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
             /Requests\/sec:/ { rate = $2 } / 50%/ { p50 = ms($2) } / 99%/ { p99 = ms($2) }
             END { print rate, p50, p99 }'
}
set -- $(run "$ours")
our_rate=$1 our_p50=$2 our_p99=$3
set -- $(run "$theirs")
their_rate=$1 their_p50=$2 their_p99=$3
echo "telsrvd  1 MB file by the page server, wrk -t2 -c16 -d${seconds}s: $our_rate requests/s, median $our_p50 ms, p99 $our_p99 ms"
echo "nginx    same file, worker_processes 1:                  $their_rate requests/s, median $their_p50 ms, p99 $their_p99 ms"
awk -v a="$our_p99" -v b="$our_p50" -v c="$their_p99" -v d="$their_p50" -v r="$our_rate" -v s="$their_rate" 'BEGIN {
    if (b > 0) printf "p99 / median: telsrvd %.2f", a / b
    if (d > 0) printf ", nginx %.2f", c / d
    printf "\n"
    if (s > 0) printf "ratio of the rates (telsrvd / nginx): %.2f\n", r / s
}'
