#!/usr/bin/python3
"""Reads G.711 A-law RTP payloads from stdin, one per line in hex (tshark's
rtp.payload), and prints per quarter second the dominant frequency in Hz
and the amplitude of each asked frequency, so a test can follow music,
announcements and ringback and measure the music's level under an
announcement.

Usage: queue_audio_levels.py HZ...   One line per quarter:
"DOMINANT A1 A2 ..." (amplitudes in sample units; DOMINANT "-" when quiet).
"""
import sys

import numpy


def alaw_samples(lines):
    data = bytes.fromhex("".join(line.strip().replace(":", "") for line in lines))
    a = numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.int32) ^ 0x55
    exponent = (a >> 4) & 0x07
    mantissa = a & 0x0F
    magnitude = numpy.where(exponent == 0, (mantissa << 4) + 8, ((mantissa << 4) + 0x108) << (exponent - 1))
    return numpy.where(a & 0x80, magnitude, -magnitude).astype(float)


def main(freqs):
    samples = alaw_samples(sys.stdin.readlines())
    rate = 8000
    size = rate // 4
    window = numpy.hanning(size)
    for at in range(0, len(samples) - size + 1, size):
        chunk = samples[at:at + size]
        spectrum = numpy.abs(numpy.fft.rfft(chunk * window)) * 2 / window.sum()
        bins = numpy.fft.rfftfreq(size, 1.0 / rate)
        rms = numpy.sqrt((chunk ** 2).mean())
        dominant = "-" if rms < 100 else str(int(round(bins[int(spectrum.argmax())])))
        levels = []
        for f in freqs:
            k = int(round(f * size / rate))
            levels.append("%.1f" % spectrum[max(k - 1, 0):k + 2].max())
        print(" ".join([dominant] + levels))


if __name__ == "__main__":
    main([float(f) for f in sys.argv[1:]])
