#!/usr/bin/env python3
# The reference for table_sqlite_test.cpp: loads the rows into SQLite with
# BLOB columns and answers each query in SQL, one line per query.
#   rows file:    id x<hex c0> x<hex c1> x<hex c2> x<hex c3>
#   queries file: kind, then x<hex> column names and values (ids in decimal)
# An answer is a comma-separated id list, or one number.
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

    def col(field):
        name = blob(field).decode()
        assert name in columns
        return name

    def where(pairs):
        # pairs: list of (column field, value field)
        return " AND ".join("%s = ?" % col(c) for c, _ in pairs), [blob(v) for _, v in pairs]

    def pairs_of(args):
        return [(args[i], args[i + 1]) for i in range(0, len(args), 2)]

    def one(sql, params):
        return db.execute(sql, params).fetchone()[0]

    def ids(sql, params):
        return ",".join(str(r[0]) for r in db.execute(sql, params))

    out = []
    with open(queries_path) as f:
        for line in f:
            p = line.split()
            kind, args = p[0], p[1:]
            if kind in ("rows", "rows2", "rows3"):
                w, params = where(pairs_of(args))
                out.append(ids("SELECT id FROM t WHERE %s ORDER BY id" % w, params))
            elif kind == "not_equal":
                out.append(ids("SELECT id FROM t WHERE %s != ? ORDER BY id" % col(args[0]),
                               [blob(args[1])]))
            elif kind in ("count", "count2"):
                w, params = where(pairs_of(args))
                out.append(str(one("SELECT count(*) FROM t WHERE %s" % w, params)))
            elif kind.startswith("first"):
                w, params = where(pairs_of(args))
                out.append(str(one("SELECT coalesce(min(id), 0) FROM t WHERE %s" % w, params)))
            elif kind.startswith("last"):
                w, params = where(pairs_of(args))
                out.append(str(one("SELECT coalesce(max(id), 0) FROM t WHERE %s" % w, params)))
            elif kind == "prefix":
                c1, v1, c2, prefix = args
                # substr of an empty BLOB is NULL in SQLite, not an empty BLOB.
                sql = ("SELECT EXISTS (SELECT 1 FROM t WHERE %s = ? AND "
                       "coalesce(substr(%s, 1, length(?)), x'') = ?)" % (col(c1), col(c2)))
                out.append(str(one(sql, [blob(v1), blob(prefix), blob(prefix)])))
            elif kind == "distinct2":
                c, c2, v2 = args
                sql = "SELECT DISTINCT %s FROM t WHERE %s = ? ORDER BY %s" % (col(c), col(c2), col(c))
                out.append(",".join("x" + r[0].hex() for r in db.execute(sql, [blob(v2)])))
            elif kind in ("next", "prev"):
                # next/prev of row id among rows holding its values
                row_id = int(args[0])
                names = [col(c) for c in args[1:]]
                w = " AND ".join("%s = (SELECT %s FROM t WHERE id = ?)" % (n, n) for n in names)
                agg, op = ("min", ">") if kind == "next" else ("max", "<")
                sql = "SELECT coalesce(%s(id), 0) FROM t WHERE id %s ? AND %s" % (agg, op, w)
                out.append(str(one(sql, [row_id] + [row_id] * len(names))))
            else:
                raise SystemExit("unknown query " + kind)
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


main()
