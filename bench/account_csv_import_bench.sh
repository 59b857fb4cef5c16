#!/usr/bin/env bash
# Account CSV import: one "addacc" post of a 10,000-line account CSV
# (extensions, two names each, names, department, e-mail, password) by a
# domain administrator, against python3's sqlite3 importing the same file
# into one table with an index on the name (one transaction, on disk). Both
# parse the CSV themselves. Prints both wall times, their ratio (ours /
# sqlite's), the daemon's peak RSS growth during the import and the peer's
# peak RSS. The administrator logs in over REST (/rest/system/session) as
# release builds have it: its session carries the domain the form works in.
#
#   bench/account_csv_import_bench.sh [BINARY] [LINES]  (default build/release/telsrvd, 10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
lines=${2:-10000}
for tool in curl python3; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

PYTHONPATH=$here python3 - "$work" "$lines" <<'PY'
import csv, os, sys
import row_files
work, lines = sys.argv[1], int(sys.argv[2])
row_files.row_indexed(work, "domains", 1, [("name", "localhost")])
row_files.row_indexed(work, "domain_alias", 1, [("domain", "1"), ("name", "localhost")])
row_files.row_indexed(work, "domain_alias", 2, [("domain", "1"), ("name", "127.0.0.1")])
row_files.row_indexed(work, "admins", 1, [("name", "bench"), ("domain", "1"), ("password", "Bench-Pass-1")])
with open(os.path.join(work, "accounts.csv"), "w", newline="") as f:
    w = csv.writer(f, delimiter=";")
    w.writerow(["type", "alias", "first_name", "last_name", "department", "email_address", "password"])
    for i in range(lines):
        n = 20000 + i
        w.writerow(["extensions", "%d u%d" % (n, n), "First %d" % n, 'Last "%d"' % n, "Dept %d" % (i % 50),
                    "u%d@example.com" % n, "Pw-%08x" % (i * 2654435761 % 2**32)])
PY

port=$(free_port)
start_daemon "127.0.0.1:$port" ""
wait_listening "$port"
base="http://127.0.0.1:$port"
# A domain administrator's login: the built-in administrator's session has
# no domain, and an account form posted in it creates nothing.
hash=$(printf %s Bench-Pass-1 | md5sum | cut -c1-32)
printf '{"name":"auth","value":"bench@localhost %s"}' "$hash" > "$work/login.json"
cookie=$(curl -s -X POST --data-binary "@$work/login.json" "$base/rest/system/session" | tr -d '"')
[ ${#cookie} -eq 20 ] || { echo "no session: $cookie" >&2; exit 1; }
rss_kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
before=$(rss_kb "$daemon" VmRSS)
start=$(date +%s.%N)
curl -s -o /dev/null -b "session=$cookie" --data-urlencode addacc=1 --data-urlencode type= \
    --data-urlencode "csv@$work/accounts.csv" "$base/accounts.htm"
end=$(date +%s.%N)
peak=$(rss_kb "$daemon" VmHWM)
made=$(ls "$work/user_alias" | grep -c '\.xml$' || true)
[ "$made" -ge $((2 * lines)) ] || { echo "only $made aliases made, not $((2 * lines))" >&2; exit 1; }

python3 - "$work" "$start" "$end" "$before" "$peak" "$lines" <<'PY'
import csv, os, resource, sqlite3, sys, time
work, start, end, before, peak, lines = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ours = end - start
base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
db = sqlite3.connect(os.path.join(work, "peer.db"))
db.execute("create table accounts(type text, alias text, first_name text, last_name text, department text,"
           " email_address text, password text)")
db.execute("create index accounts_alias on accounts(alias)")
with open(os.path.join(work, "accounts.csv"), newline="") as f:
    r = csv.reader(f, delimiter=";")
    next(r)
    db.executemany("insert into accounts values (?,?,?,?,?,?,?)", r)
db.commit()
n = db.execute("select count(*) from accounts").fetchone()[0]
db.close()
peer = time.perf_counter() - t0
assert n == lines, n
peer_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("lines %d" % lines)
print("telsrvd import: %.3f s, peak RSS %d kB (+%d kB over %d kB before)" % (ours, peak, peak - before, before))
print("sqlite3 import: %.3f s, peak RSS %d kB (python3 itself %d kB)" % (peer, peer_rss, base_rss))
print("ratio (ours / sqlite3): time %.1f, peak RSS %.1f" % (ours / peer, peak / peer_rss))
PY
