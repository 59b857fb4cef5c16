#!/usr/bin/env python3
"""The ear of the auto attendant test: keeps the RTP a call sends to one
port, and finds the strongest frequency of decoded audio.

  rtp_tone_probe.py listen PORT SECONDS OUT   receives on 127.0.0.1:PORT for
      at most SECONDS, or until 2 s pass without a packet after the first,
      writes the payloads of the first payload type seen to OUT
      (in arrival order) and prints "packets N type PT bytes B"; prints
      "ready" once bound.
  rtp_tone_probe.py peak WAV   reads 16-bit mono audio (what sox decoded)
      and prints "peak HZ ratio R": the strongest frequency on a 10 Hz grid
      from 100 to 3900 Hz over the loudest half second, and how many times
      stronger it is than the strongest frequency more than 50 Hz from it.
  rtp_tone_probe.py tones WAV   the same audio in steps of 200 ms: one line
      "MS HZ RATIO" per step whose strongest frequency is at least 4 times
      stronger than any other (silence and mixtures print nothing).
Standard library only.
"""
import math
import socket
import struct
import sys
import time
import wave


def listen(port, seconds, out):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    print("ready", flush=True)
    end = time.monotonic() + seconds
    kept = bytearray()
    packets = 0
    payload_type = -1
    while True:
        left = end - time.monotonic()
        if packets > 0:
            left = min(left, 2.0)
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            data = sock.recv(2048)
        except socket.timeout:
            break
        if len(data) < 12 or data[0] >> 6 != 2:
            continue
        count = data[0] & 0x0F
        start = 12 + 4 * count
        if data[0] & 0x10 and len(data) >= start + 4:
            start += 4 + 4 * struct.unpack("!H", data[start + 2:start + 4])[0]
        pt = data[1] & 0x7F
        if payload_type < 0:
            payload_type = pt
        if pt != payload_type:
            continue
        packets += 1
        kept += data[start:]
    with open(out, "wb") as f:
        f.write(kept)
    print("packets %d type %d bytes %d" % (packets, payload_type, len(kept)), flush=True)


def power_at(samples, hz, rate):
    """Goertzel power of one frequency over Hann-windowed samples."""
    coefficient = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + coefficient * s1 - s2
        s2 = s1
        s1 = s0
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def read_wave(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit("want 16-bit mono audio")
        rate = w.getframerate()
        frames = w.readframes(w.getnframes())
    return rate, struct.unpack("<%dh" % (len(frames) // 2), frames)


def strongest(chunk, rate):
    n = len(chunk)
    chunk = [chunk[i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))) for i in range(n)]
    powers = [(power_at(chunk, hz, rate), hz) for hz in range(100, 3901, 20)]
    top, top_hz = max(powers)
    rest = max((p for p, hz in powers if abs(hz - top_hz) > 50), default=0.0)
    return top_hz, (top / rest if rest > 0 else float("inf")), top


def tones(path):
    rate, samples = read_wave(path)
    step = rate // 5
    for at in range(0, len(samples) - step + 1, step):
        chunk = samples[at:at + step]
        if max(abs(x) for x in chunk) < 500:
            continue
        hz, ratio, top = strongest(chunk, rate)
        if top > 0 and ratio >= 4:
            print("%d %d %.1f" % (at * 1000 // rate, hz, min(ratio, 9999.0)))


def peak(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit("want 16-bit mono audio")
        rate = w.getframerate()
        frames = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    window = rate // 2
    if len(samples) < window:
        print("peak 0 ratio 0")
        return
    # The loudest half second, in 20 ms steps.
    step = rate // 50
    best_at, best_energy = 0, -1.0
    for at in range(0, len(samples) - window + 1, step):
        energy = sum(x * x for x in samples[at:at + window:4])
        if energy > best_energy:
            best_at, best_energy = at, energy
    chunk = [samples[best_at + i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / (window - 1)))
            for i in range(window)]
    powers = [(power_at(chunk, hz, rate), hz) for hz in range(100, 3901, 10)]
    top, top_hz = max(powers)
    rest = max((p for p, hz in powers if abs(hz - top_hz) > 50), default=0.0)
    ratio = top / rest if rest > 0 else float("inf")
    print("peak %d ratio %.1f" % (top_hz, ratio if top > 0 else 0.0))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "listen":
        listen(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 3 and sys.argv[1] == "peak":
        peak(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "tones":
        tones(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
