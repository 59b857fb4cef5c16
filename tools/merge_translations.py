#!/usr/bin/env python3
"""Joins the translation sources into the one "dict.json" the daemon loads.

    merge_translations.py OUT SOURCE.json ...

Each source has the table's own shape, language -> file key -> entry -> text,
and holds the texts of one area (the web pages, the mails, ...), so areas
are written apart and joined here. The same entry of one language and file
in two sources is an error, so nothing is silently replaced. OUT is written
in the daemon's own layout (entries, files and languages in byte order).
"""
import json
import os
import sys


def fail(message):
    print("merge_translations: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            table = json.load(f)
    except (OSError, ValueError) as e:
        fail("%s: %s" % (path, e))
    if not isinstance(table, dict):
        fail("%s: not a JSON object" % path)
    for language, files in table.items():
        if not isinstance(files, dict):
            fail("%s: language %s is not an object" % (path, language))
        for key, entries in files.items():
            if not isinstance(entries, dict):
                fail("%s: %s/%s is not an object" % (path, language, key))
            for entry, text in entries.items():
                if not isinstance(text, str):
                    fail("%s: %s/%s/%s is not a string" % (path, language, key, entry))
    return table


def quoted(text):
    # The daemon writes its JSON strings with only the needed escapes.
    return json.dumps(text, ensure_ascii=False)


def layout(table):
    def order(d):
        return sorted(d.items(), key=lambda kv: kv[0].encode("utf-8"))
    languages = []
    for language, files in order(table):
        joined_files = []
        for key, entries in order(files):
            joined = ",".join("\n  %s:%s" % (quoted(e), quoted(t)) for e, t in order(entries))
            joined_files.append("\n %s:{%s\n }" % (quoted(key), joined))
        languages.append("\n%s:{%s\n}" % (quoted(language), ",".join(joined_files)))
    return "{%s}" % ",".join(languages)


def main():
    if len(sys.argv) < 2:
        fail("usage: merge_translations.py OUT SOURCE.json ...")
    merged = {}
    origin = {}
    for path in sorted(sys.argv[2:]):
        for language, files in load(path).items():
            for key, entries in files.items():
                for entry, text in entries.items():
                    where = (language, key, entry)
                    if where in origin:
                        fail("%s/%s/%s is in both %s and %s" % (language, key, entry, origin[where], path))
                    origin[where] = path
                    merged.setdefault(language, {}).setdefault(key, {})[entry] = text
    out = sys.argv[1]
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(layout(merged))
    os.replace(out + ".tmp", out)


main()
