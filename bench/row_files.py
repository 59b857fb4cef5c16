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


def row_indexed(work, table, n, fields):
    """Row n, the next free number after it in the index."""
    row(work, table, n, fields)
    index(work, table, n + 1)


def extension(work, i, name, ani, department):
    """Account i of domain 1: an extension named name (its only alias)."""
    row(work, "users", i, [("alias", i), ("domain", 1), ("id", i), ("type", "extensions"), ("ani", ani),
                           ("department", department)])
    row(work, "user_alias", i, [("display", name), ("domain", 1), ("name", name), ("type", "acc"), ("user", i)])
    row(work, "extensions", i, [("first_name", "First%d" % i), ("display_name", "Last%d" % i),
                                ("email_address", "x%d@a.test" % i), ("tz", "Europe/Berlin")])


def domain(work, name):
    """Domain 1 with its one name."""
    row(work, "domains", 1, [("name", name)])
    index(work, "domains", 2)
    row(work, "domain_alias", 1, [("domain", "1"), ("name", name)])
    index(work, "domain_alias", 2)


def extension_indexes(work, count):
    """The next free numbers after extensions 1..count."""
    for table in ("users", "user_alias", "extensions"):
        index(work, table, count + 1)
