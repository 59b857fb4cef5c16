#!/usr/bin/env python3
"""A bare HTTP/1.1 server that shows requests as they came.

usage: http_raw_sink.py PORT SECONDS
Prints "ready", then per request "request METHOD PATH", one
"header NAME: VALUE" line per header in the order sent, and
"body <hex>"; answers 200 with an empty body. Stops after SECONDS.
"""
import socket
import sys
import threading


def serve(conn):
    data = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, data = data.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            length = 0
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
            body, data = data[:length], data[length:]
            print("body", body.hex(), flush=True)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")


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
