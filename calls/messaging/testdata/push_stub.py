#!/usr/bin/env python3
"""A push relay stand-in: answers every POST 200 and writes one line per
request to the log file: path, content type, then the members of the body
and of its inner message as json reads them, or "bad: ..." when a body is
not the JSON the relay expects."""
import http.server
import json
import sys

port, log_path = int(sys.argv[1]), sys.argv[2]

OUTER = [{"code", "message", "callid", "number", "name"}, {"code", "message"}]


def judge(body):
    outer = json.loads(body)
    if set(outer) not in OUTER:
        return "bad: outer members %s" % sorted(outer)
    inner = json.loads(outer["message"])
    if set(inner) != {"data", "to", "priority"} or set(inner["data"]) != {"message", "forceStart"}:
        return "bad: inner members %s" % sorted(inner)
    if inner["priority"] != "high" or inner["data"]["forceStart"] != "1":
        return "bad: fixed values"
    event = json.loads(inner["data"]["message"])
    parts = [outer["code"], inner["to"], json.dumps(event, sort_keys=True)]
    for key in ("callid", "number", "name"):
        if key in outer:
            parts.append("%s=%s" % (key, outer[key]))
    return " ".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            verdict = judge(body)
        except (ValueError, KeyError, TypeError) as e:
            verdict = "bad: %s" % e
        with open(log_path, "a") as f:
            f.write("%s %s %s\n" % (self.path, self.headers.get("Content-Type"), verdict))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
