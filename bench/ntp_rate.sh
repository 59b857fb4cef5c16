#!/usr/bin/env bash
# NTP answers per second of the daemon and of chronyd, each under the same
# python3 flood on the loopback (bench/ntp_flood.py, query only), and the
# SIP REGISTER answer time on the daemon during its flood: the main loop
# serves one NTP datagram per pass, between its other sockets.
#
# usage: bench/ntp_rate.sh BINARY [SECONDS]
# chronyd runs with -x (it never touches the clock), no sources, "local"
# stratum, on a port of its own and without its command port.
set -euo pipefail
binary=$(realpath "$1")
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $daemon $chrony 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
daemon=0 chrony=0
source "$here/daemon_run.sh"
# Not installed by scripts/install-deps.sh: its package starts chronyd as a
# service, which sets the host's clock.
command -v chronyd >/dev/null || { echo "chronyd missing: install chrony by hand on a machine whose clock it may set" >&2; exit 1; }

ntp_port=$(free_port)
sip_port=$(free_port)
chrony_port=$(free_port)
http_port=$(free_port)
start_daemon "127.0.0.1:$http_port" "" "<ip_ntp_port>$ntp_port</ip_ntp_port>
<ip_sip_udp_port>127.0.0.1:$sip_port</ip_sip_udp_port>"
wait_listening "$http_port"

cat > "$work/chrony.conf" <<CONF
port $chrony_port
bindaddress 127.0.0.1
cmdport 0
allow 127.0.0.1
local stratum 2
pidfile $work/chronyd.pid
CONF
chronyd -x -d -f "$work/chrony.conf" -u root >"$work/chrony.log" 2>&1 &
chrony=$!
python3 - "$chrony_port" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(0.2)
for _ in range(150):
    s.sendto(b"\x23" + bytes(47), ("127.0.0.1", int(sys.argv[1])))
    try:
        s.recv(100); break
    except OSError:
        time.sleep(0.1)
PY

echo "== telsrvd"
ours=$(python3 "$here/ntp_flood.py" "$ntp_port" "$seconds" "$sip_port")
echo "$ours"
echo "== chronyd"
theirs=$(python3 "$here/ntp_flood.py" "$chrony_port" "$seconds")
echo "$theirs"
a=$(echo "$ours" | awk '/answers_per_s/ {print $2}')
b=$(echo "$theirs" | awk '/answers_per_s/ {print $2}')
python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('ratio %.2fx' % (a / b if b else 0))" "$a" "$b"
