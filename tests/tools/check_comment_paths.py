#!/usr/bin/python3
"""Fails when a comment names a source file that is not in the tree.

  check_comment_paths.py ROOT     checks the files git tracks under ROOT
  check_comment_paths.py --self-test

A name with a folder ("calls/control/teardown.h") must exist under ROOT
when its first folder is one of ROOT's; a bare "name.cpp" or "name.h" must
exist somewhere in the tree. Names with a placeholder ("<folder>/x.cpp",
"*_test.cpp") are patterns and pass. Prints "file:line: name" per miss.
"""
import os
import re
import subprocess
import sys
import tempfile

SOURCES = (".cpp", ".h", ".py", ".sh", ".ts", ".mjs", ".cmake")
NAMED = re.compile(r"(?<![\w./<>*-])((?:[\w.-]+/)*[\w-]+(?:\.[\w-]+)*\.(?:cpp|h|py|sh|ts|mjs|cmake|tsv))(?![\w/*>])")
LINE_COMMENT = {".py": "#", ".sh": "#", ".cmake": "#"}


def comments(path, text):
    """(line number, comment text) of each comment line."""
    ext = os.path.splitext(path)[1]
    if os.path.basename(path) == "CMakeLists.txt":
        ext = ".cmake"
    marker = LINE_COMMENT.get(ext, "//")
    in_block = False
    for number, line in enumerate(text.split("\n"), 1):
        if marker == "//":
            if in_block:
                end = line.find("*/")
                yield number, line if end < 0 else line[:end]
                in_block = end < 0
                continue
            start = line.find("/*")
            if start >= 0 and '"' not in line[:start]:
                end = line.find("*/", start)
                yield number, line[start:] if end < 0 else line[start:end]
                in_block = end < 0
        # The first marker outside a string ("http://..." is not one).
        at = line.find(marker)
        while at >= 0 and (line[:at].count('"') % 2 or line[:at].count("'") % 2):
            at = line.find(marker, at + 1)
        if at >= 0:
            yield number, line[at + len(marker):]


def misses(root, files):
    tops = {name for name in os.listdir(root) if os.path.isdir(os.path.join(root, name))}
    basenames = {os.path.basename(f) for f in files}
    out = []
    for rel in files:
        if not (rel.endswith(SOURCES) or os.path.basename(rel) == "CMakeLists.txt") or "node_modules/" in rel:
            continue
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        for number, comment in comments(rel, text):
            # A quoted name is an example, not a reference.
            for name in NAMED.findall(re.sub(r'"[^"]*"', "", comment)):
                if "/" in name:
                    top = name.split("/", 1)[0]
                    if top not in tops:
                        continue
                    if os.path.exists(os.path.join(root, name)):
                        continue
                elif name.endswith((".cpp", ".h")) and not name.startswith("_"):
                    # A generated file is made from its ".in".
                    if name in basenames or name + ".in" in basenames:
                        continue
                else:
                    continue
                out.append("%s:%d: %s" % (rel, number, name))
    return out


def tracked(root):
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True, check=True).stdout
    return [f for f in listed.split("\n") if f]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "calls"))
        files = {
            "calls/a.h": '// See calls/b.h and b.h; <folder>/pending.cpp is a pattern, "x.cpp" an example.\n',
            "calls/b.h": '#include "calls/a.h"\nconst char* u = "http://x/calls/gone.h"; // calls/gone.cpp\n',
            "calls/c.cpp": "/* calls/c.cpp and\n   pending.cpp */ int x; // nope/z.h\n",
            "calls/d.py": "# calls/d.py, calls/e.py, version.cpp, _test.cpp\n",
            "calls/version.cpp.in": "",
        }
        for name, text in files.items():
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        got = misses(root, sorted(files))
        want = ["calls/b.h:2: calls/gone.cpp", "calls/c.cpp:2: pending.cpp", "calls/d.py:1: calls/e.py"]
        if got != want:
            print("self-test: got %s, want %s" % (got, want))
            return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1]
    found = misses(root, tracked(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
