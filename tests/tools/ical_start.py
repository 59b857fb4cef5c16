#!/usr/bin/python3
"""Reads a mail file and prints what its calendar part says:

  ical_start.py MAIL ZONE Y M D H MI
    prints "method <METHOD>", "parts <count of text/calendar parts>" and
    "start_matches yes|no <DTSTART>": whether DTSTART is the instant of the
    local time Y-M-D H:MI in the zone (zoneinfo).
"""
import datetime
import email
import email.policy
import sys
import zoneinfo

import icalendar


def main():
    path, zone = sys.argv[1], sys.argv[2]
    y, mo, d, h, mi = (int(x) for x in sys.argv[3:8])
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    parts = [p for p in message.walk() if p.get_content_type() == "text/calendar"]
    print("parts", len(parts))
    if not parts:
        return
    calendar = icalendar.Calendar.from_ical(parts[0].get_payload(decode=True))
    print("method", calendar.get("METHOD"))
    want = datetime.datetime(y, mo, d, h, mi, tzinfo=zoneinfo.ZoneInfo(zone))
    for event in calendar.walk("VEVENT"):
        start = event.decoded("DTSTART")
        if start.tzinfo is None:
            start = start.replace(tzinfo=datetime.timezone.utc)
        print("start_matches", "yes" if start == want else "no", start.isoformat())


main()
