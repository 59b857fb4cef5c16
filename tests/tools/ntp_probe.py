#!/usr/bin/env python3
"""Queries an NTP server as a client only (nothing here sets a clock).

usage: ntp_probe.py <host> <port>

Prints one JSON object: what ntplib read of a version-3 request (mode,
stratum, offset, reference id), then whether the first reply after three
datagrams that must go unanswered (47 bytes, mode 1, random bytes of mode
6) is the answer to the valid request sent after them (its originate
timestamp echoes that request's transmit timestamp).
"""
import json
import os
import socket
import struct
import sys

import ntplib

host, port = sys.argv[1], int(sys.argv[2])
out = {}
resp = ntplib.NTPClient().request(host, version=3, port=port, timeout=60)
out["mode"] = resp.mode
out["stratum"] = resp.stratum
out["version"] = resp.version
out["offset"] = resp.offset
out["ref_id"] = struct.pack("!I", resp.ref_id).hex()
out["root_delay"] = resp.root_delay
out["root_dispersion"] = resp.root_dispersion

family = socket.AF_INET6 if ":" in host else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.settimeout(60)
target = (host, port)
short = bytearray(47)
short[0] = 0x23
symmetric = bytearray(48)
symmetric[0] = 0x21
noise = bytearray(os.urandom(48))
noise[0] = (noise[0] & 0xF8) | 6
for bad in (short, symmetric, noise):
    s.sendto(bytes(bad), target)
good = bytearray(48)
good[0] = 0x23
stamp = os.urandom(8)
good[40:48] = stamp
s.sendto(bytes(good), target)
reply, _ = s.recvfrom(2048)
out["first_reply_length"] = len(reply)
out["first_reply_answers_valid"] = reply[24:32] == stamp
out["first_reply_head"] = reply[0:4].hex()
print(json.dumps(out))
