#!/usr/bin/env python3
"""Prints the table rows of an HTML fragment: one line per <tr>, the text
of its cells joined by "|" (character references resolved). Exit 1 when a
cell or row is left open or a tag closes what is not open."""
import sys
from html.parser import HTMLParser


class Rows(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []
        self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            if self.row is not None:
                raise ValueError("nested row")
            self.row = []
        elif tag == "td":
            if self.row is None or self.cell is not None:
                raise ValueError("cell outside a row")
            self.cell = ""
        else:
            raise ValueError("unexpected tag " + tag)

    def handle_endtag(self, tag):
        if tag == "td":
            if self.cell is None:
                raise ValueError("stray </td>")
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr":
            if self.row is None or self.cell is not None:
                raise ValueError("stray </tr>")
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif data.strip():
            raise ValueError("text outside a cell: %r" % data)


def main():
    p = Rows()
    p.feed(open(sys.argv[1], encoding="utf-8").read())
    p.close()
    if p.row is not None:
        raise ValueError("row left open")
    for row in p.rows:
        print("|".join(row))


if __name__ == "__main__":
    main()
