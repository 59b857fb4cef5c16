#!/bin/sh
# Range requests ("Range: bytes=0-") for a 10 MB 16-bit PCM WAV file of the
# web folder, answered "206 Partial Content" with the first 122880 bytes to
# a client with a session: wrk (one thread, 50 connections) against the
# daemon and against nginx with one worker serving the same file with the
# same Range header (nginx answers the whole open range, 10 MB, so it is
# also asked for "bytes=0-122879", the same bytes); prints requests per
# second and the 99th percentile latency of each and the ratios of the
# rates (ours / nginx's).
#   bench/web_range_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
command -v sox >/dev/null || { echo "sox is missing (scripts/install-deps.sh)"; exit 1; }
mkdir -p "$work/pbxwebai/img" "$work/www/img"
sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/www/img/long.wav" synth 655 sine 440
cp "$work/www/img/long.wav" "$work/pbxwebai/img/long.wav"
chmod -R a+rX "$work/www"

ours=$(free_port)
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
start_daemon "127.0.0.1:$ours" "" "<http_content>plain</http_content><pw_user>admin</pw_user><pw_pass>$hash</pw_pass>"
theirs=$(free_port)
start_nginx "$theirs" "$work/www"
wait_listening "$ours" "$theirs"
id=$(curl -s -H 'Content-Type: application/json' -d "{\"name\":\"auth\",\"value\":\"admin $hash\"}" \
    "http://127.0.0.1:$ours/rest/system/session" | tr -d '"')
[ -n "$id" ] || { echo "no session"; exit 1; }
head -c 122880 "$work/www/img/long.wav" > "$work/want.bin"
for port in "$ours" "$theirs"; do
    curl -s -b "session=$id" -H 'Range: bytes=0-122879' -D "$work/head.$port" \
        "http://127.0.0.1:$port/img/long.wav" -o "$work/got.$port"
    grep -q '^HTTP/1.1 206' "$work/head.$port" || { echo "port $port sends no 206"; exit 1; }
    cmp -s "$work/got.$port" "$work/want.bin" || { echo "port $port sends other bytes"; exit 1; }
done

run() {
    wrk -t1 -c50 -d"${seconds}s" --latency -H "Cookie: session=$id" -H "Range: $2" "http://127.0.0.1:$1/img/long.wav" |
        awk '/Requests\/sec:/ { rate = $2 } / 99%/ { p99 = $2 } END { print rate, p99 }'
}
set -- $(run "$ours" "bytes=0-")
our_rate=$1 our_p99=$2
set -- $(run "$theirs" "bytes=0-")
open_rate=$1 open_p99=$2
set -- $(run "$theirs" "bytes=0-122879")
their_rate=$1 their_p99=$2
echo "telsrvd  bytes=0- of a 10 MB WAV (122880 bytes back), wrk -t1 -c50 -d${seconds}s: $our_rate requests/s, p99 $our_p99"
echo "nginx    bytes=0- of the same file (all 10 MB back):               $open_rate requests/s, p99 $open_p99"
echo "nginx    bytes=0-122879 (the same 122880 bytes back):              $their_rate requests/s, p99 $their_p99"
awk -v a="$our_rate" -v b="$open_rate" -v c="$their_rate" 'BEGIN {
    if (b > 0) printf "ratio (telsrvd / nginx, same Range): %.2f\n", a / b
    if (c > 0) printf "ratio (telsrvd / nginx, same bytes): %.2f\n", a / c
}'
