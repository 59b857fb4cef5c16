#!/usr/bin/python3
"""The agent-group event URL's receiver: a python http.server.

  event_sink.py HOST PORT [CERT KEY]
    with CERT and KEY it speaks TLS; prints "ready", then per POST "post <path> <content type> <SOAPAction
    or ->". A JSON body gives "keys a,b,..." in document order (as
    object_pairs_hook sees them) and "duration <python type> <value>"; an
    XML body, read with python3-zeep's loader, gives "soap <queue>
    <Element children in order>" with "name=value" each, or "zeep
    missing". Answers 200.
"""
import http.server
import json
import sys

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"


def local(tag):
    return tag.split("}", 1)[-1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("post", self.path, self.headers.get("Content-Type", "-"),
              self.headers.get("SOAPAction", "-"), flush=True)
        if self.headers.get("Content-Type", "") == "application/json":
            try:
                pairs = json.loads(body, object_pairs_hook=lambda p: p)
                print("keys", ",".join(k for k, _ in pairs), flush=True)
                d = dict(pairs)
                print("duration", type(d.get("duration")).__name__, d.get("duration"), flush=True)
                print("values", "|".join(str(v) for k, v in pairs if k != "duration"), flush=True)
            except (ValueError, TypeError) as e:
                print("bad", e, flush=True)
        else:
            try:
                from zeep.loader import parse_xml
                doc = parse_xml(body, None)
                welcome = doc.find("{%s}Body" % SOAP11)[0]
                queue = [c.text for c in welcome if local(c.tag) == "Queue"]
                element = [c for c in welcome if local(c.tag) == "Element"][0]
                print("soap", local(welcome.tag), queue[0] if queue else "-",
                      " ".join("%s=%s" % (local(c.tag), c.text or "") for c in element), flush=True)
            except ImportError:
                print("zeep missing", flush=True)
            except Exception as e:  # a reader's refusal is the finding
                print("bad", e, flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
if len(sys.argv) > 4:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
