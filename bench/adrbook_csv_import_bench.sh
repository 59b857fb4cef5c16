#!/usr/bin/env bash
# Address-book CSV import: one "loadadrbook" post of a 50,000-entry shared
# address book (first name, name, number written with blanks and dashes,
# a speed-dial code on every tenth, cmc, mobile, fax) by a domain
# administrator, against python3's sqlite3 importing the same file into one
# table with an index on the number (one transaction, on disk). Both parse
# the CSV themselves. Prints both wall times, their ratio (ours / sqlite's),
# the daemon's peak RSS growth during the import and the peer's peak RSS.
# The administrator logs in over REST (/rest/system/session).
#
#   bench/adrbook_csv_import_bench.sh [BINARY] [ENTRIES]  (default build/bench/telsrvd, 50000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/bench/telsrvd}")
entries=${2:-50000}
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

PYTHONPATH=$here python3 - "$work" "$entries" <<'PY'
import csv, os, sys
import row_files
work, entries = sys.argv[1], int(sys.argv[2])
row_files.row_indexed(work, "domains", 1, [("name", "localhost")])
row_files.row_indexed(work, "domain_alias", 1, [("domain", "1"), ("name", "localhost")])
row_files.row_indexed(work, "domain_alias", 2, [("domain", "1"), ("name", "127.0.0.1")])
row_files.row_indexed(work, "admins", 1, [("name", "bench"), ("domain", "1"), ("password", "Bench-Pass-1")])
with open(os.path.join(work, "adrbook.csv"), "w", newline="") as f:
    w = csv.writer(f, delimiter=";")
    for i in range(entries):
        w.writerow(["First %d" % i, 'Name "%d"' % i, "(030) %03d-%05d" % (i // 100000, i % 100000),
                    "*%d" % (i // 10) if i % 10 == 0 else "", "cmc%d" % (i % 7),
                    "0171 %07d" % i, "030/%07d" % i])
PY

port=$(free_port)
start_daemon "127.0.0.1:$port" ""
wait_listening "$port"
base="http://127.0.0.1:$port"
hash=$(printf %s Bench-Pass-1 | md5sum | cut -c1-32)
printf '{"name":"auth","value":"bench@localhost %s"}' "$hash" > "$work/login.json"
cookie=$(curl -s -X POST --data-binary "@$work/login.json" "$base/rest/system/session" | tr -d '"')
[ ${#cookie} -eq 20 ] || { echo "no session: $cookie" >&2; exit 1; }
rss_kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
before=$(rss_kb "$daemon" VmRSS)
start=$(date +%s.%N)
curl -s -o /dev/null -b "session=$cookie" -F loadadrbook=1 -F mode=domain -F "csv=@$work/adrbook.csv" \
    "$base/adrbook.htm"
end=$(date +%s.%N)
peak=$(rss_kb "$daemon" VmHWM)
made=$(ls "$work/adrbook" | grep -c '\.xml$' || true)
[ "$made" -ge "$entries" ] || { echo "only $made entries made, not $entries" >&2; exit 1; }

python3 - "$work" "$start" "$end" "$before" "$peak" "$entries" <<'PY'
import csv, os, resource, sqlite3, sys, time
work, start, end, before, peak, entries = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ours = end - start
base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
db = sqlite3.connect(os.path.join(work, "peer.db"))
db.execute("create table adrbook(first text, name text, number text, display_number text, speed text, cmc text,"
           " mobile text, fax text)")
db.execute("create index adrbook_number on adrbook(number)")
keep = str.maketrans("", "", " -()/.")
with open(os.path.join(work, "adrbook.csv"), newline="") as f:
    db.executemany("insert into adrbook values (?,?,?,?,?,?,?,?)",
                   ((r[0], r[1], r[2].translate(keep), r[2], r[3], r[4], r[5].translate(keep), r[6].translate(keep))
                    for r in csv.reader(f, delimiter=";")))
db.commit()
n = db.execute("select count(*) from adrbook").fetchone()[0]
db.close()
peer = time.perf_counter() - t0
assert n == entries, n
peer_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("entries %d" % entries)
print("telsrvd import: %.3f s, peak RSS %d kB (+%d kB over %d kB before)" % (ours, peak, peak - before, before))
print("sqlite3 import: %.3f s, peak RSS %d kB (python3 itself %d kB)" % (peer, peer_rss, base_rss))
print("ratio (ours / sqlite3): time %.1f, peak RSS %.1f" % (ours / peer, peak / peer_rss))
PY
