#!/usr/bin/env python3
"""The clients of bench/webclient_state_burst.sh, on python3-websockets.

usage: webclient_state_peer.py PORT COOKIE CLIENTS EVENTS [PAYLOAD_OUT]

Opens CLIENTS WebSockets (spread over worker processes) with the session
cookie ("-": none), each subscribing to call state with "get-users" and
confirmed by a keep-alive answer. Once all are in, one more socket sends
EVENTS "get-calls" at once: each is one call-state broadcast to every
subscriber. Each subscriber takes EVENTS frames. Prints
"<events/s> <p99 ms> <frames>": every frame received over the time from
the burst's first send to the last frame, and the 99th percentile of the
frames' delay after that first send. PAYLOAD_OUT gets the first frame the
sender itself received (the call-state text the node peer repeats).
"""
import asyncio
import multiprocessing
import os
import sys
import time

KEEPALIVE = '{"wskeepalive":"true"}'


def headers(cookie):
    return {} if cookie == "-" else {"Cookie": "session=" + cookie}


async def subscriber(url, cookie, refused):
    import websockets
    for attempt in range(5):
        try:
            ws = await websockets.connect(url, extra_headers=headers(cookie), open_timeout=120, close_timeout=5,
                                          max_size=None, ping_interval=None)
            break
        except (OSError, websockets.exceptions.InvalidMessage, websockets.exceptions.InvalidHandshake):
            # Counted and tried again: a refused opening is part of the result.
            refused.append(1)
            if attempt == 4:
                raise
    await ws.send('{"action":"get-users"}')
    await ws.send('{"action":"wskeepalive"}')
    while (await ws.recv()) != KEEPALIVE:
        pass
    return ws


async def collect(ws, events, times):
    got = 0
    while got < events:
        text = await asyncio.wait_for(ws.recv(), 120)
        if text == KEEPALIVE or '"acds"' in text:
            continue
        times.append(time.monotonic())
        got += 1


def worker(url, cookie, count, events, ready_q, result_q):
    async def run():
        times, refused = [], []
        sem = asyncio.Semaphore(50)

        async def one():
            async with sem:
                return await subscriber(url, cookie, refused)
        sockets = await asyncio.gather(*(one() for _ in range(count)))
        ready_q.put(len(refused))
        tasks = [asyncio.ensure_future(collect(ws, events, times)) for ws in sockets]
        await asyncio.gather(*tasks)
        result_q.put(times)
        for ws in sockets:
            await ws.close()
    asyncio.run(run())


async def burst(url, cookie, events, payload_out):
    import websockets
    async with websockets.connect(url, extra_headers=headers(cookie), max_size=None, ping_interval=None) as ws:
        start = time.monotonic()
        for _ in range(events):
            await ws.send('{"action":"get-calls"}')
        while True:
            text = await asyncio.wait_for(ws.recv(), 120)
            if text != KEEPALIVE and '"acds"' not in text:
                break
        if payload_out:
            open(payload_out, "w").write(text)
        return start


def main():
    port, cookie, clients, events = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    payload_out = sys.argv[5] if len(sys.argv) > 5 else ""
    url = "ws://127.0.0.1:%d/ws" % port
    workers = max(1, min(4, os.cpu_count() or 1))
    ready_q, result_q = multiprocessing.Queue(), multiprocessing.Queue()
    per = [clients // workers + (1 if i < clients % workers else 0) for i in range(workers)]
    procs = [multiprocessing.Process(target=worker, args=(url, cookie, n, events, ready_q, result_q)) for n in per]
    began = time.monotonic()
    for p in procs:
        p.start()
    refused = sum(ready_q.get(timeout=600) for _ in procs)
    print("subscribed in %.1f s, %d openings refused and tried again" % (time.monotonic() - began, refused),
          file=sys.stderr, flush=True)
    start = asyncio.run(burst(url, cookie, events, payload_out))
    times = []
    for _ in procs:
        times.extend(result_q.get(timeout=600))
    for p in procs:
        p.join()
    delays = sorted(t - start for t in times)
    rate = len(delays) / delays[-1]
    p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))] * 1000
    print("%.0f %.1f %d" % (rate, p99, len(delays)))


if __name__ == "__main__":
    main()
