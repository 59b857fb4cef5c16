#!/usr/bin/env python3
"""Reads an agent-group status document strictly and prints it flattened.

Each leaf becomes one line "path=value" (value as JSON), in document order,
so a test sees the key order too. Duplicate keys, NaN/Infinity and trailing
bytes fail the run (exit 1).
"""
import json
import sys


class Pairs(list):
    """A JSON object as its (key, value) pairs in document order."""


def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return Pairs(items)


def refuse(name):
    raise ValueError("not JSON: " + name)


def walk(value, path, out):
    if isinstance(value, Pairs):
        if not value:
            out.append(".".join(path) + "={}")
        for k, v in value:
            walk(v, path + [k], out)
    elif isinstance(value, list):
        if not value:
            out.append(".".join(path) + "=[]")
        for i, v in enumerate(value):
            walk(v, path + [str(i)], out)
    else:
        out.append(".".join(path) + "=" + json.dumps(value))


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    doc = json.loads(text, object_pairs_hook=pairs, parse_constant=refuse)
    out = []
    walk(doc, [], out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
