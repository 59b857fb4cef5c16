#!/usr/bin/env python3
# Reference reading for json_value_test: python3 json_value_test.py [MODE] IN OUT.
# IN holds one hex-coded text a line; OUT gets one hex-coded line per text.
#   normalise (the default): IN holds JSON documents; OUT gets python's
#     compact dump with sorted keys and every number truncated toward zero
#     to an integer, as our writer gives numbers.
#   readback: IN holds documents our writer wrote; OUT gets python's
#     compact dump with sorted keys of what json.loads read (non-ASCII
#     characters as they are), or "error" where it refused the document.
#   strict: as readback, but NaN and Infinity are refused too, and any
#     failure (a nesting too deep for python) reads as "error".
#   dumps: IN holds UTF-8 texts; OUT gets json.dumps of each as a string,
#     with python's default escaping of everything beyond ASCII.
import json
import sys


def truncated(value):
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return int(value)
    if isinstance(value, list):
        return [truncated(v) for v in value]
    return {k: truncated(v) for k, v in value.items()}


def compact(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text.encode("utf-8", "surrogatepass").hex()


def normalise(data):
    return compact(truncated(json.loads(data.decode("utf-8"))))


def readback(data):
    try:
        return compact(json.loads(data.decode("utf-8")))
    except ValueError:
        return "error"


def strict(data):
    def refuse(name):
        raise ValueError(name)
    try:
        return compact(json.loads(data.decode("utf-8"), parse_constant=refuse))
    except Exception:
        return "error"


def dumps(data):
    return json.dumps(data.decode("utf-8")).encode("ascii").hex()


def main():
    args = sys.argv[1:]
    mode = args.pop(0) if len(args) == 3 else "normalise"
    convert = {"normalise": normalise, "readback": readback, "strict": strict, "dumps": dumps}[mode]
    with open(args[0]) as src, open(args[1], "w") as dst:
        for line in src:
            dst.write(convert(bytes.fromhex(line.strip())) + "\n")


if __name__ == "__main__":
    main()
