#!/usr/bin/env python3
"""The directory both servers of the LDAP bench serve, from one list.

    bench_directory.py DAEMON_DIR LDIF

DAEMON_DIR is a copy of the one-domain fixture made with 1000 extensions
(make_fixture.py DIR 1000). Its extensions get first and last names, and
the domain's shared address book 1000 rows; LDIF receives the same 2000
people as inetOrgPerson entries under ou=people,dc=example for ldapadd.
Names are drawn from fixed lists, so about one entry in eight starts with
"a" in its first or last name; every name pair is distinct.
"""
import os
import sys
from xml.sax.saxutils import escape

directory, ldif = sys.argv[1], sys.argv[2]
FIRST = ["Anna", "Bert", "Carla", "Dirk", "Eva", "Frank", "Greta", "Hans", "Ines", "Jon",
         "Karin", "Lars", "Mona", "Nils", "Olga", "Paul"]
LAST = ["Albers", "Brandt", "Claus", "Dahl", "Engel", "Fuchs", "Graf", "Horn", "Imhof", "Jung",
        "Kraus", "Lange", "Mohr", "Nagel", "Ott", "Pohl"]


def person(i):
    """First, last and a unique suffix for entry i (0..1999)."""
    return FIRST[i % 16], "%s%d" % (LAST[(i // 16) % 16], i // 256), "%d" % (20000 + i)


people = []
for i in range(1000):
    first, last, number = person(i)
    path = os.path.join(directory, "extensions", "%d.xml" % (i + 1))
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for column in ("first_name", "display_name"):
        start = text.find("<%s>" % column)
        if start >= 0:
            text = text[:start] + text[text.index("</%s>" % column, start) + len(column) + 3:]
    text = text.replace("</row>", "<first_name>%s</first_name><display_name>%s</display_name></row>"
                        % (escape(first), escape(last)))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    people.append((first, last, str(100 + i)))

os.makedirs(os.path.join(directory, "adrbook"), exist_ok=True)
for i in range(1000, 2000):
    first, last, number = person(i)
    row = i - 999
    with open(os.path.join(directory, "adrbook", "%d.xml" % row), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<row><display_number>%s</display_number>'
                '<domain>1</domain><first>%s</first><name>%s</name><number>%s</number></row>'
                % (number, escape(first), escape(last), number))
    people.append((first, last, number))
with open(os.path.join(directory, "adrbook", "index.txt"), "w") as f:
    f.write("1001")

with open(ldif, "w", encoding="utf-8") as f:
    f.write("dn: dc=example\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: example\n\n")
    f.write("dn: ou=people,dc=example\nobjectClass: organizationalUnit\nou: people\n\n")
    for first, last, number in people:
        cn = "%s %s" % (first, last)
        f.write("dn: cn=%s,ou=people,dc=example\nobjectClass: inetOrgPerson\ncn: %s\nsn: %s\n"
                "givenName: %s\ntelephoneNumber: %s\n\n" % (cn, cn, last, first, number))
