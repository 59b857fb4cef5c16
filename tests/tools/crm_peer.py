"""A CRM service for tests/crm_test.cpp over HTTPS on the loopback.

crm_peer.py <folder> <port> rest|sf

Answers the requests of the daemon's CRM client as the REST kind (one
method per POST, its JSON arguments in "rest_data") or as Salesforce (SOAP
login, then the data API with a bearer token), with the installation's own
certificate (<folder>/tls/default.pem). Prints "ready", then one line per
request: "rest <method> <rest_data decoded>" for the REST kind, "sf <HTTP
method> <path> q=<q as sent> auth=<Authorization> body=<body>" for
Salesforce.
"""
import http.server
import json
import os
import ssl
import sys
import urllib.parse

folder, port, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]

SOAP_REPLY = (
    '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
    'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns="urn:partner.soap.sforce.com">'
    '<soapenv:Body><loginResponse><result><metadataServerUrl>https://127.0.0.1:%d/services/Soap/m/34.0'
    '</metadataServerUrl><passwordExpired>false</passwordExpired><sandbox>false</sandbox>'
    '<serverUrl>https://127.0.0.1:%d/services/Soap/u/34.0/00Dx</serverUrl>'
    '<sessionId>SFSESSION-9q8w</sessionId><userId>005x</userId></result></loginResponse>'
    '</soapenv:Body></soapenv:Envelope>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body, content_type="application/json"):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if kind == "rest":
            print("rest %s %s" % (query.get("method", ""), query.get("rest_data", "")), flush=True)
        else:
            raw_q = ""
            for part in url.query.split("&"):
                if part.startswith("q="):
                    raw_q = part[2:]
            print("sf %s %s q=%s auth=%s body=%s" % (self.command, url.path, raw_q,
                                                     self.headers.get("Authorization", ""), body), flush=True)
        if kind == "rest":
            method = query.get("method", "")
            if method == "login":
                self.answer(json.dumps({"id": "RESTSESSION-4u7", "name_value_list":
                                        {"user_id": {"name": "user_id", "value": "U-9"}}}))
            elif method == "set_entry":
                self.answer(json.dumps({"id": "CALL-1"}))
            elif method == "get_entry_list":
                # The contact whose work number is the one asked for.
                asked = json.loads(query.get("rest_data", "{}")).get("query", "")
                number = asked.split("'")[1] if asked.count("'") == 2 else ""
                self.answer(json.dumps({"entry_list": [{"id": "CONTACT-5", "name_value_list": {
                    "phone_work": {"name": "phone_work", "value": number}}}]}))
            else:
                self.answer(json.dumps({"created": 1}))
            return
        if url.path == "/services/Soap/u/34.0":
            self.answer(SOAP_REPLY % (port, port), "text/xml")
        elif url.path == "/services/data/v34.0/query":
            # An id with a quote: the Task must still be valid JSON.
            self.answer(json.dumps({"totalSize": 1, "done": True, "records": [
                {"Name": "Ann Lee", "Phone": "+12125550100", "Id": "003\"q", "AccountId": "001A"}]}))
        else:
            self.answer(json.dumps({"id": "00T1", "success": True}))

    do_GET = handle_any
    do_POST = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "tls/default.pem"), os.path.join(folder, "tls/default.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
