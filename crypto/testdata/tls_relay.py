#!/usr/bin/env python3
"""Recording relay for the TLS tests: forwards one TCP connection (or the
datagrams of one UDP peer) from a listening loopback port to a target port
and writes what passed each way: c2s.bin and s2c.bin (TCP: the byte
streams; UDP: each datagram with a two-byte big-endian length first).
Usage: tls_relay.py tcp|udp listen_port target_port out_dir"""
import os
import select
import socket
import sys
import time

mode, listen_port, target_port, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
c2s = open(os.path.join(out, "c2s.bin"), "wb")
s2c = open(os.path.join(out, "s2c.bin"), "wb")
deadline = time.time() + 30

if mode == "tcp":
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", listen_port))
    lsock.listen(1)
    open(os.path.join(out, "relay.ready"), "w").close()
    lsock.settimeout(20)
    client, _ = lsock.accept()
    # The server may still be starting: try for a few seconds.
    for attempt in range(100):
        try:
            server = socket.create_connection(("127.0.0.1", target_port))
            break
        except OSError:
            time.sleep(0.05)
    else:
        sys.exit(1)
    ends = {client: (server, c2s), server: (client, s2c)}
    open_ = {client, server}
    while open_ and time.time() < deadline:
        ready, _, _ = select.select(list(open_), [], [], 1)
        for s in ready:
            data = s.recv(65536)
            other, f = ends[s]
            if not data:
                open_.discard(s)
                try:
                    other.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                continue
            f.write(data)
            f.flush()
            try:
                other.sendall(data)
            except OSError:
                pass
else:
    lsock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    lsock.bind(("127.0.0.1", listen_port))
    open(os.path.join(out, "relay.ready"), "w").close()
    up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    up.connect(("127.0.0.1", target_port))
    peer = None
    idle_since = None  # the session ends 3 seconds after its last datagram
    while time.time() < deadline and (idle_since is None or time.time() - idle_since < 3):
        ready, _, _ = select.select([lsock, up], [], [], 0.5)
        for s in ready:
            idle_since = time.time()
            if s is lsock:
                data, peer = lsock.recvfrom(65536)
                c2s.write(len(data).to_bytes(2, "big") + data)
                try:
                    up.send(data)  # refused while the server starts: the client repeats
                except OSError:
                    pass
            else:
                try:
                    data = up.recv(65536)
                except OSError:
                    continue
                s2c.write(len(data).to_bytes(2, "big") + data)
                if peer is not None:
                    lsock.sendto(data, peer)
        c2s.flush()
        s2c.flush()
c2s.close()
s2c.close()
