#!/usr/bin/env python3
"""Attacks on the daemon's web side as another site or a busy client would
make them, for tests/security_test.cpp.

  web_attacks.py upgrade PORT PATH ORIGIN [COOKIE]
      one WebSocket handshake with that Origin ("-" for none) and the
      session cookie; prints the status line of the answer.
  web_attacks.py serve PORT SOURCE COUNT USER PASSWORD
      COUNT authorised REST reads from the loopback address SOURCE, each
      on a new connection (no keep-alive); prints "served N of COUNT".
"""
import base64
import select
import socket
import sys
import time


def read_head(s, limit=20.0):
    data = b""
    end = time.monotonic() + limit
    while b"\r\n\r\n" not in data and time.monotonic() < end:
        r, _, _ = select.select([s], [], [], max(0.0, end - time.monotonic()))
        if not r:
            break
        part = s.recv(65536)
        if not part:
            break
        data += part
    return data


def upgrade(port, path, origin, cookie):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Connection: Upgrade", "Upgrade: websocket",
             "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]
    if origin != "-":
        lines.append("Origin: " + origin)
    if cookie:
        lines.append("Cookie: session=" + cookie)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = read_head(s)
    s.close()
    print(head.split(b"\r\n", 1)[0].decode("latin-1"))


def serve(port, source, count, user, password):
    auth = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    served = 0
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(60)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET /rest/domain/localhost/account/100/user_settings HTTP/1.1\r\nHost: localhost:%d\r\n"
                   "Authorization: Basic %s\r\nConnection: close\r\n\r\n" % (port, auth)).encode())
        head = read_head(s, 60.0)
        s.close()
        if head.startswith(b"HTTP/1.1 200"):
            served += 1
    print("served %d of %d" % (served, count))


if __name__ == "__main__":
    a = sys.argv[1:]
    if len(a) >= 4 and a[0] == "upgrade":
        upgrade(int(a[1]), a[2], a[3], a[4] if len(a) > 4 else "")
    elif len(a) == 6 and a[0] == "serve":
        serve(int(a[1]), a[2], int(a[3]), a[4], a[5])
    else:
        sys.exit(__doc__)
