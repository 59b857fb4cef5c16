#!/usr/bin/env python3
"""Compares the dump of the built schema (written by store/schema_test.cpp)
with the table lists of the table store's design text.

    python3 schema_census_test.py dump.txt [design.md]

Exit 0 when they agree, 1 with the differences, 77 when the design text is
not found beside the checkout."""
import glob
import os
import re
import sys


def find_design():
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        found = sorted(glob.glob(os.path.join(here, "shared", "*", "*-02.md")))
        if found:
            return found[0]
        if os.path.dirname(here) == here:
            return None
        here = os.path.dirname(here)


def expected(path):
    text = open(path, encoding="utf-8").read()
    # Sections by their numbered headings.
    chunks = re.split(r"(?m)^# \S+ (\d+\.\d+):", text)
    section = {chunks[i]: chunks[i + 1] for i in range(1, len(chunks), 2)}
    listed = {}
    for number in ("4.111", "4.113"):
        for m in re.finditer(r"(?m)^- `(\w+)` \([^\n]*?(\d+) columns?\):[^\n]*\n  Columns: ([^\n]*)",
                             section[number]):
            cols = []
            for item in re.split(r", (?=`)", m.group(3).rstrip(".")):
                name = item.split("`")[1]
                flags = item.split("`")[2]
                cols.append((name, "indexed" in flags, "encrypted" in flags))
            listed[m.group(1)] = (int(m.group(2)), cols)
    order = []
    for row in re.finditer(r"(?m)^\| (\d+) \| `(\w+)` \| ([^|]*) \| ([^|]*) \| (\d+) \|", section["4.112"]):
        kind = row.group(3).split()[0]
        form = row.group(4).strip()
        if kind == "memory-only":
            form = "none"
        elif kind == "disk-resident":
            form = "TLVB"
        order.append((row.group(2), kind, form, int(row.group(5))))
    cat = section["4.112"]
    by_name = re.findall(r"`(\w+)`", re.search(r"`is_config_table` know \(42\): ([^\n]*)", cat).group(1))
    paged = re.findall(r"`(\w+)`", re.search(r"`is_log_table` know \(13\): ([^\n]*)", cat).group(1))
    close = [n for n in re.findall(r"`(\w+)`", re.search(r"`close_tables` empties these tables in this order: ([^\n]*?)\. An", cat).group(1))
             if n != "clear_call_callbacks"]
    return listed, order, by_name, paged, close


def main():
    dump_path = sys.argv[1]
    design = sys.argv[2] if len(sys.argv) > 2 else find_design()
    if design is None or not os.path.exists(design):
        print("design text not found")
        return 77
    listed, order, by_name, paged, close = expected(design)
    problems = []
    if len(order) != 65 or len(listed) != 65:
        problems.append("expected 65 tables, text gives %d and %d" % (len(order), len(listed)))
    for name, kind, form, count in order:
        if listed[name][0] != count or len(listed[name][1]) != count:
            problems.append("%s: column counts of the text disagree" % name)

    got_tables = []
    got_columns = {}
    got = {"by_name": [], "paged_by_name": [], "closed": [], "closed_in_order": []}
    for line in open(dump_path, encoding="utf-8").read().split("\n"):
        f = line.split(" ")
        if f[0] == "table":
            got_tables.append((f[1], f[2], f[3], int(f[4])))
            got_columns[f[1]] = []
        elif f[0] == "column":
            got_columns[got_tables[-1][0]].append((int(f[1]), f[2], f[3] == "1", f[4] == "1"))
        elif f[0] in got:
            got[f[0]].append(f[1])
    if got_tables != order:
        for i in range(max(len(got_tables), len(order))):
            a = got_tables[i] if i < len(got_tables) else None
            b = order[i] if i < len(order) else None
            if a != b:
                problems.append("table %d: built %s, text %s" % (i + 1, a, b))
    for name, (count, cols) in listed.items():
        built = got_columns.get(name, [])
        want = [(k, c[0], c[1], c[2]) for k, c in enumerate(cols)]
        if built != want:
            for k in range(max(len(built), len(want))):
                a = built[k] if k < len(built) else None
                b = want[k] if k < len(want) else None
                if a != b:
                    problems.append("%s column %d: built %s, text %s" % (name, k, a, b))
    if sorted(got["by_name"]) != sorted(by_name) or len(by_name) != 42:
        problems.append("table_by_name finds %s, text %s" % (got["by_name"], by_name))
    if sorted(got["paged_by_name"]) != sorted(paged) or len(paged) != 13:
        problems.append("paged_table_by_name finds %s, text %s" % (got["paged_by_name"], paged))
    # Emptied: every table of the list; the dump gives the persisted ones
    # and the callback list in the order they went ("closed_in_order").
    if sorted(got["closed"]) != sorted(close):
        problems.append("close_tables empties %s, text %s" % (sorted(got["closed"]), sorted(close)))
    seen = set(got["closed_in_order"])
    want_order = []
    for n in close:
        if n in seen:
            want_order.append(n)
        if n == "cobjs":
            want_order.append("clear_call_callbacks")
    if got["closed_in_order"] != want_order:
        problems.append("close_tables order %s, text %s" % (got["closed_in_order"], want_order))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
