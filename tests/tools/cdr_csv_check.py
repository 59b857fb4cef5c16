#!/usr/bin/env python3
"""Reads a CDR file with csv.reader as a spreadsheet would.

usage: cdr_csv_check.py FILE SEPARATOR
Prints "row N" and then each field as "field HEX" for every record.
"""
import csv
import sys

with open(sys.argv[1], newline="") as f:
    for record in csv.reader(f, delimiter=sys.argv[2]):
        print("row", len(record))
        for field in record:
            print("field", field.encode().hex())
