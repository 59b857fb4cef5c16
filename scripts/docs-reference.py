#!/usr/bin/env python3
"""Writes or checks docs/settings-reference.md and docs/rest-reference.md.

Both are made from the code, so they cannot drift from it:
- settings: the numbers and names of core/setting_names.h and
  core/setting_names.cpp, the defaults of config/setting_defaults.cpp, the
  meaning from the help text of the settings pages in content/translations
  (key "set.<name>.help"), else the comment beside the number, else the
  field's label ("set.<name>");
- REST: the route tables of web/rest/rest_dispatch.cpp, each route's
  methods and the checks of who may call it read from its handler, and the
  docs/ guide that describes it.

  docs-reference.py [--root DIR] write|check

check exits 1 and names what differs when a file is not what write makes.
"""
import argparse
import glob
import json
import os
import re
import sys

SCOPES = {
    "system_routes": "/rest/system/{w}",
    "domain_routes": "/rest/domain/<d>/{w}",
    "domain_account_routes": "/rest/domain/<d>/account/<a>/{w}",
    "user_routes": "/rest/user/<u>/{w}",
    "attendant_routes": "/rest/attendant/<o>/{w}",
    "ivrnode_routes": "/rest/ivrnode/<o>/{w}",
    "page_routes": "/rest/page/<o>/{w}",
    "conference_routes": "/rest/conference/<o>/{w}",
    "acd_routes": "/rest/acd/<o>/{w}",
    "hunt_routes": "/rest/hunt/<o>/{w}",
}

# The permission checks a handler may call, as the reader of the reference
# knows them.
CHECKS = [
    ("rest_is_super_admin", "the built-in administrator"),
    ("rest_is_system_admin", "system administrators"),
    ("rest_is_domain_admin", "the domain's administrators"),
    ("rest_can_access_account", "the account itself and its administrators"),
    ("rest_account_manages_acd", "the group's managing agents"),
    ("rest_account_in_acd", "the group's agents"),
    ("rest_address_allowed", "addresses of the allowed list"),
]

METHODS = ["GET", "POST", "PUT", "DELETE"]


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def c_string(text):
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def help_texts(root):
    """setting name -> (help, label): the English texts of the settings pages."""
    helps, labels = {}, {}
    for path in sorted(glob.glob(os.path.join(root, "content/translations/*.json"))):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)

        def walk(node):
            if not isinstance(node, dict):
                return
            for key, value in node.items():
                if isinstance(value, str) and key.startswith("set."):
                    name = key[len("set."):]
                    if name.endswith(".help"):
                        helps.setdefault(name[:-len(".help")], value)
                    else:
                        labels.setdefault(name, value)
                else:
                    walk(value)

        walk(data.get("en", {}))
    return helps, labels


def settings_table(root):
    header = read(root, "core/setting_names.h")
    numbers = {}
    comments = {}
    for m in re.finditer(r"^\s*(SETTING_[A-Z0-9_]+)\s*=\s*(\d+),[ \t]*(?://[ \t]*(.*))?$", header, re.M):
        if m.group(1) == "SETTING_COUNT":
            continue
        numbers[m.group(1)] = int(m.group(2))
        comments[int(m.group(2))] = (m.group(3) or "").strip()
    names = {}
    for m in re.finditer(r'^\s*"((?:[^"\\]|\\.)*)",\s*//\s*(\d+)\s*$', read(root, "core/setting_names.cpp"), re.M):
        if m.group(1):
            names[int(m.group(2))] = m.group(1)
    defaults = {}
    for m in re.finditer(r'\{\s*(SETTING_[A-Z0-9_]+),\s*"((?:[^"\\]|\\.)*)"\s*\}', read(root, "config/setting_defaults.cpp")):
        if m.group(1) in numbers:
            defaults[numbers[m.group(1)]] = c_string(m.group(2))
    public = set()
    m = re.search(r"public_settings\[\]\s*=\s*\{([^}]*)\}", read(root, "web/rest/system_settings.cpp"))
    if m:
        public = set(re.findall(r'"([^"]+)"', m.group(1)))
    helps, labels = help_texts(root)
    rows = []
    for number in sorted(set(numbers.values())):
        name = names.get(number)
        if not name:
            continue
        meaning = helps.get(name) or comments.get(number, "") or labels.get(name, "")
        who = "system administrators"
        if name in public:
            who += "; shown to everyone (login page)"
        rows.append((number, name, defaults.get(number, ""), meaning, who))
    return rows


def cell(text):
    text = text.replace("|", "\\|").replace("\n", " ")
    return text


def settings_markdown(root):
    lines = [
        "# Settings reference",
        "",
        "Made by `scripts/docs-reference.py write` from the code; `make test` checks",
        "it. Every numbered system setting: its element in `pbx.xml` and name in",
        "REST (`/rest/system/config`), its number, its default and what it does.",
        "A setting is changed by system administrators (REST, the settings pages",
        "or `pbx.xml` while the daemon is stopped); domains and accounts have",
        "their own settings (docs/domains-and-accounts.md).",
        "",
        "| number | name | default | meaning | who may change it |",
        "|---:|---|---|---|---|",
    ]
    for number, name, default, meaning, who in settings_table(root):
        shown = "`" + cell(default) + "`" if default else "(empty)"
        lines.append(f"| {number} | `{name}` | {shown} | {cell(meaning)} | {who} |")
    return "\n".join(lines) + "\n"


def function_bodies(root):
    """(file, function) -> body text, and function -> file, over web/rest/*.cpp."""
    bodies = {}
    home = {}
    for path in sorted(glob.glob(os.path.join(root, "web/rest/*.cpp"))):
        if path.endswith("_test.cpp"):
            continue
        base = os.path.basename(path)
        text = open(path, encoding="utf-8").read()
        for m in re.finditer(r"^[A-Za-z][\w:<>&* ]*?\b(\w+)\(([^;{]*?)\)\s*(?:const\s*)?\{", text, re.M | re.S):
            start = m.end()
            end = text.find("\n}", start)
            bodies.setdefault((base, m.group(1)), text[start:end if end > 0 else len(text)])
            home.setdefault(m.group(1), base)
    return bodies, home


def reachable(name, functions, where=None, seen=None):
    """The body of name and of the functions of web/rest it calls, once each."""
    bodies, home = functions
    seen = set() if seen is None else seen
    key = (where, name) if (where, name) in bodies else (home.get(name), name)
    if key in seen or key not in bodies:
        return ""
    seen.add(key)
    text = bodies[key]
    for called in set(re.findall(r"\b(\w+)\(", text)):
        if called not in ("rest_deny", "rest_unsupported") and called != name:
            text += reachable(called, functions, key[0], seen)
    return text


def routes(root):
    text = read(root, "web/rest/rest_dispatch.cpp")
    found = []
    for m in re.finditer(r"const rest_route (\w+)\[\] = \{(.*?)\n\};", text, re.S):
        table = m.group(1)
        if table not in SCOPES:
            continue
        for r in re.finditer(r'\{\s*"([^"]+)",\s*(\d+),\s*(.*?)\},?\s*$', m.group(2), re.M):
            call = r.group(3)
            call = call[call.find("{") + 1:] if "{" in call else call
            handler = re.search(r"\b(rest_\w+)\b", call)
            found.append((table, r.group(1), handler.group(1) if handler else ""))
    return found


def guides(root):
    out = {}
    for path in sorted(glob.glob(os.path.join(root, "docs/*.md"))):
        base = os.path.basename(path)
        if base in ("rest-reference.md", "settings-reference.md"):
            continue
        out[base] = open(path, encoding="utf-8").read()
    return out


def rest_markdown(root):
    bodies = function_bodies(root)
    docs = guides(root)
    lines = [
        "# REST reference",
        "",
        "Made by `scripts/docs-reference.py write` from the dispatcher's route",
        "tables (web/rest/rest_dispatch.cpp); `make test` checks it. Each",
        "resource with the methods its handler answers, the checks it makes of",
        "the caller, and the guide that shows it in use. Bodies and answers are",
        "JSON unless the guide says otherwise; a refusal is 403, an unknown",
        "resource 404. Log in as docs/rest.md says.",
        "",
        "| resource | methods | who may call it | handler | described in |",
        "|---|---|---|---|---|",
    ]
    for table, word, handler in routes(root):
        path = SCOPES[table].format(w=word)
        body = reachable(handler, bodies)
        methods = [m for m in METHODS if re.search(r'"%s"' % m, body)]
        if "is_storing(" in body:
            methods += [m for m in ("POST", "PUT") if m not in methods]
        methods = [m for m in METHODS if m in methods] or ["GET"]
        who = [label for fn, label in CHECKS if re.search(r"\b%s\(" % fn, body)]
        if not who and "rest_deny(" in body:
            who = ["as the handler checks (refused with 403)"]
        mention = re.compile(r"/%s\b" % re.escape(word))
        where = [name for name, text in docs.items() if mention.search(text)]
        lines.append("| `%s` | %s | %s | `%s` | %s |" % (
            path, ", ".join(methods), "; ".join(who) or "anyone",
            handler, ", ".join("[%s](%s)" % (w[:-3], w) for w in where[:3]) or "-"))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("mode", choices=["write", "check"])
    args = parser.parse_args()
    made = {
        "docs/settings-reference.md": settings_markdown(args.root),
        "docs/rest-reference.md": rest_markdown(args.root),
    }
    failed = False
    for rel, text in made.items():
        path = os.path.join(args.root, rel)
        if args.mode == "write":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            continue
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if old != text:
            failed = True
            new_lines, old_lines = text.splitlines(), old.splitlines()
            added = [l for l in new_lines if l not in set(old_lines)]
            gone = [l for l in old_lines if l not in set(new_lines)]
            print(f"{rel} is not what the code makes; run scripts/docs-reference.py write", file=sys.stderr)
            for l in added[:10]:
                print(f"  missing: {l}", file=sys.stderr)
            for l in gone[:10]:
                print(f"  stale:   {l}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
