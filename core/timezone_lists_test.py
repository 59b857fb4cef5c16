#!/usr/bin/env python3
# Reference daylight-saving rules of 2026 from python3's zoneinfo (the
# system's tz database) for timezone_lists_test.
#
#   timezone_lists_test.py OUT ZONE...
#       One line per zone, in the order given:
#       index standard_offset save start_month start_day start_secs
#             stop_month stop_day stop_secs
#       Offsets in seconds east of UTC; start_secs is the standard time of
#       the day at which daylight saving starts, stop_secs the daylight
#       (wall-clock) time at which it stops. A zone without daylight saving
#       in 2026 has save 0 and the rule fields 0.
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

YEAR = 2026


def offset_at(zone, t):
    return int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def changes(zone):
    # Offsets change at most twice a year, months apart: a daily scan finds
    # each change and a bisection pins it to the second.
    begin = int(datetime(YEAR, 1, 1, tzinfo=timezone.utc).timestamp()) - 86400
    end = int(datetime(YEAR + 1, 1, 1, tzinfo=timezone.utc).timestamp()) + 86400
    found = []
    t = begin
    before = offset_at(zone, t)
    while t < end:
        after = offset_at(zone, t + 86400)
        if after != before:
            lo, hi = t, t + 86400
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset_at(zone, mid) == before:
                    lo = mid
                else:
                    hi = mid
            found.append((hi, before, after))
            before = after
        t += 86400
    return found


def wall(t, offset):
    # The local date and the seconds of the day of t at the given offset.
    local = datetime.fromtimestamp(t + offset, timezone.utc)
    return local.month, local.day, local.hour * 3600 + local.minute * 60 + local.second


def zone_line(index, name):
    zone = ZoneInfo(name)
    found = [c for c in changes(zone)
             if datetime.fromtimestamp(c[0], timezone.utc).year == YEAR]
    if not found:
        off = offset_at(zone, int(datetime(YEAR, 7, 1, tzinfo=timezone.utc).timestamp()))
        return "%d %d 0 0 0 0 0 0 0\n" % (index, off)
    start = next(c for c in found if c[2] > c[1])
    stop = next(c for c in found if c[2] < c[1])
    standard = start[1]
    save = start[2] - start[1]
    s = wall(start[0], start[1])   # standard time before the change
    e = wall(stop[0], stop[1])     # daylight time before the change
    return "%d %d %d %d %d %d %d %d %d\n" % ((index, standard, save) + s + e)


def main():
    with open(sys.argv[1], "w") as out:
        for index, name in enumerate(sys.argv[2:]):
            out.write(zone_line(index, name))


if __name__ == "__main__":
    main()
