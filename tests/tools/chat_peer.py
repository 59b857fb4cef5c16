#!/usr/bin/env python3
"""The chat round trip against a running daemon, on python3-websockets and a
python3 http.server standing in for the push relay.

usage: chat_peer.py HTTP_PORT PUSH_PORT FOREIGN_ID

The daemon runs on tests/fixtures/one-domain (100 and 101 in "localhost",
web passwords "Chat-100-Pass" and "Chat-101-Pass", the administrator
"admin" with "Chat-Admin-Pass"), push_url pointing at
http://127.0.0.1:PUSH_PORT/fcm, 101 with two "fcmregs" rows (tokens
"tok-app" and "tok-away"), and FOREIGN_ID an extension of "b.test".
Steps:
  1. 101 opens two WebSockets: a browser and the app with token tok-app;
  2. 100 posts a text to number=101: both sockets get the exact frame,
     one push goes to tok-away (body JSON inside JSON, tag "orvik",
     chatdest "100") and none to tok-app;
  3. with 101's use_app "false" (set over REST as 101) no push goes out;
  4. a multipart/related body with a base64 PNG: the frame has
     "content-type" and "url", and 101 reads the bytes back from the url;
  5. an attachment posted as text/html comes back as an octet-stream
     download with nosniff;
  6. the 101st message of a conversation deletes its oldest;
  7. number=@FOREIGN_ID is refused and nothing reaches b.test.
Prints "FAIL <what>" per broken check and "checks N failed F" last.
"""
import asyncio
import base64
import hashlib
import http.server
import json
import sys
import threading
import urllib.error
import urllib.request

HTTP, PUSH, FOREIGN = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
BASE = "http://127.0.0.1:%d" % HTTP
checks = 0
failed = 0
pushes = []
pushes_cond = threading.Condition()


def check(ok, what):
    global checks, failed
    checks += 1
    if not ok:
        failed += 1
        print("FAIL", what, flush=True)


class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with pushes_cond:
            pushes.append((self.path, self.headers.get("Content-Type", ""), body))
            pushes_cond.notify_all()
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def wait_pushes(count, timeout):
    with pushes_cond:
        pushes_cond.wait_for(lambda: len(pushes) >= count, timeout)
        return list(pushes)


def request(method, path, session, body=b"", content_type=None):
    """session: a session id, or "basic:user:password"."""
    req = urllib.request.Request(BASE + path, data=body if method != "GET" else None, method=method)
    if session.startswith("basic:"):
        req.add_header("Authorization", "Basic " + base64.b64encode(session[6:].encode()).decode())
    else:
        req.add_header("Cookie", "session=" + session)
    if content_type:
        req.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, dict(r.headers.items()), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers.items()), e.read()


def login(account, password):
    md5 = hashlib.md5(password.encode()).hexdigest()
    body = json.dumps({"name": "auth", "value": "%s@localhost %s" % (account, md5)}).encode()
    req = urllib.request.Request(BASE + "/rest/system/session", data=body, method="POST")
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read())


def post_text(session, number, text, date):
    body = json.dumps({"type": "text", "text": text, "date": date}).encode()
    return request("POST", "/rest/user/self/chat?number=" + number, session, body, "application/json")


async def next_frame(ws, want, timeout=60):
    """The next frame that contains want (others skipped)."""
    loop = asyncio.get_running_loop()
    end = loop.time() + timeout
    while True:
        left = end - loop.time()
        if left <= 0:
            return None
        try:
            text = await asyncio.wait_for(ws.recv(), left)
        except asyncio.TimeoutError:
            return None
        if want in text:
            return text


async def open_socket(websockets, session, token=None):
    ws = await websockets.connect("ws://127.0.0.1:%d/ws" % HTTP, extra_headers={"Cookie": "session=" + session},
                                  open_timeout=30, close_timeout=10)
    register = {"action": "sip-register"}
    if token:
        register["fcmtoken"] = token
    await ws.send(json.dumps(register))
    await ws.send('{"action":"wskeepalive"}')
    check(await next_frame(ws, '"wskeepalive"') is not None, "keep-alive answer")
    return ws


async def main():
    import websockets
    server = http.server.HTTPServer(("127.0.0.1", PUSH), Relay)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sender = login("100", "Chat-100-Pass")
    receiver = login("101", "Chat-101-Pass")
    browser = await open_socket(websockets, receiver)
    app = await open_socket(websockets, receiver, "tok-app")

    # 2. A text with quotes and a line break reaches both sockets as the
    # exact frame, and the absent app as a push.
    text = 'hi "you"\nthere'
    status, _, body = post_text(sender, "101", text, 1700000000123)
    check(status == 200 and body == b"true", "text post answers true: %r %r" % (status, body))
    frames = [await next_frame(browser, '"action":"chat"'), await next_frame(app, '"action":"chat"')]
    for f in frames:
        check(f is not None, "chat frame on each socket")
    if frames[0]:
        msg = json.loads(frames[0])
        want = '{"action":"chat","id":%d,"dest":"100","text":%s,"date":1700000000123}' % (
            msg.get("id", 0), json.dumps(text))
        check(frames[0] == want and frames[1] == want, "exact frame: %r want %r" % (frames, want))
    got = wait_pushes(1, 60)
    check(len(got) >= 1, "one push for the absent app")
    if got:
        path, ctype, raw = got[0]
        outer = json.loads(raw)
        inner = json.loads(outer["message"])
        check(path == "/fcm" and ctype == "application/json", "push request line %r %r" % (path, ctype))
        check(bool(outer.get("code")), "push carries the installation code")
        check(inner["notification"]["tag"] == "orvik" and inner["notification"]["text"] == text,
              "push notification %r" % inner)
        check(inner["data"]["message"] == {"action": "chat", "chatdest": "100"}, "push data %r" % inner)
        check(inner["to"] == "tok-away", "push goes to the absent token only: %r" % inner["to"])

    # 3. use_app "false": the message arrives, no push leaves.
    admin = "basic:admin:Chat-Admin-Pass"
    status, _, _ = request("POST", "/rest/domain/localhost/user_settings/101", admin,
                           json.dumps({"use_app": "false"}).encode(), "application/json")
    check(status == 200, "use_app set: %d" % status)
    post_text(sender, "101", "quiet", 2)
    check(await next_frame(browser, '"text":"quiet"') is not None, "quiet message arrives")
    # The next push, if any, would have left with the frame; a later
    # message with use_app back on gives one push, which must be the next.
    request("POST", "/rest/domain/localhost/user_settings/101", admin, json.dumps({"use_app": ""}).encode(),
            "application/json")
    post_text(sender, "101", "loud", 3)
    check(await next_frame(browser, '"text":"loud"') is not None, "loud message arrives")
    got = wait_pushes(2, 60)
    if len(got) >= 2:
        check(json.loads(json.loads(got[1][2])["message"])["notification"]["text"] == "loud",
              "no push while use_app is false: %r" % got[1][2])
    else:
        check(False, "push after use_app is back")

    # 4. A PNG attachment: the frame names the receiver's link, which
    # gives back the bytes to the receiver.
    png = bytes(range(256)) + b"\x89PNG\r\n\x1a\n"
    multipart = (b"--sep\r\nContent-Type: application/json\r\n\r\n" +
                 json.dumps({"type": "text", "text": "pic", "date": 4, "filename": "p.png"}).encode() +
                 b"\r\n--sep\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                 base64.b64encode(png) + b"\r\n--sep--\r\n")
    status, _, body = request("POST", "/rest/user/self/chat?number=101", sender, multipart,
                              'multipart/related; boundary="sep"')
    check(status == 200 and body.startswith(b'"/rest/user/100@localhost/chat?id='), "attachment link %r" % body)
    frame = await next_frame(browser, '"text":"pic"')
    check(frame is not None, "attachment frame")
    if frame:
        msg = json.loads(frame)
        check(msg.get("content-type") == "image/png", "frame content-type %r" % frame)
        url = msg.get("url", "")
        check(url.startswith("/rest/user/101@localhost/chat?id="), "frame url names the receiver %r" % url)
        status, headers, data = request("GET", url, receiver)
        check(status == 200 and data == png, "receiver reads the bytes back (%d, %d bytes)" % (status, len(data)))
        check(headers.get("X-Content-Type-Options") == "nosniff", "nosniff on images")
        status, _, _ = request("GET", url, sender)
        check(status == 403, "the sender cannot open the receiver's copy: %d" % status)

    # 5. HTML is never shown from the interface's origin.
    html = (b"--h\r\nContent-Type: application/json\r\n\r\n{\"type\":\"text\",\"text\":\"page\"}\r\n"
            b"--h\r\nContent-Type: text/html\r\n\r\n<script>alert(1)</script>\r\n--h--")
    status, _, body = request("POST", "/rest/user/self/chat?number=101", sender, html, "multipart/related; boundary=h")
    link = json.loads(body) if status == 200 else ""
    status, headers, data = request("GET", link.replace("/rest/user/100@localhost", "/rest/user/self"), sender)
    check(status == 200 and data == b"<script>alert(1)</script>", "html attachment bytes %d" % status)
    check(headers.get("Content-Type") == "application/octet-stream", "html as octet-stream: %r" % headers)
    check(headers.get("Content-Disposition") == "attachment", "html as a download")
    check(headers.get("X-Content-Type-Options") == "nosniff", "html with nosniff")

    # 6. The 101st message of a conversation (from 101 to 102) deletes the
    # oldest one.
    for i in range(101):
        post_text(receiver, "102", "n%d" % i, 100 + i)
    status, _, body = request("GET", "/rest/user/self/chat?number=102", receiver)
    items = json.loads(body) if status == 200 else []
    texts = [json.loads(m["meta"])["text"] for m in items]
    check(len(texts) == 100 and texts[0] == "n1" and texts[-1] == "n100", "100 kept, oldest gone: %d %r" % (
        len(texts), texts[:2]))

    # 7. Row ids of another tenant's accounts are no address.
    status, _, body = post_text(sender, "@" + FOREIGN, "leak", 5)
    check(status == 404, "number=@<id> refused: %d %r" % (status, body))
    status, _, body = request("GET", "/rest/user/self/chat-history", sender)
    check(b"leak" not in body and ("@" + FOREIGN).encode() not in body, "nothing filed for b.test %r" % body)

    await browser.close()
    await app.close()
    server.shutdown()
    print("checks %d failed %d" % (checks, failed), flush=True)


asyncio.run(main())
