#!/usr/bin/env python3
"""The web server a request sent on the administrator's behalf reaches.

usage: admin_http_peer.py PORT SECONDS
Prints "ready", then per request "request METHOD TARGET", one
"header NAME: VALUE" per header as sent and "body <hex>". "/slow..."
is answered after 6 s; anything else with 302, a Location header and
the body "moved". Stops after SECONDS.
"""
import socket
import sys
import threading
import time


def serve(conn):
    data = b""
    with conn:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, data = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        target = lines[0].split(" ")[1]
        print("request", " ".join(lines[0].split(" ")[:2]), flush=True)
        for line in lines[1:]:
            print("header", line, flush=True)
            if line.lower().startswith("content-length:"):
                length = int(line.split(":", 1)[1])
        while len(data) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        print("body", data[:length].hex(), flush=True)
        if target.startswith("/slow"):
            time.sleep(6)
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /elsewhere?a=1\r\nContent-Length: 5\r\n"
                     b"Connection: close\r\n\r\nmoved")


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1])))
    server.listen(16)
    threading.Timer(float(sys.argv[2]), lambda: (print("timeout", flush=True), server.close())).start()
    print("ready", flush=True)
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
