#!/bin/sh
# The call-record counts of a large table (a domain's month; a domain's
# records holding a number) against python3's sqlite3 with an index on
# (d, y), the same rows in both; prints milliseconds per count, the counts
# (which must agree) and the ratios (SQLite's time / ours: above 1 we are
# faster).
#   bench/cdr_count.sh [bench binary] [rows]
set -e
here=$(dirname "$0")
binary=${1:-build/release/cdr_count_bench}
rows=${2:-1000000}
[ -x "$binary" ] || { echo "build $binary first (-DTELSRVD_BENCH=ON, release)"; exit 1; }
ours=$(CDR_BENCH_ROWS=$rows "$binary" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"|BM_/, "", $1); print $1, $3, $NF }')
theirs=$(python3 "$here/cdr_count_peer.py" "$rows")
echo "$ours" | while read -r name ms count; do
    set -- $(echo "$theirs" | awk -v n="$name" '$1 == n { print $2, $3 }')
    awk -v n="$name" -v a="$ms" -v c="$count" -v b="$1" -v d="$2" -v r="$rows" 'BEGIN {
        printf "%-17s %d rows  telsrvd %.3f ms (count %d)  sqlite3 %.3f ms (count %d)  ratio %.2f%s\n",
               n, r, a, c, b, d, b / a, (c == d ? "" : "  COUNTS DIFFER") }'
done
