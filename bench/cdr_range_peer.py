#!/usr/bin/env python3
"""The peer of cdr_range_bench: a private mariadbd (its data in a scratch
folder, a socket of its own) holding the same rows with an index on (d, id),
asked the first page of domain 3, newest first, 20 rows, with the columns the
REST summary shows. Prints "<rows> <microseconds per page>" per size.

Usage: /usr/bin/python3 cdr_range_peer.py [sizes...]   (default 10000 1000000)
"""
import os
import shutil
import sys
import tempfile
import time

import pymysql

from mariadb_peer import start

SIZES = [int(a) for a in sys.argv[1:]] or [10000, 1000000]


def row(n):
    return (n + 1, "c%d@pbx" % n, str(1 + n % 10), "<sip:+1212555%04d@pbx>" % (n % 10000), "<sip:100@pbx>",
            "1700000000.000")


def main():
    folder = tempfile.mkdtemp(prefix="cdr_range_peer_", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    server = None
    try:
        server, sock = start(folder)
        db = pymysql.connect(unix_socket=sock, user="root", autocommit=True)
        cur = db.cursor()
        cur.execute("CREATE DATABASE bench")
        cur.execute("USE bench")
        cur.execute("CREATE TABLE cdr (id INT PRIMARY KEY, i VARCHAR(64), d VARCHAR(16), f VARCHAR(64),"
                    " t VARCHAR(64), t0 VARCHAR(32), INDEX dom (d, id))")
        have = 0
        for size in SIZES:
            while have < size:
                chunk = [row(n) for n in range(have, min(size, have + 5000))]
                cur.executemany("INSERT INTO cdr VALUES (%s,%s,%s,%s,%s,%s)", chunk)
                have += len(chunk)
            cur.execute("ANALYZE TABLE cdr")
            cur.fetchall()
            query = "SELECT id, i, d, f, t, t0 FROM cdr WHERE d = %s ORDER BY id DESC LIMIT 0, 20"
            cur.execute(query, ("3",))
            cur.fetchall()
            runs, began = 0, time.perf_counter()
            while True:
                cur.execute(query, ("3",))
                cur.fetchall()
                runs += 1
                spent = time.perf_counter() - began
                if spent > 2 and runs >= 50:
                    break
            print("%d %.3f" % (size, spent / runs * 1e6))
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
