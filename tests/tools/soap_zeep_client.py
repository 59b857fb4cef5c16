#!/usr/bin/env python3
"""Drives the SOAP API's table-store operations with zeep from a WSDL and
checks every answer envelope against the SOAP 1.1 envelope schema that
python3-xmlschema ships. Prints one line per operation, "invalid ..." for
an envelope the schema refuses; exit 2 when zeep or xmlschema is missing.

usage: soap_zeep_client.py URL WSDL"""
import os
import sys

try:
    import xmlschema
    import zeep
    from lxml import etree
    from zeep.plugins import HistoryPlugin
except ImportError:
    print("missing zeep or xmlschema")
    sys.exit(2)

url, wsdl = sys.argv[1], sys.argv[2]
schema = xmlschema.XMLSchema(os.path.join(os.path.dirname(xmlschema.__file__), "schemas", "WSDL",
                                          "soap-envelope.xsd"))
history = HistoryPlugin()
client = zeep.Client(wsdl, plugins=[history])
service = client.create_service("{http://telsrvd.net/pbx}PbxBinding", url)


def checked(result):
    envelope = history.last_received["envelope"]
    errors = list(schema.iter_errors(etree.tostring(envelope)))
    if errors:
        print("invalid", errors[0])
    return result


def column(name, value=None):
    return {"Name": name, "Value": value}


new = checked(service.DBSet(Table="dial_plan", Column=[column("name", "x<&y"), column("domain", "1")]))
print("set", new)
cells = checked(service.DBGet(Table="dial_plan", Index=new, Column=[column("name"), column("domain"), column("name")]))
print("get", ";".join("%s=%s" % (c.Name, c.Value) for c in cells or []))
print("index", checked(service.DBIndex(Table="dial_plan")))
print("index of no table", checked(service.DBIndex(Table="nope")))
found = checked(service.DBSearch(Table="dial_plan", Column=[column("domain", "1")]))
print("search", ",".join(str(i) for i in found or []))
sys.stdout.flush()
