#!/usr/bin/env python3
"""Reference side of formats/tar_test.cpp, over python3's tarfile.

  tar_test.py list ARCHIVE OUT
      one line per member: name, octal mode, uid, gid, type, size, the
      header's own checksum check ("ok"/"bad") and the checksum field's raw
      bytes in hex; the content of the n-th member (from 0) goes to OUT/n.
      tarfile itself refuses a header whose checksum is wrong.
  tar_test.py make FORMAT ARCHIVE DIR
      an archive (ustar, gnu or pax) of the files of DIR, sorted by name.
"""
import os
import sys
import tarfile

FORMATS = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}


def header_checks(data, offset):
    header = bytearray(data[offset:offset + 512])
    field = bytes(header[148:156])
    header[148:156] = b" " * 8
    total = sum(header)
    digits = field[:6].decode("ascii", "replace")
    good = field[6:8] == b"\x00 " and digits.isdigit() and int(digits, 8) == total
    return ("ok" if good else "bad"), field.hex()


def list_archive(path, out):
    data = open(path, "rb").read()
    with tarfile.open(path, "r:") as archive:
        for n, m in enumerate(archive.getmembers()):
            check, raw = header_checks(data, m.offset)
            content = b""
            if m.isfile():
                content = archive.extractfile(m).read()
            print("\t".join([m.name, "%07o" % m.mode, str(m.uid), str(m.gid),
                             m.type.decode("ascii", "replace") or "NUL", str(m.size),
                             check, raw]))
            with open(os.path.join(out, str(n)), "wb") as f:
                f.write(content)


def make_archive(fmt, path, directory):
    with tarfile.open(path, "w", format=FORMATS[fmt]) as archive:
        for name in sorted(os.listdir(directory)):
            archive.add(os.path.join(directory, name), arcname=name)


def main():
    if sys.argv[1] == "list":
        list_archive(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "make":
        make_archive(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
