#!/usr/bin/env python3
"""Writes store/schema_tables.h and store/schema_tables.cpp, the declarations
of every table of the store and of its column constants, from the design
text of the table store (the markdown file that lists the tables).

    python3 store/schema_gen.py [design.md] [output folder]

Without arguments it looks for the text in a "shared" folder beside one of
the checkout's parents, and writes into the folder of this script. The
reader (read_design) is shared with the schema census test.
"""
import glob
import os
import re
import sys

HEADING = re.compile(r"^# \S+ (\d+\.\d+):")
ENTRY = re.compile(r"^- `([^`]+)` \((.*); (\d+) columns?\):")
COLUMN = re.compile(r"`([^`]+)`(?: \(([^)]*)\))?")
CATALOGUE_ROW = re.compile(r"^\| (\d+) \| `([^`]+)` \| ([^|]+) \| ([^|]+) \| (\d+) \| ([^|]+) \| (yes|no) \|")
# Table names that are also C library functions get another symbol name,
# so the linker never mixes the object with the function.
LINK_NAMES = {"login": "telsrvd_table_login"}
KIND_OF = {"persisted": "SCHEMA_PERSISTED", "memory-only": "SCHEMA_MEMORY_ONLY",
           "disk-resident": "SCHEMA_DISK_RESIDENT"}


def find_design(start):
    here = os.path.abspath(start)
    while True:
        for path in sorted(glob.glob(os.path.join(here, "shared", "*", "*-02.md"))):
            return path
        parent = os.path.dirname(here)
        if parent == here:
            return None
        here = parent


def sections(lines):
    current = None
    out = {}
    for line in lines:
        m = HEADING.match(line)
        if m:
            current = m.group(1)
        if current is not None:
            out.setdefault(current, []).append(line)
    return out


def read_design(path):
    """The catalogue in build order: a list of dicts with name, kind, form,
    count, lookup, closed and columns ([name, indexed, encrypted]), plus the
    42 and 13 names and the emptying order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    parts = sections(lines)
    columns = {}
    declared_kind = {}
    for number in ("4.111", "4.113"):
        body = parts[number]
        for i, line in enumerate(body):
            m = ENTRY.match(line)
            if not m:
                continue
            name, kind, count = m.group(1), m.group(2), int(m.group(3))
            listed = body[i + 1].strip()
            if not listed.startswith("Columns:"):
                raise SystemExit("no column line after table %s" % name)
            cols = []
            for cm in COLUMN.finditer(listed[len("Columns:"):]):
                flags = [f.strip() for f in (cm.group(2) or "").split(",") if f.strip()]
                for flag in flags:
                    if flag not in ("indexed", "encrypted"):
                        raise SystemExit("unknown flag %r of %s.%s" % (flag, name, cm.group(1)))
                cols.append([cm.group(1), "indexed" in flags, "encrypted" in flags])
            if len(cols) != count:
                raise SystemExit("table %s: %d columns listed, %d announced" % (name, len(cols), count))
            if name in columns:
                raise SystemExit("table %s listed twice" % name)
            columns[name] = cols
            declared_kind[name] = kind
    catalogue = []
    for line in parts["4.112"]:
        m = CATALOGUE_ROW.match(line)
        if not m:
            continue
        number, name, kind, form, count, lookup, closed = m.groups()
        kind = kind.strip().split(" ")[0]
        form = form.strip()
        if int(number) != len(catalogue) + 1:
            raise SystemExit("catalogue row %s out of order" % number)
        if name not in columns:
            raise SystemExit("catalogue names %s, which has no column list" % name)
        if len(columns[name]) != int(count):
            raise SystemExit("table %s: catalogue says %s columns" % (name, count))
        said = declared_kind[name]
        if kind == "persisted" and not said.startswith("persisted"):
            raise SystemExit("table %s: kinds disagree" % name)
        if kind == "disk-resident" and not said.startswith("disk-resident"):
            raise SystemExit("table %s: kinds disagree" % name)
        if kind == "persisted" and ("row files in " + form) not in said:
            raise SystemExit("table %s: row-file forms disagree" % name)
        lookup = lookup.strip().strip("`")
        catalogue.append({"name": name, "kind": kind, "form": form, "count": int(count),
                          "lookup": lookup, "closed": closed == "yes",
                          "columns": columns[name]})
    if len(catalogue) != len(columns):
        raise SystemExit("%d tables listed, %d in the catalogue" % (len(columns), len(catalogue)))
    text = "\n".join(parts["4.112"])

    def names_after(prefix):
        at = text.index(prefix)
        end = text.index(".\n", at)
        return re.findall(r"`([^`]+)`", text[at + len(prefix):end])

    by_name = names_after("The names that `table_by_name` and `is_config_table` know (42):")
    paged_names = names_after("The names that `paged_table_by_name` and `is_log_table` know (13):")
    close_at = text.index("`close_tables` empties these tables in this order:")
    close_end = text.index(". An in-memory table is emptied", close_at)
    close_order = [n for n in re.findall(r"`([^`]+)`", text[close_at:close_end])
                   if n not in ("close_tables", "clear_call_callbacks")]
    return {"tables": catalogue, "by_name": by_name, "paged_by_name": paged_names,
            "close_order": close_order}


def ident(text):
    return re.sub(r"[^A-Za-z0-9_]", "_", text)


def column_ident(table, column):
    return "%s_%s" % (table, ident(column))


def generate(design, out_dir):
    tables = design["tables"]
    names = {t["name"]: t for t in tables}
    seen = set(names)
    for t in tables:
        for c in t["columns"]:
            i = column_ident(t["name"], c[0])
            if i in seen:
                raise SystemExit("identifier %s twice" % i)
            seen.add(i)
    for n in design["by_name"] + design["paged_by_name"] + design["close_order"]:
        if n not in names:
            raise SystemExit("unknown table %s in a list" % n)
    for n in design["by_name"]:
        if names[n]["kind"] == "disk-resident":
            raise SystemExit("%s is disk-resident" % n)
    for n in design["paged_by_name"]:
        if names[n]["kind"] != "disk-resident":
            raise SystemExit("%s is in memory" % n)
    closed = [t["name"] for t in tables if t["closed"]]
    if sorted(closed) != sorted(design["close_order"]):
        raise SystemExit("the emptying order and the catalogue's marks disagree")

    banner = "// Generated by store/schema_gen.py from the design text of the table store;\n" \
             "// do not edit. Regenerate with: python3 store/schema_gen.py\n"
    h = [banner,
         "// Every table of the store (named as its directory) and a constant per\n"
         "// column, named <table>_<column> ('-' becomes '_'), carrying the column's\n"
         "// index in its table; build_tables (store/schema.h) declares and opens them.\n",
         "#pragma once\n", '#include "store/table.h"\n\n', "struct paged_table;\n\n"]
    for t in tables:
        kind = "paged_table" if t["kind"] == "disk-resident" else "table"
        h.append("// %s: %s, %d columns\n" % (t["name"], t["kind"], t["count"]))
        label = ' asm("%s")' % LINK_NAMES[t["name"]] if t["name"] in LINK_NAMES else ""
        h.append("extern %s %s%s;\n" % (kind, t["name"], label))
        for c in t["columns"]:
            h.append("extern table_column %s;\n" % column_ident(t["name"], c[0]))
        h.append("\n")
    h.append("constexpr int SCHEMA_TABLE_COUNT = %d;\n" % len(tables))
    h.append("constexpr int SCHEMA_BY_NAME_COUNT = %d;\n" % len(design["by_name"]))
    h.append("constexpr int SCHEMA_PAGED_BY_NAME_COUNT = %d;\n" % len(design["paged_by_name"]))
    h.append("constexpr int SCHEMA_CLOSE_COUNT = %d;\n" % len(design["close_order"]))

    c = [banner, '#include "store/schema_tables.h"\n', '#include "store/paged_table.h"\n',
         '#include "store/schema.h"\n\n']
    for t in tables:
        if t["kind"] == "disk-resident":
            c.append("paged_table %s;\n" % t["name"])
        else:
            c.append("table %s(%s);\n" % (t["name"], "true" if t["kind"] == "persisted" else "false"))
        for k, col in enumerate(t["columns"]):
            c.append('table_column %s = { str_from_cstr("%s"), %d };\n'
                     % (column_ident(t["name"], col[0]), col[0], k))
    c.append("\nnamespace {\n\n")
    for t in tables:
        c.append("const schema_column %s_columns[] = {\n" % t["name"])
        for col in t["columns"]:
            c.append('    { &%s, "%s", %s, %s },\n' % (column_ident(t["name"], col[0]), col[0],
                                                       "true" if col[1] else "false",
                                                       "true" if col[2] else "false"))
        c.append("};\n")
    c.append("\n} // namespace\n\n")
    c.append("const schema_table schema_catalogue[SCHEMA_TABLE_COUNT] = {\n")
    for t in tables:
        paged = t["kind"] == "disk-resident"
        c.append('    { "%s", %s, %s, %s, %s, %s_columns, %d },\n'
                 % (t["name"], KIND_OF[t["kind"]], "true" if t["form"] == "TLVB" and not paged else "false",
                    "nullptr" if paged else "&" + t["name"], "&" + t["name"] if paged else "nullptr",
                    t["name"], t["count"]))
    c.append("};\n\n")
    position = {t["name"]: i for i, t in enumerate(tables)}
    for label, key in (("schema_by_name", "by_name"), ("schema_paged_by_name", "paged_by_name"),
                       ("schema_close_order", "close_order")):
        count = {"by_name": "SCHEMA_BY_NAME_COUNT", "paged_by_name": "SCHEMA_PAGED_BY_NAME_COUNT",
                 "close_order": "SCHEMA_CLOSE_COUNT"}[key]
        c.append("// Positions in schema_catalogue.\n")
        c.append("const int %s[%s] = {\n" % (label, count))
        row = "   "
        for n in design[key]:
            item = " %d," % position[n]
            if len(row) + len(item) > 96:
                c.append(row + "\n")
                row = "   "
            row += item
        c.append(row + "\n};\n")
    with open(os.path.join(out_dir, "schema_tables.h"), "w") as f:
        f.write("".join(h))
    with open(os.path.join(out_dir, "schema_tables.cpp"), "w") as f:
        f.write("".join(c))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else find_design(here)
    if path is None:
        raise SystemExit("design text not found; give its path")
    out_dir = sys.argv[2] if len(sys.argv) > 2 else here
    generate(read_design(path), out_dir)


if __name__ == "__main__":
    main()
