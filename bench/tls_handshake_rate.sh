#!/bin/sh
# A bounded load run of full TLS handshakes: openssl s_time opens new
# connections for a fixed time against the daemon's HTTPS listener and
# against openssl s_server with the same certificate, for each suite, and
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
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
sh "$source/scripts/make-certs.sh" "$work" >/dev/null
ours=$(free_port)
cat > "$work/pbx.xml" <<XML
<pbx-config>
<ip_http_port></ip_http_port>
<ip_https_port>127.0.0.1:$ours</ip_https_port>
<ip_ldap_port></ip_ldap_port><ip_ldaps_port></ip_ldaps_port>
<ip_sip_tcp_port></ip_sip_tcp_port><ip_sip_tls_port></ip_sip_tls_port>
<ip_ftp_port></ip_ftp_port><ip_sip_udp_port></ip_sip_udp_port>
<ip_snmp_port></ip_snmp_port><ip_tftp_port></ip_tftp_port>
<ip_syslog_port></ip_syslog_port><ip_dhcp_monitor>0</ip_dhcp_monitor>
<blacklist_conthres>0</blacklist_conthres><blacklist_attempts>1000000</blacklist_attempts>
</pbx-config>
XML
"$binary" --no-daemon --dir "$work" --log 0 >/dev/null 2>&1 &
daemon=$!
theirs=$(free_port)
# s_server ends at the end of its input: a fifo held open never ends.
mkfifo "$work/in"
exec 3<>"$work/in"
openssl s_server -quiet -accept "127.0.0.1:$theirs" -cert "$work/tls/default.pem" \
    -key "$work/tls/default.key" -no_ticket <&3 >/dev/null 2>&1 &
peer=$!
listening() {
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null
}
i=0
while ! { listening "$ours" && listening "$theirs"; } && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
rate() { # port cipher: handshakes per wall-clock second
    openssl s_time -connect "127.0.0.1:$1" -new -time "$seconds" -cipher "$2" 2>/dev/null |
        sed -n 's/^\([0-9]*\) connections in \([0-9]*\) real seconds.*/\1 \2/p' | head -1 |
        awk '{ if ($2 > 0) printf "%.1f", $1 / $2; else print 0 }'
}
for cipher in ECDHE-RSA-AES128-SHA256 AES128-SHA; do
    a=$(rate "$ours" "$cipher")
    b=$(rate "$theirs" "$cipher")
    python3 -c "
a, b = float('${a:-0}'), float('${b:-0}')
print('%-24s telsrvd %8.1f/s  openssl s_server %8.1f/s  ratio %.2f' % ('$cipher', a, b, a / b if b else 0))"
done
