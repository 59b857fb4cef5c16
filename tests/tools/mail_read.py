#!/usr/bin/python3
"""Reads a received mail the way a mail program does (python's email
package, policy default) and prints one line per fact, the value as hex:

  subject, from, message_id, date, zone (the Date's offset as +HHMM),
  text (the text/plain part), html (the text/html part),
  attachment and attachment_type (the first attached file).

  mail_read.py FILE
"""
import email
import email.policy
import email.utils
import sys


def main(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    facts = {
        "subject": str(msg.get("subject", "")),
        "from": str(msg.get("from", "")),
        "message_id": str(msg.get("message-id", "")),
        "date": str(msg.get("date", "")),
    }
    parsed = email.utils.parsedate_to_datetime(facts["date"]) if facts["date"] else None
    if parsed is not None and parsed.utcoffset() is not None:
        minutes = int(parsed.utcoffset().total_seconds() // 60)
        sign = "+" if minutes >= 0 else "-"
        facts["zone"] = "%s%02d%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)
    body = msg.get_body(preferencelist=("plain",))
    if body is not None:
        facts["text"] = body.get_content()
    body = msg.get_body(preferencelist=("html",))
    if body is not None:
        facts["html"] = body.get_content()
    for part in msg.iter_attachments():
        facts["attachment"] = part.get_payload(decode=True) or b""
        facts["attachment_type"] = part.get_content_type()
        break
    for name, value in facts.items():
        data = value if isinstance(value, bytes) else value.encode("utf-8")
        print(name, data.hex())


if __name__ == "__main__":
    main(sys.argv[1])
