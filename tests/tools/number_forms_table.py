#!/usr/bin/python3
"""Writes core/testdata/number_forms.tsv: numbers as people of twelve
countries dial them, with python3-phonenumbers' global (E.164) form of each
and its dialling form of that global number for the same country (national
digits for the own country, the international prefix for others).

core/trunk_number_test.cpp reads the table and holds to_global_number and
from_global_number to the reference, except in the rows that name a rule of
ours that differs on purpose; there the table carries our form too, and this
script checks that the two really differ.

Run once after changing the cases: /usr/bin/python3 tests/tools/number_forms_table.py
"""
import os
import sys

import phonenumbers as pn

# region, country code, area code, dialled; then our global form and the
# rule when it differs from the reference, and our dialling form of the
# global number and the rule when that differs.
LOCAL_TO = "local number: the caller's area code goes in front"
LOCAL_FROM = "own area: the area code is left out"
US_SEVEN = "US 7-digit number: the caller's area code goes in front"
CASES = [
    ("DE", "49", "030", "0301234567", None, None, "1234567", LOCAL_FROM),
    ("DE", "49", "030", "0891234567", None, None, None, None),
    ("DE", "49", "030", "015112345678", None, None, None, None),
    ("DE", "49", "030", "1234567", "+49301234567", LOCAL_TO, "1234567", LOCAL_FROM),
    ("DE", "49", "030", "00442079460958", None, None, None, None),
    ("AT", "43", "01", "0150123", None, None, "50123", LOCAL_FROM),
    ("AT", "43", "01", "06641234567", None, None, None, None),
    ("AT", "43", "01", "5012345", "+4315012345", LOCAL_TO, "5012345", LOCAL_FROM),
    ("AT", "43", "01", "0041441234567", None, None, None, None),
    ("FR", "33", "", "0123456789", None, None, None, None),
    ("FR", "33", "", "0612345678", None, None, None, None),
    ("FR", "33", "", "00491701234567", None, None, None, None),
    ("NL", "31", "020", "0201234567", None, None, "1234567", LOCAL_FROM),
    ("NL", "31", "020", "0612345678", None, None, None, None),
    ("NL", "31", "020", "1234567", "+31201234567", LOCAL_TO, "1234567", LOCAL_FROM),
    ("NL", "31", "020", "0032498123456", None, None, None, None),
    ("GB", "44", "020", "02079460958", None, None, "79460958", LOCAL_FROM),
    ("GB", "44", "020", "07912345678", None, None, None, None),
    ("GB", "44", "020", "79460958", "+442079460958", LOCAL_TO, "79460958", LOCAL_FROM),
    ("GB", "44", "020", "0012125551234", None, None, None, None),
    ("IT", "39", "06", "0612345678", None, None, None, None),
    ("IT", "39", "06", "3123456789", None, None, None, None),
    ("IT", "39", "06", "0039061234567", None, None, None, None),
    ("IT", "39", "06", "0049301234567", None, None, None, None),
    ("ES", "34", "", "912345678", None, None, None, None),
    ("ES", "34", "", "612345678", None, None, None, None),
    ("ES", "34", "", "00442079460958", None, None, None, None),
    ("JP", "81", "3", "0312345678", None, None, None, None),
    ("JP", "81", "3", "09012345678", None, None, None, None),
    ("JP", "81", "3", "12345678", "+81312345678", LOCAL_TO, None, None),
    ("JP", "81", "3", "01044201234567", None, None, None, None),
    ("AU", "61", "2", "0298765432", None, None, None, None),
    ("AU", "61", "2", "0412345678", None, None, None, None),
    ("AU", "61", "2", "98765432", "+61298765432", LOCAL_TO, None, None),
    ("AU", "61", "2", "0011442079460958", None, None, None, None),
    ("CH", "41", "", "0441234567", None, None, None, None),
    ("CH", "41", "", "441234567", None, None, None, None),
    ("CH", "41", "", "0791234567", None, None, None, None),
    ("CH", "41", "", "0049301234567", None, None, None, None),
    ("DK", "45", "-", "12345678", None, None, None, None),
    ("DK", "45", "-", "004930123456", None, None, None, None),
    ("US", "1", "212", "2125551234", None, None, None, None),
    ("US", "1", "212", "12125551234", None, None, None, None),
    ("US", "1", "212", "5551234", "+12125551234", US_SEVEN, None, None),
    ("US", "1", "212", "01144201234567", None, None, None, None),
]


def dialling_form(number, region):
    """The digits a caller in region dials for the parsed number."""
    if pn.region_code_for_number(number) == region or \
            number.country_code == pn.country_code_for_region(region):
        text = pn.format_number(number, pn.PhoneNumberFormat.NATIONAL)
    else:
        text = pn.format_out_of_country_calling_number(number, region)
    return "".join(c for c in text if c.isdigit())


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "core", "testdata", "number_forms.tsv")
    rows = ["# region\tcc\tac\tdialled\tglobal_ref\tglobal_ours\tto_rule"
            "\tdialling_ref\tdialling_ours\tfrom_rule"]
    for region, cc, ac, dialled, ours, to_rule, local, from_rule in CASES:
        ref = pn.format_number(pn.parse(dialled, region), pn.PhoneNumberFormat.E164)
        if to_rule is None:
            ours = ref
        elif ours == ref:
            sys.exit("%s %s: %s is no divergence" % (region, dialled, to_rule))
        dialling_ref = dialling_form(pn.parse(ours, region), region)
        if from_rule is None:
            local = dialling_ref
        elif local == dialling_ref:
            sys.exit("%s %s: %s is no divergence" % (region, ours, from_rule))
        rows.append("\t".join([region, cc, ac, dialled, ref, ours, to_rule or "",
                               dialling_ref, local, from_rule or ""]))
    with open(out, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
