#!/bin/sh
# A bounded load run of full TLS handshakes: openssl s_time opens new
# connections for a fixed time against the daemon's HTTPS listener and
# against openssl s_server with the same certificate, for each suite (TLS
# 1.3 with its default group X25519, TLS 1.2 with ECDHE or RSA key exchange), and
# prints both rates and their ratio (ours / openssl's). Connections that
# only handshake would count as failed attempts: the connection blacklist
# is off for the run, and so is the weighing of accepts.
#   bench/tls_handshake_rate.sh [daemon binary] [seconds]
set -e
binary=${1:-build/release/telsrvd}
seconds=${2:-10}
source=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
work=$(mktemp -d)
daemon=""
peer=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
    [ -n "$peer" ] && kill "$peer" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$source/bench/daemon_run.sh"
sh "$source/scripts/make-certs.sh" "$work" >/dev/null
ours=$(free_port)
start_daemon "" "127.0.0.1:$ours"
theirs=$(free_port)
# s_server ends at the end of its input: a fifo held open never ends.
mkfifo "$work/in"
exec 3<>"$work/in"
openssl s_server -quiet -accept "127.0.0.1:$theirs" -cert "$work/tls/default.pem" \
    -key "$work/tls/default.key" -no_ticket <&3 >/dev/null 2>&1 &
peer=$!
wait_listening "$ours" "$theirs"
rate() { # port cipher: handshakes per wall-clock second
    case "$2" in
    TLS_*) select="-ciphersuites $2" ;; # TLS 1.3: suite names of their own
    *) select="-cipher $2 -tls1_2" ;;
    esac
    openssl s_time -connect "127.0.0.1:$1" -new -time "$seconds" $select 2>/dev/null |
        sed -n 's/^\([0-9]*\) connections in \([0-9]*\) real seconds.*/\1 \2/p' | head -1 |
        awk '{ if ($2 > 0) printf "%.1f", $1 / $2; else print 0 }'
}
for cipher in TLS_AES_128_GCM_SHA256 ECDHE-RSA-AES128-GCM-SHA256 ECDHE-RSA-AES128-SHA256 AES128-SHA; do
    a=$(rate "$ours" "$cipher")
    b=$(rate "$theirs" "$cipher")
    python3 -c "
a, b = float('${a:-0}'), float('${b:-0}')
print('%-24s telsrvd %8.1f/s  openssl s_server %8.1f/s  ratio %.2f' % ('$cipher', a, b, a / b if b else 0))"
done
