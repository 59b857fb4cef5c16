#!/usr/bin/python3
"""A V.29 transmitter after ITU-T V.29, the test peer of the V.29 receiver.

Writes 16-bit little-endian samples at 8000 Hz: the training sequence
(segment 1 silence, 2 ABAB, 3 CDCD from the 1 + x^-6 + x^-7 generator,
4 scrambled ones), then scrambled data (1 + x^-18 + x^-23), then silence.
The data bits go to a text file of '0'/'1'.

usage: v29_modem.py OUT.raw BITS.txt --rate 9600 --bits 1000 [options]
"""
import argparse
import numpy as np

# Points by absolute phase in eighths of a turn: (Q1=0, Q1=1).
RING = {0: (3, 5), 1: (np.sqrt(2), 3 * np.sqrt(2))}
ABCD = {  # A, B, C, D of segments 2 and 3 (V.29 table 3)
    9600: ((-3, 0), (3, -3), (3, 0), (-3, 3)),
    7200: ((-3, 0), (1, -1), (3, 0), (-1, 1)),
    4800: ((-3, 0), (0, -3), (3, 0), (0, 3)),
}
# Phase change in eighths by Q2 Q3 Q4 (V.29 table 1) and, at 4800, by Q2 Q3.
PHASE_3 = {(0, 0, 1): 0, (0, 0, 0): 1, (0, 1, 0): 2, (0, 1, 1): 3,
           (1, 1, 1): 4, (1, 1, 0): 5, (1, 0, 0): 6, (1, 0, 1): 7}
PHASE_2 = {(0, 0): 0, (0, 1): 2, (1, 1): 4, (1, 0): 6}


def point(eighth, q1):
    r = RING[eighth & 1][q1]
    a = eighth * np.pi / 4
    return complex(r * np.cos(a), r * np.sin(a))


class Scrambler:
    def __init__(self):
        self.reg = 0

    def bit(self, b):
        out = (b ^ (self.reg >> 17) ^ (self.reg >> 22)) & 1
        self.reg = ((self.reg << 1) | out) & 0x7FFFFF
        return out


def symbols_for(bits, rate, eighth, scrambler):
    """Data bits to points, differentially from the phase eighth."""
    per = {9600: 4, 7200: 3, 4800: 2}[rate]
    out = []
    s = [scrambler.bit(b) for b in bits]
    for i in range(0, len(s) - per + 1, per):
        q = s[i:i + per]
        if rate == 9600:
            q1, rest = q[0], tuple(q[1:])
            eighth = (eighth + PHASE_3[rest]) & 7
        elif rate == 7200:
            q1 = 0
            eighth = (eighth + PHASE_3[tuple(q)]) & 7
        else:
            q1 = 0
            eighth = (eighth + PHASE_2[tuple(q)]) & 7
        out.append(point(eighth, q1))
    return out, eighth


def rrc(x, beta=0.5):
    """Root-raised-cosine pulse at x symbol periods from its centre."""
    x = np.asarray(x, dtype=float)
    centre = np.abs(x) < 1e-9
    edge = np.abs(np.abs(4 * beta * x) - 1) < 1e-9
    safe = np.where(centre | edge, 0.1, x)
    out = (np.sin(np.pi * safe * (1 - beta)) + 4 * beta * safe * np.cos(np.pi * safe * (1 + beta))) / \
        (np.pi * safe * (1 - (4 * beta * safe) ** 2))
    out = np.where(centre, 1 - beta + 4 * beta / np.pi, out)
    edge_value = beta / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * beta)) +
                                      (1 - 2 / np.pi) * np.cos(np.pi / (4 * beta)))
    return np.where(edge, edge_value, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("bits_out")
    ap.add_argument("--rate", type=int, default=9600)
    ap.add_argument("--bits", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--snr", type=float, default=None, help="dB, white noise")
    ap.add_argument("--carrier", type=float, default=1700.0)
    ap.add_argument("--drift-ppm", type=float, default=0.0, help="symbol clock")
    ap.add_argument("--level", type=float, default=-10.0, help="dBm0")
    ap.add_argument("--abab", type=int, default=128)
    ap.add_argument("--cdcd", type=int, default=384)
    ap.add_argument("--lead", type=int, default=800, help="silent samples first")
    ap.add_argument("--tail", type=int, default=800, help="silent samples last")
    ap.add_argument("--data", help="a file of '0'/'1' to send instead of random bits")
    ap.add_argument("--zeros", action="store_true", help="send 0 bits (a training check)")
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    A, B, C, D = (complex(*p) for p in ABCD[a.rate])

    syms = [0j] * 48
    syms += [A if i % 2 == 0 else B for i in range(a.abab)]
    g = 0x2A
    last = C
    for _ in range(a.cdcd):
        bit = g & 1
        g = (g >> 1) | ((((g ^ (g >> 1)) & 1)) << 6)
        last = D if bit else C
        syms.append(last)
    eighth = int(round(np.angle(last) / (np.pi / 4))) & 7
    scr = Scrambler()
    per = {9600: 4, 7200: 3, 4800: 2}[a.rate]
    seg4, eighth = symbols_for([1] * (48 * per), a.rate, eighth, scr)
    syms += seg4
    if a.data:
        data = [int(c) for c in open(a.data).read().strip()]
    elif a.zeros:
        data = [0] * a.bits
    else:
        data = list(rng.integers(0, 2, a.bits))
    data += [1] * (-len(data) % per)
    body, eighth = symbols_for(data, a.rate, eighth, scr)
    # A few more scrambled ones so the last data bauds clear the filters.
    tail, _ = symbols_for([1] * (8 * per), a.rate, eighth, scr)
    syms += body + tail
    syms = np.array(syms)

    T = 10.0 / 3.0 * (1 + a.drift_ppm * 1e-6)
    n = int(len(syms) * T) + 40
    t = np.arange(n, dtype=float)
    base = np.zeros(n, dtype=complex)
    span = 8
    for k, s in enumerate(syms):
        if s == 0:
            continue
        centre = k * T + span * T
        lo = max(0, int(centre - span * T))
        hi = min(n, int(centre + span * T) + 1)
        base[lo:hi] += s * rrc((t[lo:hi] - centre) / T)
    w = 2 * np.pi * a.carrier / 8000
    x = np.real(base * np.exp(1j * w * t))
    active = np.abs(base) > 0
    rms = np.sqrt(np.mean(x[active] ** 2))
    target = 22786 / np.sqrt(2) * 10 ** (a.level / 20)
    x *= target / rms
    if a.snr is not None:
        x += rng.normal(0, target / 10 ** (a.snr / 20), n) * active
    x = np.concatenate([np.zeros(a.lead), x, np.zeros(a.tail)])
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(a.out)
    with open(a.bits_out, "w") as f:
        f.write("".join(str(int(b)) for b in data))


if __name__ == "__main__":
    main()
