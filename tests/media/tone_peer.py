#!/usr/bin/env python3
"""A two-way RTP peer of the mesh test: from one socket it sends a G.711
mu-law tone on a 20 ms cadence and keeps what comes back, then reports the
level of the received audio at each asked frequency and of the rest.

  tone_peer.py HOST:PORT --bind-port P --hz F --dbfs L --seconds S
               --measure HZ,HZ,... [--skip SECONDS]

Prints one line: "HZ:DB ... rest:DB" with levels in dBFS (the peak of a
sine of that power), measured over the received audio after --skip
seconds. Standard library only.
"""
import argparse
import math
import socket
import struct
import time


def ulaw_encode(sample):
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    if sample < 0:
        sample = -sample
    sample = min(sample, clip) + bias
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not (sample & mask):
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def ulaw_decode(byte):
    byte = ~byte & 0xFF
    sign = byte & 0x80
    exponent = (byte >> 4) & 7
    mantissa = byte & 0x0F
    sample = ((mantissa << 3) + 0x84) << exponent
    sample -= 0x84
    return -sample if sign else sample


def tone_power(samples, hz):
    """Power of the sine at hz (amplitude squared over two), full scale 1."""
    n = len(samples)
    w = 2 * math.pi * hz / 8000
    re = sum(x * math.cos(w * k) for k, x in enumerate(samples))
    im = sum(x * math.sin(w * k) for k, x in enumerate(samples))
    amplitude = 2 * math.hypot(re, im) / n
    return amplitude * amplitude / 2


def db(power):
    # The level of a sine of this power, its peak against full scale.
    return 10 * math.log10(max(power * 2, 1e-20))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("target")
    ap.add_argument("--bind-port", type=int, required=True)
    ap.add_argument("--hz", type=float, required=True)
    ap.add_argument("--dbfs", type=float, default=-12)
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--measure", required=True)
    ap.add_argument("--skip", type=float, default=1.0)
    args = ap.parse_args()
    host, port = args.target.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", args.bind_port))
    s.setblocking(False)
    amplitude = 10 ** (args.dbfs / 20) * 32767
    count = int(args.seconds * 50)
    received = []
    start = time.monotonic()
    for n in range(count):
        payload = bytes(ulaw_encode(int(amplitude * math.sin(2 * math.pi * args.hz * (n * 160 + k) / 8000)))
                        for k in range(160))
        header = struct.pack("!BBHII", 0x80, 0x80 if n == 0 else 0, 2000 + n, 8000 + 160 * n, 0x5EED0000 + args.bind_port)
        s.sendto(header + payload, (host, int(port)))
        while True:
            at = start + (n + 1) * 0.02
            try:
                data, _ = s.recvfrom(2048)
                if len(data) > 12 and (data[1] & 0x7F) == 0:
                    received.append(data[12:])
            except BlockingIOError:
                delay = at - time.monotonic()
                if delay <= 0:
                    break
                time.sleep(min(delay, 0.002))
    audio = b"".join(received)
    import os
    if os.environ.get("TONE_PEER_DUMP"):
        open(os.environ["TONE_PEER_DUMP"] + str(args.bind_port), "wb").write(audio)
    samples = [ulaw_decode(b) / 32768 for b in audio[int(args.skip * 8000):]]
    if len(samples) < 8000:
        print("short %d" % len(samples))
        return
    total = sum(x * x for x in samples) / len(samples)
    out = []
    rest = total
    for hz in [float(h) for h in args.measure.split(",")]:
        p = tone_power(samples, hz)
        rest -= p
        out.append("%g:%.2f" % (hz, db(p)))
    out.append("rest:%.2f" % db(max(rest, 0)))
    print(" ".join(out), flush=True)


if __name__ == "__main__":
    main()
