"""Row files of the daemon's tables, as it loads them from its working
folder: <table>/<n>.xml holds one row, <table>/index.txt the next free
number. Shared by the benchmarks that generate a domain.
"""
import os


def row(work, table, n, fields):
    os.makedirs(os.path.join(work, table), exist_ok=True)
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields)
    with open(os.path.join(work, table, "%d.xml" % n), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' % body)


def index(work, table, n):
    with open(os.path.join(work, table, "index.txt"), "w") as f:
        f.write(str(n))
