#!/usr/bin/python3
"""Call records for the report mail test, and what the report must say.

  cdr_report_rows.py DIR ZONE DOMAIN ACCOUNT_A ACCOUNT_B

Writes the tables "cdr", "cdre" and "cdrt" of the working directory DIR
(row files in the TLVB form, "index.txt"; no index folder, so the daemon
rebuilds the indexes from the rows) with calls of today's date in the
time zone ZONE (python's zoneinfo): two of domain DOMAIN, one of another
domain, one of yesterday. Then prints the reference the report is checked
against, each text as hex:
  date <MM/DD/YYYY>        today, month first
  html <hex>               the table of the "html" form
  txt <hex>                the table of the "txt" form
"""
import datetime
import os
import struct
import sys
import zoneinfo

directory, zone_name, domain, account_a, account_b = sys.argv[1:6]
zone = zoneinfo.ZoneInfo(zone_name)
today = datetime.datetime.now(zone).date()


def stamp(day, hour, minute, second, ms=0):
    local = datetime.datetime(day.year, day.month, day.day, hour, minute, second, tzinfo=zone)
    return "%d.%03d" % (int(local.timestamp()), ms)


def row_file(table, row, values):
    os.makedirs(os.path.join(directory, table), exist_ok=True)
    data = b"TLVB"
    for name in sorted(values):
        value = values[name].encode("utf-8")
        if not value:
            continue
        data += struct.pack(">H", len(name)) + name.encode() + struct.pack(">I", len(value)) + value
    with open(os.path.join(directory, table, "%d.xml" % row), "wb") as f:
        f.write(data)


def table(name, rows):
    for i, values in enumerate(rows, 1):
        row_file(name, i, values)
    with open(os.path.join(directory, name, "index.txt"), "w") as f:
        f.write(str(len(rows) + 1))


day = today.strftime("%Y%m%d")
yesterday = (today - datetime.timedelta(days=1)).strftime("%Y%m%d")
calls = [
    # Answered 10 s after it rang, 125.5 s of talk; a display name that
    # must come out escaped in the HTML forms.
    {"y": day, "d": domain, "i": "call-1", "f": '"<b>Bold</b>" <sip:100@localhost>',
     "t": "<sip:+12125550100@localhost;user=phone>", "t0": stamp(today, 9, 5, 10, 250),
     "t1": stamp(today, 9, 5, 20), "t2": stamp(today, 9, 7, 25, 500)},
    # Never answered.
    {"y": day, "d": domain, "i": "call-2", "f": "<sip:101@localhost>", "t": "<sip:100@localhost>",
     "t0": stamp(today, 0, 30, 0), "t2": stamp(today, 0, 30, 40)},
    {"y": day, "d": "77", "i": "call-3", "f": "<sip:1@x>", "t": "<sip:2@x>",
     "t0": stamp(today, 1, 0, 0)},
    {"y": yesterday, "d": domain, "i": "call-4", "f": "<sip:1@x>", "t": "<sip:2@x>",
     "t0": stamp(today - datetime.timedelta(days=1), 12, 0, 0)},
]
table("cdr", calls)
table("cdre", [{"cid": "call-1", "u": account_a}, {"cid": "call-1", "u": account_a},
               {"cid": "call-2", "u": account_b}])
table("cdrt", [{"cid": "call-9", "i": "1"}])


def local_clock(text):
    t = datetime.datetime.fromtimestamp(float(text), zone)
    return "%d:%02d" % (t.hour, t.minute)


def talk(call):
    if not call.get("t1"):
        return ""
    seconds = int((float(call["t2"]) - float(call["t1"])))
    return "%02d:%02d" % (seconds // 60, seconds % 60)


# The called number as the domain's users read it (US grouping).
parties = {"call-1": ("&#60;b&#62;Bold&#60;/b&#62; (100)", "<b>Bold</b> (100)", "212-555-0100"),
           "call-2": ("101", "101", "100")}
names = {"call-1": "100", "call-2": "101"}
html = ["<html>\r\n<table>"]
txt = []
for call in calls[:2]:
    escaped, raw, called = parties[call["i"]]
    columns = [local_clock(call["t0"]), escaped, called, talk(call), names[call["i"]], ""]
    html.append("<tr>" + "".join("<td>%s</td>" % c for c in columns) + "</tr>")
    columns[1] = raw
    txt.append("\t".join(columns))
html.append("</table>\r\n</html>")
print("date", today.strftime("%m/%d/%Y"))
print("html", "\r\n".join(html).encode().hex())
print("txt", "\r\n".join(txt).encode().hex())
