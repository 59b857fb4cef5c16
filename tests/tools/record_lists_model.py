#!/usr/bin/env python3
"""A model of the call-record and recording lists, against the daemon.

  record_lists_model.py PORT SEED    writes 2,000 demonstration calls over
                                     60 days into domains localhost (1) and
                                     b.test (2) through /demo/cdr, then asks
                                     300 random list queries at system,
                                     domain, agent-group and user scope and
                                     compares every answer with the model;
                                     prints one line per mismatch, then
                                     "checked N".

The daemon runs on tests/fixtures/one-domain with domain 2 "b.test", the
agent group 800 (account 101) in domain 1, the built-in administrator
admin / Super-Pass-1, and extensions 100, 101, 102 (accounts 1, 2, 3) with
web password Webpw-Pass-1; 100: all_cdr "true", playrec "800", all_recs
""; 101: all_recs "play"; 102: all_recs "true". The tables of call records
start empty, so rows get ids in the order the calls are written.
"""
import base64
import calendar
import hashlib
import http.client
import json
import random
import sys
import time

ADMIN = "Basic " + base64.b64encode(b"admin:Super-Pass-1").decode()
DOMAINS = {1: "localhost", 2: "b.test"}
NAMES = {1: "100", 2: "101", 3: "102", 101: "800"}   # account id -> name
ACCOUNTS = {"100": 1, "101": 2, "102": 3, "800": 101}  # of domain 1
ALL_RECS = {1: "", 2: "play", 3: "true"}
PLAYREC = {1: [101]}  # extension -> the groups it has "playrec" for
LIST_MAX, SPAN_MAX = 500, 3660


def is_number(text):
    t = text.strip(" \t")
    if t.startswith("-"):
        t = t[1:]
    return t.isdigit()


def day_key(seconds):
    return time.strftime("%Y%m%d", time.gmtime(seconds))


def is_day_key(text):
    if len(text) != 8 or not text.isdigit():
        return False
    try:
        time.strptime(text, "%Y%m%d")
        return int(text[:4]) >= 1
    except ValueError:
        return False


def day_number(text):
    return calendar.timegm(time.strptime(text, "%Y%m%d")) // 86400


class Model:
    def __init__(self):
        self.cdr = {}    # id -> dict of columns
        self.cdre = []   # (cid, u, cmc)
        self.cdrt = []   # (cid, i)
        self.recs = {}   # id -> dict
        self.plays = {}  # recording id -> access entries written

    # --- writing ---
    def add(self, domain, body):
        row = len(self.cdr) + 1
        c = {"d": str(domain)}
        for k in ("f", "t", "w", "r", "t0", "t1", "t2", "i"):
            if isinstance(body.get(k), str):
                c[k] = body[k]
        if "t0" in c:
            c["y"] = day_key(int(c["t0"].split(".")[0]))
        self.cdr[row] = c
        for e in body.get("ext", []):
            self.cdre.append((body["i"], e.get("u", ""), e.get("cmc", "")))
        for t in body.get("trunk", []):
            self.cdrt.append((body["i"], t.get("i", "")))
        for r in body.get("recs", []):
            rid = len(self.recs) + 1
            rec = {"d": str(domain), "c": body["i"]}
            rec.update({k: v for k, v in r.items() if isinstance(v, str)})
            self.recs[rid] = rec

    # --- shared ---
    @staticmethod
    def days(rows, column, scope_ids, start, end):
        if not start and not end:
            return rows
        if not start:
            start = rows_get(scope_ids, column, min)
        if not end:
            end = rows_get(scope_ids, column, max)
        if not is_day_key(start) or not is_day_key(end):
            return rows
        span = min(day_number(end) - day_number(start), SPAN_MAX - 1)
        wanted = set()
        d = day_number(end)
        for k in range(span + 1):
            wanted.add(time.strftime("%Y%m%d", time.gmtime((d - k) * 86400)))
        return {i: r for i, r in rows.items() if r.get(column, "") in wanted}

    @staticmethod
    def window(ids, page, size, count_mode, passes):
        if count_mode:
            return len([i for i in ids if passes(i)])
        first, stop, n, out = page * size, page * size + size, 0, []
        if size <= 0 or stop <= 0:
            return out
        for i in sorted(ids, reverse=True):
            if not passes(i):
                continue
            if n >= stop:
                break
            if n >= first:
                out.append(i)
            n += 1
        return out

    # --- call records ---
    def cdr_object(self, row, with_domain):
        c = self.cdr[row]
        call = c.get("i", "")
        trunks, exts, cmc = [], [], ""
        for cid, i in self.cdrt:
            if cid == call and i not in trunks:
                trunks.append(i)
        for cid, u, m in self.cdre:
            if cid == call:
                if u not in exts:
                    exts.append(u)
                if m:
                    cmc = m
        o = {"id": row, "call_id": call}
        if with_domain:
            o["domain"] = int(c["d"])
        o.update({"from": c.get("f", ""), "to": c.get("t", ""), "start": c.get("t0", ""),
                  "connect": c.get("t1", ""), "end": c.get("t2", ""), "rating": c.get("r", ""), "cmc": cmc,
                  "pcap": False,
                  "extensions": [int(x) if is_number(x) else x for x in exts],
                  "trunks": [int(x) if is_number(x) else x for x in trunks]})
        return o

    def cdrs(self, domain, q):
        rows = {i: r for i, r in self.cdr.items() if domain == 0 or r["d"] == str(domain)}
        if q["ids"] is not None and q["ids"]:
            return [self.cdr_object(int(i), domain == 0) for i in q["ids"]
                    if i.isdigit() and int(i) in rows]
        rows = self.days(rows, "y", sorted(rows), q["start"], q["end"])
        account = ACCOUNTS.get(q["user"], 0) if domain == 1 else 0

        def passes(i):
            c = self.cdr[i]
            if account and not any(cid == c.get("i", "") and u.strip() == str(account) for cid, u, _ in self.cdre):
                return False
            if q["callid"]:
                return q["callid"] in c.get("f", "") or q["callid"] in c.get("t", "")
            return True
        got = self.window(rows, q["page"], q["size"], q["count"], passes)
        return got if q["count"] else [self.cdr_object(i, domain == 0) for i in got]

    # --- recordings ---
    def rec_object(self, row, domain):
        r = self.recs[row]
        o = {"file": row, "from": r.get("F", ""), "to": r.get("T", "")}
        if domain == 0:
            o["domain"] = DOMAINS.get(int(r["d"]), "")
        o.update({"agent": NAMES.get(int(r["e"]) if r.get("e", "").isdigit() else 0, ""),
                  "group": NAMES.get(int(r["a"]) if r.get("a", "").isdigit() else 0, ""),
                  "status": r.get("s", ""), "notes": "", "log": self.plays.get(row, 0), "time": r.get("t", ""),
                  "duration": 0})
        return o

    def recs_list(self, domain, viewer, q):
        def of(i, col, v):
            return self.recs[i].get(col, "") == v
        scope = [i for i in self.recs if domain == 0 or of(i, "d", str(domain))]
        ids = list(scope)
        account = ACCOUNTS.get(q["user"], 0) if domain == 1 else 0
        if account:
            col = "e" if account in (1, 2, 3) else "a"
            ids = [i for i in ids if of(i, col, str(account))]
        if viewer in (1, 2, 3):
            if ALL_RECS[viewer] not in ("true", "play"):
                ids = [i for i in ids if of(i, "e", str(viewer)) or
                       any(of(i, "a", str(g)) for g in PLAYREC.get(viewer, []))]
        elif viewer:
            ids = [i for i in ids if of(i, "a", str(viewer))]
        rows = {i: self.recs[i] for i in ids}
        rows = self.days(rows, "r", sorted(scope), q["start"], q["end"])
        search = q["callid"]
        got = self.window(rows, q["page"], q["size"], q["count"],
                          lambda i: not search or search in self.recs[i].get("F", "") or
                          search in self.recs[i].get("T", ""))
        return got if q["count"] else [self.rec_object(i, domain) for i in got]


def rows_get(ids, column, pick):
    # Filled in by Model.days through the model instance (see below).
    return BOUND_ROWS(ids, column, pick)


BOUND_ROWS = None


def make_query(rng, ids_max):
    q = {"page": 0, "size": 0, "count": True, "callid": "", "user": "", "start": "", "end": "", "ids": None}
    items = []
    if rng.random() < 0.6:
        page = rng.choice([0, 1, 1, 2, 3, 5])
        items.append("page=%d" % page)
        q["page"], q["count"] = page - 1, False
    if rng.random() < 0.6:
        size = rng.choice([0, 1, 7, 50, 600])
        items.append("size=%d" % size)
        q["size"], q["count"] = min(size, LIST_MAX), False
    if rng.random() < 0.3:
        q["callid"] = rng.choice(["10", "sip:1", "x", "b.test", "<"])
        items.append("callid=" + q["callid"])
    if rng.random() < 0.3:
        q["user"] = rng.choice(["100", "101", "102", "800", "nobody"])
        items.append("user=" + q["user"])
    if rng.random() < 0.4:
        q["start"] = rng.choice(["20240105", "20240120", "20240301", "2024", "00000000", "20240230"])
        items.append("start=" + q["start"])
    if rng.random() < 0.4:
        q["end"] = rng.choice(["20240110", "20240215", "99999999", "20240229"])
        items.append("end=" + q["end"])
    if rng.random() < 0.15:
        ids = [str(rng.randint(1, ids_max + 5)) for _ in range(rng.randint(0, 3))]
        items.append("id=" + "+".join(ids))
        q["ids"], q["count"] = ids, False
    rng.shuffle(items)
    return "&".join(items), q


def main():
    global BOUND_ROWS
    port, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def ask(method, path, body=None, auth=ADMIN, cookie=None):
        headers = {"Content-Type": "application/json"}
        if auth:
            headers["Authorization"] = auth
        if cookie:
            headers["Cookie"] = "session=" + cookie
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")

    model = Model()
    BOUND_ROWS = lambda ids, column, pick: (
        (model.cdr if column == "y" else model.recs)[pick(ids)].get(column, "") if ids else "")
    base = 1704067200  # 2024-01-01 00:00:00 UTC
    for k in range(2000):
        domain = 1 if rng.random() < 0.75 else 2
        day = rng.randrange(60)
        t0 = base + day * 86400 + 36000 + rng.randrange(4 * 3600)
        users = [rng.choice(["1", "2", "3", " 3", "x1"]) for _ in range(rng.randint(0, 3))]
        body = {
            "i": "call-%d-%d" % (seed, k),
            "f": "<sip:%d@%s>" % (100 + rng.randrange(5), DOMAINS[domain]),
            "t": "<sip:%d@%s>" % (100 + rng.randrange(5), DOMAINS[domain]),
            "t0": "%d.%03d" % (t0, rng.randrange(1000)),
            "t1": "%d.000" % (t0 + 3),
            "t2": "%d.500" % (t0 + 60),
            "r": "%d" % rng.randrange(3),
            "ext": [{"u": u, "cmc": rng.choice(["", "", "c%d" % rng.randrange(9)])} for u in users],
            "trunk": [{"i": rng.choice(["3", "7", "t9"])} for _ in range(rng.randint(0, 2))],
            "recs": [{"t": str(t0), "f": "recordings/demo-%d.wav" % k, "s": rng.choice(["", "ok"]),
                      "e": rng.choice(["", "1", "2", "3"]), "a": rng.choice(["", "", "101"])}
                     for _ in range(rng.randint(0, 2))],
        }
        status, text = ask("POST", "/rest/domain/%s/demo/cdr" % DOMAINS[domain], json.dumps(body))
        if status != 200 or text != "true":
            print("demo call %d: %d %s" % (k, status, text))
            return
        model.add(domain, body)

    sessions = {}
    for name in ("100", "101", "102"):
        value = "%s@localhost %s" % (name, hashlib.md5(b"Webpw-Pass-1").hexdigest())
        status, text = ask("POST", "/rest/system/session", json.dumps({"name": "auth", "value": value}), auth=None)
        sessions[name] = json.loads(text) if status == 200 else ""
        if not sessions[name]:
            print("login of %s: %d %s" % (name, status, text))
            return

    scopes = [
        ("cdrs", "admin", "/rest/system/cdrs", 0, 0),
        ("cdrs", "admin", "/rest/domain/localhost/cdrs", 1, 0),
        ("cdrs", "admin", "/rest/domain/b.test/cdrs", 2, 0),
        ("cdrs", "100", "/rest/user/self/cdrs", 1, 1),
        ("cdrs", "101", "/rest/user/self/cdrs", 1, 2),
        ("recs", "admin", "/rest/system/recs", 0, 0),
        ("recs", "admin", "/rest/domain/localhost/recs", 1, 0),
        ("recs", "admin", "/rest/domain/b.test/recs", 2, 0),
        ("recs", "admin", "/rest/acd/800@localhost/recs", 1, 101),
        ("recs", "100", "/rest/user/self/recs", 1, 1),
        ("recs", "101", "/rest/user/self/recs", 1, 2),
        ("recs", "102", "/rest/user/self/recs", 1, 3),
    ]
    checked = 0
    for n in range(300):
        kind, who, path, domain, account = rng.choice(scopes)
        query, q = make_query(rng, len(model.cdr) if kind == "cdrs" else len(model.recs))
        full = path + ("?" + query if query else "")
        if who == "admin":
            status, text = ask("GET", full)
        else:
            status, text = ask("GET", full, auth=None, cookie=sessions[who])
        checked += 1
        if kind == "cdrs" and who == "101":
            if status != 403:
                print("%s as %s: %d, want 403" % (full, who, status))
            continue
        if kind == "cdrs":
            want = model.cdrs(domain, q)
        elif q["ids"]:
            # A play: the file does not exist, so 404, after the access
            # entry when the path's list shows the recording.
            visible = model.recs_list(domain, account, dict(q, ids=None, count=False, page=0, size=10 ** 9,
                                                             user="", start="", end="", callid=""))
            first = q["ids"][0]
            if first.isdigit() and any(o["file"] == int(first) for o in visible):
                model.plays[int(first)] = model.plays.get(int(first), 0) + 1
            if status != 404:
                print("%s as %s: %d, want 404" % (full, who, status))
            continue
        else:
            want = model.recs_list(domain, account, q)  # the path's account views
        got = json.loads(text) if status == 200 else ("status %d" % status)
        if kind == "recs" and isinstance(got, list):
            # Access entries by their number: their times are the daemon's.
            for o in got:
                o["log"] = len(json.loads(o["log"])) if o.get("log") else 0
        if got != want:
            at = 0
            if isinstance(got, list) and isinstance(want, list):
                while at < min(len(got), len(want)) and got[at] == want[at]:
                    at += 1
                print("%s as %s: %d items, want %d; first difference at %d: got %s, want %s" % (
                    full, who, len(got), len(want), at, json.dumps(got[at:at + 1]), json.dumps(want[at:at + 1])))
            else:
                print("%s as %s: got %s, want %s" % (full, who, json.dumps(got)[:300], json.dumps(want)[:300]))
    # The widest range of junk dates answers at once with no date filter.
    status, text = ask("GET", "/rest/domain/localhost/cdrs?start=00000000&end=99999999")
    want = len([r for r in model.cdr.values() if r["d"] == "1"])
    if status != 200 or text != str(want):
        print("junk dates: %d %s, want %d" % (status, text, want))
    print("checked %d" % checked)


if __name__ == "__main__":
    main()
