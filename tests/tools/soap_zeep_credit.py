#!/usr/bin/env python3
"""Drives the SOAP API's CreateExtension, AddCredit and DeleteExtension with
zeep from the WSDL: each credit top-up's CreditBalance, which zeep reads as
an xs:decimal, must equal Python's decimal.Decimal sum of the balance set
before (over DBSet) and the amount. Prints one line per step; exit 2 when
zeep is missing.

usage: soap_zeep_credit.py URL WSDL"""
import sys
from decimal import Decimal

try:
    import zeep
except ImportError:
    print("missing zeep")
    sys.exit(2)

url, wsdl = sys.argv[1], sys.argv[2]
client = zeep.Client(wsdl)
service = client.create_service("{http://telsrvd.net/pbx}PbxBinding", url)

account = service.CreateExtension(Extension="220", Domain="localhost", password="Zeep-Pass-1")
print("created", "yes" if account > 0 else "no")
for before, added in (("10", "2.50"), ("", "2.5"), ("10.5", "2.50"), ("1", "-3"), ("0.07", "1234.5678")):
    service.DBSet(Table="users", Index=account, Column=[{"Name": "credit", "Value": before}])
    answer = service.AddCredit(Extension="220", Domain="localhost", Amount=Decimal(added))
    want = Decimal(before or "0") + Decimal(added)
    got = answer.CreditBalance
    print("%s + %s: %s" % (before or "empty", added, "ok" if answer.Ok and got == want else "got %r" % (got,)))
print("deleted", service.DeleteExtension(Extension="220", domain="localhost"))
sys.stdout.flush()
