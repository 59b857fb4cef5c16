#!/usr/bin/env python3
"""Packs a test program's files into unity batches whose file-scope names
cannot clash.

Usage: unity_groups.py SOURCE_ROOT BATCH PREFIX FILE...
Prints "FILE|GROUP" per file that joins a batch; a file left out compiles
on its own.

A test file's helpers live at file scope (often in an anonymous namespace),
and test helper headers define inline helpers of the same names (S, hex_of,
fake_now). In one translation unit these meet: a redefinition, or a call
that turns ambiguous. So each file is reduced to the names it defines at
column 0, together with those of the project headers it includes; a name
defined in two places joins two files only where both places are ordinary
(non-test) headers, which the daemon itself includes side by side, or where
every file of the batch sees it in the same places. Files
are packed first-fit in path order, so one folder's files (which share
their headers) end up together. The scan looks at column-0 lines only: it
is deliberately crude and errs towards keeping files apart.
"""
import os
import re
import sys

DEFINED = [
    # types and aliases
    re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+([A-Za-z_]\w*)"),
    re.compile(r"^using\s+([A-Za-z_]\w*)\s*="),
    re.compile(r"^typedef\b.*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;"),
    # functions and variables: a type, then the name, then ( = [ ; {
    re.compile(r"^(?:(?:static|inline|constexpr|const|extern|thread_local|\[\[\w+\]\])\s+)*"
               r"[A-Za-z_][\w:<>,\*&\s]*?[\s\*&]([A-Za-z_]\w*)\s*(?:\(|=|\[|;|\{)"),
    re.compile(r"^#\s*define\s+([A-Za-z_]\w*)"),
]
KEYWORDS = {"return", "else", "namespace", "operator", "if", "for", "while", "switch", "case",
            "default", "delete", "new", "using", "template", "typename", "public", "private",
            "protected", "main", "struct", "class", "union", "enum", "const", "static"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
NAMESPACE_USE = re.compile(r"^using\s+namespace\s+([\w:]+)\s*;")


# "} table[] = {": the variable after a struct defined in place.
AFTER_BRACE = re.compile(r"^}\s*([A-Za-z_]\w*)\s*(?:\[|=|;)")


def names_of(text):
    out = set()
    for line in text.splitlines():
        m = AFTER_BRACE.match(line)
        if m:
            out.add(m.group(1))
            continue
        if not line or line[0] in " \t}/*" or line.startswith(("using namespace", "namespace")):
            continue
        for pattern in DEFINED:
            m = pattern.match(line)
            if m and m.group(1) not in KEYWORDS:
                out.add(m.group(1))
                break
    return out


class Scanner:
    def __init__(self, root):
        self.root = root
        self.headers = {}

    def read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def resolve(self, name, here):
        for base in (self.root, os.path.dirname(here)):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None

    def closure(self, path, text):
        """The project headers a file includes, directly or not."""
        seen = set()
        todo = [(path, text)]
        while todo:
            here, body = todo.pop()
            for line in body.splitlines():
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = self.resolve(m.group(1), here)
                if header and header not in seen:
                    seen.add(header)
                    if header not in self.headers:
                        htext = self.read(header)
                        self.headers[header] = (names_of(htext), htext)
                    todo.append((header, self.headers[header][1]))
        return seen

    def test_header(self, path):
        rel = os.path.relpath(path, self.root)
        return "test" in os.path.basename(rel) or "fixture" in rel or rel.startswith("tests/")

    def scan(self, files):
        """file -> {name: set of (place, shareable)}. Names of ordinary
        headers matter only where a test file or test header defines them
        too, so only those are kept."""
        own = {}
        for f in files:
            text = self.read(f)
            own[f] = (names_of(text), self.closure(f, text))
        test_names = set()
        for f, (names, _) in own.items():
            test_names |= names
        kept = {}
        for header, (names, _) in self.headers.items():
            if self.test_header(header):
                test_names |= names
        for header, (names, _) in self.headers.items():
            shareable = not self.test_header(header)
            kept[header] = (names & test_names if shareable else names, shareable)
        out = {}
        for f, (names, headers) in own.items():
            m = {n: {(f, False)} for n in names}
            for header in headers:
                hnames, shareable = kept[header]
                for n in hnames:
                    m.setdefault(n, set()).add((header, shareable))
            out[f] = m
        return out


def clashes(group_names, names):
    for n, places in names.items():
        had = group_names.get(n)
        if not had:
            continue
        # The very places every file of the batch already sees. A subset is
        # not enough: two helpers of one name in two namespaces, each file
        # with its own using-directive, only clash once both meet.
        if had == places:
            continue
        if not all(s for _, s in had | places):
            return True
    return False


def main():
    root, batch, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    files = sorted(sys.argv[4:])
    scanner = Scanner(root)
    scanned = scanner.scan(files)
    groups = []  # [names, count]
    out = []
    for f in files:
        names = scanned[f]
        for i, g in enumerate(groups):
            if g[1] < batch and not clashes(g[0], names):
                break
        else:
            groups.append([{}, 0])
            i = len(groups) - 1
        g = groups[i]
        for n, places in names.items():
            g[0].setdefault(n, set()).update(places)
        g[1] += 1
        out.append((f, i))
    sizes = [g[1] for g in groups]
    for f, i in out:
        if sizes[i] > 1:
            print(f"{f}|{prefix}_{i}")


if __name__ == "__main__":
    main()
