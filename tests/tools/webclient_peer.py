#!/usr/bin/env python3
"""A web client of the web client tests, on python3-websockets.

usage: webclient_peer.py PORT SESSION READY_FILE [watch]

Opens a WebSocket with the session cookie, sends {"action":"sip-register"}
and {"action":"wskeepalive"}, waits for the answer, asks for the account
list ("get-users") and waits for the "domain-state" frame, writes READY_FILE, then prints every frame it gets as "frame <text>" until
it has seen an "invitesdp" and a "candidate" frame (or 60 s pass), and
closes. The last line is "done" or "timeout".

"watch" registers nothing: once the server's first frame is there it
writes READY_FILE, then prints frames until a user-state of 101 says
"registered":false ("unregistered"), or "timeout".

"app:TOKEN" is the phone app: it sends "sip-register" with that push token
and a keep-alive, writes READY_FILE once the keep-alive is answered, then
prints frames until {"action":"new-vm"} ("new-vm") or 120 s ("timeout").
"""
import asyncio
import sys


async def watch(ws, ready):
    loop = asyncio.get_running_loop()
    end = loop.time() + 90
    first = True
    while True:
        left = end - loop.time()
        try:
            text = await asyncio.wait_for(ws.recv(), max(left, 0.01))
        except asyncio.TimeoutError:
            print("timeout", flush=True)
            return
        print("frame", text, flush=True)
        if first:
            open(ready, "w").write("watching\n")
            first = False
        if '"account":"101"' in text and '"registered":false' in text:
            print("unregistered", flush=True)
            return


async def app(ws, ready, token):
    import json
    await ws.send(json.dumps({"action": "sip-register", "fcmtoken": token}))
    await ws.send('{"action":"wskeepalive"}')
    loop = asyncio.get_running_loop()
    end = loop.time() + 120
    while True:
        left = end - loop.time()
        try:
            text = await asyncio.wait_for(ws.recv(), max(left, 0.01))
        except asyncio.TimeoutError:
            print("timeout", flush=True)
            return
        print("frame", text, flush=True)
        if text == '{"wskeepalive":"true"}':
            open(ready, "w").write("registered\n")
        if text == '{"action":"new-vm"}':
            print("new-vm", flush=True)
            return


async def main(port, session, ready, mode):
    import websockets
    uri = "ws://127.0.0.1:%d/ws" % port
    headers = {"Cookie": "session=" + session}
    async with websockets.connect(uri, extra_headers=headers, user_agent_header="WebPeer/1.0",
                                  open_timeout=20, close_timeout=20) as ws:
        if mode == "watch":
            await watch(ws, ready)
            return
        if mode.startswith("app:"):
            await app(ws, ready, mode[4:])
            return
        await ws.send('{"action":"sip-register"}')
        await ws.send('{"action":"wskeepalive"}')
        while True:
            text = await asyncio.wait_for(ws.recv(), 20)
            print("frame", text, flush=True)
            if text == '{"wskeepalive":"true"}':
                break
        await ws.send('{"action":"get-users"}')
        while True:
            text = await asyncio.wait_for(ws.recv(), 20)
            print("frame", text, flush=True)
            if '"domain-state"' in text:
                break
        open(ready, "w").write("registered\n")
        seen = set()
        loop = asyncio.get_running_loop()
        end = loop.time() + 60
        while not {"invitesdp", "candidate"} <= seen:
            left = end - loop.time()
            if left <= 0:
                print("timeout", flush=True)
                return
            try:
                text = await asyncio.wait_for(ws.recv(), left)
            except asyncio.TimeoutError:
                print("timeout", flush=True)
                return
            print("frame", text.replace("\n", "\\n").replace("\r", "\\r"), flush=True)
            for key in ("invitesdp", "candidate"):
                if text.startswith('{"%s"' % key):
                    seen.add(key)
        await ws.close(1000)
        print("done", flush=True)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else ""))
