#!/usr/bin/env python3
"""The web server that scripts' system.http requests go to in the tests.

usage: script_http_peer.py

Prints "port N" once it listens on 127.0.0.1 (a port of its own), then for
every request "request METHOD PATH AUTHORIZATION BODY" (AUTHORIZATION and
BODY "-" when absent). Paths:
  /hello   200, body "hello there", header "X-Peer: yes"
  /missing 404, body "nothing here"
  /slow    reads the request and never answers (until the client leaves)
Ends when its standard input closes.
"""
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else "-"
        auth = self.headers.get("Authorization") or "-"
        print("request %s %s %s %s" % (self.command, self.path, auth.replace(" ", "_"), body), flush=True)
        if self.path == "/slow":
            # Holds the connection until the client gives up.
            self.rfile.read(1)
            return
        code, text = (200, "hello there") if self.path == "/hello" else (404, "nothing here")
        data = text.encode()
        self.send_response(code)
        self.send_header("X-Peer", "yes")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print("port %d" % server.server_address[1], flush=True)
sys.stdin.read()
