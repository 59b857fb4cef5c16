#!/usr/bin/python3
"""The reference readings of the conference tests.

  conference_check.py times NOW FILE   FILE: lines "zone|local" where local
                                       is "YYYY-MM-DD HH:MM:SS", "today
                                       HH:MM:SS" (today in the zone at the
                                       epoch NOW) or "-"; prints the UTC
                                       second count per line (0 for "-"),
                                       by zoneinfo (the earlier offset in a
                                       repeated hour).
  conference_check.py ical FILE        FILE: an iCalendar text; checks CR LF
                                       line ends and 75-octet lines, unfolds
                                       and prints "NAME;PARAMS" and the
                                       unescaped value as hex per line.
  conference_check.py local NOW ZONE   the local "YYYY/MM/DD HH:MM:SS" of NOW.
"""
import datetime
import sys
import zoneinfo


def times(now, path):
    for line in open(path, encoding="utf-8").read().splitlines():
        zone, local = line.split("|")
        if local == "-":
            print(0)
            continue
        tz = zoneinfo.ZoneInfo(zone)
        if local.startswith("today "):
            today = datetime.datetime.fromtimestamp(int(now), tz).date()
            local = today.isoformat() + " " + local[6:]
        t = datetime.datetime.strptime(local, "%Y-%m-%d %H:%M:%S").replace(tzinfo=tz)
        print(int(t.timestamp()))


def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            n = value[i + 1]
            out.append("\n" if n in "nN" else n)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def ical(path):
    raw = open(path, "rb").read()
    assert raw.endswith(b"\r\n"), "no CR LF at the end"
    physical = raw[:-2].split(b"\r\n")
    for p in physical:
        assert b"\n" not in p and b"\r" not in p, "bare line end"
        assert len(p) <= 75, "line of %d octets" % len(p)
        p.decode("utf-8")  # each physical line holds whole characters
    lines = []
    for p in physical:
        if p.startswith(b" "):
            lines[-1] += p[1:]
        else:
            lines.append(p)
    for line in lines:
        text = line.decode("utf-8")
        name, _, value = text.partition(":")
        print(name, unescape(value).encode("utf-8").hex())


def local(now, zone):
    t = datetime.datetime.fromtimestamp(int(now), zoneinfo.ZoneInfo(zone))
    print(t.strftime("%Y/%m/%d %H:%M:%S"))


if __name__ == "__main__":
    if sys.argv[1] == "times":
        times(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "ical":
        ical(sys.argv[2])
    else:
        local(sys.argv[2], sys.argv[3])
