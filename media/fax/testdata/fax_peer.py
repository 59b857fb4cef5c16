#!/usr/bin/python3
"""Pages and checks for the fax tests, with Pillow and the TIFF tags.

Raw bitmaps are rows of width/8 bytes, the leftmost pixel in the most
significant bit, 1 for black.

  page OUT.raw                 the 1728x1145 test page: text and lines
  ladder WIDTH OUT.raw         row r: r white pixels, then black to the end
  short HEIGHT TEXT OUT.raw    a 1728 pixel wide page of HEIGHT rows with a
                               frame and one line of TEXT: quick to send at
                               9600 bit/s
  tiff IN.raw WIDTH OUT.tif [COPIES]
                               an uncompressed one-bit TIFF (white is zero,
                               as fax coders expect) of a raw bitmap, with
                               COPIES pages of it (1)
  strip IN.tif OUT.bin         the coded bytes of the first image's strips;
                               prints "fill <FillOrder> options <T4Options>"
  raw IN OUT.raw [PAGE]        any image Pillow reads (TIFF, PBM) as raw, its
                               page PAGE (from 0) of a multi-page TIFF;
                               prints "WIDTH HEIGHT"
  pages IN                     prints the number of pages of a TIFF
  diff A.raw B.raw             prints the number of differing pixels, or
                               -1 when the sizes differ
  compare SRC.raw BACK.raw WIDTH
                               a decoded page that may have more rows:
                               prints "DIFFERING EXTRA_ROWS EXTRA_BLACK"
  render IN.pbm SRC.raw WIDTH DPI
                               compares a page rendered at DPI with the
                               source drawn 610.56 pt wide and 794.88 pt high
                               from the page's top (numpy): prints "black
                               SEEN SOURCE MEANT RENDERED": SEEN of the
                               SOURCE black pixels have a black page pixel
                               within one pixel of their centre, MEANT of the
                               RENDERED black pixels a black source pixel
                               within one pixel of theirs
"""
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont


def to_raw(img):
    # Pillow packs "1" images with 1 bits for white, rows padded to bytes.
    return bytes(b ^ 0xFF for b in img.convert("1").tobytes())


def from_raw(data, width):
    row = (width + 7) // 8
    height = len(data) // row
    # Pillow's "1" raw mode: 1 bits are white.
    inverted = bytes(b ^ 0xFF for b in data[: row * height])
    return Image.frombytes("1", (width, height), inverted, "raw", "1", row)


def font(size):
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"):
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def page():
    img = Image.new("1", (1728, 1145), 1)
    d = ImageDraw.Draw(img)
    # A frame on the first and last columns: lines that start black and
    # lines whose last pixel is a changing element.
    d.rectangle([0, 0, 1727, 1144], outline=0)
    d.line([(40, 60), (1690, 60)], fill=0, width=3)
    d.line([(40, 1100), (1690, 900)], fill=0, width=2)
    for i in range(12):
        d.line([(1300 + i * 30, 200), (1300 + i * 30, 700)], fill=0, width=1 + i % 3)
    d.rectangle([1200, 760, 1500, 860], fill=0)
    text = [("Fax test page 1728 x 1145", 48), ("The quick brown fox jumps over the lazy dog.", 30),
            ("0123456789 !\"#$%&'()*+,-./:;<=>?@[]^_{|}~", 26), ("abcdefghijklmnopqrstuvwxyz", 22),
            ("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 18), ("small print: line coding of modified Huffman", 12)]
    y = 90
    for line, size in text:
        d.text((60, y), line, fill=0, font=font(size))
        y += size + 30
    for i in range(40):
        d.text((60 + (i % 4) * 300, 500 + (i // 4) * 40), "row %02d of text" % i, fill=0, font=font(20))
    # One dot per 64 pixels on a row, and a dither field: many short runs.
    for x in range(0, 1728, 64):
        img.putpixel((x, 1000), 0)
    for y in range(1010, 1060):
        for x in range(800, 1100):
            if (x + y) % 2 == 0:
                img.putpixel((x, y), 0)
    return img


def short(height, text):
    img = Image.new("1", (1728, height), 1)
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, 1727, height - 1], outline=0)
    d.rectangle([100, height // 2, 1600, height // 2 + 20], fill=0)
    d.text((60, 30), text, fill=0, font=font(40))
    return img


def ladder(width):
    row = width // 8
    out = bytearray()
    for r in range(width + 1):
        line = bytearray(r // 8) + bytearray(b"\xff" * (row - r // 8))
        if r // 8 < row:
            line[r // 8] = 0xFF >> (r % 8)
        out += line
    return bytes(out)


def write_tiff(path, data, width, copies):
    """Little-endian baseline TIFF, one strip per page, PhotometricInterpretation 0."""
    row = (width + 7) // 8
    height = len(data) // row
    entries = 11
    ifd_size = 2 + entries * 12 + 4
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    for page in range(copies):
        ifd = len(out)
        extra = ifd + ifd_size          # two resolution rationals
        strip_at = extra + 16
        next_ifd = strip_at + len(data) if page + 1 < copies else 0
        tags = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 1), (262, 3, 0),
                (273, 4, strip_at), (277, 3, 1), (278, 4, height), (279, 4, len(data)),
                (282, 5, extra), (283, 5, extra + 8)]
        out += struct.pack("<H", entries)
        for tag, kind, value in tags:
            if kind == 3:
                out += struct.pack("<HHIHH", tag, kind, 1, value, 0)
            else:
                out += struct.pack("<HHII", tag, kind, 1, value)
        out += struct.pack("<I", next_ifd)
        out += struct.pack("<IIII", 204, 1, 98, 1)
        out += data
    open(path, "wb").write(out)


def strip(path):
    img = Image.open(path)
    tags = img.tag_v2
    offsets = tags[273]
    counts = tags[279]
    offsets = offsets if isinstance(offsets, tuple) else (offsets,)
    counts = counts if isinstance(counts, tuple) else (counts,)
    with open(path, "rb") as f:
        data = f.read()
    coded = b"".join(data[o:o + c] for o, c in zip(offsets, counts))
    return coded, tags.get(266, 1), tags.get(292, 0)


def main():
    cmd = sys.argv[1]
    if cmd == "page":
        open(sys.argv[2], "wb").write(to_raw(page()))
    elif cmd == "short":
        open(sys.argv[4], "wb").write(to_raw(short(int(sys.argv[2]), sys.argv[3])))
    elif cmd == "ladder":
        open(sys.argv[3], "wb").write(ladder(int(sys.argv[2])))
    elif cmd == "tiff":
        data = open(sys.argv[2], "rb").read()
        copies = int(sys.argv[5]) if len(sys.argv) > 5 else 1
        write_tiff(sys.argv[4], data, int(sys.argv[3]), copies)
    elif cmd == "strip":
        coded, fill, options = strip(sys.argv[2])
        open(sys.argv[3], "wb").write(coded)
        print("fill %d options %d" % (fill, options))
    elif cmd == "raw":
        img = Image.open(sys.argv[2])
        if len(sys.argv) > 4:
            img.seek(int(sys.argv[4]))
        open(sys.argv[3], "wb").write(to_raw(img))
        print("%d %d" % img.size)
    elif cmd == "pages":
        print(getattr(Image.open(sys.argv[2]), "n_frames", 1))
    elif cmd == "diff":
        a = open(sys.argv[2], "rb").read()
        b = open(sys.argv[3], "rb").read()
        if len(a) != len(b):
            print(-1)
            return
        print(sum(bin(x ^ y).count("1") for x, y in zip(a, b)))
    elif cmd == "compare":
        a = open(sys.argv[2], "rb").read()
        b = open(sys.argv[3], "rb").read()
        row = (int(sys.argv[4]) + 7) // 8
        if len(b) < len(a):
            print("-1 0 0")
            return
        differing = sum(bin(x ^ y).count("1") for x, y in zip(a, b))
        rest = b[len(a):]
        print("%d %d %d" % (differing, len(rest) // row, sum(bin(x).count("1") for x in rest)))
    elif cmd == "render":
        import numpy
        out = numpy.array(Image.open(sys.argv[2]).convert("L")) < 128
        width = int(sys.argv[4])
        src = numpy.unpackbits(numpy.frombuffer(open(sys.argv[3], "rb").read(), numpy.uint8))
        src = src.reshape(-1, (width + 7) // 8 * 8)[:, :width].astype(bool)
        dpi = float(sys.argv[5])
        sh, sw = src.shape
        oh, ow = out.shape
        sx = 610.56 * dpi / 72 / sw
        sy = 794.88 * dpi / 72 / sh

        def near(a):  # black within one pixel
            p = numpy.pad(a, 1)
            h, w = a.shape
            return numpy.logical_or.reduce([p[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3)])

        # each source pixel's centre on the page; rows past the page's foot are cut
        cy = ((numpy.arange(sh) + 0.5) * sy).astype(int)
        cx = ((numpy.arange(sw) + 0.5) * sx).astype(int)
        rows, cols = cy < oh, cx < ow
        seen = near(out)[numpy.ix_(cy[rows], cx[cols])]
        shown = src[numpy.ix_(rows, cols)]
        # each page pixel's source pixel
        y = (numpy.arange(oh) / sy).astype(int)
        x = (numpy.arange(ow) / sx).astype(int)
        inside_y, inside_x = y < sh, x < sw
        drawn = out[numpy.ix_(inside_y, inside_x)]
        meant = near(src)[numpy.ix_(y[inside_y], x[inside_x])]
        print("black %d %d %d %d" % ((shown & seen).sum(), shown.sum(), (drawn & meant).sum(), drawn.sum()))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
