#!/usr/bin/env python3
# Writes a pcap of one G.711 A-law RTP stream for SIPp's play_pcap_audio:
# SECONDS of 20 ms packets (160 bytes of a 1 kHz tone each), stamped exactly
# 20 ms apart, so the stream SIPp sends carries no jitter of its own making
# and what a capture shows beyond it is the sender's and the relay's. An
# OUT ending in ".raw" gets the payloads alone, for SIPp's rtp_stream.
#   make_rtp_pcap.py OUT.pcap|OUT.raw [SECONDS]
import math
import struct
import sys


def alaw(sample):
    # ITU-T G.711 A-law of a 16-bit linear sample.
    sign = 0x80 if sample >= 0 else 0
    if sample < 0:
        sample = -sample - 1
    sample = min(sample >> 3, 0x0FFF)
    if sample >= 0x20:
        exponent = 1
        while sample >= (0x20 << exponent) and exponent < 7:
            exponent += 1
        mantissa = (sample >> exponent) & 0x0F
    else:
        exponent, mantissa = 0, sample >> 1
    return (sign | (exponent << 4) | mantissa) ^ 0x55


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
    packets = int(round(seconds * 50))
    tone = bytes(alaw(int(8000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(160))
    if out.endswith(".raw"):
        with open(out, "wb") as f:
            f.write(tone * packets)
        return
    src, dst = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for n in range(packets):
            rtp = struct.pack("!BBHII", 0x80, 8 | (0x80 if n == 0 else 0), (1000 + n) & 0xFFFF,
                              160 * n, 0x1234ABCD) + tone
            udp = struct.pack("!HHHH", 5000, 6000, 8 + len(rtp), 0) + rtp
            header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, 17, 0, src, dst)
            ip = header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp
            frame = b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + ip
            usec = n * 20000
            f.write(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)))
            f.write(frame)


if __name__ == "__main__":
    main()
