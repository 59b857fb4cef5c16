#!/usr/bin/env python3
# Reference side of the billing tests.
#   billing_check.py rates OUT: writes a rate table with python3's csv module
#     (quoted fields, a comment line, CR LF line ends).
#   billing_check.py invoice ARG: reads the invoice argument object with
#     json.loads and prints its member names in order, then "path=value" for
#     every leaf (floats by repr).
#   billing_check.py readouts R P TOTAL COUNT EXTF EXTM EXTT EXTH EXTR EXTA
#     EXTC ACD CONF: the readout summary built with json.dumps.
#   billing_check.py days Y...: "Y M days" for each month of each year, by
#     calendar.monthrange.
import calendar
import csv
import json
import sys


def rates(path):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)  # CR LF, quotes only where needed
        w.writerow(["local", "1", "0.05", "60", "0.10", ""])
        f.write("# national rates follow\r\n")
        w.writerow(["quoted, name", "12", "0.02", "0", "", "o"])
        w.writerow(["letters", "abc", "0.1", "60", "", ""])
        w.writerow(["no prefix", "", "0.1", "60", "", ""])
        w.writerow(["point", "5", "1.", "60", "", ""])
        w.writerow(["word", "6", "x", "60", "", ""])
        w.writerow(["in", " 49 ", ".5", "30", "", "I"])
        w.writerow(["plus", "+44", "0.5", "", "", ""])
        csv.writer(f, quoting=csv.QUOTE_ALL).writerow(["wild", "*", "0.9", "x", "1", "out"])
        w.writerow(["later", "12", "0.03", "-5", "", ""])


def leaves(value, path, out):
    if isinstance(value, dict):
        out.append(path + "{" + ",".join(value.keys()) + "}")
        for k, v in value.items():
            leaves(v, path + "." + k if path else k, out)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            leaves(v, "%s[%d]" % (path, i), out)
    else:
        out.append("%s=%r" % (path, value))


def invoice(path):
    with open(path) as f:
        value = json.loads(f.read())
    out = []
    leaves(value, "", out)
    print("\n".join(out))


def readouts(args):
    n = [int(a) for a in args]
    names = ["extf", "extm", "extt", "exth", "extr", "exta", "extc", "acd", "conf"]
    summary = {"readouts": n[0], "prorate": bool(n[1]), "days": {"total": n[2], "count": n[3]},
               "sum": dict(zip(names, n[4:]))}
    print(json.dumps(summary, separators=(",", ":")))


def days(years):
    for y in years:
        for m in range(1, 13):
            print(y, m, calendar.monthrange(int(y), m)[1])


if sys.argv[1] == "rates":
    rates(sys.argv[2])
elif sys.argv[1] == "invoice":
    invoice(sys.argv[2])
elif sys.argv[1] == "readouts":
    readouts(sys.argv[2:])
elif sys.argv[1] == "days":
    days(sys.argv[2:])
