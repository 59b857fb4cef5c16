#!/usr/bin/env bash
# GET /rest/user/<viewer>/accounts (the directory of an app, scope "allext",
# the system default) on a generated domain of 10,000 accounts, asked by
# 1,000 viewers in turn (Basic credentials of the super administrator),
# against rest_accounts_peer.py: a private mariadbd with the same accounts
# in one table with an index, behind a python3 HTTP front answering the
# same rows in the same order (checked: the parsed answers are equal).
# Two pages, in this order: "page" (size=100&page=50: a name-ordered page
# written in id order, the viewer's entry holds the page's 100 ids), then
# "all" (no size: every account, the viewer's entry shrinks to one flag). Each with wrk -t1 -c4 for
# BENCH_SECONDS (default 20), every process pinned to BENCH_CPUS (default
# 12-14). Prints requests/s and p99 of both, the ratio (ours / peer's), the
# daemon's resident size (VmRSS) before and after the viewers, and the heap
# the viewers' entries hold (read from the running daemon with gdb: the
# entries and their ids times the tree node sizes).
#
#   bench/rest_accounts_bench.sh [BINARY]     (default build/release/telsrvd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
seconds=${BENCH_SECONDS:-20}
cpus=${BENCH_CPUS:-12-14}
for tool in wrk curl md5sum taskset gdb /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pymysql' || { echo "python3-pymysql missing" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
peer=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

accounts=10000
viewers=1000
# The domain as row files, as the daemon loads them. Names are not in id
# order, so that a page by name differs from the first ids.
PYTHONPATH=$here python3 - "$work" "$accounts" <<'PY'
import sys
import row_files
work, count = sys.argv[1], int(sys.argv[2])
row_files.domain(work, "a.test")
for i in range(1, count + 1):
    name = str(10000 + (i * 7919) % count)
    row_files.extension(work, i, name, "+4930555%04d" % (i % 10000), "Dept%d" % (i % 7))
row_files.extension_indexes(work, count)
PY

port=$(free_port)
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
start_daemon "127.0.0.1:$port" "" "<pw_user>admin</pw_user><pw_pass>$hash</pw_pass>"
taskset -a -cp "$cpus" "$daemon" >/dev/null
wait_listening "$port"
auth="Authorization: Basic $(printf '%s' admin:bench-pw | base64)"
base="http://127.0.0.1:$port"
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon/status"; }

# The heap the viewers' entries hold: entries times the map's node, ids of
# the entries' sets times the set's node (each rounded up as malloc does).
listed_bytes() {
    gdb -p "$daemon" -batch -q -nx \
        -ex 'python
import gdb
m = gdb.parse_and_eval("listed_accounts")
entries, ids = 0, 0
node = m["_M_t"]["_M_impl"]["_M_header"]["_M_left"]
header = m["_M_t"]["_M_impl"]["_M_header"].address
value_type = m.type.strip_typedefs().template_argument(0)
pair = gdb.lookup_type("std::pair<int const, listed_entry>")
node_type = gdb.lookup_type("std::_Rb_tree_node<std::pair<int const, listed_entry> >")
set_node = gdb.lookup_type("std::_Rb_tree_node<int>")
def rounded(n):
    return max(32, (n + 8 + 15) // 16 * 16)
entries = int(m["_M_t"]["_M_impl"]["_M_node_count"])
# Walk the tree in order.
def walk(n):
    global ids
    stack, p = [], n
    while stack or int(p) != 0:
        while int(p) != 0:
            stack.append(p)
            p = p["_M_left"]
        p = stack.pop()
        v = p.cast(node_type.pointer()).dereference()["_M_storage"].address.cast(pair.pointer()).dereference()
        ids += int(v["second"]["accounts"]["_M_t"]["_M_impl"]["_M_node_count"])
        p = p["_M_right"]
walk(m["_M_t"]["_M_impl"]["_M_header"]["_M_parent"])
print("listed", entries, ids, entries * rounded(node_type.sizeof) + ids * rounded(set_node.sizeof))
end' 2>/dev/null | awk '/^listed / { print $2, $3, $4 }'
}

curl -s -H "$auth" "$base/rest/user/17919@a.test/accounts" > "$work/all.json"
curl -s -H "$auth" "$base/rest/user/15838@a.test/accounts?size=100&page=50" > "$work/page.json"
# The peer's table: the same accounts (ids from their names), the same
# fields.
python3 - "$work" "$accounts" <<'PY'
import json, sys
work, count = sys.argv[1], int(sys.argv[2])
listed = json.load(open(work + "/all.json"))
assert len(listed) == count, "the daemon lists %d accounts, not %d" % (len(listed), count)
ids = {str(10000 + (i * 7919) % count): i for i in range(1, count + 1)}
json.dump([[ids[o["name"]], o] for o in listed], open(work + "/rows.json", "w"))
PY
pport=$(free_port)
taskset -c "$cpus" /usr/bin/python3 "$here/rest_accounts_peer.py" "$work/rows.json" "$pport" > "$work/peer.out" 2>&1 &
peer=$!
for _ in $(seq 600); do grep -q '^ready' "$work/peer.out" && break; sleep 0.1; done
grep -q '^ready' "$work/peer.out" || { cat "$work/peer.out" >&2; exit 1; }
curl -s "http://127.0.0.1:$pport/all?viewer=1" > "$work/peer_all.json"
curl -s "http://127.0.0.1:$pport/page?viewer=2&size=100&page=50" > "$work/peer_page.json"
python3 - "$work" <<'PY'
import json, sys
w = sys.argv[1]
for case in ("all", "page"):
    ours, theirs = json.load(open("%s/%s.json" % (w, case))), json.load(open("%s/peer_%s.json" % (w, case)))
    assert ours == theirs, "the peer answers another %s page" % case
    assert len(ours) == (10000 if case == "all" else 100), case
PY

# Each case first asks every viewer once, so that all 1,000 hold an entry
# of the case before the daemon's size is read and wrk runs.
rate() { # LUA URL [wrk args...]: "requests/s p99"
    local lua=$1 url=$2; shift 2
    taskset -c "$cpus" wrk -t1 -c4 -d"${seconds}s" --latency -s "$lua" "$@" "$url" |
        awk '/Requests\/sec:/ { rate = $2 } / 99%/ { p99 = $2 } END { print rate, p99 }'
}
every_viewer() { # QUERY
    python3 - "$port" "$viewers" "$1" "$(printf '%s' admin:bench-pw | base64)" <<'PY'
import http.client, sys
port, viewers, query, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
for v in range(1, viewers + 1):
    c.request("GET", "/rest/user/%d@a.test/accounts%s" % (10000 + v * 7919 % 10000, query), headers={"Authorization": "Basic " + token})
    r = c.getresponse()
    r.read()
    assert r.status == 200, r.status
PY
}

rss_start=$(rss)
results=()
for case in page all; do
    if [ "$case" = all ]; then query=""; ptail=""; ppath="/all?"; else query="?size=100&page=50"; ptail="&size=100&page=50"; ppath="/page?"; fi
    before=$(rss)
    every_viewer "$query"
    after=$(rss)
    held=$(listed_bytes || true)
    # Viewer account ids 1..1000 (their names) ask in turn, of both.
    cat > "$work/viewers.lua" <<LUA
local n = 0
request = function()
    n = n % $viewers + 1
    return wrk.format("GET", "/rest/user/" .. (10000 + n * 7919 % 10000) .. "@a.test/accounts$query", { ["Authorization"] = "${auth#Authorization: }" })
end
LUA
    cat > "$work/peer_viewers.lua" <<LUA
local n = 0
request = function()
    n = n % $viewers + 1
    return wrk.format("GET", "${ppath}viewer=" .. n .. "$ptail")
end
LUA
    ours=$(rate "$work/viewers.lua" "$base")
    theirs=$(rate "$work/peer_viewers.lua" "http://127.0.0.1:$pport")
    results+=("$case|$ours|$theirs|$before|$after|$held|$(wc -c < "$work/$case.json")")
done
rss_end=$(rss)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), pinned to CPUs $cpus, wrk -t1 -c4 ${seconds}s, $viewers viewers in turn"
for r in "${results[@]}"; do
    IFS='|' read -r case ours theirs before after held bytes <<< "$r"
    read -r orate op99 <<< "$ours"
    read -r prate pp99 <<< "$theirs"
    read -r entries ids heap <<< "${held:-? ? ?}"
    awk -v c="$case" -v a="$orate" -v ap="$op99" -v b="$prate" -v bp="$pp99" -v n="$bytes" -v r0="$before" \
        -v r1="$after" -v e="$entries" -v i="$ids" -v h="$heap" 'BEGIN {
        printf "%-4s (%d B): telsrvd %s req/s (p99 %s)  mariadb+python %s req/s (p99 %s)  ratio %.2f\n", c, n, a, ap, b, bp, a / b
        printf "      VmRSS %d kB before the viewers, %d kB after; listed_accounts: %s entries, %s ids, %s bytes of nodes\n", r0, r1, e, i, h
    }'
done
echo "VmRSS at the start $rss_start kB, at the end $rss_end kB"
