#!/usr/bin/env python3
# Reference reader and writer for csv_test, from python3's csv module.
#   csv_test.py read SEP IN OUT: IN is CSV text; OUT gets one line per row.
#   csv_test.py write SEP IN OUT: IN has one line per row; OUT gets the CSV.
# A row line is the field count, then each field hex-coded, blank-separated.
# SEP is the separator byte in hex. Bytes pass through as latin-1.
import csv
import io
import sys


def row_line(row):
    return " ".join([str(len(row))] + [f.encode("latin-1").hex() for f in row])


def parse_row_line(line):
    parts = line.split(" ")
    count = int(parts[0])
    fields = [bytes.fromhex(h).decode("latin-1") for h in parts[1:]]
    fields += [""] * (count - len(fields))
    return fields


def main():
    op, sep, in_name, out_name = sys.argv[1:5]
    delimiter = bytes.fromhex(sep).decode("latin-1")
    if op == "read":
        with open(in_name, "rb") as f:
            text = f.read().decode("latin-1")
        rows = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter)
        with open(out_name, "w") as out:
            for row in rows:
                out.write(row_line(row) + "\n")
    elif op == "write":
        with open(in_name) as f:
            rows = [parse_row_line(line.rstrip("\n")) for line in f]
        buffer = io.StringIO(newline="")
        writer = csv.writer(buffer, delimiter=delimiter, lineterminator="\r\n")
        writer.writerows(rows)
        with open(out_name, "wb") as out:
            out.write(buffer.getvalue().encode("latin-1"))
    else:
        sys.exit("unknown operation " + op)


main()
