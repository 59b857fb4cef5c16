#!/bin/bash
# Directory searches per second of the daemon against slapd (OpenLDAP, the
# Debian package, run only as a peer) in the same run, under one fixed
# python3-ldap3 load: CONNECTIONS bound connections searching
# "(|(cn=a*)(sn=a*))" back to back for DURATION seconds. Both serve the same
# 2000 people (bench_directory.py): the daemon as 1000 extensions and 1000
# rows of the domain's address book, slapd as inetOrgPerson entries loaded
# with ldapadd. While the daemon is under that load, SIPp registers the
# extensions at REGISTER_RATE per second, since a search holds the control
# side's lock that registrations need too; the same registrations run
# once without load first.
#   bench/ldap/ldap-search-bench.sh
# Environment: BINARY (build/release/telsrvd), HARNESS (../shared/sip-bench,
#   for its SIPp register scenario), DURATION (20), CONNECTIONS
#   (8), REGISTER_RATE (20), CORES_DAEMON / CORES_PEER / CORES_LOAD
#   (taskset lists; empty: no pinning).
set -uo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
# The daemon runs in its work folder: a relative BINARY is made absolute.
binary=$(realpath "${BINARY:-$source/build/release/telsrvd}")
harness=${HARNESS:-$source/../shared/sip-bench}
duration=${DURATION:-20}
connections=${CONNECTIONS:-8}
register_rate=${REGISTER_RATE:-20}
filter='(|(cn=a*)(sn=a*))'
[ -x "$binary" ] || { echo "no daemon binary at $binary (make build)" >&2; exit 2; }
[ -f "$harness/sipp/register.xml" ] || { echo "no SIPp register scenario under $harness" >&2; exit 2; }
for tool in slapd ldapadd sipp; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool missing" >&2; exit 2; }
done
slapd=$(command -v slapd || echo /usr/sbin/slapd)

work=$(mktemp -d /tmp/telsrvd-ldap-bench.XXXXXX)
daemon=""
slapd_pid=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    if [ -n "$slapd_pid" ]; then
        kill "$slapd_pid" 2>/dev/null
        # slapd syncs its database before it exits.
        for _ in $(seq 100); do kill -0 "$slapd_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
pin() { # cores command...: run pinned when a core list is given
    local cores=$1; shift
    if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi
}
wait_port() { # port: until something accepts there (30 s at most)
    for _ in $(seq 300); do
        python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),1)' "$1" \
            2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1" >&2
    return 1
}

# --- the daemon ------------------------------------------------------------------
python3 "$source/tests/fixtures/one-domain/make_fixture.py" "$work/d" 1000 >/dev/null || exit 1
python3 "$source/bench/ldap/bench_directory.py" "$work/d" "$work/people.ldif" || exit 1
ldap_port=$(free_port)
sip_port=$(free_port)
python3 "$source/bench/pbx_settings.py" "$work/d/pbx.xml" "ip_ldap_port=127.0.0.1:$ldap_port" \
    "ip_sip_udp_port=127.0.0.1:$sip_port" blacklist_attempts=100000000 blacklist_conthres=0 \
    max_regs=1000000 || exit 1
# exec: $! is the daemon itself, which cleanup stops.
if [ -n "${CORES_DAEMON:-}" ]; then
    (cd "$work/d" && exec taskset -c "$CORES_DAEMON" "$binary" --no-daemon --dir . --log 1 >"$work/daemon.log" 2>&1) &
else
    (cd "$work/d" && exec "$binary" --no-daemon --dir . --log 1 >"$work/daemon.log" 2>&1) &
fi
daemon=$!
wait_port "$ldap_port" || exit 1

# --- slapd -----------------------------------------------------------------------
slapd_port=$(free_port)
mkdir -p "$work/slapd/db"
cat >"$work/slapd/slapd.conf" <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $work/slapd/slapd.pid
sizelimit unlimited
database mdb
maxsize 268435456
suffix "dc=example"
rootdn "cn=admin,dc=example"
rootpw secret
directory $work/slapd/db
index cn,sn eq,sub
EOF
pin "${CORES_PEER:-}" "$slapd" -f "$work/slapd/slapd.conf" -h "ldap://127.0.0.1:$slapd_port/" || exit 1
wait_port "$slapd_port" || exit 1
slapd_pid=$(cat "$work/slapd/slapd.pid")
ldapadd -x -H "ldap://127.0.0.1:$slapd_port" -D cn=admin,dc=example -w secret -f "$work/people.ldif" \
    >/dev/null || exit 1

# --- REGISTER latency ----------------------------------------------------------------
register() { # label: REGISTER_RATE x DURATION registrations, response times from SIPp
    local out="$work/reg-$1"
    mkdir -p "$out"
    (cd "$out" && timeout $((duration + 60)) sipp -sf "$harness/sipp/register.xml" \
        -inf "$work/d/users.csv" -key expires 3600 -i 127.0.0.1 -p 0 -r "$register_rate" -m $((register_rate * duration)) \
        -trace_rtt -rtt_freq 1 -nostdin 127.0.0.1:"$sip_port" >"$out/sipp.txt" 2>&1)
    python3 - "$1" "$out" <<'PY'
import glob, sys
label, out = sys.argv[1], sys.argv[2]
times = []
for path in glob.glob(out + "/*_rtt.csv"):
    for line in open(path).read().splitlines()[1:]:
        fields = line.split(";")
        if len(fields) > 1:
            times.append(float(fields[1]))
times.sort()
if not times:
    print("REGISTER %s: no registrations answered: %s" % (label, open(out + "/sipp.txt").read()[-600:]))
else:
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
    print("REGISTER %s: %d answered, median %.1f ms, p99 %.1f ms, max %.1f ms"
          % (label, len(times), pick(0.5), pick(0.99), times[-1]))
PY
}

load() { # port bind-dn password base
    pin "${CORES_LOAD:-}" /usr/bin/python3 "$source/bench/ldap/search_load.py" "$1" "$2" "$3" "$4" "$filter" \
        "$connections" "$duration"
}

echo "== $connections connections, $filter, $duration s each; load average $(cut -d' ' -f1-3 /proc/loadavg)"
register idle
load "$ldap_port" cn=100,dc=localhost "pw$(python3 -c 'import hashlib; print(hashlib.sha256(b"password 100").hexdigest()[:12])')" "" \
    >"$work/daemon.txt" &
loader=$!
sleep 2 # the load's connections are up
register "under-load"
wait "$loader"
echo "telsrvd: $(cat "$work/daemon.txt")"
load "$slapd_port" cn=admin,dc=example secret ou=people,dc=example >"$work/slapd.txt"
echo "slapd:   $(cat "$work/slapd.txt")"
python3 - "$work/daemon.txt" "$work/slapd.txt" <<'PY'
import sys
rate = lambda path: float(open(path).read().split()[3])
d, s = rate(sys.argv[1]), rate(sys.argv[2])
print("ratio telsrvd/slapd: %.2fx" % (d / s if s else 0))
PY
