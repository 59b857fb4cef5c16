#!/usr/bin/env python3
"""Peers of the web server tests: python3-websockets and raw sockets.

usage: web_server_peer.py MODE PORT [ARG]
Each mode prints result lines "key value..."; every wait has its own
deadline, so a daemon that does not answer ends the mode with a line
saying so instead of hanging.
"""
import asyncio
import base64
import hashlib
import os
import socket
import sys
import time
import zlib

HOST = "127.0.0.1"


def out(*words):
    print(*words, flush=True)


def connect(port, timeout=20):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.settimeout(timeout)
    return s


def read_until_close(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data, "closed"
            data += chunk
    except socket.timeout:
        return data, "timeout"
    except ConnectionResetError:
        return data, "closed"


def status_lines(data):
    return [line for line in data.split(b"\r\n") if line.startswith(b"HTTP/1.")]


# --- raw HTTP -------------------------------------------------------------------

def read_one_answer(s):
    """The bytes of one whole answer (its head and Content-Length bytes),
    and "answered", or what came and "closed"/"timeout"."""
    data = b""
    try:
        while True:
            end = data.find(b"\r\n\r\n")
            if end >= 0:
                length = 0
                for line in data[:end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                if len(data) >= end + 4 + length:
                    return data, "answered"
            chunk = s.recv(65536)
            if not chunk:
                return data, "closed"
            data += chunk
    except socket.timeout:
        return data, "timeout"


def long_head(port):
    # The answer to a head past the cap comes whole while the connection
    # stays, so it is not lost to a reset.
    s = connect(port)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 70000 + b"\r\n\r\n")
    data, how = read_one_answer(s)
    out("status", data.split(b"\r\n")[0].decode())
    out("end", how)


def bad_chunk(port):
    s = connect(port)
    s.sendall(b"POST /test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"5\r\nhello\r\nzz\r\nGET /tftp/small.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    data, how = read_until_close(s)
    lines = status_lines(data)
    out("answers", len(lines))
    out("status", lines[0].decode() if lines else "none")
    out("end", how)


def oversize_chunk(port):
    """A chunk that announces more than the body limit, a request behind it."""
    s = connect(port)
    s.sendall(b"POST /test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"fffffff\r\n" + b"a" * 1000 + b"GET /tftp/small.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    data, how = read_until_close(s)
    lines = status_lines(data)
    out("answers", len(lines))
    out("status", lines[0].decode() if lines else "none")
    out("end", how)


def response_message(port):
    s = connect(port)
    s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
              b"GET /tftp/small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data, how = read_until_close(s)
    lines = status_lines(data)
    out("answers", len(lines))
    out("status", lines[0].decode() if lines else "none")


def dribble(port, count):
    """count sockets each send a request head a byte at a time; a normal
    request is served meanwhile; the sockets close as the server ends them."""
    head = b"GET /tftp/small.txt HTTP/1.1\r\nHost: x\r\nUser-Agent: dribbler\r\n" + b"X: y\r\n" * 50
    socks = [connect(port) for _ in range(count)]
    normal = connect(port)
    normal.sendall(b"GET /tftp/small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data, _ = read_until_close(normal)
    out("normal", data.split(b"\r\n")[0].decode())
    sent = [0] * count
    open_ = set(range(count))
    deadline = time.monotonic() + 60
    while open_ and time.monotonic() < deadline:
        for i in list(open_):
            try:
                socks[i].sendall(head[sent[i] % len(head):sent[i] % len(head) + 1])
                sent[i] += 1
            except OSError:
                open_.discard(i)
                continue
            socks[i].setblocking(False)
            try:
                if socks[i].recv(1) == b"":
                    open_.discard(i)
            except BlockingIOError:
                pass
            except OSError:
                open_.discard(i)
            socks[i].setblocking(True)
        time.sleep(0.2)  # the dribble's pace, not a wait for the server
    out("closed", count - len(open_), "of", count)
    out("most_bytes", max(sent))


# --- raw WebSocket ----------------------------------------------------------------

def upgrade(port, extensions=b"", version=b"13", path=b"/usr_callbutton.htm"):
    s = connect(port)
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: " + version + b"\r\n" +
              extensions + b"\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    return s, head, rest, accept


def frame(opcode, payload, masked=True, rsv1=False):
    first = 0x80 | opcode | (0x40 if rsv1 else 0)
    n = len(payload)
    mask_bit = 0x80 if masked else 0
    if n <= 125:
        header = bytes([first, mask_bit | n])
    elif n <= 65535:
        header = bytes([first, mask_bit | 126]) + n.to_bytes(2, "big")
    else:
        header = bytes([first, mask_bit | 127]) + n.to_bytes(8, "big")
    if not masked:
        return header + payload
    key = os.urandom(4)
    return header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(s, rest):
    """(header length, opcode, payload, rest) of the next server frame."""
    def need(n):
        nonlocal rest
        while len(rest) < n:
            chunk = s.recv(65536)
            if not chunk:
                raise EOFError
            rest += chunk
    need(2)
    assert rest[1] & 0x80 == 0, "a masked server frame"
    n = rest[1] & 0x7F
    header = 2
    if n == 126:
        need(4)
        n = int.from_bytes(rest[2:4], "big")
        header = 4
    elif n == 127:
        need(10)
        n = int.from_bytes(rest[2:10], "big")
        header = 10
    need(header + n)
    opcode = rest[0] & 0x0F
    payload = rest[header:header + n]
    return header, opcode, payload, rest[header + n:]


def raw_websocket(port):
    s, head, _, _ = upgrade(port, version=b"12")
    out("version12", head.split(b"\r\n")[0].decode(),
        "advertises13" if b"Sec-WebSocket-Version: 13" in head else "silent")

    s, head, rest, accept = upgrade(port)
    out("upgrade", head.split(b"\r\n")[0].decode(),
        "accept-ok" if b"Sec-WebSocket-Accept: " + accept in head else "accept-wrong")
    s.sendall(frame(1, b'{"action":"wskeepalive"}', masked=False))
    _, opcode, payload, rest = read_frame(s, rest)
    out("unmasked", opcode, payload.decode())
    for n in (125, 126, 65535, 65536):
        http = connect(port)
        http.sendall(b"GET /test/ws-send?n=%d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % n)
        answer, _ = read_until_close(http)
        header, opcode, payload, rest = read_frame(s, rest)
        out("size", n, "header", header, "payload", len(payload),
            "sent" if b"sent=1" in answer else "not-sent")

    s2, head, rest2, _ = upgrade(port, extensions=b"Sec-WebSocket-Extensions: permessage-deflate\r\n")
    out("deflate", "agreed" if b"permessage-deflate" in head else "refused")
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    bomb = (c.compress(bytes(64 << 20)) + c.flush(zlib.Z_SYNC_FLUSH))[:-4]
    s2.sendall(frame(1, bomb, rsv1=True) + frame(1, b'{"action":"wskeepalive"}'))
    try:
        while True:
            _, opcode, payload, rest2 = read_frame(s2, rest2)
            out("bomb-answer", opcode, payload[:40])
    except EOFError:
        out("bomb", "closed", len(bomb))
    except socket.timeout:
        out("bomb", "still-open")


# --- python3-websockets -------------------------------------------------------------

async def library(port):
    import websockets
    uri = "ws://%s:%d/usr_callbutton.htm?x=1" % (HOST, port)
    async with websockets.connect(uri, compression="deflate", open_timeout=20, close_timeout=20) as ws:
        out("extensions", ",".join(e.name for e in ws.extensions))
        base = '{"action":"subscribe","topic":"calls of the domain %s","padding":"0123456789abcdef"}'
        for n in ("one", "two", "three"):
            await ws.send(base % n)
        await ws.send(iter(['{"frag', 'ments":"joined', ' by fin"}']))
        await ws.send('{"action":"wskeepalive"}')
        reply = await asyncio.wait_for(ws.recv(), 20)
        out("keepalive", reply)
        waiter = await ws.ping(b"abc")
        await asyncio.wait_for(waiter, 20)
        out("pong", "abc")
        await ws.close(1000)
        out("closed", ws.close_code, "rcvd" if ws.close_rcvd is not None else "none")


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "long-head":
        long_head(port)
    elif mode == "bad-chunk":
        bad_chunk(port)
    elif mode == "oversize-chunk":
        oversize_chunk(port)
    elif mode == "response-message":
        response_message(port)
    elif mode == "dribble":
        dribble(port, int(sys.argv[3]))
    elif mode == "raw-websocket":
        raw_websocket(port)
    elif mode == "websockets":
        asyncio.run(library(port))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
