#!/usr/bin/env python3
"""The peer of bench/mongodb_client_bench.cpp: a Python client on the same
kind of socket pair, sending the same OP_MSG insert to the responder and
waiting for each reply before the next (stop and wait, 1/RTT).

usage: mongodb_stop_and_wait.py PORT COUNT HEX_MESSAGE
Prints "rate R" in records per second."""
import socket
import struct
import sys
import time

port, count, message = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def reply():
    head = b""
    while len(head) < 16:
        head += s.recv(16 - len(head))
    length = struct.unpack_from("<i", head)[0]
    body = b""
    while len(body) < length - 16:
        body += s.recv(length - 16 - len(body))


start = time.perf_counter()
for i in range(count):
    s.sendall(message[:4] + struct.pack("<i", i + 1) + message[8:])
    reply()
print("rate %.1f" % (count / (time.perf_counter() - start)))
