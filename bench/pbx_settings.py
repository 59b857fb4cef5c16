#!/usr/bin/env python3
"""Sets settings in a daemon's pbx.xml, for the benchmark scripts.

    pbx_settings.py PBX_XML NAME=VALUE...

An element that is there gets the new value; one that is not is added
before </pbx-config>. Scripts that work out values in Python import
set_settings(path, {name: value}) instead.
"""
import re
import sys


def set_settings(path, want):
    with open(path) as f:
        text = f.read()
    for name, value in want.items():
        element = "<%s>%s</%s>" % (name, value, name)
        pattern = "<%s>.*?</%s>" % (name, name)
        if re.search(pattern, text):
            text = re.sub(pattern, lambda _: element, text)
        else:
            text = text.replace("</pbx-config>", element + "\n</pbx-config>")
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) < 2 or any("=" not in a for a in sys.argv[2:]):
        sys.exit("usage: pbx_settings.py PBX_XML NAME=VALUE...")
    set_settings(sys.argv[1], dict(a.split("=", 1) for a in sys.argv[2:]))
