#!/usr/bin/env python3
"""The speed peer of acd_status_bench: builds the agent-group status document
from the same "cdri" and "login" row files (TLVB), with the groups and
agents of the bench's peer.json, the way a script outside the daemon would.

Usage: acd_status_peer.py CONFIG OUT   prints "ms <milliseconds>" of the
work (reading the files and building the text), writes the document to OUT.
"""
import json
import os
import struct
import sys
import time

REASONS = {"rw": ("redirect", "waiting"), "rr": ("redirect", "ringing"), "ra": ("redirect", "anonymous"),
           "hw": ("hangup", "waiting"), "hr": ("hangup", "ringing"), "user": ("exit", "user"),
           "admin": ("exit", "admin"), "max": ("exit", "max-calls"), "soap": ("exit", "application")}
NOT_COMPLETED = ("rw", "rr", "ra", "hw", "hr", "user", "admin", "max")


def read_rows(folder):
    rows = []
    for name in os.listdir(folder):
        if not name.endswith(".xml"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        row = {}
        if data[:4] == b"TLVB":
            at = 4
            while at + 2 <= len(data):
                (n,) = struct.unpack_from(">H", data, at)
                n &= 0x7FFF
                key = data[at + 2:at + 2 + n].decode()
                at += 2 + n
                (m,) = struct.unpack_from(">I", data, at)
                row[key] = data[at + 4:at + 4 + m].decode()
                at += 4 + m
        rows.append((int(name[:-4]), row))
    rows.sort()
    return rows


def number(text):
    try:
        return int(text)
    except ValueError:
        return 0


def seconds(text):
    return (number(text or "0") + 500) // 1000


def sec_ms(text):
    whole, _, ms = text.partition(".")
    return number(whole) * 1000 + number(ms or "0")


def padded(ms):
    return "%d.%03d" % (ms // 1000, ms % 1000)


def q(text):
    return json.dumps(text, ensure_ascii=False)


def work(events, begin, end, now):
    flags = {"login": True, "dnd": True}
    last, was = 0, True
    periods, since = [], 0
    for row in events:
        flags[row.get("r", "")] = row.get("a") == "true"
        available = all(flags.values())
        if available == was:
            continue
        t = sec_ms(row.get("t", ""))
        if last and t and not was:
            a, b = min(max(last, begin), end), min(max(t, begin), end)
            if a < b:
                periods.append((a, b))
        last, was = t, available
    if not was and last and last < end:
        start = max(last, begin)
        if now < end:
            since = start
        else:
            periods.append((start, end))
    out = '{"begin":%s,"end":%s,"now":%s,"segments":[%s]' % (
        padded(begin), padded(end), padded(now), ",".join("[%s,%s]" % (padded(a), padded(b)) for a, b in periods))
    if since:
        out += ',"since":%s' % padded(since)
    return out + "}"


def main():
    config = json.load(open(sys.argv[1]))
    started = time.perf_counter()
    date, now, begin, end = config["date"], config["now"], config["begin"], config["end"]
    groups = sorted(config["groups"], key=lambda g: g["id"])
    names = {int(k): v for k, v in config["agents"].items()}
    records = read_rows(config["cdri"])
    logins = read_rows(config["login"])
    agents = {}
    for g in groups:
        for a in g["agents"]:
            agents.setdefault(a, {"calls": 0, "missed": 0, "talk": 0, "hold": 0, "idle": 0})
    by_group = {g["id"]: [] for g in groups}
    for _, r in records:
        u = number(r.get("u", ""))
        if r.get("ds") == date and u in by_group:
            by_group[u].append(r)
    history, members = [], []
    for g in groups:
        s = {"redirect": {"waiting": 0, "ringing": 0, "anonymous": 0}, "hangup": {"waiting": 0, "ringing": 0},
             "exit": {"user": 0, "admin": 0, "max-calls": 0, "application": 0, "other": 0}}
        sums = {"ivr": 0, "ring": 0, "talk": 0, "hold": 0, "idle": 0}
        count = completed_count = 0
        not_completed = 0
        for r in by_group[g["id"]]:
            start = r.get("s", "")
            talk = seconds(r.get("dt"))
            agent = number(r.get("e", ""))
            count += 1
            if len(history) < 1000:
                who = names[agent]["name"] if agent in names else ""
                history.append((sec_ms(start), len(history), '{"start":%s,"from":%s,"duration":%d,"agent":%s}' % (
                    q(start), q(r.get("f", "")), talk, q(who))))
            for m in r.get("im", "").split(" "):
                if m and number(m) in agents:
                    agents[number(m)]["missed"] += 1
            if agent and talk > 0:
                d = {"ivr": seconds(r.get("di")), "ring": seconds(r.get("dr")), "talk": talk,
                     "hold": seconds(r.get("dh")), "idle": seconds(r.get("dl"))}
                for k in sums:
                    sums[k] += d[k]
                completed_count += 1
                if agent in agents:
                    a = agents[agent]
                    a["calls"] += 1
                    a["talk"] += d["talk"]
                    a["hold"] += d["hold"]
                    a["idle"] += d["idle"]
            else:
                reason = r.get("r", "")
                kind, slot = REASONS.get(reason, ("exit", "other"))
                s[kind][slot] += 1
                if reason in NOT_COMPLETED:
                    not_completed += 1
        avg = {k: (v // completed_count if completed_count else 0) for k, v in sums.items()}
        member = '%s:{"managers":[],"redirect":{"waiting":%d,"ringing":%d,"anonymous":%d},' \
                 '"hangup":{"waiting":%d,"ringing":%d},' \
                 '"exit":{"user":%d,"admin":%d,"max-calls":%d,"application":%d,"other":%d},' % (
                     q(g["name"]), s["redirect"]["waiting"], s["redirect"]["ringing"], s["redirect"]["anonymous"],
                     s["hangup"]["waiting"], s["hangup"]["ringing"], s["exit"]["user"], s["exit"]["admin"],
                     s["exit"]["max-calls"], s["exit"]["application"], s["exit"]["other"])
        member += '"duration":{"sum":{%s},"average":{%s}},"calls":{"count":%d,"completed":%d}}' % (
            ",".join('"%s":%d' % (k, sums[k]) for k in sums), ",".join('"%s":%d' % (k, avg[k]) for k in avg),
            count, count - not_completed)
        members.append(member)
    events = {}
    for _, r in logins:
        events.setdefault(number(r.get("e", "")), []).append(r)
    agent_items = []
    for a in sorted(agents):
        x = agents[a]
        c = x["calls"]
        agent_items.append(
            '{"account":%s,"name":%s,"dnd":false,"login":true,"jumpin":false,"work":%s,"calls":%d,"missed":%d,'
            '"duration":{"talk":%d,"hold":%d,"idle":%d},"average":{"talk":%d,"hold":%d,"idle":%d}}' % (
                q(names[a]["name"]), q(names[a]["display"]), work(events.get(a, []), begin, end, now), c,
                x["missed"], x["talk"], x["hold"], x["idle"], x["talk"] // c if c else 0,
                x["hold"] // c if c else 0, x["idle"] // c if c else 0))
    history.sort()
    doc = '{"acds":{%s},"agents":[%s],"current":[],"history":[%s]}' % (
        ",".join(members), ",".join(agent_items), ",".join(h[2] for h in history))
    elapsed = (time.perf_counter() - started) * 1000
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(doc)
    print("ms %.3f" % elapsed)


if __name__ == "__main__":
    main()
