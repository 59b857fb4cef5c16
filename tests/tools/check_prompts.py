#!/usr/bin/env python3
"""The check over the prompt texts (scripts/prompts-<lang>.txt) against the code.

  check_prompts.py SOURCE_DIR

Fails (exit 1, one line per fault) when
  - a prompt the code can play ("$a/x.wav", "audio_%s/x.wav", the number,
    date and key families the composers build) has no text in a language,
    or a "$m/" or "$t/" file is not made by scripts/make_prompts.py;
  - a text only repeats its own name ("mb_no_name_ask" saying "no name ask");
  - a prompt of a state that takes keys (scripts/prompt-keys.tsv, written
    from the key handlers) names a key that state does not take, or names
    none and is not followed by a press prompt in the code;
  - a row of the key table names a prompt that no list of the code plays.
Standard library and the generator's tables (scripts/make_prompts.py).
"""
import os
import re
import sys

SOURCE_FOLDERS = ["calls", "features", "web", "core", "config", "media", "services", "script",
                  "startup", "integrations", "provisioning"]
ITEM = re.compile(r'(\$a/|audio_%s/|\$m/|\$t/)([a-z0-9_]+)\.wav')
# Words joined into lists by the composers: their text is the word.
# Words and phrases that lists join (their name is what they say), and the
# few whole sentences that their name already reads as.
WORD_PROMPTS = {"bi_minus", "bi_star", "bi_pound", "bi_plus", "bi_may", "mb_and", "mb_new", "mb_saved",
                "mb_message", "mb_messages", "bi_from", "bi_to", "aa_for", "aa_extension", "mb_number",
                "pb_there_are", "co_there_are", "mb_you_have", "bi_received", "mb_this_is_the_mailbox_of",
                "bi_press_star", "bi_press_pound", "mb_end_of_message", "mb_main_menu", "bi_thank_you"}
# A digit entry is asked for in words rather than by key.
ENTER = {"en": r"\benter\b", "de": r"\bgeben sie\b|\beingeben\b"}
KEY_WORDS = {
    "en": {"0": "zero", "1": "one", "2": "two", "3": "three", "4": "four", "5": "five", "6": "six",
           "7": "seven", "8": "eight", "9": "nine", "*": "star", "#": "pound"},
    "de": {"0": "null", "1": "eins", "2": "zwei", "3": "drei", "4": "vier", "5": "fünf", "6": "sechs",
           "7": "sieben", "8": "acht", "9": "neun", "*": "stern", "#": "raute"},
}
PRESS = {"en": r"press (?:the )?([0-9]|star|pound)", "de": r"drücken sie (?:die )?(?:taste )?([0-9]|stern|raute)"}
PAIR_FOLLOWERS = ("press(", "prompt_name(", "bi_press_", "prompt_digits(", "spelled(", "prompt_keypad_string",
                  "press_digit_prompt", "prompt_digit_string")


def read_texts(root, path):
    sys.path.insert(0, os.path.join(root, "scripts"))
    import make_prompts  # noqa: E402 (the generator's own reader)

    return {name: text for name, text, _ in make_prompts.read_texts(path)}


def source_files(root):
    for folder in SOURCE_FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for n in names:
                if n.endswith((".cpp", ".h")) and "_test" not in n:
                    yield os.path.join(dirpath, n)


def code_items(root):
    """{(kind, name): [(file, line index)]} and the lines of each file."""
    items = {}
    lines_of = {}
    for path in source_files(root):
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
        lines_of[path] = lines
        for i, line in enumerate(lines):
            if line.lstrip().startswith("//"):
                continue
            for m in ITEM.finditer(line):
                items.setdefault((m.group(1), m.group(2)), []).append((path, i))
    return items, lines_of


def composed_names():
    """The prompts the number, date and key composers build by name."""
    names = {"bi_%d" % n for n in range(24)} | {"bi_%d" % n for n in range(30, 100, 10)}
    names |= {"bi_%dth" % d for d in range(1, 32)}
    names |= {"bi_press_%s" % k for k in list("0123456789") + ["star", "pound"]}
    names |= {"bi_100", "bi_1000", "bi_2000", "bi_1n", "bi_minus", "bi_star", "bi_pound", "bi_plus", "bi_dot"}
    return names


def made_files(root):
    sys.path.insert(0, os.path.join(root, "scripts"))
    import make_prompts  # noqa: E402 (the generator's own tables)
    return make_prompts.MUSIC.keys(), make_prompts.TONE_SETS


def read_key_table(root, path):
    """{(dialogue, state): {"keys": set, "prompts": [...]}} of the key table,
    read by the docs writer's own reader."""
    sys.path.insert(0, os.path.join(root, "scripts"))
    import voice_docs  # noqa: E402

    states = {}
    for dialogue, rows in voice_docs.read_table(path):
        for state, keys, prompts in rows:
            s = states.setdefault((dialogue, state), {"keys": set(), "prompts": []})
            for key, _ in keys:
                s["keys"] |= expand_keys(key)
            s["prompts"] += prompts
    return states


def expand_keys(key):
    if key == "digits":
        return set("0123456789")
    m = re.fullmatch(r"([0-9])-([0-9])", key)
    if m:
        return {str(d) for d in range(int(m.group(1)), int(m.group(2)) + 1)}
    # "*1": a star code of the room; the first key is the one that counts.
    return {key[0]} if key else set()


def named_keys(text, language):
    words = {v: k for k, v in KEY_WORDS[language].items()}
    found = set()
    for m in re.finditer(PRESS[language], text.lower()):
        w = m.group(1)
        found.add(w if w.isdigit() else words[w])
    if re.search(r"pound key|rautetaste|raute-taste", text.lower()):
        found.add("#")
    if re.search(r"press star|sterntaste|stern-taste", text.lower()):
        found.add("*")
    return found


def followed_by_press(name, items, lines_of):
    """True when some list of the code puts a press prompt (or a spelled key) after the prompt."""
    for kind in ("$a/", "audio_%s/"):
        for path, i in items.get((kind, name), []):
            lines = lines_of[path]
            line = lines[i]
            rest = line[line.find(name + ".wav") + len(name) + 4:] + "\n" + "\n".join(lines[i + 1:i + 3])
            # The next item of the list decides: a press prompt, or another prompt.
            rest = rest.replace("$a/bi_press_", "bi_press_").replace("audio_%s/bi_press_", "bi_press_")
            cut = rest.find("$a/")
            head = rest if cut < 0 else rest[:cut]
            if any(f in head for f in PAIR_FOLLOWERS):
                return True
            # A table row of key and prompt, spoken by a loop that adds the press prompt.
            if re.search(r'\{\s*"[0-9a-z]+",\s*"\$a/%s\.wav"\s*\}' % name, line) and \
                    any("press_digit_prompt(" in l for l in lines):
                return True
            if line.rstrip().endswith((",", ";")) and any(f in l for l in lines[i + 1:i + 12] for f in ("prompt_name(",)):
                return True
    return False


def only_its_name(name, text):
    words = lambda s: re.sub(r"[^a-z0-9äöüß]+", " ", s.lower()).split()
    bare = re.sub(r"^(aa|mb|bi|co|code|ex|pb|wk|acd)_", "", name)
    bare = re.sub(r"[0-9]+$", "", bare)
    t = words(text)
    return t == words(name.replace("_", " ")) or t == words(bare.replace("_", " "))


def check(root):
    faults = []
    scripts = os.path.join(root, "scripts")
    languages = sorted(f[8:-4] for f in os.listdir(scripts) if f.startswith("prompts-") and f.endswith(".txt"))
    texts = {lang: read_texts(root, os.path.join(scripts, "prompts-%s.txt" % lang)) for lang in languages}
    items, lines_of = code_items(root)
    music, tone_sets = made_files(root)
    tone_names = set.intersection(*[set(t) for t in tone_sets.values()])
    played = {n for (k, n) in items if k in ("$a/", "audio_%s/")}
    needed = (played | composed_names()) - tone_names

    for lang in languages:
        for name in sorted(needed - set(texts[lang])):
            faults.append("%s: no text for %s, which the code plays" % (lang, name))
        for name, text in texts[lang].items():
            if name not in WORD_PROMPTS and only_its_name(name, text):
                faults.append("%s: %s only says its own name: %r" % (lang, name, text))
    for (kind, name) in items:
        if kind == "$m/" and name not in music:
            faults.append("audio_moh/%s.wav is played but not made" % name)
        if kind == "$t/":
            for tones, files in tone_sets.items():
                if name not in files:
                    faults.append("tone set %s lacks %s.wav" % (tones, name))

    states = read_key_table(root, os.path.join(scripts, "prompt-keys.tsv"))
    for (dialogue, state), s in states.items():
        for name in s["prompts"]:
            if name not in played:
                faults.append("key table %s / %s: %s is played by no list of the code" % (dialogue, state, name))
                continue
            for lang in languages:
                text = texts[lang].get(name, "")
                keys = named_keys(text, lang)
                wrong = keys - s["keys"]
                if wrong:
                    faults.append("%s: %s names %s, which %s / %s does not take" % (
                        lang, name, " ".join(sorted(wrong)), dialogue, state))
                if not keys and text.rstrip().endswith(",") and not followed_by_press(name, items, lines_of):
                    faults.append("%s: %s asks for a key but none follows it in the code" % (lang, name))
        # The state's prompts together name at least one of its keys.
        for lang in languages:
            named = set()
            for name in s["prompts"]:
                named |= named_keys(texts[lang].get(name, ""), lang)
                if s["keys"] & set("0123456789") and re.search(ENTER[lang], texts[lang].get(name, "").lower()):
                    named.add("digits")
                if followed_by_press(name, items, lines_of):
                    named.add("press")
            if s["prompts"] and not named:
                faults.append("%s: no prompt of %s / %s names a key" % (lang, dialogue, state))
    return faults


def main():
    faults = check(sys.argv[1] if len(sys.argv) > 1 else ".")
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
