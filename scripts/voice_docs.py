#!/usr/bin/env python3
"""Writes docs/voice-menus.md from the key table (scripts/prompt-keys.tsv) and
the English prompt texts (scripts/prompts-en.txt): per dialogue and state,
the keys and what they do, and what the caller hears there.

  voice_docs.py [SOURCE_DIR]          writes docs/voice-menus.md
  voice_docs.py --check [SOURCE_DIR]  exit 1 when the file is not up to date
"""
import os
import sys

HEAD = """# Voice menus: the keys of each dialogue

What callers hear and which keys each dialogue takes: the mailbox, the
auto attendant and the screening of calls, the call menu and the star
codes, conferences, service calls and trunk calls. Written by
`scripts/voice_docs.py` from the key table `scripts/prompt-keys.tsv` and
the English prompt texts `scripts/prompts-en.txt`; the test
`scripts/prompt_texts` checks that the texts name the keys the code takes.
Change those files, not this one.

Prompts: every prompt is a file `audio_<language>/<name>.wav` of the
working directory. `make build` speaks them from `scripts/prompts-<lang>.txt`
(English by festival's HTS voice, German by espeak-ng) into
`build/release/voice`, cached by the hash of each text; `make run` copies
them into `var/`. A file you record yourself under the same name is kept:
the generator only replaces the files it wrote (listed in the folder's
`.made`). A prompt that is missing is logged once by name ("Prompt ... is
missing, played as silence").

Tones: `$t/` files come from `audio_<tones>/`, where the tone set is the
domain's `lang_tones`, else the setting `language_tones`, else "en" (North
American); "de" is the German set. Music and signals (`$m/`) come from
`audio_moh/`: `moh.wav` (the default music on hold, a soft chord
progression), `mb_beep.wav` (the beep before a recording starts),
`noise.wav`, `dingdong.wav` and `dongding.wav` (a conference member joins
and leaves), `page_begin.wav` and `page_end.wav` (paging), the fax tones
`bi_ced.wav` and `bi_cng.wav`, the gongs and charge tones.

## The unanswered call

A call to an extension that does not answer (or is busy) is answered by
the system after the extension's no-answer time (`cfn_timeout`, and the
mailbox time `mb_timeout`; with camp-on allowed, the default): the caller
hears "There is no answer." (or "The
extension is busy.") and the offer below. Only a caller who presses 2 is
taken to the mailbox: the greeting, "Please leave your message after the
tone.", the beep, and the recording. Hanging up before the recording
leaves no message (the log says so).
"""


def read_texts(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_prompts  # the generator's own reader of the prompt files

    return {name: text for name, text, _ in make_prompts.read_texts(path)}


def read_table(path):
    dialogues = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("\t") + [""] * 5
        dialogue, state, key, action, prompts = parts[:5]
        if not dialogues or dialogues[-1][0] != dialogue:
            dialogues.append((dialogue, []))
        states = dialogues[-1][1]
        if not states or states[-1][0] != state:
            states.append((state, [], []))
        states[-1][1].append((key, action))
        states[-1][2].extend(prompts.split())
    return dialogues


def cell(text):
    return text.replace("|", "\\|")


def render(root):
    texts = read_texts(os.path.join(root, "scripts", "prompts-en.txt"))
    out = [HEAD]
    for dialogue, states in read_table(os.path.join(root, "scripts", "prompt-keys.tsv")):
        out.append("## %s\n" % dialogue)
        for state, keys, prompts in states:
            out.append("### %s\n" % state)
            if prompts:
                heard = " ".join('"%s"' % texts.get(p, p) for p in prompts)
                out.append("Heard (as the state's options apply): %s\n" % cell(heard))
            out.append("| key | what it does |\n|---|---|")
            for key, action in keys:
                out.append("| `%s` | %s |" % (key, cell(action)))
            out.append("")
    return "\n".join(out).rstrip() + "\n"


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "docs", "voice-menus.md")
    text = render(root)
    if "--check" in sys.argv:
        current = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if current != text:
            print("docs/voice-menus.md is not up to date: run scripts/voice_docs.py")
            sys.exit(1)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
