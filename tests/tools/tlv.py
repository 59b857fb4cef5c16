#!/usr/bin/env python3
"""Reads and writes the record form of the messages between the two sides,
from the framing alone: one type byte, a 24-bit big-endian length, then the
value; a message's value is itself a run of such field records.

  tlv.py decode FILE [CODE...]
                       one line per message: the type, then code=value per
                       field in order, each value a JSON string of its bytes
                       read as Latin-1; a field whose code is listed holds
                       field records itself and prints as code={code=value ...}
  tlv.py encode FILE   the reverse: such lines back to bytes, on stdout
"""
import json
import sys


def records(data):
    out = []
    i = 0
    while i < len(data):
        if i + 4 > len(data):
            raise ValueError("record head cut short at %d" % i)
        code = data[i]
        length = (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3]
        value = data[i + 4:i + 4 + length]
        if len(value) != length:
            raise ValueError("record value cut short at %d" % i)
        out.append((code, value))
        i += 4 + length
    return out


def record(code, value):
    if len(value) > 0xFFFFFF:
        raise ValueError("value too long")
    n = len(value)
    return bytes([code, n >> 16, (n >> 8) & 0xFF, n & 0xFF]) + value


def fields(value, nested):
    parts = []
    for code, field in records(value):
        if code in nested:
            parts.append("%d={%s}" % (code, " ".join(fields(field, ()))))
        else:
            parts.append("%d=%s" % (code, json.dumps(field.decode("latin-1"))))
    return parts


def decode(data, nested=()):
    lines = []
    for mtype, value in records(data):
        lines.append(" ".join([str(mtype)] + fields(value, nested)))
    return "\n".join(lines) + ("\n" if lines else "")


def encode(text):
    out = b""
    decoder = json.JSONDecoder()
    for line in text.splitlines():
        if not line.strip():
            continue
        head, _, rest = line.partition(" ")
        value = b""
        rest = rest.strip()
        while rest:
            code, _, rest = rest.partition("=")
            field, end = decoder.raw_decode(rest)
            value += record(int(code), field.encode("latin-1"))
            rest = rest[end:].strip()
        out += record(int(head), value)
    return out


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("decode", "encode") or \
            (sys.argv[1] == "encode" and len(sys.argv) != 3):
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    if sys.argv[1] == "decode":
        sys.stdout.write(decode(data, tuple(int(c) for c in sys.argv[3:])))
    else:
        sys.stdout.buffer.write(encode(data.decode("utf-8")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
