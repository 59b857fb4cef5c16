#!/usr/bin/env python3
"""The address-book benchmark's peer: python3's sqlite3 over the same rows.

usage: adrbook_peer.py ROWS.tsv PAGE SIZE FILTER
ROWS.tsv lines: kind ("r" or "x"), id, number (a row) or name (an
extension), first, last, company. Loads them into an in-memory table
with the same sort name (lower-case "first last", trimmed, else the
company) and an index on it, then answers page PAGE of SIZE in sort order
(ORDER BY ... LIMIT ... OFFSET, the index walked) and the first page of
FILTER with LIKE over the searchable fields, each many times. Prints
"load_ms", "page_us", "filter_us" and "filter_total" lines.
"""
import sqlite3
import sys
import time

LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def main():
    path, page, size, flt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    lines = [l.rstrip("\n").split("\t") for l in open(path, encoding="utf-8")]
    start = time.perf_counter()
    db = sqlite3.connect(":memory:")
    db.execute("create table book (seq integer primary key, kind text, id integer, sort text, number text, "
               "first text, last text, company text)")
    rows = []
    for seq, (kind, ident, number, first, last, company, _) in enumerate(lines):
        sort = (first + " " + last).translate(LOWER).strip(" \t\r\n") or company.translate(LOWER)
        rows.append((seq, kind, int(ident), sort, number, first, last, company))
    db.executemany("insert into book values (?,?,?,?,?,?,?,?)", rows)
    db.execute("create index book_sort on book (sort, seq)")
    db.commit()
    load_ms = (time.perf_counter() - start) * 1000

    query = "select kind, id, number, first, last, company from book order by sort, seq limit ? offset ?"
    n = 2000
    start = time.perf_counter()
    for _ in range(n):
        db.execute(query, (size, page * size)).fetchall()
    page_us = (time.perf_counter() - start) * 1e6 / n

    like = "%" + flt + "%"
    where = "number like ?1 or first like ?1 or last like ?1 or company like ?1"
    n = 50
    start = time.perf_counter()
    for _ in range(n):
        total = db.execute("select count(*) from book where " + where, (like,)).fetchone()[0]
        db.execute("select kind, id, number, first, last, company from book where " + where +
                   " order by sort, seq limit ?2", (like, size)).fetchall()
    filter_us = (time.perf_counter() - start) * 1e6 / n
    print("load_ms %.3f\npage_us %.3f\nfilter_us %.3f\nfilter_total %d" % (load_ms, page_us, filter_us, total))


main()
