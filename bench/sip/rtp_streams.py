#!/usr/bin/env python3
# Sums tshark's "-z rtp,streams" table of the audio part of call-ladder.sh
# by direction. SIPp's caller sends from CALLER_PORT to the daemon, the
# daemon forwards to SIPp's callee at CALLEE_PORT, which echoes back from it,
# and the daemon forwards that to CALLER_PORT. Per direction: streams,
# packets, lost (sequence gaps), mean and max of tshark's jitter figures.
# The jitter the daemon adds on a side is its forwarded stream's mean jitter
# less that of the stream it was sent, so SIPp's own sending jitter is not
# counted against the daemon.
#   rtp_streams.py rtp-streams.txt CALLER_PORT CALLEE_PORT
import re
import sys

ROW = re.compile(r"(\S+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(0x[0-9A-Fa-f]+)\s+(.+?)\s+(\d+)\s+(-?\d+)\s+\([^)]*\)"
                 r"\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)")


def main():
    path, caller, callee = sys.argv[1], sys.argv[2], sys.argv[3]
    names = {
        "sent": "caller -> daemon (SIPp's stream)",
        "to_callee": "daemon -> callee (forwarded)",
        "echo": "callee -> daemon (SIPp's echo)",
        "to_caller": "daemon -> caller (forwarded)",
    }
    rows = {k: [] for k in names}
    # SIPp may answer a call with another media port: such streams are
    # listed, not counted.
    other = []
    for line in open(path):
        m = ROW.search(line)
        if not m:
            continue
        src, dst = m.group(2), m.group(4)
        kind = None
        if src == caller:
            kind = "sent"
        elif dst == callee:
            kind = "to_callee"
        elif src == callee:
            kind = "echo"
        elif dst == caller:
            kind = "to_caller"
        if not kind:
            other.append("%s -> %s" % (src, dst))
        else:
            rows[kind].append((int(m.group(7)), max(0, int(m.group(8))), float(m.group(13)), float(m.group(14)),
                               float(m.group(11))))
    mean = {}
    for kind, name in names.items():
        r = rows[kind]
        packets = sum(x[0] for x in r)
        lost = sum(x[1] for x in r)
        mean[kind] = sum(x[2] for x in r) / len(r) if r else 0.0
        worst = max((x[3] for x in r), default=0.0)
        max_delta = max((x[4] for x in r), default=0.0)
        expected = packets + lost
        print("%s: %d streams, %d packets, %d lost (%.3f %%), jitter mean %.3f ms, max %.3f ms, max delta %.1f ms"
              % (name, len(r), packets, lost, 100.0 * lost / expected if expected else 0.0, mean[kind], worst,
                 max_delta))
    if other:
        print("streams at other ports: %d (%s)" % (len(other), ", ".join(other[:6])))
    print("added mean jitter: callee side %+.3f ms, caller side %+.3f ms"
          % (mean["to_callee"] - mean["sent"], mean["to_caller"] - mean["echo"]))


if __name__ == "__main__":
    main()
