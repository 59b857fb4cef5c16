#!/usr/bin/env python3
"""Loopback HTTP servers for net/web_client_test.cpp.

usage: web_client_test.py <stdlib|stub|tls|plaintext> <address> <port> [<cert> <key>]

Prints "ready" once it listens. "stdlib" is http.server with HTTP/1.1
keep-alive: GET and HEAD answer "path=<path>" with a Content-Length, a path
"/close" adds "Connection: close". "stub" reads each request itself and
answers by path (see answer(), the query ignored); every answer carries X-Conn, the number of
the connection it went out on, and X-Req, the request's number on it.
"""
import http.server
import socket
import ssl
import struct
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, with_body):
        body = ("path=" + self.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        if self.path == "/close":
            self.send_header("Connection", "close")
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def read_request(conn, pending):
    """One request (head and Content-Length body) or None at the end."""
    while b"\r\n\r\n" not in pending[0]:
        data = conn.recv(65536)
        if not data:
            return None
        pending[0] += data
    head, rest = pending[0].split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None
        rest += data
    pending[0] = rest[length:]
    return head + b"\r\n\r\n" + rest[:length]


def pieces(conn, *parts):
    """Writes the parts apart in time, so the client reads them one by one."""
    for i, part in enumerate(parts):
        if i:
            time.sleep(0.05)
        conn.sendall(part)


def answer(conn, request, number, serial):
    """False when the connection is to end after this answer."""
    path = request.split(b" ", 2)[1].split(b"?")[0]
    ids = b"X-Conn: %d\r\nX-Req: %d\r\n" % (number, serial)
    sni = getattr(conn, "sni", None)
    if sni is not None:
        ids += b"X-SNI: %s\r\n" % sni.encode()
    if path == b"/silent":
        time.sleep(3600)
        return False
    if path == b"/reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    if path == b"/chunked":
        pieces(conn, b"HTTP/1.1 200 OK\r\n" + ids + b"Transfer-Encoding: chunked\r\n\r\n",
               b"5\r\nhello\r\n", b"6;x=y\r\n world\r\n", b"0\r\n", b"\r\n")
        return True
    if path == b"/close-delimited":
        pieces(conn, b"HTTP/1.1 200 OK\r\n" + ids + b"\r\nfirst ", b"second")
        return False
    if path == b"/continue":
        pieces(conn, b"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n",
               b"HTTP/1.1 201 Created\r\n" + ids + b"Content-Length: 2\r\n\r\nok")
        return True
    if path == b"/continue-one-read":
        conn.sendall(b"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n"
                     b"HTTP/1.1 202 Accepted\r\n" + ids + b"Content-Length: 2\r\n\r\nok")
        return True
    if path == b"/huge":
        conn.sendall(b"HTTP/1.1 200 OK\r\n" + ids + b"Content-Length: 20000000\r\n\r\nxx")
        return True
    if path == b"/huge-chunk":
        conn.sendall(b"HTTP/1.1 200 OK\r\n" + ids + b"Transfer-Encoding: chunked\r\n\r\n"
                     b"1400000\r\n")
        try:
            block = b"x" * 65536
            for _ in range(300):
                conn.sendall(block)
        except OSError:
            pass
        return False
    if path == b"/http10":
        # An HTTP/1.0 server: no Connection header, closed after the answer.
        conn.sendall(b"HTTP/1.0 200 OK\r\n" + ids + b"Content-Length: 3\r\n\r\nold")
        return False
    if path == b"/close":
        conn.sendall(b"HTTP/1.1 200 OK\r\n" + ids + b"Connection: close\r\nContent-Length: 4\r\n\r\nbye!")
        return False
    # Anything else: the request as received is the body.
    conn.sendall(b"HTTP/1.1 200 OK\r\n" + ids + b"Content-Length: %d\r\n\r\n" % len(request)
                 + request)
    return True


def serve_stub_connection(conn, number, context=None):
    if context is not None:
        try:
            conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
        if getattr(conn, "sni", None) is None:
            conn.sni = "-"
    pending = [b""]
    serial = 0
    try:
        while True:
            request = read_request(conn, pending)
            if request is None:
                break
            serial += 1
            if not answer(conn, request, number, serial):
                break
    except OSError:
        pass
    conn.close()


def main():
    mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    if mode == "stdlib":
        class Server(http.server.ThreadingHTTPServer):
            address_family = family
        server = Server((address, port), Handler)
        print("ready", flush=True)
        server.serve_forever()
        return
    context = None
    if mode == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])

        def remember_name(sock, name, _context):
            sock.sni = name
        context.sni_callback = remember_name
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(16)
    print("ready", flush=True)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        if mode == "plaintext":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
            conn.close()
            continue
        threading.Thread(target=serve_stub_connection, args=(conn, number, context),
                         daemon=True).start()


if __name__ == "__main__":
    main()
