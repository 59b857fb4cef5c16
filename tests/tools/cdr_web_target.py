#!/usr/bin/env python3
"""A web target of call object records: Python's http.server, HTTP/1.1,
plain or with TLS.

usage: cdr_web_target.py ADDRESS PORT [CERT KEY]
Prints "ready" once it listens. Per request it prints
  req METHOD PATH TYPE AUTH LENGTH SHA256
TYPE the Content-Type, AUTH the Basic credentials decoded ("-" without an
Authorization header, "lines=N" appended when its value spans lines),
then for a JSON body one line per object, members in their order:
  keys PATH NAME,NAME,...
PATH "/" for the document, "/trunklegs/0" and so on inside it, and
  body HEX
with the body itself.

Answers: "/busy" 408; a path starting "/up" 200 "ok"; any other path the
next reply set by a line "reply STATUS BODY" on standard input (answered
"ok reply"), else 200 "{}".
"""
import base64
import hashlib
import http.server
import json
import socketserver
import ssl
import sys
import threading

OUT = threading.Lock()
replies = []


def say(text):
    with OUT:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def walk(value, path, lines):
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        lines.append("keys %s %s" % (path or "/", ",".join(k for k, _ in value)))
        for k, v in value:
            walk(v, path + "/" + k, lines)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            walk(v, path + "/" + str(i), lines)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        auth = self.headers.get("Authorization")
        if auth is None:
            who = "-"
        else:
            who = base64.b64decode(auth.split(" ", 1)[1].strip()).decode("latin-1")
            if "\n" in auth:
                who += " lines=%d" % (auth.count("\n") + 1)
        lines = ["req POST %s %s %s %d %s" % (self.path, self.headers.get("Content-Type", "-"), who,
                                              len(body), hashlib.sha256(body).hexdigest())]
        try:
            walk(json.loads(body, object_pairs_hook=lambda pairs: [tuple(p) for p in pairs]), "", lines)
        except ValueError:
            pass
        lines.append("body " + body.hex())
        say("\n".join(lines))
        if self.path == "/busy":
            status, text = 408, ""
        elif self.path.startswith("/up"):
            status, text = 200, "ok"
        elif replies:
            status, text = replies.pop(0)
        else:
            status, text = 200, "{}"
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def commands():
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 2)
        if words[0] == "reply" and len(words) >= 2:
            replies.append((int(words[1]), words[2] if len(words) > 2 else ""))
            say("ok reply")


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    server = Server((address, port), Handler)
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=commands, daemon=True).start()
    say("ready")
    server.serve_forever()


if __name__ == "__main__":
    main()
