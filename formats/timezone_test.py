#!/usr/bin/env python3
# Reference results for timezone_file_test and timezone_dates_test from python3's
# zoneinfo (the system's tz database) and email.utils.
#
#   timezone_test.py local OUT ZONE:FIRST:LAST...
#       UTC samples of the years FIRST..LAST of each zone: every 7 hours
#       (every 29 hours from 2038 on), and every 5 minutes (and the
#       seconds on either side) of the four hours around each change of the
#       zone's offset. One line per sample, the zone's index in the list first:
#       zone utc offset year wday month day hours minutes seconds week
#       (wday 0 Sunday; week = (local day number + 4) // 7).
#   timezone_test.py wall OUT ZONE:FIRST:LAST...
#       Local wall-clock times of the same years, sampled alike, and every
#       15 minutes around each change: zone year month day hours minutes
#       seconds utc, where utc is the later of two readings of a repeated
#       time and the daylight reading of a skipped one (fold=1).
#   timezone_test.py dates IN OUT
#       IN holds one UTC second count per line; OUT gets
#       format_datetime(usegmt=True) and formatdate() of each, on two
#       lines.
import sys
from concurrent.futures import ProcessPoolExecutor
from datetime import datetime, timedelta, timezone
from email.utils import format_datetime, formatdate
from zoneinfo import ZoneInfo

STEP = 7 * 3600
LATE_STEP = 29 * 3600
LATE = int(datetime(2038, 1, 1, tzinfo=timezone.utc).timestamp())


def year_bounds(first, last):
    begin = int(datetime(first, 1, 1, tzinfo=timezone.utc).timestamp()) - 86400
    end = int(datetime(last + 1, 1, 1, tzinfo=timezone.utc).timestamp()) + 86400
    return begin, end


def sample_times(begin, end):
    t = begin
    while t < end:
        yield t
        t += STEP if t < LATE else LATE_STEP


def offset_at(zone, t):
    return int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def transitions(zone, begin, end):
    # Offsets change at most twice a year, months apart, so a daily scan
    # finds each change and a bisection pins it to the second.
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
            found.append(hi)
            before = after
        t += 86400
    return found


def local_line(index, zone, t):
    local = datetime.fromtimestamp(t, zone)
    offset = int(local.utcoffset().total_seconds())
    day = (t + offset) // 86400
    wday = (local.weekday() + 1) % 7
    return "%d %d %d %d %d %d %d %d %d %d %d\n" % (
        index, t, offset, local.year, wday, local.month, local.day,
        local.hour, local.minute, local.second, (day + 4) // 7)


def local_lines(job):
    index, zone_name, first, last = job
    zone = ZoneInfo(zone_name)
    begin, end = year_bounds(first, last)
    samples = set(sample_times(begin, end))
    for change in transitions(zone, begin, end):
        for k in range(-24, 25):
            samples.add(change + 300 * k)
        samples.update((change - 60, change - 1, change + 1, change + 60))
    return [local_line(index, zone, t) for t in sorted(samples)
            if first <= datetime.fromtimestamp(t, zone).year <= last]


def wall_lines(job):
    index, zone_name, first, last = job
    zone = ZoneInfo(zone_name)
    begin, end = year_bounds(first, last)
    walls = set()
    for t in sample_times(begin, end):
        walls.add(datetime.fromtimestamp(t, timezone.utc).replace(tzinfo=None))
    for change in transitions(zone, begin, end):
        wall = datetime.fromtimestamp(change, zone).replace(tzinfo=None, fold=0)
        for k in range(-12, 13):
            walls.add(wall + timedelta(minutes=15 * k))
    lines = []
    for w in sorted(walls):
        if first <= w.year <= last:
            utc = int(w.replace(tzinfo=zone, fold=1).timestamp())
            lines.append("%d %d %d %d %d %d %d %d\n" % (
                index, w.year, w.month, w.day, w.hour, w.minute, w.second, utc))
    return lines


def run_zones(work, out_name, specs):
    jobs = []
    for index, spec in enumerate(specs):
        name, first, last = spec.split(":")
        jobs.append((index, name, int(first), int(last)))
    with ProcessPoolExecutor() as pool, open(out_name, "w") as out:
        for lines in pool.map(work, jobs):
            out.writelines(lines)


def op_dates(in_name, out_name):
    with open(in_name) as src, open(out_name, "w") as out:
        for line in src:
            t = int(line)
            moment = datetime.fromtimestamp(t, timezone.utc)
            out.write(format_datetime(moment, usegmt=True) + "\n")
            out.write(formatdate(t) + "\n")


def main():
    op = sys.argv[1]
    if op == "local":
        run_zones(local_lines, sys.argv[2], sys.argv[3:])
    elif op == "wall":
        run_zones(wall_lines, sys.argv[2], sys.argv[3:])
    elif op == "dates":
        op_dates(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown op " + op)


if __name__ == "__main__":
    main()
