#!/usr/bin/env python3
# The reference for paged_sqlite_test.cpp: the rows in SQLite (BLOB
# columns), each query answered in SQL, one line per query.
#   rows file:    id x<hex c0> x<hex c1> x<hex c2> x<hex c3>
#   queries file: kind, then pairs of x<hex column> x<hex value>
#     asc   ids matching every pair, ascending      (lists, forward walks)
#     desc  the same, descending                    (backward walks)
#     min   the lowest matching id, 0 for none      (find_row*)
#     count the number of matching rows             (count*)
# With no pairs a query covers every row.
import sqlite3
import sys


def blob(field):
    return bytes.fromhex(field[1:])


def main():
    rows_path, queries_path, out_path = sys.argv[1:4]
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB)")
    with open(rows_path) as f:
        for line in f:
            p = line.split()
            db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                       (int(p[0]), blob(p[1]), blob(p[2]), blob(p[3]), blob(p[4])))
    columns = {"c0", "c1", "c2", "c3"}

    def where(args):
        pairs = [(args[i], args[i + 1]) for i in range(0, len(args), 2)]
        names = []
        for c, _ in pairs:
            name = blob(c).decode()
            assert name in columns
            names.append(name)
        if not pairs:
            return "1", []
        return " AND ".join("%s = ?" % n for n in names), [blob(v) for _, v in pairs]

    out = []
    with open(queries_path) as f:
        for line in f:
            p = line.split()
            kind, args = p[0], p[1:]
            w, params = where(args)
            if kind in ("asc", "desc"):
                order = "ASC" if kind == "asc" else "DESC"
                sql = "SELECT id FROM t WHERE %s ORDER BY id %s" % (w, order)
                out.append(",".join(str(r[0]) for r in db.execute(sql, params)))
            elif kind == "min":
                sql = "SELECT coalesce(min(id), 0) FROM t WHERE %s" % w
                out.append(str(db.execute(sql, params).fetchone()[0]))
            elif kind == "count":
                sql = "SELECT count(*) FROM t WHERE %s" % w
                out.append(str(db.execute(sql, params).fetchone()[0]))
            else:
                raise SystemExit("unknown query " + kind)
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


main()
