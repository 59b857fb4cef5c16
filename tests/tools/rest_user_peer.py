#!/usr/bin/env python3
"""The REST user resources against the running daemon.

  rest_user_peer.py prepare DIR
      writes the "cdre" call records of extension 100 (account 1) and one of
      101 (account 2), their start times relative to now.
  rest_user_peer.py run PORT ADMIN_PASSWORD USER_PASSWORD
      checks the call history, stored images with the web version tag
      (an MD5 model of it), the fax destination check and page playback of
      a G.722 body; one "ok"/"FAIL" line per check, then "checks N failed M".
"""
import base64
import hashlib
import http.client
import json
import os
import socket
import struct
import sys
import time


def row_file(directory, table, row, values):
    os.makedirs(os.path.join(directory, table), exist_ok=True)
    data = b"TLVB"
    for name in sorted(values):
        value = values[name].encode("utf-8")
        if value:
            data += struct.pack(">H", len(name)) + name.encode() + struct.pack(">I", len(value)) + value
    with open(os.path.join(directory, table, "%d.xml" % row), "wb") as f:
        f.write(data)


def stamp(hours_ago):
    t = time.time() - hours_ago * 3600
    return "%d.%03d" % (int(t), int((t % 1) * 1000))


# (row, owner, hours ago, From); every one a missed call, unread.
RECORDS = [
    (1, "1", 25, "<sip:201@localhost>"),
    (2, "1", 1, "\"Bob\" <sip:202@localhost>"),
    (3, "1", 0.5, "<sip:bob@localhost>"),
    (4, "2", 0.2, "<sip:203@localhost>"),
]


def prepare(directory):
    for row, owner, hours, sender in RECORDS:
        row_file(directory, "cdre", row, {"i": "call-%d" % row, "u": owner, "s": stamp(hours), "ct": "m",
                                          "f": sender, "t": "<sip:100@localhost>", "o": "i"})
    with open(os.path.join(directory, "cdre", "index.txt"), "w") as f:
        f.write("5")


PORT = 0
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)), flush=True)


def request(method, path, auth, body=b"", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    h = dict(headers or {})
    if auth.startswith("basic:"):
        h["Authorization"] = "Basic " + base64.b64encode(auth[6:].encode()).decode()
    elif auth:
        h["Cookie"] = "session=" + auth
    conn.request(method, path, body=body if method not in ("GET", "DELETE") else None, headers=h)
    r = conn.getresponse()
    out = (r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
    conn.close()
    return out


def raw_request(text):
    """The daemon's header bytes for one request without a body."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=60)
    s.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        part = s.recv(65536)
        if not part:
            break
        data += part
    s.close()
    return data


def login(account, password):
    md5 = hashlib.md5(password.encode()).hexdigest()
    body = json.dumps({"name": "auth", "value": "%s@localhost %s" % (account, md5), "session": ""}).encode()
    status, _, text = request("POST", "/rest/system/session", "", body)
    return json.loads(text)


def version_tag(user_password):
    return login("100", user_password).get("build", "")


def model(tag, text):
    return hashlib.md5(tag.encode() + text).hexdigest()[:8]


def history(user):
    path = "/rest/user/100@localhost/history"
    _, _, body = request("GET", path, user)
    all_calls = json.loads(body)
    ids = [c["id"] for c in all_calls["data"]]
    check("history lists own visible calls newest first", ids == [3, 2, 1], body)
    check("missed 25 h ago not counted, 1 h ago counted", all_calls["missed"] == 2 and all_calls["total"] == 3, body)
    check("missed span is a day", all_calls["missedspan"] == 86400, body)
    _, _, body = request("GET", path + "?size=1", user)
    page = json.loads(body)
    check("without a filter missed counts the page only", page["missed"] == 1 and page["total"] == 3 and
          [c["id"] for c in page["data"]] == [3], body)
    _, _, upper = request("GET", path + "?filter=Bob", user)
    _, _, lower = request("GET", path + "?filter=bob", user)
    u, lo = json.loads(upper), json.loads(lower)
    check("filter is case-sensitive", [c["id"] for c in u["data"]] == [2] and [c["id"] for c in lo["data"]] == [3]
          and u["total"] == 1 and lo["total"] == 1, upper + lower)
    status, _, body = request("POST", path + "?id=3", user, b'{"deleted":"true"}')
    check("deleting answers true", status == 200 and body == b"true", body)
    _, _, body = request("GET", path, user)
    after = json.loads(body)
    check("a deleted call is hidden", [c["id"] for c in after["data"]] == [2, 1] and after["total"] == 2, body)
    status, _, body = request("POST", path + "?id=4", user, b'{"deleted":"true","cmc":"77"}')
    check("a foreign row is answered true", status == 200 and body == b"true", body)
    return True


def images(admin, user, user_password):
    base = "/rest/domain/localhost/account/100/image"
    png = b"\x89PNG\r\n\x1a\n" + os.urandom(64)
    tag = version_tag(user_password)
    status, _, body = request("POST", base + "?category=picture&resolution=150x150&type=image/png", admin, png)
    check("storing a picture answers true", status == 200 and body == b"true", (status, body))
    now = version_tag(user_password)
    check("the tag follows the stored image", now == model(tag, png), (tag, now, model(tag, png)))
    status, headers, body = request("GET", base + "?category=picture&resolution=150x150", admin)
    modified = headers.get("last-modified", "")
    check("the stored bytes come back", status == 200 and body == png and headers.get("content-type") == "image/png"
          and modified != "", (status, headers))
    raw = raw_request("GET %s?category=picture&resolution=150x150 HTTP/1.1\r\nHost: localhost\r\n"
                      "Authorization: Basic %s\r\nIf-Modified-Since: %s\r\n\r\n" %
                      (base, base64.b64encode(admin[6:].encode()).decode(), modified))
    want = ("HTTP/1.1 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\n" % modified).encode()
    check("If-Modified-Since gives the 304 text", raw.startswith(want) and raw.endswith(b"\r\n\r\n"), raw)
    page = b"<html><script>alert(1)</script></html>"
    request("POST", base + "?category=picture&resolution=1&type=text/html", user, page)
    status, headers, body = request("GET", base + "?category=picture&resolution=1", user)
    check("an HTML picture is an octet-stream attachment", status == 200 and body == page and
          headers.get("content-type") == "application/octet-stream" and
          headers.get("content-disposition") == "attachment" and
          headers.get("x-content-type-options") == "nosniff", headers)
    status, _, _ = request("POST", base + "?category=picture&resolution=big&type=image/png", admin,
                           b"x" * (2 * 1024 * 1024))
    check("2 MiB refused", status == 413, status)
    tag = version_tag(user_password)
    status, _, body = request("DELETE", base + "?category=picture&resolution=1", admin)
    now = version_tag(user_password)
    check("deleting changes the tag by category and resolution", status == 200 and now == model(tag, b"picture1"),
          (status, tag, now))
    status, _, _ = request("GET", base + "?category=picture&resolution=1", user)
    check("the deleted picture is gone", status == 404, status)


def fax_and_page(admin, user):
    body = json.dumps({"to": "1>\r\nX:", "pages": [base64.b64encode(b"\0" * 216).decode()]}).encode()
    status, _, _ = request("POST", "/rest/user/100@localhost/fax", user, body)
    check("a fax to a number with header bytes is refused", status == 404, status)
    fmt = struct.pack("<HHIIHH", 0x028F, 1, 8000, 8000, 1, 4)
    data = b"\0" * 800
    g722 = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVEfmt " + struct.pack("<I", len(fmt)) \
        + fmt + b"data" + struct.pack("<I", len(data)) + data
    status, _, _ = request("POST", "/rest/page/300@localhost/playback", admin, g722)
    check("page playback of a G.722 body is 404", status == 404, status)
    status, _, body = request("GET", "/rest/page/300@localhost/playback", admin)
    check("nothing was queued", status == 200 and body == b"[]", (status, body))


def run(port, admin_password, user_password):
    global PORT
    PORT = int(port)
    admin = "basic:admin:" + admin_password
    user = login("100", user_password).get("session", "")
    check("user logs in", user != "", user)
    history(user)
    images(admin, user, user_password)
    fax_and_page(admin, user)
    print("checks %d failed %d" % (len(results), results.count(False)), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    else:
        run(*sys.argv[2:5])
