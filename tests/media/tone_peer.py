#!/usr/bin/env python3
"""A two-way RTP peer of the mesh test: from one socket it sends a G.711
mu-law tone on a 20 ms cadence and keeps what comes back, then reports the
level of the received audio at each asked frequency and of the rest.

  tone_peer.py HOST:PORT --bind-port P --hz F --dbfs L --seconds S
               --measure HZ,HZ,... [--skip SECONDS] [--go FILE]

Prints "ready" once bound (and starts when the --go file exists), then one
line: "HZ:DB ... rest:DB" with levels in dBFS (the peak of a
sine of that power): the median over the 20 ms frames received after
--skip seconds, each fitted by least squares. Standard library only.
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


def solve(m, v):
    """m x = v by Gaussian elimination with partial pivoting."""
    n = len(v)
    a = [row[:] + [v[i]] for i, row in enumerate(m)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= f * a[c][k]
    x = [0.0] * n
    for c in range(n - 1, -1, -1):
        x[c] = (a[c][n] - sum(a[c][k] * x[k] for k in range(c + 1, n))) / a[c][c]
    return x


def fit(frame, freqs):
    """Least-squares sines at the frequencies: the power of each (amplitude
    squared over two, full scale 1) and the mean power of what is left."""
    basis = []
    for hz in freqs:
        w = 2 * math.pi * hz / 8000
        basis.append([math.cos(w * k) for k in range(len(frame))])
        basis.append([math.sin(w * k) for k in range(len(frame))])
    m = [[sum(x * y for x, y in zip(bi, bj)) for bj in basis] for bi in basis]
    v = [sum(x * y for x, y in zip(bi, frame)) for bi in basis]
    c = solve(m, v)
    powers = [(c[2 * i] ** 2 + c[2 * i + 1] ** 2) / 2 for i in range(len(freqs))]
    residual = [x - sum(ci * bi[k] for ci, bi in zip(c, basis)) for k, x in enumerate(frame)]
    return powers, sum(r * r for r in residual) / len(frame)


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
    ap.add_argument("--go", help="start sending once this file exists")
    args = ap.parse_args()
    host, port = args.target.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", args.bind_port))
    s.setblocking(False)
    # The peers of one test start together: each says it is ready, then
    # waits for the test's go file.
    print("ready", flush=True)
    if args.go:
        import os
        while not os.path.exists(args.go):
            time.sleep(0.005)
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
    # 20 ms frames, each fitted on its own: a frame that a late packet left
    # short of one source does not drag the level of the whole run, the
    # median over the frames is the level.
    n = 160
    frames = [samples[i:i + n] for i in range(0, len(samples) - n + 1, n)]
    if len(frames) < 50:
        print("short %d" % len(frames))
        return
    freqs = [float(h) for h in args.measure.split(",")]
    per_tone = [[] for _ in freqs]
    rests = []
    for f in frames:
        powers, rest = fit(f, freqs)
        for i, p in enumerate(powers):
            per_tone[i].append(p)
        rests.append(rest)
    median = lambda v: sorted(v)[len(v) // 2]
    out = ["%g:%.2f" % (hz, db(median(per_tone[i]))) for i, hz in enumerate(freqs)]
    out.append("rest:%.2f" % db(median(rests)))
    print(" ".join(out), flush=True)


if __name__ == "__main__":
    main()
