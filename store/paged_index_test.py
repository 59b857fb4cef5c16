#!/usr/bin/env python3
# An independent reader of index block files for paged_index_test.cpp,
# written from the record table alone (struct, big-endian):
#   c  N:B  name[N]      current column (None when not an indexed column)
#   v  L:I  value[L]     current value
#   i  K:I  K x id:I     each id filed under the current value
#   r  id:I              current row
#   s  L:I  value[L]     the current row filed under the value
#   x                    the current row deleted
# Usage: paged_index_test.py <index directory> <indexed column>...
# Prints "column id hex(value)" per filed row, sorted, and "damaged <file>"
# for a file that ends inside a record or holds an unknown kind.
import os
import struct
import sys


def main():
    directory, columns = sys.argv[1], set(sys.argv[2:])
    filed = {c: {} for c in columns}  # column -> id -> value
    notes = []
    for name in os.listdir(directory):  # the listing order, as the replay
        path = os.path.join(directory, name)
        if os.path.isdir(path):
            continue
        data = open(path, "rb").read()
        pos, row, column, value = 0, 0, None, b""
        while pos < len(data):
            kind = data[pos:pos + 1]
            try:
                if kind == b"c":
                    (n,) = struct.unpack_from(">B", data, pos + 1)
                    if pos + 2 + n > len(data):
                        raise struct.error("name past the end")
                    name_bytes = data[pos + 2:pos + 2 + n].decode("latin-1")
                    column = name_bytes if name_bytes in columns else None
                    pos += 2 + n
                elif kind in (b"v", b"s"):
                    (n,) = struct.unpack_from(">I", data, pos + 1)
                    if pos + 5 + n > len(data):
                        raise struct.error("value past the end")
                    text = data[pos + 5:pos + 5 + n]
                    if kind == b"v":
                        value = text
                    elif column is not None:
                        filed[column][row] = text
                    pos += 5 + n
                elif kind == b"i":
                    (k,) = struct.unpack_from(">I", data, pos + 1)
                    ids = struct.unpack_from(">%dI" % k, data, pos + 5)
                    if column is not None:
                        for i in ids:
                            filed[column][i] = value
                    pos += 5 + 4 * k
                elif kind == b"r":
                    (row,) = struct.unpack_from(">I", data, pos + 1)
                    pos += 5
                elif kind == b"x":
                    for c in filed.values():
                        c.pop(row, None)
                    pos += 1
                else:
                    raise struct.error("unknown kind")
            except struct.error:
                notes.append("damaged " + name)
                break
    lines = []
    for c in sorted(filed):
        for i in sorted(filed[c]):
            lines.append("%s %d %s" % (c, i, filed[c][i].hex()))
    sys.stdout.write("".join(l + "\n" for l in lines + notes))


main()
