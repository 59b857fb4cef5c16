#!/usr/bin/python3
"""The extension-status web hook's receiver: a python http.server.

  status_hook.py HOST PORT
    prints "ready", then per POST "post <path> <content type>", the
    members in document order as json reads them ("keys a,b,..."), both
    "user" values ("users <first>|<second>"), the "regtable" array as
    json.dumps writes it ("regtable [...]"), or "bad <error>" when the
    body is no JSON object; answers 200.
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("post", self.path, self.headers.get("Content-Type", "-"), flush=True)
        try:
            pairs = json.loads(body, object_pairs_hook=lambda p: p)
            print("keys", ",".join(k for k, _ in pairs), flush=True)
            users = [v for k, v in pairs if k == "user"]
            print("users", "|".join(users), flush=True)
            table = [dict(item) for k, v in pairs if k == "regtable" for item in v]
            print("regtable", json.dumps(table, sort_keys=True), flush=True)
            for k, v in pairs:
                if k not in ("user", "regtable"):
                    print("member", k, json.dumps(v), flush=True)
        except (ValueError, TypeError) as e:
            print("bad", e, flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
print("ready", flush=True)
server.serve_forever()
