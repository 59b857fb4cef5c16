#!/usr/bin/env python3
"""Serves a software update list over HTTP or HTTPS (Python http.server).

usage: update_list_server.py PORT [CERT KEY]
With CERT and KEY it speaks TLS. Prints "ready", then "request PATH" for
every GET it answers; stops when its standard input closes.
"""
import http.server
import ssl
import sys
import threading

LIST = (b'<?xml version="1.0"?>\n<update-list>\n'
        b'<file os="Server" link="/files/a.txt" name="a.txt" hash="0cc175b9c0f1b6a831c399e269772661"/>\n'
        b'</update-list>\n')


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("request", self.path, flush=True)
        body = LIST if self.path.endswith(".xml") else b"a"
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    server.shutdown()


main()
