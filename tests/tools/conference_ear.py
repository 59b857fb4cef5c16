#!/usr/bin/env python3
"""The ear of the conference test: which tones one member heard.

  conference_ear.py FILE HZ...   FILE holds tshark's "rtp.payload" field
      (hex, one packet a line, PCMA) of what one member received, in
      arrival order; prints "HZ WINDOWS" per frequency asked for: in how
      many quarter seconds that frequency holds at least a tenth of the
      audio's energy (Goertzel), among windows that are not silent.
Standard library only.
"""
import math
import sys


def alaw(byte):
    a = byte ^ 0x55
    t = (a & 0x0F) << 4
    seg = (a & 0x70) >> 4
    if seg == 0:
        t += 8
    elif seg == 1:
        t += 0x108
    else:
        t += 0x108
        t <<= seg - 1
    return t if a & 0x80 else -t


def main():
    samples = []
    for line in open(sys.argv[1]):
        text = line.strip().replace(":", "")
        if text:
            samples.extend(alaw(b) for b in bytes.fromhex(text))
    freqs = [int(f) for f in sys.argv[2:]]
    counts = {f: 0 for f in freqs}
    n = 2000
    for start in range(0, len(samples) - n + 1, n):
        w = samples[start:start + n]
        energy = sum(x * x for x in w)
        if energy < n * 100 * 100:
            continue
        for f in freqs:
            k = 2 * math.cos(2 * math.pi * f / 8000)
            s1 = s2 = 0.0
            for x in w:
                s1, s2 = x + k * s1 - s2, s1
            power = s1 * s1 + s2 * s2 - k * s1 * s2
            if 2 * power / (n * energy) >= 0.1:
                counts[f] += 1
    for f in freqs:
        print(f, counts[f])


if __name__ == "__main__":
    main()
