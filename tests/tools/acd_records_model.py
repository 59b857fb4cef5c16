#!/usr/bin/python3
"""Agent-group call records for the REST test, and a model of the replies.

  acd_records_model.py write DIR
      writes the tables "cdri" and "cdr" of the working directory DIR (row
      files in the TLVB form and "index.txt"; the daemon rebuilds the
      indexes) with the calls of agent group 102 and of another group.
  acd_records_model.py check stat|cdr QUERY ANSWER
      compares the daemon's reply (the file ANSWER, read by json.load) with
      the model's for the query text; prints "same", or both.

Agents are the fixture's accounts 1 to 3 (names "100" to "102") and a
deleted account 999 (no name).
"""
import datetime
import json
import os
import random
import struct
import sys
import urllib.parse

GROUP = 102
OTHER_GROUP = 103
REASONS = [("rw", "redirect_waiting"), ("rr", "redirect_ringing"), ("ra", "redirect_anonymous"),
           ("hw", "hangup_waiting"), ("hr", "hangup_ringing"), ("user", "user_interaction"),
           ("admin", "admin_interaction"), ("max", "max_calls"), ("soap", "soap")]


def name_of(account):
    return str(99 + account) if 1 <= account <= 100 else ""


def records():
    rnd = random.Random(119)
    rows = []
    start = datetime.date(2023, 12, 20)
    for i in range(60):
        day = start + datetime.timedelta(days=rnd.randrange(20))
        agent = rnd.choice([0, 1, 2, 3, 3, 999])
        talk = rnd.choice([0, 0, 1200, 45600, 300000])
        row = {
            "u": str(GROUP if i % 7 else OTHER_GROUP),
            "cid": "call-%d" % i,
            "s": "%d.%03d" % (1703000000 + i * 977, rnd.randrange(1000)),
            "ds": day.strftime("%Y%m%d"),
            "f": '"Caller %d" <sip:%d@localhost>' % (i, 4930000 + i),
            "t": "501",
            "e": str(agent) if agent else rnd.choice(["", "0"]),
            "di": str(rnd.randrange(20000)),
            "dr": str(rnd.randrange(30000)),
            "dt": str(talk),
            "dh": str(rnd.choice([0, 499, 500, 12000])),
            "dl": rnd.choice(["", "0", "59999", "60000", "200000", str(rnd.randrange(90000))]),
            "im": " ".join(str(rnd.choice([1, 2, 3, 999])) for _ in range(rnd.randrange(3))),
            "r": rnd.choice([r for r, _ in REASONS] + ["", "odd"]),
        }
        rows.append(row)
    return rows


def row_file(directory, table, row, values):
    os.makedirs(os.path.join(directory, table), exist_ok=True)
    data = b"TLVB"
    for name in sorted(values):
        value = values[name].encode("utf-8")
        if not value:
            continue
        data += struct.pack(">H", len(name)) + name.encode() + struct.pack(">I", len(value)) + value
    with open(os.path.join(directory, table, "%d.xml" % row), "wb") as f:
        f.write(data)


def write(directory):
    rows = records()
    for i, values in enumerate(rows, 1):
        row_file(directory, "cdri", i, values)
    with open(os.path.join(directory, "cdri", "index.txt"), "w") as f:
        f.write(str(len(rows) + 1))
    rated = [{"i": "call-%d" % i, "r": str(i % 5 + 1)} for i in range(0, 60, 3)]
    for i, values in enumerate(rated, 1):
        row_file(directory, "cdr", i, values)
    with open(os.path.join(directory, "cdr", "index.txt"), "w") as f:
        f.write(str(len(rated) + 1))


def number(text):
    try:
        return int(text or "0")
    except ValueError:
        return 0


def seconds(ms):
    return (ms + 500) // 1000


def model_stat(query):
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    idle = number(q.get("idle", "28800")) * 1000
    days = number(q.get("days", "1"))
    days = min(max(days, 1), 366)
    mine = [r for r in records() if r["u"] == str(GROUP)]
    if q.get("date"):
        first = datetime.datetime.strptime(q["date"], "%Y%m%d").date()
        dates = {(first - datetime.timedelta(days=k)).strftime("%Y%m%d") for k in range(days)}
        mine = [r for r in mine if r["ds"] in dates]
    agents = {}
    reasons = {member: 0 for _, member in REASONS}
    reasons["other"] = 0

    def agent(name):
        return agents.setdefault(name, {"calls": 0, "missed": 0, "ivr": 0, "ring": 0, "talk": 0, "hold": 0,
                                        "idle_calls": 0, "idle": 0})

    for r in mine:
        for m in r["im"].split():
            if name_of(int(m)):
                agent(name_of(int(m)))["missed"] += 1
        name = name_of(number(r["e"]))
        if name and number(r["dt"]) > 0:
            a = agent(name)
            a["calls"] += 1
            for k, c in (("ivr", "di"), ("ring", "dr"), ("talk", "dt"), ("hold", "dh")):
                a[k] += number(r[c])
            if number(r["dl"]) < idle:
                a["idle_calls"] += 1
                a["idle"] += number(r["dl"])
        else:
            reasons[dict(REASONS).get(r["r"], "other")] += 1
    out = {"agents": []}
    for name in sorted(agents, key=lambda n: n.encode()):
        a = agents[name]
        out["agents"].append({"agent": name, "calls": a["calls"], "missed": a["missed"], "ivr": seconds(a["ivr"]),
                              "ring": seconds(a["ring"]), "talk": seconds(a["talk"]), "hold": seconds(a["hold"]),
                              "idle": {"calls": a["idle_calls"],
                                       "duration": (a["idle"] + 500) // a["idle_calls"] if a["idle_calls"] else 0}})
    out.update(reasons)
    return out


def model_cdr(query):
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    limit = number(q.get("max", "30"))
    ratings = {"call-%d" % i: str(i % 5 + 1) for i in range(0, 60, 3)}
    mine = [r for r in records() if r["u"] == str(GROUP)][::-1][:max(limit, 0)]
    return [{"start": float(r["s"]), "from": r["f"], "to": r["t"],
             "agent": "?999" if r["e"] == "999" else name_of(number(r["e"])),
             "rating": ratings.get(r["cid"], ""),
             "duration": {k: seconds(number(r[c])) for k, c in (("ivr", "di"), ("ring", "dr"), ("talk", "dt"),
                                                                 ("hold", "dh"))}} for r in mine]


def check(kind, query, answer_file):
    with open(answer_file, "rb") as f:
        got = json.load(f)
    want = model_stat(query) if kind == "stat" else model_cdr(query)
    if kind == "cdr":
        # The agent is the account's display name and address: compare by
        # its name only.
        for g, w in zip(got, want):
            g["start"] = float(g["start"])
            # A deleted agent's text is whatever the account lookup gives.
            if w["agent"] == "?999" or (w["agent"] and w["agent"] in g["agent"]):
                g["agent"] = w["agent"]
    if got == want:
        print("same")
    else:
        print("got  " + json.dumps(got, sort_keys=True))
        print("want " + json.dumps(want, sort_keys=True))


if sys.argv[1] == "write":
    write(sys.argv[2])
else:
    check(sys.argv[2], sys.argv[3], sys.argv[4])
