#!/usr/bin/python3
"""An IVR node's web service: a python http.server that the test steers.

  ivr_sink.py HOST PORT
    prints "ready"; per POST "post <path> <content type> <SOAPAction>",
    then the request read with python3-zeep's loader: "input <name>=<text>
    ..." for the children of the IVRInput element in document order, or
    "zeep missing" / "bad <reason>". Then it answers as the next line on
    stdin says:
      wav <files>     200 with an IVROutput holding WavFile
      dest <number>   200 with an IVROutput holding Destination
      status <code>   that code, empty body
      hold            no answer at all (the client's time-out runs out)
"""
import http.server
import sys
import threading
import time

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
orders = threading.Lock()


def local(tag):
    return tag.split("}", 1)[-1]


def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:t="urn:ivr">'
            '<soapenv:Body><t:IVROutput>%s</t:IVROutput></soapenv:Body></soapenv:Envelope>'
            % (SOAP11, inner)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with orders:
            print("post", self.path, self.headers.get("Content-Type", "-"),
                  self.headers.get("SOAPAction", "-"), flush=True)
            try:
                from zeep.loader import parse_xml
                doc = parse_xml(body, None)
                request = doc.find("{%s}Body" % SOAP11)[0]
                print("input", local(request.tag),
                      " ".join("%s=%s" % (local(c.tag), c.text or "") for c in request), flush=True)
            except ImportError:
                print("zeep missing", flush=True)
            except Exception as e:  # a reader's refusal is the finding
                print("bad", e, flush=True)
            order = sys.stdin.readline().strip().split(" ", 1)
        verb = order[0]
        value = order[1] if len(order) > 1 else ""
        if verb == "hold":
            time.sleep(120)
            return
        if verb == "status":
            self.send_response(int(value))
            out = b""
        else:
            self.send_response(200)
            out = envelope("<t:WavFile>%s</t:WavFile>" % value if verb == "wav"
                           else "<t:Destination>%s</t:Destination>" % value)
            self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def log_message(self, *args):
        pass


try:  # the loader's first import takes seconds: before "ready", not per request
    import zeep.loader  # noqa: F401
except ImportError:
    pass
server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
server.daemon_threads = True
print("ready", flush=True)
server.serve_forever()
