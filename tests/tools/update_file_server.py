#!/usr/bin/env python3
"""Serves the files of a folder over HTTPS (Python http.server), for the
software update tests.

usage: update_file_server.py PORT FOLDER CERT KEY
Prints "ready", then "request PATH" for every GET; a path that is no file
of the folder gets 404. Stops when its standard input closes.
"""
import http.server
import os
import ssl
import sys
import threading

FOLDER = os.path.realpath(sys.argv[2])


class Handler(http.server.BaseHTTPRequestHandler):
    # Keep-alive as most update servers do. (The daemon's HTTP client reuses
    # a connection that an HTTP/1.0 server closes after its answer.)
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("request", self.path, flush=True)
        path = os.path.realpath(os.path.join(FOLDER, self.path.lstrip("/")))
        if not path.startswith(FOLDER + os.sep) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    server.shutdown()


main()
