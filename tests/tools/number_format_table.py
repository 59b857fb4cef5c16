#!/usr/bin/python3
"""Writes calls/trunks/testdata/number_format.tsv: numbers in global form,
the domain country and area code they are shown to, and python3-phonenumbers'
NATIONAL format of each (blanks as "-"), the reference that
format_number_national is held to. Where our display differs on purpose
the row carries our form and the rule; this script checks that the two
really differ. Also writes calls/trunks/testdata/country_codes.txt, every
country calling code the library knows.

Run once after changing the cases: /usr/bin/python3 tests/tools/number_format_table.py
"""
import os

import phonenumbers as pn

OWN_AREA = "own area: the area code is left out"
US_STYLE = "US style: no parentheses around the area code"
AU_STYLE = "no parentheses around the area code"
ROW = "a country without rules of its own: trunk prefix and the national number, ungrouped"
NZ = "NZ: the digits after 0800 in pairs"
UNGROUPED = "the subscriber number after the area code stays one group"

# country code, area code, number, our form when it differs, the rule
CASES = [
    ("44", "020", "+442071234567", "7123-4567", OWN_AREA),   # London from London
    ("44", "0113", "+442071234567", None, None),             # London from Leeds
    ("44", "020", "+441132345678", None, None),              # Leeds from London
    ("44", "0113", "+441132345678", "234-5678", OWN_AREA),   # Leeds from Leeds
    ("44", "020", "+447712345678", None, None),
    ("49", "030", "+49891234567", None, None),
    ("49", "030", "+491711234567", None, None),
    ("49", "030", "+4933056123456", None, None),
    ("49", "030", "+4920112345", None, None),
    ("49", "030", "+49301234567", "1234567", OWN_AREA),
    ("33", "", "+33123456789", None, None),
    ("33", "", "+33612345678", None, None),
    ("45", "", "+4532123456", None, None),
    ("45", "", "+4520123456", None, None),
    ("61", "02", "+61212345678", "02-1234-5678", AU_STYLE),
    ("61", "02", "+61312345678", "03-1234-5678", AU_STYLE),
    ("61", "02", "+61412345678", None, None),
    ("64", "09", "+6493012345", None, None),
    ("64", "09", "+6433012345", None, None),
    ("64", "09", "+64800123456", "0800-12-34-56", NZ),
    ("43", "01", "+432742123456", None, None),
    ("43", "01", "+436641234567", None, None),
    ("43", "01", "+43150123", None, None),
    ("43", "01", "+433161234567", None, None),
    ("1", "212", "+12125551234", "212-555-1234", US_STYLE),
    ("46", "08", "+46812345678", "0812345678", ROW),
    ("31", "010", "+31201234567", "020-1234567", UNGROUPED),
    ("31", "010", "+31101234567", "1234567", OWN_AREA),
    ("81", "06", "+81612345678", "12345678", OWN_AREA),
]

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "calls", "trunks", "testdata"))


def reference(number):
    p = pn.parse(number)
    assert pn.is_valid_number(p), number
    return pn.format_number(p, pn.PhoneNumberFormat.NATIONAL).replace(" ", "-")


def main():
    with open(os.path.join(OUT, "number_format.tsv"), "w") as f:
        f.write("# country\tarea\tnumber\treference\tours\trule\n")
        for cc, area, number, ours, rule in CASES:
            ref = reference(number)
            if ours is not None:
                assert ours != ref, (number, ref)
            f.write("\t".join([cc, area, number, ref, ours or "", rule or ""]) + "\n")
    with open(os.path.join(OUT, "country_codes.txt"), "w") as f:
        for cc in sorted(pn.COUNTRY_CODE_TO_REGION_CODE):
            f.write("%d\n" % cc)


if __name__ == "__main__":
    main()
