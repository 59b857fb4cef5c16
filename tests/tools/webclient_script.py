#!/usr/bin/env python3
"""A web client that plays a script, on python3-websockets.

usage: webclient_script.py URL COOKIE SCRIPT [USER_AGENT]

URL is the ws:// address, COOKIE the session id ("-" for none). SCRIPT
holds one step per line, run in order:
  send <json>          sends the text frame
  expect <text>        waits (up to 60 s) for a frame holding the text;
                       every frame seen is printed as "frame <text>"
  absent <text>        fails when a frame seen so far held the text
  capture <regex>      waits (up to 60 s) for a frame, after those seen so
                       far, that matches; its first group replaces "$1" in
                       the later steps ("$2" for the second capture, ...)
  count <n> <text>     waits (up to 60 s) until n frames seen hold the text
  save <path>          writes the latest captured value into the file
  load <path>          waits (up to 90 s) for the file; its text becomes
                       the next "$n", as a capture would
  touch <path>         writes the file
  wait <path>          waits (up to 90 s) until the file exists
Lines that begin with '#' are skipped. The last line printed is "done",
or "failed <step>" for the step that did not hold.
"""
import asyncio
import os
import re
import sys


async def main(url, cookie, script, agent):
    import websockets
    headers = {} if cookie == "-" else {"Cookie": "session=" + cookie}
    seen = []
    async with websockets.connect(url, extra_headers=headers, user_agent_header=agent,
                                  open_timeout=20, close_timeout=20, max_size=None) as ws:
        loop = asyncio.get_running_loop()
        captured = []
        for line in open(script).read().splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            for i in range(len(captured), 0, -1):
                line = line.replace("$%d" % i, captured[i - 1])
            verb, _, arg = line.partition(" ")
            if verb == "send":
                await ws.send(arg)
            elif verb == "expect":
                end = loop.time() + 60
                while not any(arg in f for f in seen):
                    left = end - loop.time()
                    try:
                        text = await asyncio.wait_for(ws.recv(), max(left, 0.01))
                    except asyncio.TimeoutError:
                        print("failed", line, flush=True)
                        return
                    if isinstance(text, bytes):
                        text = text.decode("utf-8", "replace")
                    print("frame", text.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
                    seen.append(text)
            elif verb == "capture":
                pattern = re.compile(arg)
                end = loop.time() + 60
                while True:
                    left = end - loop.time()
                    try:
                        text = await asyncio.wait_for(ws.recv(), max(left, 0.01))
                    except asyncio.TimeoutError:
                        print("failed", line, flush=True)
                        return
                    if isinstance(text, bytes):
                        text = text.decode("utf-8", "replace")
                    print("frame", text.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
                    seen.append(text)
                    m = pattern.search(text)
                    if m:
                        captured.append(m.group(1))
                        break
            elif verb == "count":
                n, _, text = arg.partition(" ")
                end = loop.time() + 60
                while sum(text in f for f in seen) < int(n):
                    left = end - loop.time()
                    try:
                        frame = await asyncio.wait_for(ws.recv(), max(left, 0.01))
                    except asyncio.TimeoutError:
                        print("failed", line, flush=True)
                        return
                    if isinstance(frame, bytes):
                        frame = frame.decode("utf-8", "replace")
                    print("frame", frame.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
                    seen.append(frame)
            elif verb == "absent":
                if any(arg in f for f in seen):
                    print("failed", line, flush=True)
                    return
            elif verb == "save":
                open(arg + ".tmp", "w").write(captured[-1] if captured else "")
                os.replace(arg + ".tmp", arg)
            elif verb == "load":
                end = loop.time() + 90
                while not os.path.exists(arg):
                    if loop.time() > end:
                        print("failed", line, flush=True)
                        return
                    await asyncio.sleep(0.05)
                captured.append(open(arg).read().strip())
            elif verb == "touch":
                open(arg, "w").write("ok\n")
            elif verb == "wait":
                end = loop.time() + 90
                while not os.path.exists(arg):
                    if loop.time() > end:
                        print("failed", line, flush=True)
                        return
                    # Frames that come meanwhile are kept for later steps.
                    try:
                        text = await asyncio.wait_for(ws.recv(), 0.05)
                        if isinstance(text, bytes):
                            text = text.decode("utf-8", "replace")
                        print("frame", text.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
                        seen.append(text)
                    except asyncio.TimeoutError:
                        pass
            else:
                print("failed", line, flush=True)
                return
        await ws.close(1000)
    print("done", flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "WebPeer/1.0"))
