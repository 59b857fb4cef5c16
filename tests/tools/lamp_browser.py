#!/usr/bin/env python3
"""A browser of the feature-lamp test, on python3-websockets.

usage: lamp_browser.py PORT ACCOUNT PASSWORD READY_FILE COUNT

Logs in on the login page (a pending session from the test route, then
the form), opens the WebSocket with the session cookie, writes READY_FILE,
prints every frame as "frame <text>" and ends with "done" after COUNT
user-state frames of feature keys (those naming an "extension"), or
"timeout" after 120 s.
"""
import asyncio
import http.client
import sys
import urllib.parse


def login(port, account, password):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", "/test/session?origin=&level=4")
    pending = c.getresponse().read().decode()
    body = urllib.parse.urlencode({"login_account": account, "login_password": password})
    c.request("POST", "/login.htm", body=body, headers={
        "Cookie": "session=" + pending, "Content-Type": "application/x-www-form-urlencoded"})
    reply = c.getresponse()
    reply.read()
    # The answer redirects to the start page; its cookie is the session.
    for name, value in reply.getheaders():
        if name.lower() == "set-cookie" and value.startswith("session="):
            return value[8:].split(";")[0]
    raise SystemExit("login refused")


async def main(port, account, password, ready, count):
    import websockets
    session = login(port, account, password)
    headers = {"Cookie": "session=" + session}
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, extra_headers=headers,
                                  open_timeout=20, close_timeout=20) as ws:
        open(ready, "w").write("open\n")
        loop = asyncio.get_running_loop()
        end = loop.time() + 120
        seen = 0
        while seen < count:
            try:
                text = await asyncio.wait_for(ws.recv(), max(end - loop.time(), 0.01))
            except asyncio.TimeoutError:
                print("timeout", flush=True)
                return
            print("frame", text, flush=True)
            if '"action":"user-state"' in text and '"extension":' in text:
                seen += 1
        print("done", flush=True)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])))
