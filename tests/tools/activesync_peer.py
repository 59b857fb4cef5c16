#!/usr/bin/env python3
"""An Exchange ActiveSync and Autodiscover server for the ActiveSync client
tests, on python's http.server, answering in WBXML (wbxml_codec.py).

usage: activesync_peer.py PORT STATE_FILE [CERT KEY]

With CERT and KEY it speaks https. Prints "ready", then one line per
request: "request METHOD PATH auth=<Authorization or -> version=<header or
-> body=<hex>". Runs until it is killed.

Each request reads STATE_FILE (JSON), which the test may rewrite between
runs:
  "autodiscover": {"status": 302, "location": "..."} for a GET, or
                  {"url": "https://..."} (answered to a POST or a GET);
  "folder_sync":  a list of statuses consumed one per FolderSync (the last
                  one stays), 200 answering the two default folders
                  (contacts "1", calendar "2");
  "x_ms_location": the X-MS-Location of a 451;
  "contacts":     a list of batches, each a list of contacts
                  {"first","last","work","work2","mobile"}; every batch but
                  the last carries MoreAvailable;
  "calendar":     a list of appointments {"subject","location","organizer",
                  "start","end","attendees":[...]} (one batch);
  "users":        {"<User= of the query>": {any of the above}}, which
                  overrides them for that user.
FolderSyncs are counted per user.
"""
import http.server
import json
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import wbxml_codec  # noqa: E402

STATE = sys.argv[2]
LOCK = threading.Lock()
FOLDER_SYNCS = {}


def state():
    with open(STATE) as f:
        return json.load(f)


def inline_strings(body):
    """The texts of a request's inline strings (SyncKey, CollectionId)."""
    out, i = [], 4
    while i < len(body):
        if body[i] == 0x03:
            end = body.index(0, i + 1)
            out.append(body[i + 1:end].decode())
            i = end
        elif body[i] == 0x00:
            i += 1
        i += 1
    return out


def folder_sync_answer():
    return ("<FolderSync page='FolderHierarchy'><Status>1</Status><SyncKey>f1</SyncKey><Changes>"
            "<Count>3</Count>"
            "<Add><ServerId>1</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
            "<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>"
            "<Add><ServerId>3</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type></Add>"
            "</Changes></FolderSync>")


def contact_xml(c):
    fields = [("FirstName", "first"), ("LastName", "last"), ("BusinessPhoneNumber", "work"),
              ("Business2PhoneNumber", "work2"), ("MobilePhoneNumber", "mobile")]
    inner = "".join("<%s page='Contacts'>%s</%s>" % (tag, escape(c[key]), tag) for tag, key in fields if c.get(key))
    return "<Add><ServerId>1:%s</ServerId><ApplicationData>%s</ApplicationData></Add>" % (
        escape(c.get("first", "") + c.get("last", "")), inner)


def appointment_xml(a):
    attendees = "".join("<Attendee><Email>%s</Email><Name>x</Name></Attendee>" % escape(e)
                        for e in a.get("attendees", []))
    return ("<Add><ServerId>2:1</ServerId><ApplicationData>"
            "<Subject page='Calendar'>%s</Subject><OrganizerEmail page='Calendar'>%s</OrganizerEmail>"
            "<Location page='Calendar'>%s</Location><StartTime page='Calendar'>%s</StartTime>"
            "<EndTime page='Calendar'>%s</EndTime><Attendees page='Calendar'>%s</Attendees>"
            "</ApplicationData></Add>") % (escape(a["subject"]), escape(a["organizer"]), escape(a["location"]),
                                          a["start"], a["end"], attendees)


def sync_answer(key, collection, s):
    if key == "0":
        return ("<Sync><Collections><Collection><SyncKey>%s-1</SyncKey><CollectionId>%s</CollectionId>"
                "<Status>1</Status></Collection></Collections></Sync>") % (collection, collection)
    number = int(key.split("-")[1])
    if collection == "1":
        batches = s.get("contacts", [[]])
        batch = batches[number - 1] if number - 1 < len(batches) else []
        more = number < len(batches)
        items = "".join(contact_xml(c) for c in batch)
    else:
        more = False
        items = "".join(appointment_xml(a) for a in s.get("calendar", []))
    return ("<Sync><Collections><Collection><SyncKey>%s-%d</SyncKey><CollectionId>%s</CollectionId>"
            "<Status>1</Status>%s<Commands>%s</Commands></Collection></Collections></Sync>") % (
        collection, number + 1, collection, "<MoreAvailable/>" if more else "", items)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body):
        print("request %s %s auth=%s version=%s body=%s" % (
            self.command, self.path, self.headers.get("Authorization", "-"),
            self.headers.get("MS-ASProtocolVersion", "-"), body.hex()), flush=True)

    def answer(self, status, body=b"", content_type="application/vnd.ms-sync.wbxml", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def wbxml(self, xml):
        self.answer(200, wbxml_codec.encode(ET.fromstring(xml)))

    def do_GET(self):
        self.record(b"")
        self.autodiscover(state(), get=True)

    def autodiscover(self, s, get):
        a = s.get("autodiscover", {})
        if get and "status" in a:
            self.answer(a["status"], extra=[("Location", a.get("location", ""))], content_type="text/plain")
            return
        if "url" not in a:
            self.answer(404, content_type="text/plain")
            return
        doc = ('<?xml version="1.0" encoding="utf-8"?>\r\n'
               '<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">'
               '<Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/2006">'
               '<Culture>en:us</Culture><User><EMailAddress>x</EMailAddress></User><Action><Settings>'
               '<Server><Type>MobileSync</Type><Url>%s</Url><Name>%s</Name></Server>'
               '</Settings></Action></Response></Autodiscover>') % (escape(a["url"]), escape(a["url"]))
        self.answer(200, doc.encode(), content_type="text/xml")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        s = state()
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        command = query.get("Cmd", [""])[0]
        user = query.get("User", [""])[0]
        s.update(s.get("users", {}).get(user, {}))
        if command == "FolderSync":
            with LOCK:
                statuses = s.get("folder_sync", [200])
                count = FOLDER_SYNCS.get(user, 0)
                status = statuses[min(count, len(statuses) - 1)]
                FOLDER_SYNCS[user] = count + 1
            if status == 200:
                self.wbxml(folder_sync_answer())
            else:
                self.answer(status, extra=[("X-MS-Location", s.get("x_ms_location", ""))], content_type="text/plain")
        elif command == "Sync":
            key, collection = inline_strings(body)[:2]
            self.wbxml(sync_answer(key, collection, s))
        else:
            self.autodiscover(s, get=False)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
