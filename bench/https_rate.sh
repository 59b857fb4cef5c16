#!/bin/sh
# HTTPS against nginx with OpenSSL, one worker each side of the ratio, the
# same RSA-2048 certificate, in one run:
#   - keep-alive GETs of a 4 KB and a 1 MB file (wrk -t1 -c50) over TLS 1.3
#     with AES-128-GCM on both sides;
#   - full handshakes per second (openssl s_time -new): TLS 1.3 with
#     X25519, TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256 and TLS 1.2 RSA key
#     exchange (AES128-SHA); each costs the server one RSA-2048 private
#     operation.
# Prints each pair and its ratio (telsrvd / nginx). Run it pinned
# (taskset -c N) on a quiet machine; the daemon serves on one main thread.
#   bench/https_rate.sh [daemon binary] [seconds]
set -e
. "$(dirname "$0")/web_rate_setup.sh"
sh "$source/scripts/make-certs.sh" "$work" >/dev/null
mkdir -p "$work/pbxwebai/img" "$work/www/img"
head -c 4096 /dev/urandom > "$work/www/img/small.css"
head -c 1048576 /dev/urandom > "$work/www/img/large.css"
cp "$work/www/img/small.css" "$work/www/img/large.css" "$work/pbxwebai/img/"
chmod -R a+rX "$work/www"

ours=$(free_port)
start_daemon "" "127.0.0.1:$ours" "<http_content>plain</http_content>"
theirs=$(free_port)
start_nginx "$theirs" "$work/www" ssl "
        ssl_certificate $work/tls/default.pem;
        ssl_certificate_key $work/tls/default.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA;
        ssl_session_tickets off;
        ssl_session_cache off;"
wait_listening "$ours" "$theirs"
for port in "$ours" "$theirs"; do
    curl -sk "https://127.0.0.1:$port/img/large.css" -o "$work/got.$port"
    cmp -s "$work/got.$port" "$work/www/img/large.css" || { echo "port $port does not serve the file"; exit 1; }
done

pair() { # label ours theirs
    awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-44s telsrvd %10.1f  nginx %10.1f  ratio %.2f\n", l, a, b, (b > 0 ? a / b : 0) }'
}
# wrk speaks TLS through OpenSSL with its defaults, so both sides serve
# the GETs over TLS 1.3 with TLS_AES_128_GCM_SHA256.
for file in small large; do
    a=$(wrk_rate "https://127.0.0.1:$ours/img/$file.css" "$seconds" | cut -d' ' -f1)
    b=$(wrk_rate "https://127.0.0.1:$theirs/img/$file.css" "$seconds" | cut -d' ' -f1)
    pair "GET $file ($( [ $file = small ] && echo 4 KB || echo 1 MB)), TLS 1.3 AES-128-GCM, req/s" "$a" "$b"
done
handshakes() { # port s_time-selection: full handshakes per wall-clock second
    openssl s_time -connect "127.0.0.1:$1" -new -time "$seconds" $2 2>/dev/null |
        sed -n 's/^\([0-9]*\) connections in \([0-9]*\) real seconds.*/\1 \2/p' | head -1 |
        awk '{ if ($2 > 0) printf "%.1f", $1 / $2; else print 0 }'
}
for selection in "-ciphersuites TLS_AES_128_GCM_SHA256" "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256" \
                 "-tls1_2 -cipher AES128-SHA"; do
    pair "handshakes/s $selection" "$(handshakes "$ours" "$selection")" "$(handshakes "$theirs" "$selection")"
done
