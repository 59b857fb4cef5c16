#!/usr/bin/python3
"""Reads what the mail code wrote with python's email package.

  mail_check.py header FILE    FILE holds one header line as sent (folded
                               with CR LF); prints the decoded value as
                               hex and the longest physical line's length.
  mail_check.py address FILE   FILE holds one address header line as sent;
                               prints the display name as hex and the
                               address, as the mail reader parses them.
  mail_check.py message FILE   FILE holds a message as a server received
                               it; prints "subject <hex>", "from <hex>",
                               "to <hex>", then per leaf part
                               "part <content type> <filename> <hex of the
                               decoded payload>", followed by "cid <id>"
                               when the part has a Content-Id; the
                               text/plain twin of an HTML part (in a
                               multipart/alternative) is printed as
                               "text <hex>" instead of a part.
"""
import email
import email.header
import email.policy
import sys


def header(path):
    raw = open(path, "rb").read().decode("ascii")
    longest = max(len(line) for line in raw.split("\r\n"))
    name, _, value = raw.partition(":")
    unfolded = value.replace("\r\n", "")
    decoded = str(email.header.make_header(email.header.decode_header(unfolded.strip())))
    print(decoded.encode("utf-8").hex(), longest)


def address(path):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw + b"\r\n\r\n", policy=email.policy.default)
    name = raw.decode("ascii").partition(":")[0]
    header = msg[name]
    if header is None or len(header.addresses) != 1:
        print("none -")
        return
    a = header.addresses[0]
    print(a.display_name.encode("utf-8").hex() or "-", a.addr_spec)


def message(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    for name in ("subject", "from", "to"):
        print(name, str(msg.get(name, "")).encode("utf-8").hex())
    for part, twin in leaves(msg, False):
        payload = part.get_payload(decode=True) or b""
        if twin:
            print("text", payload.hex())
            continue
        print("part", part.get_content_type(), part.get_filename() or "-", payload.hex())
        if part.get("content-id"):
            print("cid", str(part.get("content-id")))


def leaves(part, twin):
    """The leaf parts in order, each with whether it is the text/plain twin
    of an HTML part in a multipart/alternative."""
    if not part.is_multipart():
        yield part, twin
        return
    children = part.get_payload()
    alternative = part.get_content_type() == "multipart/alternative"
    types = [c.get_content_type() for c in children]
    for child in children:
        yield from leaves(child, alternative and child.get_content_type() == "text/plain"
                          and "text/html" in types)


if __name__ == "__main__":
    {"header": header, "address": address, "message": message}[sys.argv[1]](sys.argv[2])
