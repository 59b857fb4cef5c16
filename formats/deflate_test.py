#!/usr/bin/env python3
# zlib reference for deflate_test: python3 deflate_test.py OP DIR.
#   decompress: DIR/manifest.txt names one case a line; DIR/NAME.z is
#     decompressed with zlib.decompressobj into DIR/NAME.out, and
#     DIR/results.txt gets "NAME STATE UNUSED" a line: STATE is "open"
#     (the stream has not ended), "end" or "error", UNUSED the count of
#     bytes after the end.
#   streams: writes zlib streams of sample data at levels 0-9 with four
#     strategies; manifest lines "NAME", files NAME.z (Adler-32 trailer
#     removed) and NAME.raw.
#   messages: writes raw deflate messages that share one window, each
#     ending with a sync flush; manifest lines "NAME COUNT", files
#     NAME.K.z and NAME.K.raw for K = 0 .. COUNT - 1.
import os
import random
import sys
import zlib

WORDS = ("the of and to in is was that for on with as by at from this be "
         "call phone extension domain trunk register invite answer queue agent "
         "mailbox message voicemail conference park record billing account "
         "server client timeout network address number dial route").split()


def text_sample(rng, size):
    out = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        if rng.random() < 0.1:
            word = word.capitalize() + "."
        out.append(word)
        length += len(word) + 1
    return " ".join(out).encode("ascii")[:size]


def runs_sample(rng, size):
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.randrange(256)]) * rng.randrange(1, 2000)
    return bytes(out[:size])


def records_sample(rng, size):
    out = bytearray()
    while len(out) < size:
        out += bytes([1, rng.randrange(4), 0, rng.randrange(256)])
        out += rng.choice(WORDS).encode("ascii")
        out += (rng.randrange(1 << 16)).to_bytes(2, "little")
    return bytes(out[:size])


def far_sample(rng):
    # Random bytes at the start of a 32 KiB block of runs, repeated near
    # the far edge of the window (zlib reaches back at most 32506 bytes).
    base = bytes(rng.randrange(256) for _ in range(2800))
    base += runs_sample(rng, 32768 - len(base))
    return base + base[300:2800] + base[:2000]


def samples():
    rng = random.Random(6)
    return [
        ("empty", b""),
        ("one", b"x"),
        ("text", text_sample(rng, 6000)),
        ("random", bytes(rng.randrange(256) for _ in range(2000))),
        ("runs", runs_sample(rng, 8000)),
        ("records", records_sample(rng, 4000)),
        ("far", far_sample(rng)),
    ]


STRATEGIES = [
    ("default", zlib.Z_DEFAULT_STRATEGY),
    ("fixed", zlib.Z_FIXED),
    ("huffman", zlib.Z_HUFFMAN_ONLY),
    ("rle", zlib.Z_RLE),
]


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def op_streams(directory):
    names = []
    for sample, data in samples():
        for level in range(10):
            for strategy, code in STRATEGIES:
                c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, code)
                stream = c.compress(data) + c.flush()
                name = "%s_%d_%s" % (sample, level, strategy)
                write(directory, name + ".z", stream[:-4])
                write(directory, name + ".raw", data)
                names.append(name)
    # Large dynamic blocks, fed whole and in chunks only.
    rng = random.Random(7)
    big = text_sample(rng, 1 << 20)
    for level in (1, 6, 9):
        name = "big_%d" % level
        write(directory, name + ".z", zlib.compress(big, level)[:-4])
        write(directory, name + ".raw", big)
        names.append(name)
    write(directory, "manifest.txt", "".join(n + "\n" for n in names).encode("ascii"))


def messages(rng):
    out = []
    for i in range(40):
        fields = ", ".join('"%s": %d' % (rng.choice(WORDS), rng.randrange(1000))
                           for _ in range(rng.randrange(1, 8)))
        out.append(('{"action": "event", "seq": %d, %s}' % (i, fields)).encode("ascii"))
    return out


def op_messages(directory):
    rng = random.Random(8)
    sets = []
    small = messages(rng)
    sets.append(("json6", 6, zlib.Z_DEFAULT_STRATEGY, small))
    sets.append(("json1", 1, zlib.Z_DEFAULT_STRATEGY, small))
    sets.append(("jsonfixed", 6, zlib.Z_FIXED, small))
    # A long first message that later ones copy from, across the window.
    first = text_sample(rng, 40000)
    sets.append(("long", 6, zlib.Z_DEFAULT_STRATEGY,
                 [first, first[-30000:-29000], b"", first[-500:], small[0]]))
    lines = []
    for name, level, strategy, msgs in sets:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        for k, m in enumerate(msgs):
            data = c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH)
            write(directory, "%s.%d.z" % (name, k), data)
            write(directory, "%s.%d.raw" % (name, k), m)
        lines.append("%s %d\n" % (name, len(msgs)))
    write(directory, "manifest.txt", "".join(lines).encode("ascii"))


def op_decompress(directory):
    with open(os.path.join(directory, "manifest.txt")) as f:
        names = f.read().split()
    results = []
    for name in names:
        with open(os.path.join(directory, name + ".z"), "rb") as f:
            data = f.read()
        d = zlib.decompressobj()
        try:
            out = d.decompress(data)
            state = "end" if d.eof else "open"
        except zlib.error:
            out = b""
            state = "error"
        write(directory, name + ".out", out)
        results.append("%s %s %d\n" % (name, state, len(d.unused_data)))
    write(directory, "results.txt", "".join(results).encode("ascii"))


def main():
    op, directory = sys.argv[1], sys.argv[2]
    {"decompress": op_decompress, "streams": op_streams, "messages": op_messages}[op](directory)


if __name__ == "__main__":
    main()
