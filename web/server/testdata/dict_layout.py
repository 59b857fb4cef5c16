#!/usr/bin/env python3
# The reference writer of the translation file for translations_test:
#   make IN         writes a random translation table as plain JSON to IN
#   check IN SAVED  exit 0 when SAVED is IN in the file's layout byte for
#                   byte and json.loads(SAVED) equals IN; else says why.
# The layout: each entry "\n  %j:%j", each file "\n %j:{...\n }", each
# language "\n%j:{...\n}", the whole "{...}", joined by ",", every level in
# ascending byte order of its keys (%j: a JSON string, UTF-8 kept).
import json
import random
import sys


def q(text):
    return json.dumps(text, ensure_ascii=False)


def by_bytes(items):
    return sorted(items, key=lambda kv: kv[0].encode("utf-8"))


def layout(table):
    languages = []
    for language, files in by_bytes(table.items()):
        file_texts = []
        for file_key, entries in by_bytes(files.items()):
            entry_texts = ["\n  %s:%s" % (q(e), q(t)) for e, t in by_bytes(entries.items())]
            file_texts.append("\n %s:{%s\n }" % (q(file_key), ",".join(entry_texts)))
        languages.append("\n%s:{%s\n}" % (q(language), ",".join(file_texts)))
    return "{%s}" % ",".join(languages)


FRAGMENTS = ["a", "Z", "0", " ", "é", "日本", "\U0001F600", "\"", "\\", "/", "#", ".", "{0}",
          "\n", "\t", "\r", "\x01", "\x1f", "\x7f", "<b>", "&amp;", "ß"]


def text(rng, longest):
    return "".join(rng.choice(FRAGMENTS) for _ in range(rng.randrange(longest + 1)))


def make(path):
    rng = random.Random(62)
    table = {}
    for language in ["en", "de", "fr", "pt_BR", "zh"]:
        files = table.setdefault(language, {})
        for _ in range(rng.randrange(1, 6)):
            entries = files.setdefault(rng.choice(["g", "index", "usr.core", "a#b", "Ü"]) + text(rng, 2), {})
            for _ in range(rng.randrange(1, 12)):
                entries[text(rng, 6) or "k"] = text(rng, 20)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(table, f, ensure_ascii=False)


def check(source, saved):
    with open(source, encoding="utf-8") as f:
        table = json.load(f)
    with open(saved, "rb") as f:
        got = f.read()
    want = layout(table).encode("utf-8")
    if got != want:
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        print("differs at byte %d: got %r want %r" % (at, got[at:at + 40], want[at:at + 40]))
        return 1
    if json.loads(got.decode("utf-8")) != table:
        print("json.loads gives another table")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3]))
