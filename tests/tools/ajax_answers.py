#!/usr/bin/python3
"""Asks the daemon's "ajax.htm" and reads each answer as a page script would.

  ajax_answers.py BASE SESSION QUERY...

For every QUERY (the part after "ajax.htm?") one line goes to standard
output: the query, a tab, then a JSON list. An answer that parses as XML
(xml.etree) gives ["xml", <root tag>, <the text of every element that has
text, in document order>...]; an empty body gives ["empty"]; anything else
gives ["text", <the body>].
"""
import json
import sys
import urllib.request
import xml.etree.ElementTree as ET


def ask(base, session, query):
    request = urllib.request.Request(base + "/ajax.htm?" + query, headers={"Cookie": "session=" + session})
    with urllib.request.urlopen(request, timeout=60) as r:
        return r.read().decode("utf-8")


def main():
    base, session = sys.argv[1:3]
    for query in sys.argv[3:]:
        body = ask(base, session, query)
        if body == "":
            out = ["empty"]
        else:
            try:
                root = ET.fromstring(body)
                out = ["xml", root.tag] + [e.text for e in root.iter() if e.text]
            except ET.ParseError:
                out = ["text", body]
        print(query + "\t" + json.dumps(out))


main()
