#!/usr/bin/env python3
# Datagrams the kernel dropped at full receive queues during a step of the
# audio part of call-ladder.sh: at the daemon's UDP sockets (those its
# descriptors name) and at the SIPp media ports given. A call's sockets
# close with its BYE, taking their counters along, so the table is read
# once a second (SECONDS at most) and each socket's highest count is kept;
# stops early on SIGTERM and prints one line.
#   udp_drops.py PID SECONDS PORT...
import os
import signal
import sys
import time


def daemon_inodes(pid):
    found = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                found.add(target[8:-1])
    except OSError:
        pass
    return found


def read_table():
    rows = []
    for name in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    cols = line.split()
                    if len(cols) >= 13:
                        rows.append((int(cols[1].rsplit(":", 1)[1], 16), cols[9], int(cols[12])))
        except OSError:
            pass
    return rows


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    ports = {int(p) for p in sys.argv[3:]}
    daemon, peers = {}, {}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    end = time.monotonic() + seconds
    while not stop and time.monotonic() < end:
        mine = daemon_inodes(pid)
        for port, inode, drops in read_table():
            if inode in mine:
                daemon[inode] = max(daemon.get(inode, 0), drops)
            elif port in ports:
                peers[(port, inode)] = max(peers.get((port, inode), 0), drops)
        time.sleep(1)
    by_port = {}
    for (port, _), drops in peers.items():
        by_port[port] = by_port.get(port, 0) + drops
    print("udp drops: daemon %d over %d sockets; SIPp %s" % (
        sum(daemon.values()), len(daemon),
        ", ".join("port %d %d" % (p, d) for p, d in sorted(by_port.items())) or "none"))


if __name__ == "__main__":
    main()
