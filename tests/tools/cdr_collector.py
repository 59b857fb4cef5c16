#!/usr/bin/env python3
"""The two collectors of the call-record end-to-end test.

usage: cdr_collector.py TCP_PORT HTTP_PORT SECONDS
Prints "ready" once both listen, then
  line HEX          for every CR LF ended line received over TCP (the
                    bytes before the CR LF, hex)
  json ORDER TYPES  for every POST body, read with json.loads and
                    object_pairs_hook=list: ORDER the member names joined
                    with ",", TYPES their value types in the same order
Answers 200; stops after SECONDS.
"""
import http.server
import json
import socket
import sys
import threading

# One lock and one write per line: print() writes its pieces separately,
# and the threads would interleave them.
OUT = threading.Lock()


def say(text):
    with OUT:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def tcp_collector(server):
    while True:
        conn, _ = server.accept()
        threading.Thread(target=read_lines, args=(conn,), daemon=True).start()


def read_lines(conn):
    data = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
        while b"\r\n" in data:
            line, data = data.split(b"\r\n", 1)
            say("line " + line.hex())


class Sink(http.server.BaseHTTPRequestHandler):
    # Kept-alive connections, as the daemon's client uses them.
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        pairs = json.loads(body, object_pairs_hook=list)
        say("json " + ",".join(n for n, _ in pairs) + " " +
            ",".join(type(v).__name__ for _, v in pairs))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


tcp = socket.socket()
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("127.0.0.1", int(sys.argv[1])))
tcp.listen(8)
threading.Thread(target=tcp_collector, args=(tcp,), daemon=True).start()
http_server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Sink)
threading.Thread(target=http_server.serve_forever, daemon=True).start()
say("ready")
threading.Event().wait(float(sys.argv[3]))
