#!/usr/bin/env python3
"""The peer of rest_accounts_bench.sh: a private mariadbd (mariadb_peer.py)
holding the same accounts as the daemon's generated domain in one table
with the primary key on id and an index on (domain, name) with name in
byte order, behind a small HTTP front
(http.server, one thread per connection, one pymysql connection per
thread, HTTP/1.1 keep-alive). Each GET runs one query and writes the rows
as the same JSON objects in the same order:

  /all?viewer=V     every account of the domain, in id order
  /page?viewer=V&size=S&page=P
                    page P of S accounts by name (byte order), written in
                    id order (a derived table of the page's ids joined back)

The viewer only names whose directory it is (the directory does not
depend on it). The table is loaded from ROWS, a JSON file of
[id, object] pairs. Prints "ready <port>" when it answers.

Usage: /usr/bin/python3 rest_accounts_peer.py ROWS PORT
"""
import json
import os
import shutil
import signal
import socketserver
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

import pymysql

from mariadb_peer import start

COLUMNS = ["type", "name", "alias", "ani", "displayname", "icon", "dnd", "dnd_reason", "dnd_cust_reason",
           "chatstatus", "connected", "login", "department", "building", "position", "registered"]
FLAGS = {"icon", "dnd", "connected", "login", "registered"}
ARRAYS = {"alias", "ani"}
SELECT = ", ".join("a.`%s`" % c for c in COLUMNS)
ALL = "SELECT %s FROM accounts a WHERE a.domain = 1 ORDER BY a.id" % SELECT
PAGE = ("SELECT %s FROM (SELECT id FROM accounts WHERE domain = 1 ORDER BY name LIMIT %%s, %%s) p "
        "JOIN accounts a ON a.id = p.id ORDER BY a.id" % SELECT)


def load(sock, rows):
    db = pymysql.connect(unix_socket=sock, user="root", autocommit=True)
    cur = db.cursor()
    cur.execute("CREATE DATABASE bench")
    cur.execute("USE bench")
    cur.execute("CREATE TABLE accounts (id INT PRIMARY KEY, domain INT NOT NULL, type VARCHAR(32),"
                " name VARBINARY(64) NOT NULL, alias TEXT, ani TEXT, displayname VARCHAR(128), icon BOOL,"
                " dnd BOOL, dnd_reason VARCHAR(64), dnd_cust_reason VARCHAR(64), chatstatus VARCHAR(16),"
                " connected BOOL, login BOOL, department VARCHAR(64), building VARCHAR(64),"
                " position VARCHAR(64), registered BOOL, INDEX by_name (domain, name))")
    values = []
    for account, o in rows:
        values.append([account, 1] + [json.dumps(o[c]) if c in ARRAYS else o.get(c, False if c in FLAGS else "")
                                      for c in COLUMNS])
    marks = ", ".join(["%s"] * (len(COLUMNS) + 2))
    for at in range(0, len(values), 2000):
        cur.executemany("INSERT INTO accounts (id, domain, %s) VALUES (%s)" % (", ".join("`%s`" % c for c in COLUMNS),
                                                                             marks), values[at:at + 2000])
    cur.execute("ANALYZE TABLE accounts")
    cur.fetchall()
    db.close()


def render(rows):
    out = []
    for r in rows:
        o = {}
        for c, v in zip(COLUMNS, r):
            if c in ARRAYS:
                o[c] = json.loads(v)
            elif c in FLAGS:
                o[c] = bool(v)
            elif c == "name":
                o[c] = v.decode()
            else:
                o[c] = v
        if o["type"] != "extensions":
            o = {k: o[k] for k in ("type", "name", "alias", "ani", "displayname", "icon", "department", "building")}
        out.append(o)
    return json.dumps(out, separators=(",", ":")).encode()


def main():
    rows = json.load(open(sys.argv[1]))
    port = int(sys.argv[2])
    # The bench stops the front with SIGTERM: leave through finally, so
    # that mariadbd and its folder go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    folder = tempfile.mkdtemp(prefix="rest_accounts_peer_", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    server = None
    try:
        server, sock = start(folder, "256M")
        load(sock, rows)
        local = threading.local()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if not hasattr(local, "db"):
                    local.db = pymysql.connect(unix_socket=sock, user="root", database="bench", autocommit=True)
                url = urllib.parse.urlsplit(self.path)
                q = dict(urllib.parse.parse_qsl(url.query))
                cur = local.db.cursor()
                if url.path == "/all":
                    cur.execute(ALL)
                else:
                    size = int(q.get("size", "100"))
                    cur.execute(PAGE, ((int(q.get("page", "1")) - 1) * size, size))
                body = render(cur.fetchall())
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, HTTPServer):
            daemon_threads = True

        http = Server(("127.0.0.1", port), Handler)
        print("ready %d" % port, flush=True)
        http.serve_forever()
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
