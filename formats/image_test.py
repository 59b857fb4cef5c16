#!/usr/bin/env python3
# Reference reader for image_test and canvas_test: python3 image_test.py OP ARGS.
#   png FILE...: decodes each PNG with zlib and struct alone (every chunk
#     CRC checked, the zlib stream must end with its final block and a
#     matching Adler-32), and with Pillow where it is installed; writes
#     FILE.txt: "WIDTH HEIGHT COLOURTYPE" and the pixels as hex, one row a
#     line. Exits 1 at the first problem, naming it.
#   bmp FILE: prints the header fields as NAME=VALUE lines, then
#     "pixels=" and the pixel bytes in hex (the rows as stored); with
#     Pillow also "pillow=" and its RGBA bytes of the picture top-down.
#   sums FILE: FILE holds one hex string a line; prints "CRC ADLER" of each
#     as zlib computes them.
import os
import struct
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    Image = None
    # Debian's python3-pil is seen by the system interpreter only; another
    # python3 earlier in PATH hands over to it.
    SYSTEM = "/usr/bin/python3"
    if os.path.exists(SYSTEM) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM) \
            and not os.environ.get("IMAGE_TEST_NO_REEXEC"):
        os.environ["IMAGE_TEST_NO_REEXEC"] = "1"
        os.execv(SYSTEM, [SYSTEM] + sys.argv)

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows = []
    prev = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride if kind != 0 else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif kind != 0:
                fail("filter type %d" % kind)
        rows.append(bytes(line))
        prev = line
    return rows


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != SIGNATURE:
        fail("%s: no PNG signature" % path)
    at = 8
    ihdr = None
    idat = b""
    chunks = []
    while at < len(data):
        if at + 12 > len(data):
            fail("%s: truncated chunk at %d" % (path, at))
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            fail("%s: CRC of %s" % (path, kind))
        chunks.append(kind)
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        fail("%s: chunk order %s" % (path, chunks))
    width, height, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour not in (4, 6) or interlace != 0:
        fail("%s: header %s" % (path, ihdr))
    bpp = 2 if colour == 4 else 4
    d = zlib.decompressobj()
    raw = d.decompress(idat)
    if not d.eof:
        fail("%s: zlib stream has no final block" % path)
    if d.unused_data:
        fail("%s: %d bytes after the zlib stream" % (path, len(d.unused_data)))
    if len(raw) != height * (1 + width * bpp):
        fail("%s: %d bytes of scanlines" % (path, len(raw)))
    rows = unfilter(raw, width, height, bpp)
    if Image is not None:
        with Image.open(path) as im:
            im.load()
            mode = "LA" if colour == 4 else "RGBA"
            if im.mode != mode or im.size != (width, height):
                fail("%s: Pillow reads %s %s" % (path, im.mode, im.size))
            if im.tobytes() != b"".join(rows):
                fail("%s: Pillow reads other pixels" % path)
    with open(path + ".txt", "w") as out:
        out.write("%d %d %d\n" % (width, height, colour))
        for row in rows:
            out.write(row.hex() + "\n")


def read_bmp(path):
    data = open(path, "rb").read()
    magic, size, reserved, offset, info = struct.unpack("<2sIIII", data[:18])
    fields = dict(magic=magic.decode("latin-1"), size=size, reserved=reserved, offset=offset,
                  info=info, length=len(data))
    (width, height, planes, bits, compression, image_size, xppm, yppm, used,
     important) = struct.unpack("<iiHHIIiiII", data[18:54])
    fields.update(width=width, height=height, planes=planes, bits=bits,
                  compression=compression, image_size=image_size, xppm=xppm, yppm=yppm,
                  used=used, important=important)
    if info == 108:
        # The colour space tag is a little-endian number whose four
        # characters read "Win " from its top byte down.
        red, green, blue, alpha, space = struct.unpack("<IIIII", data[54:74])
        fields.update(red_mask="%08x" % red, green_mask="%08x" % green,
                      blue_mask="%08x" % blue, alpha_mask="%08x" % alpha,
                      space=struct.pack(">I", space).decode("latin-1"), rest=data[74:122].hex())
    for k, v in fields.items():
        print("%s=%s" % (k, v))
    print("pixels=" + data[offset:].hex())
    if Image is not None:
        with Image.open(path) as im:
            print("pillow=" + im.convert("RGBA").tobytes().hex())


def sums(path):
    for line in open(path):
        b = bytes.fromhex(line.strip())
        print("%d %d" % (zlib.crc32(b), zlib.adler32(b)))


def main():
    op = sys.argv[1]
    if op == "png":
        for path in sys.argv[2:]:
            read_png(path)
    elif op == "bmp":
        read_bmp(sys.argv[2])
    elif op == "sums":
        sums(sys.argv[2])
    else:
        fail("unknown op " + op)


main()
