#!/usr/bin/python3
"""Reads what the mail code wrote with python's email package.

  mail_check.py header FILE    FILE holds one header line as sent (folded
                               with CR LF); prints the decoded value as
                               hex and the longest physical line's length.
  mail_check.py message FILE   FILE holds a message as a server received
                               it; prints "subject <hex>", "from <hex>",
                               "to <hex>", then per leaf part
                               "part <content type> <filename> <hex of the
                               decoded payload>", followed by "cid <id>"
                               when the part has a Content-Id.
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


def message(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    for name in ("subject", "from", "to"):
        print(name, str(msg.get(name, "")).encode("utf-8").hex())
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        print("part", part.get_content_type(), part.get_filename() or "-", payload.hex())
        if part.get("content-id"):
            print("cid", str(part.get("content-id")))


if __name__ == "__main__":
    {"header": header, "message": message}[sys.argv[1]](sys.argv[2])
