#!/usr/bin/env python3
# Reference results for encoding_test: python3 encoding_test.py OP IN OUT.
# IN holds one hex-coded input per line; OUT gets one line per input with
# the hex-coded results of OP, several separated by a blank.
import base64
import binascii
import re
import sys
import urllib.parse


def wrap(text, width):
    return b"\r\n".join(text[i:i + width] for i in range(0, len(text), width))


def op_base64(data):
    plain = base64.b64encode(data)
    # Unbroken, 72 and 64 characters per line, and the MIME form (LF breaks).
    return [plain, wrap(plain, 72), wrap(plain, 64), base64.encodebytes(data)]


def op_hex(data):
    return [binascii.hexlify(data)]


def op_url(data):
    # quote() always keeps '~'; the encoder under test keeps only
    # letters, digits and "_.-", with lower-case escapes.
    text = urllib.parse.quote(data, safe="_.-").replace("~", "%7E")
    text = re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), text)
    return [text.encode("ascii")]


def form_value(data):
    # A decoded line end must not start another field.
    return data.replace(b"\r", b" ").replace(b"\n", b" ")


def op_form(data):
    return [form_value(urllib.parse.unquote_to_bytes(data.replace(b"+", b" ")))]


def op_form_literal(data):
    return [form_value(urllib.parse.unquote_to_bytes(data))]


def op_utf8_valid(data):
    try:
        data.decode("utf-8")
        return [b"\x01"]
    except UnicodeDecodeError:
        return [b"\x00"]


def op_utf8(data):
    text = data.decode("utf-8")
    entities = "".join(c if ord(c) < 0x80 else "&#%d;" % ord(c) for c in text)
    return [text.encode("utf-16-le"), entities.encode("ascii")]


def op_ucs2be(data):
    return [data.decode("utf-16-be").encode("utf-8")]


OPS = {
    "base64": op_base64,
    "hex": op_hex,
    "url": op_url,
    "form": op_form,
    "form_literal": op_form_literal,
    "utf8_valid": op_utf8_valid,
    "utf8": op_utf8,
    "ucs2be": op_ucs2be,
}


def main():
    op = OPS[sys.argv[1]]
    with open(sys.argv[2], "r") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for line in lines:
        results = op(bytes.fromhex(line))
        out.append(" ".join(r.hex() for r in results))
    with open(sys.argv[3], "w") as f:
        f.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
