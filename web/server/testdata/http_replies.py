#!/usr/bin/env python3
# Reads the raw replies that http_reply_test captured, with http.client as a
# client would, and prints one JSON line per reply:
#   python3 http_replies.py FILE METHOD...   one method per reply in FILE
# Each line: version (10/11), status, reason, headers ([name, value] in
# order), length (body bytes read), body (latin-1), and "inflated" (the
# body through zlib.decompress, or the error text) when the reply says
# Content-Encoding: deflate. A last line {"left": N} counts bytes after
# the last reply, which a wrong Content-Length leaves behind.
import http.client
import io
import json
import sys
import zlib


class Kept(io.BufferedReader):
    # http.client closes the file after each body; the next reply is in it.
    def close(self):
        pass


class Replies:
    def __init__(self, data):
        self.file = Kept(io.BytesIO(data))

    def makefile(self, mode, *args, **kwargs):
        return self.file


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    sock = Replies(data)
    for method in sys.argv[2:]:
        reply = http.client.HTTPResponse(sock, method=method)
        reply.begin()
        body = reply.read()
        out = {
            "version": reply.version,
            "status": reply.status,
            "reason": reply.reason,
            "headers": [[k, v] for k, v in reply.getheaders()],
            "length": len(body),
            "body": body.decode("latin-1"),
        }
        if (reply.getheader("Content-Encoding") or "") == "deflate":
            try:
                out["inflated"] = zlib.decompress(body).decode("latin-1")
            except zlib.error as e:
                out["inflated"] = "error: %s" % e
        print(json.dumps(out))
    print(json.dumps({"left": len(sock.file.read())}))


main()
