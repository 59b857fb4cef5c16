#!/usr/bin/env python3
"""The line between a fax terminal and the daemon for the fax-over-audio
tests: the lockstep terminal (tests/tools/fax_audio_peer, spandsp's, a test
peer only) on one side, PCMU RTP on a loopback port on the other.

    fax_rtp_bridge.py PEER TIFF PORT [--ticks N]

It binds 127.0.0.1:PORT (the port of the caller's SDP) and learns the
daemon's media address from its first packet. The terminal runs on the
daemon's clock: each 20 ms packet that arrives is two ticks of 80 samples,
and the terminal's answer goes back as one packet, so a loaded machine that
delays or bunches the daemon's packets changes nothing on the line. While
the daemon sends nothing for a while (a silent prompt, suppressed packets)
the terminal ticks on the wall clock with silence, so its calling tone goes
on. At the end it prints the terminal's result line and what it heard:

    result CODE TEXT pages N
    ced_ms MS v21_after_ced 0|1

ced_ms is the longest run of 2100 Hz answer tone, in ms of received audio;
v21_after_ced says whether V.21 (1650/1850 Hz) followed it. Exit status:
the terminal's.
"""
import math
import os
import select
import socket
import struct
import subprocess
import sys
import time

TICK = 80


def ulaw_to_linear(u):
    u = ~u & 0xFF
    sign = u & 0x80
    exponent = (u >> 4) & 0x07
    mantissa = u & 0x0F
    value = ((mantissa << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value


DECODE = [ulaw_to_linear(u) for u in range(256)]


def linear_to_ulaw(sample):
    sign = 0x80 if sample < 0 else 0
    if sample < 0:
        sample = -sample
    sample = min(sample, 32635) + 0x84
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


ENCODE = bytes(linear_to_ulaw(s - 32768) for s in range(65536))


def goertzel(samples, hz):
    k = 2 * math.cos(2 * math.pi * hz / 8000)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


class Ear:
    """Classifies each 20 ms of the daemon's audio as answer tone, V.21 or other."""

    def __init__(self):
        self.run = 0
        self.longest = 0
        self.ced_seen = False
        self.v21_after = False

    def hear(self, samples):
        energy = sum(x * x for x in samples)
        if energy < len(samples) * 100 * 100:
            kind = "quiet"
        else:
            ced = goertzel(samples, 2100)
            mark = goertzel(samples, 1650)
            space = goertzel(samples, 1850)
            share = 2 * max(ced, mark + space) / (len(samples) * energy)
            if share < 0.5:
                kind = "other"
            else:
                kind = "ced" if ced > mark + space else "v21"
        if kind == "ced":
            self.run += 1
            self.longest = max(self.longest, self.run)
            if self.run >= 50:
                self.ced_seen = True
        else:
            self.run = 0
            if kind == "v21" and self.ced_seen:
                self.v21_after = True


def main():
    args = sys.argv[1:]
    ticks = "30000"
    if "--ticks" in args:
        at = args.index("--ticks")
        ticks = args[at + 1]
        del args[at:at + 2]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    peer_binary, tiff, port = args[0], args[1], int(args[2])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    err_path = os.environ.get("FAX_PEER_ERR", os.devnull)
    with open(err_path, "wb") as err:
        peer = subprocess.Popen([peer_binary, tiff, "--ticks", ticks], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=err)
    ear = Ear()
    daemon = None
    pending = []          # the daemon's samples not yet given to the terminal
    outgoing = bytearray()
    seq, timestamp, ssrc = 1000, 0, 0x0FA80FA8
    last_packet = 0.0
    last_tick = time.monotonic()

    def tick(samples):
        nonlocal outgoing, seq, timestamp, last_tick
        last_tick = time.monotonic()
        try:
            peer.stdin.write(struct.pack("<%dh" % TICK, *samples))
            peer.stdin.flush()
            answer = peer.stdout.read(2 * TICK)
        except (BrokenPipeError, ValueError):
            return False
        if len(answer) < 2 * TICK:
            return False
        outgoing += bytes(ENCODE[s + 32768] for s in struct.unpack("<%dh" % TICK, answer))
        while len(outgoing) >= 160:
            payload, outgoing = bytes(outgoing[:160]), outgoing[160:]
            if daemon is not None:
                sock.sendto(struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, timestamp & 0xFFFFFFFF, ssrc) + payload,
                            daemon)
            seq += 1
            timestamp += 160
        return True

    alive = True
    while alive and peer.poll() is None:
        readable, _, _ = select.select([sock], [], [], 0.01)
        if readable:
            data, source = sock.recvfrom(2048)
            if len(data) < 12 or data[0] >> 6 != 2 or data[1] & 0x7F != 0:
                continue
            if daemon is None:
                daemon = source
            head = 12 + 4 * (data[0] & 0x0F)
            if data[0] & 0x10 and len(data) >= head + 4:
                head += 4 + 4 * struct.unpack("!H", data[head + 2:head + 4])[0]
            samples = [DECODE[b] for b in data[head:]]
            ear.hear(samples)
            pending.extend(samples)
            last_packet = time.monotonic()
            while alive and len(pending) >= TICK:
                alive = tick(pending[:TICK])
                del pending[:TICK]
        elif time.monotonic() - last_packet > 0.2 and time.monotonic() - last_tick >= 0.01:
            alive = tick([0] * TICK)
    try:
        peer.stdin.close()
    except BrokenPipeError:
        pass
    code = peer.wait()
    if err_path != os.devnull:
        with open(err_path, "r", errors="replace") as f:
            for line in f:
                if line.startswith("result "):
                    print(line.strip())
    print("ced_ms %d v21_after_ced %d" % (ear.longest * 20, 1 if ear.v21_after else 0))
    sys.stdout.flush()
    return code


if __name__ == "__main__":
    sys.exit(main())
