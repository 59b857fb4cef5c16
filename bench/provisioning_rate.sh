#!/bin/sh
# Keep-alive fetches of one rendered provisioning file: wrk (one thread,
# 50 connections) against the daemon, which matches the name against the
# model list and renders the template (about 3 KB, 40 placeholders and a
# condition) for every request, and against nginx with one worker serving
# the same bytes as a static file, in the same run. Prints requests per
# second and the 99th percentile latency of each and the ratio of the
# rates (ours / nginx's).
#   bench/provisioning_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
mkdir -p "$work/pbxwebai" "$work/www"
cat > "$work/pbxwebai/pnp.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="phone.cfg">
    <pattern mac="5">phone############.cfg</pattern>
    <anonymous>true</anonymous>
  </file>
</plug-and-play>
XML
{
    echo "# generated for {mac} at {ip}"
    i=0
    while [ $i -lt 40 ]; do
        echo "line.$i.server = {ip}; line.$i.device = {mac}; line.$i.filler = abcdefghijklmnopqrstuvwxyz0123456789"
        i=$((i+1))
    done
    echo '{if version != ""}firmware.check = {version}{else}firmware.check = none{fi}'
} > "$work/pbxwebai/phone.cfg"
path=/phone000413aabbcc.cfg

ours=$(free_port)
start_daemon "127.0.0.1:$ours" "" "<http_content>all</http_content>"
wait_listening "$ours"
curl -s "http://127.0.0.1:$ours$path" > "$work/www$path"
grep -q "line.39.device = 000413AABBCC" "$work/www$path" || { echo "the daemon does not render the file"; exit 1; }
chmod -R a+rX "$work/www"

theirs=$(free_port)
start_nginx "$theirs" "$work/www"
wait_listening "$theirs"
curl -s "http://127.0.0.1:$theirs$path" | cmp - "$work/www$path" || { echo "nginx does not serve the file"; exit 1; }

set -- $(wrk_rate "http://127.0.0.1:$ours$path" "$seconds")
our_rate=$1 our_p99=$2
set -- $(wrk_rate "http://127.0.0.1:$theirs$path" "$seconds")
their_rate=$1 their_p99=$2
size=$(wc -c < "$work/www$path")
echo "telsrvd  rendered $size-byte provisioning file, keep-alive, wrk -t1 -c50 -d${seconds}s: $our_rate requests/s, p99 $our_p99"
echo "nginx    same bytes as a static file, worker_processes 1:              $their_rate requests/s, p99 $their_p99"
awk -v a="$our_rate" -v b="$their_rate" 'BEGIN { if (b > 0) printf "ratio (telsrvd / nginx): %.2f\n", a / b }'
