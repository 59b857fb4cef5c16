#!/usr/bin/python3
"""A fixed python3-ldap3 search load: CONNECTIONS processes, each with one
bound connection, search the same filter one after the other for SECONDS.

    search_load.py PORT BIND_DN PASSWORD BASE FILTER CONNECTIONS SECONDS

Prints one line: "searches N per_second R entries E" (E: entries of the
first answer, the same for every search of a run). Exit 1 when a search
fails.
"""
import multiprocessing
import sys
import time

import ldap3


def worker(args, deadline, results):
    port, user, password, base, text = args
    server = ldap3.Server("127.0.0.1", port=port, get_info=ldap3.NONE)
    conn = ldap3.Connection(server, user=user, password=password, check_names=False, auto_bind=True)
    count, entries = 0, -1
    while time.monotonic() < deadline:
        conn.search(base, text, search_scope=ldap3.SUBTREE, attributes=["cn", "telephoneNumber"])
        if conn.result["result"] != 0:
            results.put((-1, conn.result["result"]))
            return
        n = sum(1 for e in conn.response if e.get("type") == "searchResEntry")
        entries = n if entries < 0 else entries
        count += 1
    conn.unbind()
    results.put((count, entries))


def main():
    port, user, password, base, text = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    connections, seconds = int(sys.argv[6]), float(sys.argv[7])
    results = multiprocessing.Queue()
    start = time.monotonic()
    deadline = start + seconds
    procs = [multiprocessing.Process(target=worker, args=((port, user, password, base, text), deadline, results))
             for _ in range(connections)]
    for p in procs:
        p.start()
    got = [results.get(timeout=seconds + 60) for _ in procs]
    for p in procs:
        p.join()
    elapsed = time.monotonic() - start
    if any(c < 0 for c, _ in got):
        print("failed", got)
        return 1
    total = sum(c for c, _ in got)
    print("searches %d per_second %.1f entries %d" % (total, total / elapsed, got[0][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
