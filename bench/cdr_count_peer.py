#!/usr/bin/env python3
"""The peer of cdr_count_bench: the same rows in SQLite (python3's sqlite3)
with an index on (d, y), and the same two counts. Prints, per question,
"<name> <ms per query> <count>".

Usage: cdr_count_peer.py [rows]
"""
import os
import sqlite3
import sys
import tempfile
import time

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000


def row_of(n):
    day = "2024%02d%02d" % (1 + (n // 7) % 12, 1 + (n // 3) % 28)
    return (n + 1, "c%d@pbx" % n, str(1 + n % 10), '"A" <sip:%d@pbx>' % (1000 + n % 3000),
            "<sip:%d@pbx>" % (2000 + (n * 7) % 5000), day)


def timed(db, sql, args):
    db.execute(sql, args).fetchone()  # warm
    runs, start = 0, time.perf_counter()
    while True:
        count = db.execute(sql, args).fetchone()[0]
        runs += 1
        spent = time.perf_counter() - start
        if spent > 2 and runs >= 5:
            return spent * 1000 / runs, count


def main():
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=folder) as work:
        db = sqlite3.connect(os.path.join(work, "cdr.db"))
        db.execute("CREATE TABLE cdr (id INTEGER PRIMARY KEY, i TEXT, d TEXT, f TEXT, t TEXT, y TEXT)")
        db.executemany("INSERT INTO cdr VALUES (?, ?, ?, ?, ?, ?)", (row_of(n) for n in range(ROWS)))
        db.execute("CREATE INDEX cdr_d_y ON cdr (d, y)")
        db.commit()
        db.execute("ANALYZE")
        ms, count = timed(db, "SELECT count(*) FROM cdr WHERE d = ? AND y BETWEEN ? AND ?", ("3", "20240301", "20240331"))
        print("DomainMonthCount %.3f %d" % (ms, count))
        ms, count = timed(db, "SELECT count(*) FROM cdr WHERE d = ? AND (instr(f, ?) > 0 OR instr(t, ?) > 0)",
                          ("3", "123", "123"))
        print("DomainTextCount %.3f %d" % (ms, count))


main()
