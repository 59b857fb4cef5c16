#!/usr/bin/env python3
"""NTP client flood for bench/ntp_rate.sh: query only, nothing sets a clock.

usage: ntp_flood.py <port> <seconds> [<sip port>]

Keeps a window of 64 requests in flight to 127.0.0.1:<port> and refills it
as answers come; prints "answers_per_s N". With a SIP port, a second
socket sends one REGISTER every 100 ms during the flood and prints the
median and worst time to its answer ("register_ms_p50", "register_ms_max",
"register_lost").
"""
import os
import select
import socket
import statistics
import sys
import threading
import time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
sip_port = int(sys.argv[3]) if len(sys.argv) > 3 else 0
WINDOW = 64

request = bytearray(48)
request[0] = 0x23
request = bytes(request)

latencies = []
lost = [0]
stop = threading.Event()


def register_probe():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    local = s.getsockname()[1]
    n = 0
    while not stop.is_set():
        n += 1
        call_id = "%d-%d@bench" % (os.getpid(), n)
        msg = ("REGISTER sip:localhost SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%d;rport\r\n"
               "From: <sip:bench@localhost>;tag=%d\r\n"
               "To: <sip:bench@localhost>\r\n"
               "Call-ID: %s\r\nCSeq: 1 REGISTER\r\n"
               "Contact: <sip:bench@127.0.0.1:%d>\r\nExpires: 60\r\nMax-Forwards: 70\r\n"
               "Content-Length: 0\r\n\r\n") % (local, n, n, call_id, local)
        start = time.monotonic()
        s.sendto(msg.encode(), ("127.0.0.1", sip_port))
        deadline = start + 5
        got = False
        while time.monotonic() < deadline:
            r, _, _ = select.select([s], [], [], deadline - time.monotonic())
            if not r:
                break
            data = s.recv(65536)
            if call_id.encode() in data and not data.startswith(b"SIP/2.0 100"):
                latencies.append((time.monotonic() - start) * 1000)
                got = True
                break
        if not got:
            lost[0] += 1
        stop.wait(0.1)


if sip_port:
    probe = threading.Thread(target=register_probe)
    probe.start()

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
s.setblocking(False)
target = ("127.0.0.1", port)
answers = 0
in_flight = 0
start = time.monotonic()
end = start + seconds
last_answer = start
while True:
    now = time.monotonic()
    if now >= end:
        break
    while in_flight < WINDOW:
        try:
            s.sendto(request, target)
        except BlockingIOError:
            break
        in_flight += 1
    r, _, _ = select.select([s], [], [], 0.05)
    if r:
        while True:
            try:
                s.recv(2048)
            except BlockingIOError:
                break
            answers += 1
            in_flight -= 1
        last_answer = time.monotonic()
    elif time.monotonic() - last_answer > 0.2:
        in_flight = 0  # datagrams lost on the way: refill the window
elapsed = time.monotonic() - start
stop.set()
if sip_port:
    probe.join()
print("answers_per_s %.0f" % (answers / elapsed))
if sip_port:
    if latencies:
        print("register_ms_p50 %.2f" % statistics.median(latencies))
        print("register_ms_max %.2f" % max(latencies))
    print("register_lost %d" % lost[0])
