"""The CardDAV provider of tests/carddav_test.cpp: an HTTPS front on the
loopback before a radicale server, and the OAuth token endpoint.

carddav_front.py <folder> <port> <radicale port> [raw]

- POST /o/oauth2/token: prints "token <body>" and answers a code with an
  access token, a refresh token and "expires_in" 3600, a refresh with a
  new access token.
- Any other request goes to radicale as it came (radicale holds the book
  at the provider's path). Radicale writes its multistatus on one line with
  DAV: as the default namespace; the daemon's reader wants one element per
  line with the prefixes "d:", "card:" and "cs:", so the reply is written
  again with only those prefixes and line breaks changed; with "raw" it
  goes to the daemon exactly as radicale wrote it. Prints
  "dav <method> <path> auth=<Authorization> body=<request body>" and then
  "reply <the reply as sent, with \\n for line breaks>".

The certificate is the installation's own (<folder>/tls/default.pem).
Prints "ready" once listening.
"""
import http.client
import http.server
import json
import os
import ssl
import sys
import urllib.parse
import xml.etree.ElementTree as ET

folder, port, radicale_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
raw = len(sys.argv) > 4 and sys.argv[4] == "raw"
PREFIXES = {"DAV:": "d", "urn:ietf:params:xml:ns:carddav": "card", "http://calendarserver.org/ns/": "cs"}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def name_of(element):
    namespace, local = element.tag[1:].split("}", 1)
    return "%s:%s" % (PREFIXES.get(namespace, "x"), local)


def write(element, lines):
    name = name_of(element)
    if len(element) == 0:
        lines.append("<%s>%s</%s>" % (name, escape(element.text or ""), name))
        return
    lines.append("<%s>" % name)
    for child in element:
        write(child, lines)
    lines.append("</%s>" % name)


def reserialise(body):
    root = ET.fromstring(body)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<d:multistatus xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav" '
             'xmlns:cs="http://calendarserver.org/ns/">']
    for child in root:
        write(child, lines)
    lines.append("</d:multistatus>")
    return "\n".join(lines) + "\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body, content_type):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/o/oauth2/token":
            print("token", body, flush=True)
            form = urllib.parse.parse_qs(body)
            if form.get("grant_type") == ["refresh_token"]:
                answer = {"access_token": "AT-2", "expires_in": 3600, "token_type": "Bearer"}
            else:
                answer = {"access_token": "AT-1", "refresh_token": "RT-1", "expires_in": 3600,
                          "token_type": "Bearer"}
            self.reply(200, json.dumps(answer), "application/json")
            return
        print("dav %s %s auth=%s body=%s" % (self.command, self.path, self.headers.get("Authorization", ""),
                                             body.replace("\r", "\\r").replace("\n", "\\n")), flush=True)
        connection = http.client.HTTPConnection("127.0.0.1", radicale_port, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() in ("depth", "content-type")}
        connection.request(self.command, self.path, body.encode(), headers)
        answer = connection.getresponse()
        data = answer.read().decode()
        if answer.status == 207 and not raw:
            data = reserialise(data)
        print("reply %d %s" % (answer.status, data.replace("\n", "\\n")), flush=True)
        self.reply(answer.status, data, answer.getheader("Content-Type", "text/xml"))

    do_PROPFIND = handle_any
    do_REPORT = handle_any
    do_POST = handle_any
    do_GET = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "tls/default.pem"), os.path.join(folder, "tls/default.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
