#!/usr/bin/python3
"""Starts radicale (the Debian package) on 127.0.0.1:PORT with its storage
in FOLDER, makes two address books of the user alice ("work" with three
vCards, "home" with two) over CardDAV, and prints radicale's pid once they
are in; the caller stops it.

  radicale_books.py PORT FOLDER
"""
import base64
import http.client
import subprocess
import sys
import time

CARDS = {
    "work": [
        ("ann.vcf", "Smith;Ann", "TEL;TYPE=WORK:+49 30 1111\r\nTEL;TYPE=CELL:+49 170 1111"),
        ("bob.vcf", "Jones;Bob", "TEL;TYPE=work,voice:+49 30 2222"),
        ("cid.vcf", "Brown;Cid", "item1.TEL;TYPE=WORK:+49 30 3333\r\nitem1.X-ABLABEL:Office"),
    ],
    "home": [
        ("dora.vcf", "Miller;Dora", "TEL;TYPE=HOME:+49 30 4444"),
        ("eve.vcf", "Davis;Eve", "TEL;TYPE=CELL:+49 171 5555"),
    ],
}


def request(port, method, path, body=b"", headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    h = {"Authorization": "Basic " + base64.b64encode(b"alice:secret").decode()}
    h.update(headers or {})
    c.request(method, path, body, h)
    r = c.getresponse()
    r.read()
    c.close()
    return r.status


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    server = subprocess.Popen(
        ["radicale", "--server-hosts", "127.0.0.1:%d" % port, "--storage-filesystem-folder", folder,
         "--auth-type", "none", "--rights-type", "authenticated"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(600):
        try:
            request(port, "OPTIONS", "/")
            break
        except OSError:
            time.sleep(0.05)
    for book, cards in CARDS.items():
        mkcol = ('<?xml version="1.0"?><mkcol xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav"><set><prop>'
                 '<resourcetype><collection/><CR:addressbook/></resourcetype><displayname>%s</displayname>'
                 '</prop></set></mkcol>' % book.title())
        if request(port, "MKCOL", "/alice/%s/" % book, mkcol.encode(), {"Content-Type": "application/xml"}) != 201:
            server.kill()
            sys.exit("MKCOL refused")
        for name, n, tel in cards:
            card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nN:%s;;;\r\nFN:%s\r\n%s\r\nEND:VCARD\r\n" % (
                name, n, n.replace(";", " "), tel)
            if request(port, "PUT", "/alice/%s/%s" % (book, name), card.encode(),
                       {"Content-Type": "text/vcard"}) not in (201, 204):
                server.kill()
                sys.exit("PUT refused")
    print(server.pid, flush=True)


if __name__ == "__main__":
    main()
