#!/usr/bin/env python3
# Reference arithmetic for amount_test, from python3's decimal module.
#   amount_test.py IN: each line "a b n sum difference product lt le gt ge eq"
#   with a and b as the test wrote them and the results as the amount code
#   gave them. Prints one line per disagreement, then "checked N".
import decimal
import sys

decimal.getcontext().prec = 80
INT64_MAX = 2**63 - 1


def text_of(d):
    """The amount text of an exact decimal: no trailing zero, no exponent."""
    if d == 0:
        return "0"
    t = format(d.normalize(), "f")
    return t


def saturated(d):
    """Normalised; a value past the signed 64-bit range keeps its decimals
    and saturates at the range's end."""
    if d == 0:
        return "0"
    sign, digits, exponent = d.normalize().as_tuple()
    decimals = max(0, -exponent)
    value = int(d.scaleb(decimals))
    if -INT64_MAX - 1 <= value <= INT64_MAX:
        return text_of(d)
    value = INT64_MAX if value > 0 else -INT64_MAX - 1
    return text_of(decimal.Decimal(value).scaleb(-decimals))


def main():
    bad = 0
    count = 0
    with open(sys.argv[1]) as f:
        for line in f:
            a_text, b_text, n_text, s, diff, prod, lt, le, gt, ge, eq = line.split()
            a = decimal.Decimal(a_text)
            b = decimal.Decimal(b_text)
            n = int(n_text)
            want = [text_of(a + b), text_of(a - b), saturated(a * n),
                    str(int(a < b)), str(int(a <= b)), str(int(a > b)), str(int(a >= b)),
                    str(int(a == b))]
            got = [s, diff, prod, lt, le, gt, ge, eq]
            if want != got:
                bad += 1
                if bad < 20:
                    print("mismatch", a_text, b_text, n, "want", want, "got", got)
            count += 1
    print("checked", count)


main()
