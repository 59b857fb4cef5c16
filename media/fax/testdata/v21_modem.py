#!/usr/bin/python3
"""A V.21 channel 2 modem with HDLC framing after ITU-T V.21 and ISO 13239,
the test peer of the fax modem: 300 bit/s FSK, 1650 Hz for 1 and 1850 Hz
for 0, frames between flags with zero-bit insertion and the CRC-16/X.25
frame check (python3-crcmod). Samples are 16-bit little-endian at 8000 Hz.

  v21_modem.py mod OUT.raw HEX... [--snr DB] [--offset HZ] [--level DBM0]
      one transmission of the frames (FCS added), as audio
  v21_modem.py demod IN.raw
      the frames in the audio whose FCS checks, one hex line each (FCS
      included)
  v21_modem.py fcs HEX
      the two FCS octets of the frame, in hex
"""
import sys
import argparse
import crcmod.predefined
import numpy as np

RATE = 8000
BAUD = 300
MARK, SPACE = 1650.0, 1850.0
FLAG = [0, 1, 1, 1, 1, 1, 1, 0]
x25 = crcmod.predefined.mkCrcFun("x-25")


def fcs(frame):
    c = x25(frame)
    return bytes([c & 0xFF, c >> 8])


def stuffed_bits(data):
    out, ones = [], 0
    for byte in data:
        for b in range(8):
            bit = (byte >> b) & 1
            out.append(bit)
            ones = ones + 1 if bit else 0
            if ones == 5:
                out.append(0)
                ones = 0
    return out


def modulate(frames, snr=None, offset=0.0, level=-10.0, seed=1):
    bits = FLAG * 40
    for i, f in enumerate(frames):
        if i:
            bits += FLAG * 2
        bits += stuffed_bits(f + fcs(f))
    bits += FLAG * 3
    n = int(len(bits) * RATE / BAUD)
    t = np.arange(n)
    which = np.array(bits)[np.minimum((t * BAUD) // RATE, len(bits) - 1)]
    freq = np.where(which == 1, MARK, SPACE) + offset
    phase = np.cumsum(2 * np.pi * freq / RATE)
    amplitude = 22786 * 10 ** (level / 20)
    x = amplitude * np.sin(phase)
    rng = np.random.default_rng(seed)
    if snr is not None:
        x += rng.normal(0, amplitude / np.sqrt(2) / 10 ** (snr / 20), n)
    lead = np.zeros(400)
    return np.concatenate([lead, x, lead])


def demodulate(x):
    """Bits from audio: the energy of each tone over one bit period, sampled
    at bit centres found from the transitions."""
    t = np.arange(len(x))
    win = int(round(RATE / BAUD))
    kernel = np.ones(win) / win
    def energy(f):
        z = x * np.exp(-2j * np.pi * f * t / RATE)
        return np.abs(np.convolve(z, kernel, mode="same")) ** 2
    soft = energy(MARK) - energy(SPACE)
    loud = energy(MARK) + energy(SPACE) > 1e4
    hard = (soft > 0).astype(int)
    period = RATE / BAUD
    bits = []
    next_at = None
    for i in range(1, len(hard)):
        if not loud[i]:
            next_at = None
            continue
        if hard[i] != hard[i - 1]:
            next_at = i + period / 2
        if next_at is not None and i >= next_at:
            bits.append(hard[i])
            next_at += period
    return bits


def deframe(bits):
    frames, current, ones, in_frame = [], [], 0, False
    for bit in bits:
        if bit:
            ones += 1
            current.append(1)
            continue
        if ones == 5:
            ones = 0
            continue  # inserted zero
        if ones == 6:
            body = current[:-7]
            if in_frame and len(body) >= 32 and len(body) % 8 == 0:
                data = bytes(sum(body[i + b] << b for b in range(8)) for i in range(0, len(body), 8))
                if x25(data[:-2]) == data[-2] | (data[-1] << 8):
                    frames.append(data)
            current, ones, in_frame = [], 0, True
            continue
        if ones >= 7:
            in_frame = False
        ones = 0
        current.append(0)
    return frames


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command")
    ap.add_argument("args", nargs="*")
    ap.add_argument("--snr", type=float)
    ap.add_argument("--offset", type=float, default=0.0)
    ap.add_argument("--level", type=float, default=-10.0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    if a.command == "fcs":
        print(fcs(bytes.fromhex(a.args[0])).hex())
    elif a.command == "mod":
        frames = [bytes.fromhex(h) for h in a.args[1:]]
        x = modulate(frames, a.snr, a.offset, a.level, a.seed)
        np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(a.args[0])
    elif a.command == "demod":
        x = np.fromfile(a.args[0], dtype="<i2").astype(float)
        for f in deframe(demodulate(x)):
            print(f.hex())
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
