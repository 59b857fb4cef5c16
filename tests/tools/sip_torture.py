#!/usr/bin/env python3
"""Fires the RFC 4475 torture messages (one file each, CR LF kept) at the
daemon: each as one datagram to the UDP port and on a TCP connection of its
own. Exit 0 when every message could be sent."""
import os
import socket
import sys
import time


def main():
    folder, udp_port, tcp_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    names = sorted(n for n in os.listdir(folder) if n.endswith(".dat"))
    if len(names) != 49:
        print("expected 49 messages, found %d" % len(names))
        return 1
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        u.sendto(data[:65507], ("127.0.0.1", udp_port))
        t = socket.create_connection(("127.0.0.1", tcp_port), timeout=5)
        t.sendall(data)
        t.close()
        time.sleep(0.01)
    return 0


if __name__ == "__main__":
    sys.exit(main())
