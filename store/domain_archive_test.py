#!/usr/bin/env python3
"""Reference side of store/domain_export_test.cpp.

  domain_archive_test.py order DOC
      parses DOC with expat (xml.parsers.expat, no DTD, no namespaces) and
      prints the root's name and version, then one line with the tags of
      the root's children (runs of one tag collapsed), then per `users`
      element one line with its children's tags.
  domain_archive_test.py tar ARCHIVE
      one line per member from tarfile: name, octal mode, uid, gid, type.
"""
import sys
import tarfile
import xml.parsers.expat


def order(path):
    stack = []
    root = {}
    top = []
    users = []

    def start(name, attrs):
        if not stack:
            root["name"] = name
            root["version"] = attrs.get("version", "")
        elif len(stack) == 1:
            if not top or top[-1] != name:
                top.append(name)
            if name == "users":
                users.append([])
        elif len(stack) == 2 and stack[1] == "users":
            users[-1].append(name)
        stack.append(name)

    def end(name):
        stack.pop()

    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    with open(path, "rb") as f:
        parser.ParseFile(f)
    print(root["name"], root["version"])
    print(" ".join(top))
    for u in users:
        print(" ".join(u))


def tar_list(path):
    with tarfile.open(path, "r:") as archive:
        for m in archive.getmembers():
            print("\t".join([m.name, "%07o" % m.mode, str(m.uid), str(m.gid),
                             m.type.decode("ascii")]))


if __name__ == "__main__":
    if sys.argv[1] == "order":
        order(sys.argv[2])
    elif sys.argv[1] == "tar":
        tar_list(sys.argv[2])
    else:
        sys.exit("unknown command")
