#!/usr/bin/python3
"""Reads the call-record documents as their receivers do.

  document_check.py soap FILE   the SOAP envelope through xml.etree: one
                                line "tag text" per child of the CDR
                                element, in document order.
  document_check.py json FILE   json.loads with object_pairs_hook=list: one
                                line "name type value" per member, in order.
  document_check.py lines FILE  the longest line of FILE's base64 parts.
"""
import json
import sys
import xml.etree.ElementTree as ET


def soap(path):
    root = ET.parse(path).getroot()
    body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
    cdr = list(body)[0]
    for child in cdr:
        text = (child.text or "").replace("\r", "\\r").replace("\n", "\\n")
        print(child.tag.split("}")[-1], text)


def members(path):
    pairs = json.loads(open(path, "rb").read(), object_pairs_hook=list)
    for name, value in pairs:
        print(name, type(value).__name__, json.dumps(value))


def lines(path):
    text = open(path, "rb").read().decode("ascii")
    longest = 0
    in_base64 = False
    for line in text.split("\r\n"):
        if line.startswith("--"):
            in_base64 = False
        elif line.lower() == "content-transfer-encoding: base64":
            in_base64 = True
        elif in_base64 and ":" not in line:
            longest = max(longest, len(line))
    print(longest)


{"soap": soap, "json": members, "lines": lines}[sys.argv[1]](sys.argv[2])
