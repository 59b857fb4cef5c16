#!/usr/bin/python3
"""Writes the national destination code sets that format_number_national
splits area codes with: calls/trunks/area_codes_{de,nl,jp,it}.inc.

The codes come from python3-phonenumbers' geocoding prefixes (the area
codes of each country's numbering plan as the library publishes them), the
mobile ranges of its carrier data for Germany, and the named codes below,
which the library keeps under longer prefixes or not at all (mobile and
service ranges, Osaka's 6). Each set holds the codes without the trunk
prefix, as integers.

Run once after a change: /usr/bin/python3 tests/tools/national_codes.py
"""
import os

import phonenumbers
from phonenumbers.carrierdata import CARRIER_DATA
from phonenumbers.geodata import GEOCODE_DATA

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "calls", "trunks"))

NAMED = {
    "de": [30, 40, 69, 89, 201, 2041, 33056, 1511, 1512, 1514, 1515, 1516, 1517, 160]
          + list(range(170, 180)) + [700, 800, 900],
    "nl": [10, 13, 15, 20, 70, 79, 111, 599, 800, 900, 906, 909],
    "jp": [3, 6, 11, 19, 20, 93033],
    "it": [2, 6, 10, 11, 15, 30, 122, 984],
}


def geographic(cc, strip_zero):
    codes = set()
    for key in GEOCODE_DATA:
        if not key.startswith(cc):
            continue
        rest = key[len(cc):]
        if strip_zero:
            # Italian fixed numbers keep their "0" after the country code;
            # numbers without it are mobile and have no area code.
            if not rest.startswith("0"):
                continue
            rest = rest[1:]
        if 1 <= len(rest) <= 5:
            codes.add(int(rest))
    return codes


def german_mobile():
    codes = set()
    for key in CARRIER_DATA:
        rest = key[2:]
        # 15 numbers carry four-digit network codes; a shorter carrier
        # prefix ("49151") says nothing about which.
        if not key.startswith("491") or len(rest) < (4 if rest.startswith("15") else 3):
            continue
        codes.add(int(rest[:4] if rest.startswith("15") else rest[:3]))
    return codes


def write(name, country, codes, source):
    path = os.path.join(OUT, "area_codes_%s.inc" % name)
    with open(path, "w") as f:
        f.write("// National destination codes of %s without the trunk prefix, %d values.\n"
                % (country, len(codes)))
        f.write("// Source: %s (python3-phonenumbers %s),\n"
                % (source, phonenumbers.__version__))
        f.write("// written by tests/tools/national_codes.py; do not edit by hand.\n")
        items = sorted(codes)
        for i in range(0, len(items), 12):
            f.write(" ".join("%d," % c for c in items[i:i + 12]) + "\n")
    print(path, len(codes))


def main():
    de = geographic("49", False) | german_mobile() | set(NAMED["de"])
    nl = geographic("31", False) | set(NAMED["nl"])
    jp = geographic("81", False) | set(NAMED["jp"])
    it = geographic("39", True) | set(NAMED["it"])
    for name, codes in (("de", de), ("nl", nl), ("jp", jp), ("it", it)):
        missing = set(NAMED[name]) - codes
        assert not missing, (name, missing)
    write("de", "Germany", de, "geocoding prefixes and carrier prefixes of +49")
    write("nl", "the Netherlands", nl, "geocoding prefixes of +31")
    write("jp", "Japan", jp, "geocoding prefixes of +81")
    write("it", "Italy", it, "geocoding prefixes of +39 0")


if __name__ == "__main__":
    main()
