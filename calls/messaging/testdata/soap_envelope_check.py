#!/usr/bin/python3
"""Reads SOAP documents (files named on the command line) with xml.etree
and with python3-zeep's envelope reader; prints one line per file:
"<root local name> <root namespace> <crlf> <first body child or ->" and
"zeep <body child or ->", or "error <text>"."""
import sys
import xml.etree.ElementTree as ET

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"

for path in sys.argv[1:]:
    data = open(path, "rb").read()
    try:
        root = ET.fromstring(data)
        ns, local = root.tag[1:].split("}", 1)
        body = root.find("{%s}Body" % SOAP11)
        first = body[0].tag if body is not None and len(body) else "-"
        print(local, ns, "crlf" if data.endswith(b"\r\n") else "no-crlf", first)
    except Exception as e:  # a reader's refusal is the finding
        print("error", e)
    try:
        from zeep.loader import parse_xml
        from zeep.wsdl.utils import etree
        doc = parse_xml(data, None)
        body = doc.find("{%s}Body" % SOAP11)
        if body is None:
            print("zeep no-body")
        else:
            print("zeep", body[0].tag if len(body) else "-")
    except ImportError:
        print("zeep missing")
    except Exception as e:
        print("zeep error", e)
