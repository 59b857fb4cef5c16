#!/usr/bin/python3
"""Writes or checks startup/hook_slot_list.cpp: every function-pointer slot
of every hook record, for the start-up check that none is left empty.

  scripts/hook-slots.py [--root DIR] write   rewrite the file
  scripts/hook-slots.py [--root DIR] check   fail when it is stale

A hook record is a struct in a folder's header with function-pointer
members and an `extern` instance; every such member is one slot.
"""
import os
import re
import subprocess
import sys

OUTPUT = "startup/hook_slot_list.cpp"
SKIPPED = ("tests/", "bench/", "fuzz/", "tools/")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def top_level(body):
    flat, depth = [], 0
    for ch in body:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            flat.append(ch)
    return "".join(flat)


def hook_records(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "*.h"], capture_output=True, text=True,
                            check=True).stdout.split()
    headers = sorted(f for f in listed if not f.startswith(SKIPPED) and not f.endswith("_test_util.h")
                     and os.path.exists(os.path.join(root, f)))
    structs, instances = {}, []
    for header in headers:
        with open(os.path.join(root, header), encoding="utf-8") as f:
            text = strip_comments(f.read())
        for m in re.finditer(r"^struct (\w+)\s*\{", text, re.M):
            at, depth = m.end(), 1
            while depth and at < len(text):
                depth += {"{": 1, "}": -1}.get(text[at], 0)
                at += 1
            # One slot a member: a pointer among its parameters is not one.
            slots = []
            for member in top_level(text[m.end():at - 1]).split(";"):
                first = re.search(r"\(\s*\*\s*(\w+)\s*\)\s*\(", member)
                if first:
                    slots.append(first.group(1))
            if slots:
                structs[m.group(1)] = slots
        for m in re.finditer(r"^extern (?:struct )?(\w+) (\w+);", text, re.M):
            instances.append((header, m.group(1), m.group(2)))
    return [(header, name, structs[kind]) for header, kind, name in instances if kind in structs]


def render(records):
    lines = [
        "// Made by scripts/hook-slots.py from the hook records' headers; do not",
        "// edit (ctest's scripts/hook_slots_current fails when it is stale).",
        '#include "startup/hook_slots.h"',
        "",
    ]
    lines += ['#include "%s"' % header for header in sorted({r[0] for r in records})]
    lines += ["", "#include <cstring>", "", "namespace {", "",
              "struct slot_place {", "    const char* name;", "    const void* where;", "    size_t size;", "};", "",
              "// The slots, by record in header order.", "const slot_place places[] = {"]
    for _, name, slots in records:
        for slot in slots:
            lines.append('    { "%s.%s", &%s.%s, sizeof %s.%s },' % (name, slot, name, slot, name, slot))
    lines += ["};", "", "} // namespace", "",
              "void list_hook_slots(std::vector<hook_slot>& out)", "{",
              "    static const unsigned char zero[sizeof(void (*)())] = {};",
              "    for (const slot_place& p : places)",
              "        out.push_back({ p.name, p.size > sizeof zero || memcmp(p.where, zero, p.size) != 0 });",
              "}", ""]
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    root = "."
    if args[:1] == ["--root"]:
        root, args = args[1], args[2:]
    if args not in (["write"], ["check"]):
        print(__doc__)
        return 2
    text = render(hook_records(root))
    path = os.path.join(root, OUTPUT)
    if args == ["write"]:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    try:
        with open(path, encoding="utf-8") as f:
            current = f.read()
    except OSError:
        current = ""
    if current != text:
        print("%s is stale: run scripts/hook-slots.py write" % OUTPUT)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
