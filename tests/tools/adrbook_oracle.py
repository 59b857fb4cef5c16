#!/usr/bin/env python3
"""A Python model of the personal address books, checked against a daemon.

  adrbook_oracle.py prepare DIR        writes 300 shared and 50 personal
                                       address-book rows and the names of 40
                                       extensions (100-139) into a copy of
                                       tests/fixtures/one-domain, with mixed
                                       case, empty and equal names; viewers
                                       100-105 get every adrbook_pref x
                                       include_local pair
  adrbook_oracle.py check PORT DIR PASSWORD
                                       asks 200 (viewer, page, size, filter)
                                       triples per display format (changed
                                       over REST as the administrator
                                       "admin") and compares each answer with
                                       the model; prints "mismatch ..." lines
                                       and "checked N mismatches M"

The model: shared rows (empty "user") unless adrbook_pref is other than "",
"both", "domain"; the viewer's own rows; the extensions unless
include_local is "false"; keys lower-cased A-Z only; sort names "first
last" (or "last first" for l_space_f and l_comma_f) trimmed, a row falling
back to its company; byte-wise order, equal names in insertion order.
"""
import base64
import json
import os
import random
import sys
import urllib.error
import urllib.parse
import urllib.request

LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
FIRST = ["Anna", "anna", "ANNA", "Bob", "", "Müller", "MÜLLER", "Zoë", "carl", "Dana", " Eve", "Ole\t"]
LAST = ["Smith", "smith", "", "Mülheim", "Berg", "berg", "O'Neil", "Ze", "Adams", "ADAMS"]
COMPANY = ["", "", "Acme", "acme GmbH", "Müller AG", "Zeta"]
CATEGORY = ["", "friends", "Work", "MÜL"]
VIEWERS = {  # account id -> (adrbook_pref, include_local)
    1: ("", ""), 2: ("personal", ""), 3: ("both", "false"),
    4: ("domain", "true"), 5: ("none", "false"), 6: ("", "false"),
}
FORMATS = ["", "l_comma_f", "f_comma_l", "l_space_f"]
FILTERS = ["", "", "", "mül", "MÜL", "anna", "SMITH", "+4930", "acme", "1", "zz", "work", "10", "e"]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def row_xml(columns):
    inner = "".join("<%s>%s</%s>" % (k, esc(v), k) for k, v in sorted(columns.items()) if v != "")
    return '<?xml version="1.0" encoding="utf-8"?>\r\n<row>' + inner + "</row>"


def model_data():
    rnd = random.Random(117)
    rows = []  # (id, columns)
    for i in range(1, 351):
        owner = "" if i <= 300 else str(rnd.choice([1, 2, 3, 4, 5, 6, 10]))
        number = "+4930%05d" % rnd.randrange(100000)
        cols = {"domain": "1", "user": owner, "first": rnd.choice(FIRST), "name": rnd.choice(LAST),
                "company": rnd.choice(COMPANY), "category": rnd.choice(CATEGORY),
                "number": number, "display_number": number,
                "mobile": rnd.choice(["", "+49170%04d" % rnd.randrange(10000)]), "fax": ""}
        rows.append((i, cols))
    exts = {}  # account -> (name, first, last, department)
    for a in range(1, 41):
        exts[a] = (str(99 + a), rnd.choice(FIRST), rnd.choice(LAST), rnd.choice(["", "Sales", "sales", "MÜL"]))
    return rows, exts


def replace_column(text, name, value):
    import re
    text = re.sub("<%s( [^>]*)?>[^<]*</%s>" % (name, name), "", text)
    return text.replace("</row>", ("<%s>%s</%s>" % (name, esc(value), name) if value else "") + "</row>")


def prepare(folder):
    rows, exts = model_data()
    os.makedirs(os.path.join(folder, "adrbook"), exist_ok=True)
    for i, cols in rows:
        with open(os.path.join(folder, "adrbook", "%d.xml" % i), "w", encoding="utf-8") as f:
            f.write(row_xml(cols))
    with open(os.path.join(folder, "adrbook", "index.txt"), "w") as f:
        f.write("351")
    for a, (_, first, last, dept) in exts.items():
        path = os.path.join(folder, "extensions", "%d.xml" % a)
        text = open(path, encoding="utf-8").read()
        text = replace_column(text, "first_name", first)
        text = replace_column(text, "display_name", last)
        if a in (1, 6):
            text = replace_column(text, "web_pass", "Book-%d-Pass" % a)
        if a in VIEWERS:
            text = replace_column(text, "adrbook_pref", VIEWERS[a][0])
            text = replace_column(text, "include_local", VIEWERS[a][1])
        open(path, "w", encoding="utf-8").write(text)
        upath = os.path.join(folder, "users", "%d.xml" % a)
        utext = replace_column(open(upath, encoding="utf-8").read(), "department", dept)
        open(upath, "w", encoding="utf-8").write(utext)
    # The names the daemon will hold, read before it may rewrite the files.
    names = {}
    for a in range(1, 101):
        e = read_row(os.path.join(folder, "extensions", "%d.xml" % a))
        u = read_row(os.path.join(folder, "users", "%d.xml" % a))
        names[a] = (str(99 + a), e.get("first_name", ""), e.get("display_name", ""), u.get("department", ""))
    json.dump(names, open(os.path.join(folder, "oracle_extensions.json"), "w"))


def lower(text):
    return text.translate(LOWER)


def trim(text):
    return text.strip(" \t\r\n")


def book(viewer, fmt, rows, all_extensions):
    pref, local = VIEWERS[viewer]
    last_first = fmt in ("l_space_f", "l_comma_f")
    items = []  # (sort name bytes, kind, id, keys)

    def row_item(i, cols, write):
        first, last, company = lower(cols["first"]), lower(cols["name"]), lower(cols["company"])
        name = trim((last + " " + first) if last_first else (first + " " + last)) or company
        keys = [lower(cols[k]) for k in ("number", "mobile", "fax", "first", "name", "company", "category")]
        items.append((name.encode(), "r", i, [k for k in keys if k], write))

    if pref in ("", "both", "domain"):
        for i, cols in rows:
            if cols["user"] == "":
                row_item(i, cols, False)
    for i, cols in rows:
        if cols["user"] == str(viewer):
            row_item(i, cols, True)
    if local != "false":
        for a in sorted(all_extensions):
            name, first, last, dept = all_extensions[a]
            f, l = lower(first), lower(last)
            sort = trim((l + " " + f) if last_first else (f + " " + l))
            keys = [lower(name), f, l, lower(dept)]
            items.append((sort.encode(), "x", a, [k for k in keys if k], False))
    return sorted(items, key=lambda t: t[0])  # stable


def page(items, p, s, flt):
    f = lower(flt)
    chosen = [t for t in items if not f or any(f in k for k in t[3])]
    return len(chosen), chosen[p * s:(p + 1) * s]


def get(port, password, path, method="GET", body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method)
    req.add_header("Authorization", "Basic " + base64.b64encode(("admin:" + password).encode()).decode())
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read())


def unesc(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'").replace(
        "&amp;", "&")


def read_row(path):
    import re
    text = open(path, encoding="utf-8").read()
    return {m.group(1): unesc(m.group(3)) for m in re.finditer(r"<([a-z_]+)( [^>]*)?>([^<]*)</\1>", text)}


def stored_data(port, password, folder):
    """What the daemon holds after its start: it may add rows (an entry per
    extension) and bring numbers into its own form, so the model asks it
    for every row."""
    rows = []
    misses = 0
    ident = 0
    while misses < 50:
        ident += 1
        try:
            cols = get(port, password, "/rest/domain/localhost/edit_adrbook/%d" % ident)
        except urllib.error.HTTPError:
            misses += 1
            continue
        misses = 0
        rows.append((ident, {k: cols.get(k, "") for k in ("domain", "user", "first", "name", "company", "category",
                                                         "number", "mobile", "fax")}))
    names = json.load(open(os.path.join(folder, "oracle_extensions.json")))
    return rows, {int(k): tuple(v) for k, v in names.items()}


def check(port, folder, password):
    rows, all_ext = stored_data(port, password, folder)
    rnd = random.Random(4117)
    checked = mismatches = 0
    shown_difference = False
    for fmt in FORMATS:
        get(port, password, "/rest/domain/localhost/settings", "POST", json.dumps({"display_format": fmt}).encode())
        for _ in range(200):
            viewer = rnd.choice(sorted(VIEWERS))
            flt = rnd.choice(FILTERS)
            size = rnd.choice([1, 5, 25, 100])
            p = rnd.choice([0, 0, 1, 2, 7, 40])
            total, want = page(book(viewer, fmt, rows, all_ext), p, size, flt)
            query = urllib.parse.urlencode({"page": p + 1, "size": size, "filter": flt})
            got = get(port, password, "/rest/user/%d@localhost/adrbook?%s" % (99 + viewer, query))
            got_ids = [("r", g["id"], g["write"]) if "id" in g else ("x", int(g["number"]) - 99, g["write"])
                       for g in got["data"]]
            want_ids = [(t[1], t[2], t[4]) for t in want]
            checked += 1
            if got["total"] != total or got_ids != want_ids:
                mismatches += 1
                if mismatches <= 10:
                    print("mismatch", fmt, viewer, p, size, repr(flt), "total", got["total"], total,
                          got_ids[:5], want_ids[:5], flush=True)
                if flt == "" and not shown_difference:
                    shown_difference = True
                    _, every = page(book(viewer, fmt, rows, all_ext), 0, 100000, flt)
                    whole = get(port, password, "/rest/user/%d@localhost/adrbook?%s" % (
                        99 + viewer, urllib.parse.urlencode({"size": 100000, "filter": flt})))["data"]
                    model_ids = [(t[1], t[2]) for t in every]
                    for i, g in enumerate(whole):
                        mine = ("r", g["id"]) if "id" in g else ("x", int(g["number"]) - 99)
                        if i >= len(model_ids) or mine != model_ids[i]:
                            print("first difference at", i, json.dumps(g), model_ids[i:i + 2], flush=True)
                            break
    print("checked %d mismatches %d" % (checked, mismatches), flush=True)
    access(port, password)


def session_of(port, account):
    md5 = __import__("hashlib").md5(("Book-%d-Pass" % account).encode()).hexdigest()
    body = json.dumps({"name": "auth", "value": "%d@localhost %s" % (99 + account, md5)}).encode()
    req = urllib.request.Request("http://127.0.0.1:%d/rest/system/session" % port, data=body, method="POST")
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read())


def as_user(port, session, path, method="GET", body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method)
    req.add_header("Cookie", "session=" + session)
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def access(port, password):
    """Writes through the resources: who sees them next, who may not."""
    failures = []
    one, six = session_of(port, 1), session_of(port, 6)

    def total(session, flt):
        status, body = as_user(port, session, "/rest/user/self/adrbook?" + urllib.parse.urlencode({"filter": flt}))
        return json.loads(body)["total"] if status == 200 else -status

    def expect(ok, what):
        if not ok:
            failures.append(what)

    status, body = as_user(port, one, "/rest/user/self/adrbook", "POST",
                           json.dumps({"first": "Qxpersonal", "speed": "*77"}).encode())
    expect(status == 200, "personal POST %d" % status)
    mine = int(body) if status == 200 else 0
    expect(total(one, "qxpersonal") == 1, "the owner sees its new entry at once")
    expect(total(six, "qxpersonal") == 0, "no one else sees it")
    status, _ = as_user(port, six, "/rest/user/self/adrbook?id=%d" % mine)
    expect(status == 404, "another user's entry by id: %d" % status)
    status, _ = as_user(port, six, "/rest/user/self/adrbook?id=%d" % mine, "POST", b'{"first":"x"}')
    expect(status == 403, "another user's entry changed: %d" % status)
    status, _ = as_user(port, six, "/rest/user/self/adrbook?id=%d" % mine, "DELETE")
    expect(status == 404, "another user's entry deleted: %d" % status)
    status, _ = as_user(port, six, "/rest/domain/localhost/adrbook")
    expect(status == 403, "a plain user and the domain book: %d" % status)
    # A shared entry from the administrator: every extension's next page.
    get(port, password, "/rest/domain/localhost/adrbook", "POST",
        json.dumps({"first": "Qxshared", "speed": "*77"}).encode())
    expect(total(one, "qxshared") == 1 and total(six, "qxshared") == 1, "every book shows the shared entry")
    status, body = as_user(port, one, "/rest/user/self/adrbook?id=%d" % mine)
    expect(status == 200 and json.loads(body)["speed"] == "", "the shared code takes the personal one: %r" % body)
    status, _ = as_user(port, one, "/rest/user/self/adrbook?id=%d" % mine, "DELETE")
    expect(status == 200 and total(one, "qxpersonal") == 0, "the owner deletes its entry")
    for f in failures:
        print("access mismatch", f, flush=True)
    print("access failed %d" % len(failures), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    else:
        check(int(sys.argv[2]), sys.argv[3], sys.argv[4])
