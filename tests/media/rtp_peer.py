#!/usr/bin/env python3
"""RTP peer of the media harness tests: sends a G.711 tone on a 20 ms
cadence (in order or reordered) or receives a stream, logging every packet
and writing what it received as a pcap file for tshark.

  rtp_peer.py send HOST:PORT --bind IP --seconds S [--codec pcmu|pcma]
               [--pattern plain|reorder] [--ssrc N] [--tag] [--go FILE] [--log FILE]
  rtp_peer.py recv PORT --bind IP --seconds S [--idle S] [--pcap FILE] [--log FILE]
  rtp_peer.py snr FILE.wav HZ      (prints "snr_db longest_silence_ms")

Log lines: "arrival seq ts pt marker ssrc payload-hex". Standard library only.
"""
import argparse
import math
import os
import socket
import struct
import sys
import time
import wave


def linear_to_ulaw(sample):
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


def linear_to_alaw(sample):
    mask = 0xD5 if sample >= 0 else 0x55
    if sample < 0:
        sample = -sample - 1
    sample >>= 3
    seg = 0
    for end in (0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF):
        if sample <= end:
            break
        seg += 1
    if seg >= 8:
        return 0x7F ^ mask
    value = seg << 4
    value |= ((sample >> 1) if seg < 2 else (sample >> seg)) & 0x0F
    return value ^ mask


def tone_payloads(codec, hz, count, level=0.5):
    encode = linear_to_ulaw if codec == "pcmu" else linear_to_alaw
    out = []
    n = 0
    for _ in range(count):
        frame = bytearray()
        for _ in range(160):
            frame.append(encode(int(level * 32767 * math.sin(2 * math.pi * hz * n / 8000))))
            n += 1
        out.append(bytes(frame))
    return out


def packet(pt, seq, ts, ssrc, payload, marker=False):
    return struct.pack("!BBHII", 0x80, (pt & 0x7F) | (0x80 if marker else 0), seq & 0xFFFF,
                       ts & 0xFFFFFFFF, ssrc) + payload


def reorder(numbers, jump):
    """Pairs swapped once the receiver's buffer is full, but not next to the
    jump (a buffer that was just played out puts a late packet behind its
    new head), and every tenth packet repeated."""
    out = []
    i = 0
    while i < len(numbers):
        near_jump = jump - 10 <= i < jump + 16
        if i >= 10 and not near_jump and i + 1 < len(numbers) and i % 2 == 0:
            out += [numbers[i + 1], numbers[i]]
            i += 2
        else:
            out.append(numbers[i])
            i += 1
    repeated = []
    for k, n in enumerate(out):
        repeated.append(n)
        if k % 10 == 9:
            repeated.append(n)
    return repeated


def tag(payload, n):
    """Puts the packet's index into both 10 ms halves, in u-law codes that
    decode and encode back to themselves."""
    b = bytearray(payload)
    for half in (0, 80):
        b[half] = 0x10 + n // 96
        b[half + 1] = 0x10 + n % 96
        b[half + 2] = 0x10 + half // 80
    return bytes(b)


def send(args):
    host, port = args.target.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((args.bind, args.source_port))
    count = int(args.seconds * 50)
    pt = 0 if args.codec == "pcmu" else 8
    payloads = tone_payloads(args.codec, args.hz, count)
    if args.tag:
        payloads = [tag(p, n) for n, p in enumerate(payloads)]
    seq0, ts0 = 1000, 160000
    numbers = list(range(count))
    # The jump: from the middle on the numbers run 20 ahead.
    jump = count // 2 if args.pattern == "reorder" else None
    order = reorder(numbers, jump) if args.pattern == "reorder" else numbers
    log = open(args.log, "w") if args.log else None
    if args.go:
        # Started ahead: the test says when to begin by creating the file.
        print("ready", flush=True)
        while not os.path.exists(args.go):
            time.sleep(0.001)
    start = time.monotonic()
    for k, n in enumerate(order):
        at = start + k * 0.02
        delay = at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        shift = 20 if jump is not None and n >= jump else 0
        seq = seq0 + n + shift
        ts = ts0 + 160 * (n + shift)
        s.sendto(packet(pt, seq, ts, args.ssrc, payloads[n], marker=(k == 0)), (host, int(port)))
        if log:
            log.write("%.6f %d %d %d %d %d %s\n" % (time.time(), seq, ts, pt, int(k == 0), args.ssrc,
                                                   payloads[n].hex()))
    if log:
        log.close()


def pcap_header():
    return struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)  # raw IPv4


def pcap_record(when, src, dst, data):
    udp = struct.pack("!HHHH", src[1], dst[1], 8 + len(data), 0) + data
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     socket.inet_aton(src[0]), socket.inet_aton(dst[0]))
    frame = ip + udp
    sec = int(when)
    usec = int((when - sec) * 1e6)
    return struct.pack("<IIII", sec, usec, len(frame), len(frame)) + frame


def recv(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((args.bind, args.port))
    s.settimeout(0.05)
    pcap = open(args.pcap, "wb") if args.pcap else None
    if pcap:
        pcap.write(pcap_header())
    log = open(args.log, "w") if args.log else None
    print("ready", flush=True)
    end = time.monotonic() + args.seconds
    last = None
    while time.monotonic() < end:
        try:
            data, source = s.recvfrom(2048)
        except socket.timeout:
            # Idle only when nothing waits: a receiver that was itself held
            # up on a loaded machine reads what queued meanwhile first.
            if args.idle and last is not None and time.monotonic() - last > args.idle:
                break
            continue
        last = time.monotonic()
        now = time.time()
        if pcap:
            pcap.write(pcap_record(now, source, (args.bind, args.port), data))
        if log and len(data) >= 12:
            b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
            log.write("%.6f %d %d %d %d %d %s\n" % (now, seq, ts, b1 & 0x7F, b1 >> 7, ssrc, data[12:].hex()))
    for f in (pcap, log):
        if f:
            f.close()


def snr(args):
    w = wave.open(args.wav)
    raw = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    # Longest run of near silence (a gap, judged on its own), then the
    # tone's fit over the samples outside the gaps: a 10 ms frame holds
    # whole periods of 1 kHz, so a missing frame keeps the phase.
    longest = run = 0
    in_gap = [False] * len(samples)
    for i, v in enumerate(samples):
        run = run + 1 if abs(v) < 64 else 0
        longest = max(longest, run)
        if run >= 16:
            for k in range(i - run + 1, i + 1):
                in_gap[k] = True
    w_ = 2 * math.pi * args.hz / 8000
    sc = ss = cc = ys = yc = 0.0
    for n, v in enumerate(samples):
        if in_gap[n]:
            continue
        s_, c_ = math.sin(w_ * n), math.cos(w_ * n)
        ss += s_ * s_
        cc += c_ * c_
        sc += s_ * c_
        ys += v * s_
        yc += v * c_
    det = ss * cc - sc * sc
    a = (ys * cc - yc * sc) / det
    b = (yc * ss - ys * sc) / det
    signal = noise = 0.0
    for n, v in enumerate(samples):
        if in_gap[n]:
            continue
        fit = a * math.sin(w_ * n) + b * math.cos(w_ * n)
        signal += fit * fit
        noise += (v - fit) ** 2
    print("%.1f %.1f" % (10 * math.log10(signal / max(noise, 1e-9)), longest / 8.0))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="mode", required=True)
    ps = sub.add_parser("send")
    ps.add_argument("target")
    ps.add_argument("--bind", default="127.0.0.1")
    ps.add_argument("--source-port", type=int, default=0)
    ps.add_argument("--seconds", type=float, default=2)
    ps.add_argument("--codec", default="pcmu")
    ps.add_argument("--hz", type=float, default=1000)
    ps.add_argument("--pattern", default="plain")
    ps.add_argument("--ssrc", type=int, default=0x1234ABCD)
    ps.add_argument("--log")
    ps.add_argument("--tag", action="store_true")
    ps.add_argument("--go")
    pr = sub.add_parser("recv")
    pr.add_argument("port", type=int)
    pr.add_argument("--bind", default="127.0.0.1")
    pr.add_argument("--seconds", type=float, default=2)
    pr.add_argument("--pcap")
    pr.add_argument("--idle", type=float, default=0)
    pr.add_argument("--log")
    pn = sub.add_parser("snr")
    pn.add_argument("wav")
    pn.add_argument("hz", type=float)
    args = p.parse_args()
    {"send": send, "recv": recv, "snr": snr}[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
