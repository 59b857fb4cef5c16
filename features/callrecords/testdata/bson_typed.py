#!/usr/bin/env python3
"""Reads a BSON document (hex on standard input) with python3-bson and
prints it as one line of JSON, members in document order, datetimes as
{"$date": ms}, int64 as {"$int64": n}; int32 stays a number."""
import datetime
import json
import sys

import bson
from bson.int64 import Int64


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, datetime.datetime):
        epoch = datetime.datetime(1970, 1, 1, tzinfo=value.tzinfo)
        return {"$date": round((value - epoch).total_seconds() * 1000)}
    if isinstance(value, Int64):
        return {"$int64": int(value)}
    return value


print(json.dumps(plain(bson.decode(bytes.fromhex(sys.stdin.read().strip()))), separators=(",", ":")))
