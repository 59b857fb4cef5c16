#!/usr/bin/python3
"""The CSTA presence benchmark's two halves.

csta_presence_peer.py echo PORT
    A python3 asyncio server on 127.0.0.1:PORT that cuts the CSTA frames of
    each connection (two zero bytes, a 16-bit big-endian total length, the
    invoke id, the XML) and writes every frame back as it came: the peer,
    which does the framing and the socket work and nothing else.

csta_presence_peer.py client PORT COUNT ROUNDS DEVICE
    Connects to 127.0.0.1:PORT, writes COUNT GetPresenceState frames of
    DEVICE in one write, reads COUNT frames back, ROUNDS times on one
    connection; prints the best round's requests per second. Every answer
    must be a frame; the daemon's must be GetPresenceStateResponse.
"""
import asyncio
import socket
import struct
import sys
import threading
import time

ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"


def frame(invoke, xml):
    data = invoke.encode() + xml.encode()
    return b"\0\0" + struct.pack(">H", 4 + len(data)) + data


async def echo_connection(reader, writer):
    buffer = b""
    while True:
        chunk = await reader.read(1 << 16)
        if not chunk:
            break
        buffer += chunk
        at = 0
        out = []
        while len(buffer) - at >= 8:
            length = struct.unpack(">H", buffer[at + 2:at + 4])[0]
            if length < 8 or len(buffer) - at < length:
                break
            out.append(buffer[at:at + length])
            at += length
        buffer = buffer[at:]
        if out:
            writer.write(b"".join(out))
            await writer.drain()
    writer.close()


async def echo(port):
    server = await asyncio.start_server(echo_connection, "127.0.0.1", port)
    async with server:
        await server.serve_forever()


def read_frames(sock, count):
    buffer = bytearray()
    seen = 0
    at = 0
    first = None
    while seen < count:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise SystemExit("connection closed after %d frames" % seen)
        buffer += chunk
        while len(buffer) - at >= 8:
            length = (buffer[at + 2] << 8) | buffer[at + 3]
            if length < 8:
                raise SystemExit("bad frame length %d" % length)
            if len(buffer) - at < length:
                break
            if first is None:
                first = bytes(buffer[at + 8:at + length])
            at += length
            seen += 1
    return first


def client(port, count, rounds, device):
    xml = ('<?xml version="1.0" encoding="UTF-8"?><GetPresenceState xmlns="%s"><device>%s</device>'
           "</GetPresenceState>" % (ED4, device))
    batch = b"".join(frame("%04d" % (i % 9999), xml) for i in range(count))
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    best = 0.0
    answer = None
    for _ in range(rounds):
        start = time.perf_counter()
        # Written from a thread: a server that stops reading while its
        # answers back up must not stall the write.
        sender = threading.Thread(target=sock.sendall, args=(batch,))
        sender.start()
        answer = read_frames(sock, count)
        sender.join()
        elapsed = time.perf_counter() - start
        best = max(best, count / elapsed)
    sock.close()
    print("%.0f" % best)
    print(answer.decode(errors="replace").replace("\r\n", " "), file=sys.stderr)


def main():
    if sys.argv[1] == "echo":
        asyncio.run(echo(int(sys.argv[2])))
    else:
        client(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])


if __name__ == "__main__":
    main()
