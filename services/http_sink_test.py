#!/usr/bin/env python3
"""A loopback HTTP sink for the services tests.

usage: http_sink_test.py <port> <answer body>

Prints "ready" once it listens, then one JSON line per request it gets:
{"method", "path", "headers": [[name, value], ...], "body"}. Every request
is answered 200 with the given body.
"""
import http.server
import json
import sys


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        record = {"method": self.command, "path": self.path,
                  "headers": [[k, v] for k, v in self.headers.items()], "body": body}
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()
        answer = sys.argv[2].encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = handle_any
    do_POST = handle_any


server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Sink)
sys.stdout.write("ready\n")
sys.stdout.flush()
server.serve_forever()
