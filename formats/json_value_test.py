#!/usr/bin/env python3
# Reference reading for json_value_test: python3 json_value_test.py IN OUT.
# IN holds one hex-coded JSON document per line; OUT gets, per document, the
# hex of python's compact dump with sorted keys and every number truncated
# toward zero to an integer, as our writer gives numbers.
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


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            document = bytes.fromhex(line.strip()).decode("utf-8")
            value = truncated(json.loads(document))
            text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
            dst.write(text.encode("utf-8").hex() + "\n")


if __name__ == "__main__":
    main()
