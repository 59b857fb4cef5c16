#!/usr/bin/env python3
"""Compares the JSON call record a web target received with the document
the database responder received for the same call.

usage: cdr_pair_check.py JSON_BODY_FILE DATABASE_LINE_FILE
The database line is the JSON of the responder's "msg" line. Prints
  json T E S      legs and states of the web record
  db T E S        of the database document
  callid same|differ
  legs same|differ    extension legs (callid, extension, direction) and
                      trunk legs (from, to, direction), order aside
  states same|differ  states (type, from, to)
  database NAME, ip ADDRESS
"""
import json
import sys

web = json.load(open(sys.argv[1]))
command = json.load(open(sys.argv[2]))
db = command["documents"][0]


def counts(doc):
    return "%d %d %d" % (len(doc["trunklegs"]), len(doc["extensionlegs"]), len(doc["states"]))


def legs(doc):
    return (sorted((l["callid"], l["extension"], l["direction"]) for l in doc["extensionlegs"]),
            sorted((l["from"], l["to"], l["direction"]) for l in doc["trunklegs"]))


def states(doc):
    return sorted((s["type"], s["from"], s["to"]) for s in doc["states"])


print("json " + counts(web))
print("db " + counts(db))
print("callid " + ("same" if web["callid"] == db["callid"] and web["callid"] else "differ"))
print("legs " + ("same" if legs(web) == legs(db) else "differ"))
print("states " + ("same" if states(web) == states(db) else "differ"))
print("database " + command.get("$db", ""))
print("ip " + db.get("ip", ""))
