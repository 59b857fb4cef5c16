#!/usr/bin/env python3
"""The database tests' oracle: runs one query with python3-pymysql and
prints each row as the scripts under test log theirs.

usage: pymysql_rows.py PORT USER PASSWORD DATABASE QUERY

A row is "row " and its values joined by "|": NULL for None, "hex:" and
the bytes in hex for bytes, else str(value).
"""
import sys

import pymysql

port, user, password, database, query = sys.argv[1:6]
db = pymysql.connect(host="127.0.0.1", port=int(port), user=user, password=password, database=database)
with db.cursor() as cursor:
    cursor.execute(query)
    for row in cursor.fetchall():
        values = []
        for v in row:
            if v is None:
                values.append("NULL")
            elif isinstance(v, (bytes, bytearray)):
                values.append("hex:" + bytes(v).hex())
            else:
                values.append(str(v))
        print("row " + "|".join(values))
db.close()
