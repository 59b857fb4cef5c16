#!/usr/bin/env python3
"""An HTTP server on a loopback address (argv[1], "127.0.0.1" or "::1") and
a free port: prints "ready <port>", then answers every GET and POST 200 with
the request line's path and the Host header it got, as "<path> host=<host>".
GET /seen answers instead with every request before it, one
"<method> <path> host=<host>" per line."""
import http.server
import socket
import sys

address = sys.argv[1]
seen = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body):
        body = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        text = "%s host=%s" % (self.path, self.headers.get("Host"))
        seen.append("%s %s" % (self.command, text))
        self.answer(text)

    def do_GET(self):
        if self.path == "/seen":
            self.answer("".join(line + "\n" for line in seen))
        else:
            self.echo()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.echo()

    def log_message(self, *args):
        pass


class Server(http.server.HTTPServer):
    address_family = socket.AF_INET6 if ":" in address else socket.AF_INET


server = Server((address, 0), Handler)
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
