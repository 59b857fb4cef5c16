#!/usr/bin/env python3
"""A python3 http.server that takes the daemon's notification POSTs.

usage: http_post_sink.py PORT SECONDS
Prints "ready", then for every POST one line
  post PATH content-type=TYPE headers=N length=L
and, for a push request (a JSON body whose "message" is a JSON string),
  push code=yes tag=TAG action=ACTION to=TOKEN
The raw body follows as "body " and its repr. Answers 200; stops after
SECONDS.
"""
import http.server
import json
import sys
import threading

# Headers every HTTP/1.1 client sends on its own; the rest are the caller's.
TRANSPORT = {"host", "content-length", "connection", "user-agent", "accept", "accept-encoding"}


class Sink(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        extra = [k for k in self.headers.keys() if k.lower() not in TRANSPORT]
        print("post", self.path, "content-type=%s" % self.headers.get("Content-Type", ""),
              "headers=%d" % len(extra), "length=%d" % len(body), flush=True)
        try:
            outer = json.loads(body)
            if isinstance(outer.get("message"), str):
                inner = json.loads(outer["message"])
                print("push", "code=%s" % ("yes" if outer.get("code") else "no"),
                      "tag=%s" % inner["notification"]["tag"],
                      "action=%s" % inner["data"]["message"]["action"],
                      "to=%s" % inner["to"], flush=True)
        except (ValueError, KeyError, TypeError, AttributeError):
            pass
        print("body", repr(body), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Sink)
    threading.Timer(float(sys.argv[2]), server.shutdown).start()
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
