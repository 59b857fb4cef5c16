#!/usr/bin/env python3
"""Reads dialog-info documents with expat and prints what a watcher sees.

Usage: dialog_info_check.py FILE...  One line per document:
  version state entity | dialog id state [local identity target...] [remote ...] ; ...
Exits 1 when a document is not well-formed or breaks RFC 4235's shape
(namespace, full state, the order state, local, remote inside a dialog).
"""
import sys
import xml.parsers.expat

NS = "urn:ietf:params:xml:ns:dialog-info"
ORDER = ["state", "duration", "replaces", "referred-by", "route-set", "local", "remote"]


def check(path):
    data = open(path, "rb").read()
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    stack, out, problems = [], [], []
    root = {}
    current = {}
    text = []

    def start(name, attrs):
        ns, _, local = name.rpartition(" ")
        if ns != NS:
            problems.append("namespace of %s: %r" % (local, ns))
        parent = stack[-1] if stack else None
        stack.append(local)
        text.clear()
        if local == "dialog-info":
            root.update(attrs)
        elif local == "dialog":
            current.clear()
            current.update(id=attrs.get("id"), parts=[], seen=[])
            out.append(current.copy())
        elif parent == "dialog":
            seen = out[-1]["seen"]
            if seen and ORDER.index(local) < ORDER.index(seen[-1]):
                problems.append("%s after %s" % (local, seen[-1]))
            seen.append(local)
            if local in ("local", "remote"):
                out[-1]["parts"].append(local)
        elif local == "identity":
            out[-1]["parts"].append("identity=%s" % attrs.get("display", ""))
        elif local == "target":
            out[-1]["parts"].append("target=%s" % attrs["uri"])
        elif local == "param":
            out[-1]["parts"].append("%s=%s" % (attrs["pname"], attrs["pval"]))

    def end(name):
        local = stack.pop()
        body = "".join(text).strip()
        if local == "state":
            out[-1]["state"] = body
        elif local == "identity":
            out[-1]["parts"][-1] += ":" + body
        text.clear()

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = lambda d: text.append(d)
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        print("%s: not well-formed: %s" % (path, e))
        return False
    if root.get("state") != "full":
        problems.append("state %r" % root.get("state"))
    if problems:
        print("%s: %s" % (path, "; ".join(problems)))
        return False
    dialogs = ["%s %s %s" % (d["id"], d.get("state", "?"), " ".join(d["parts"])) for d in out]
    print("%s %s %s | %s" % (root.get("version"), root.get("state"), root.get("entity"),
                             " ; ".join(dialogs)))
    return True


ok = all([check(p) for p in sys.argv[1:]])
sys.exit(0 if ok else 1)
