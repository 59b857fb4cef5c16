#!/bin/sh
# The first call-record page of a domain (0-20) on 10,000 and 1,000,000
# rows against a private mariadbd answering the same page with an index
# on (d, id); prints microseconds per page and the ratios (mariadb's time /
# ours: above 1 we are faster), and how the large table compares with the
# small one for each.
#   bench/cdr_range.sh [bench binary]
set -e
here=$(dirname "$0")
binary=${1:-build/bench/cdr_range_bench}
[ -x "$binary" ] || { echo "build $binary first (make bench)"; exit 1; }
ours=$("$binary" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_CdrFirstPage\// { split($1, a, "/"); gsub(/"/, "", a[2]); print a[2], $3 }')
theirs=$(/usr/bin/python3 "$here/cdr_range_peer.py" 10000 1000000)
echo "$ours" | while read -r rows us; do
    peer=$(echo "$theirs" | awk -v n="$rows" '$1 == n { print $2 }')
    awk -v r="$rows" -v a="$us" -v b="$peer" 'BEGIN {
        printf "%8d rows  telsrvd %.1f us  mariadb %.1f us  ratio %.2f\n", r, a, b, b / a }'
done
echo "$ours" | awk 'NR == 1 { small = $2 } NR == 2 { printf "telsrvd 1M/10k %.2f\n", $2 / small }'
echo "$theirs" | awk 'NR == 1 { small = $2 } NR == 2 { printf "mariadb 1M/10k %.2f\n", $2 / small }'
