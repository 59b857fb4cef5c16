#!/usr/bin/env python3
"""STUN Binding against the daemon's SIP UDP port from 127.0.0.1 and ::1.

A request must get a Binding success response (0x0101) with the same
transaction id and a MAPPED-ADDRESS naming the sender; a Binding response
must get nothing. Exit 0 when all holds, 1 with the reason otherwise.
"""
import os
import socket
import struct
import sys

COOKIE = 0x2112A442


def attributes(body):
    out = {}
    while len(body) >= 4:
        kind, length = struct.unpack("!HH", body[:4])
        out[kind] = body[4:4 + length]
        body = body[4 + ((length + 3) & ~3):]
    return out


def check(family, host, port):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, 0))
    s.settimeout(30)  # bounds a missing answer only
    mine = s.getsockname()
    tid = os.urandom(12)
    s.sendto(struct.pack("!HHI", 0x0001, 0, COOKIE) + tid, (host, port))
    data, _ = s.recvfrom(2048)
    kind, length, cookie = struct.unpack("!HHI", data[:8])
    if kind != 0x0101 or data[8:20] != tid:
        return "bad answer %r" % data
    mapped = attributes(data[20:20 + length]).get(0x0001)
    if mapped is None:
        return "no MAPPED-ADDRESS in %r" % data
    fam, mport = struct.unpack("!xBH", mapped[:4])
    want_fam = 2 if family == socket.AF_INET6 else 1
    raw = socket.inet_pton(family, mine[0])
    if fam != want_fam or mport != mine[1] or mapped[4:] != raw:
        return "MAPPED-ADDRESS %r is not %r" % (mapped, mine)
    # A Binding response is not answered.
    s.sendto(struct.pack("!HHI", 0x0101, 0, COOKIE) + os.urandom(12), (host, port))
    s.settimeout(1)
    try:
        data, _ = s.recvfrom(2048)
        return "a Binding response was answered: %r" % data
    except socket.timeout:
        return None


def main():
    port = int(sys.argv[1])
    failed = False
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        problem = check(family, host, port)
        if problem:
            print("%s: %s" % (host, problem))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
