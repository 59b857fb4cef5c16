#!/usr/bin/env python3
# Reference reading for mime_test: python3 mime_test.py IN OUT.
# IN holds two hex lines, the Content-Type value and the multipart body; OUT
# gets one line per part as python's email package splits it: the hex of
# the part's Content-Type value, a blank, the hex of its payload bytes.
import email
import email.policy
import sys


def main():
    with open(sys.argv[1]) as src:
        content_type = bytes.fromhex(src.readline().strip())
        body = bytes.fromhex(src.readline().strip())
    message = email.message_from_bytes(
        b"MIME-Version: 1.0\r\nContent-Type: " + content_type + b"\r\n\r\n" + body,
        policy=email.policy.compat32)
    with open(sys.argv[2], "w") as dst:
        if not message.is_multipart():
            return
        for part in message.get_payload():
            value = part.get("Content-Type", "").encode()
            payload = part.get_payload(decode=True) or b""
            dst.write(value.hex() + " " + payload.hex() + "\n")


if __name__ == "__main__":
    main()
