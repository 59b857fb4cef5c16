#!/usr/bin/env python3
"""Both ends of the tunnel for the tests, driven by lines on stdin.

  tunnel_peer.py peer PORT     connects to 127.0.0.1:PORT (the tunnel server
                               end under test) and prints "connected"
  tunnel_peer.py stub [PORT]   listens on 127.0.0.1 (PORT or 0), prints
                               "ready PORT"; a tunnel server for the client
  tunnel_peer.py sink          listens like stub and keeps every connection:
                               "accepted K", "data K HEX", "closed K"
                               (K counts from 1); "close K" closes one

Commands (one per line):
  send HEX                     writes the bytes on the current connection
  close                        closes the current connection (stub: keeps
                               listening for the next one)
  https PEER LOCAL             (stub) opens a TLS session through relayed
                               type 5 frames for PEER ("a.b.c.d:port"),
                               sends a GET once it stands and prints
                               "https-reply HEX" with the decrypted answer
Output:
  accepted                     (stub) a client connected
  handshake HEX                (stub) the bytes up to the first blank line
  frame TYPE PAYLOADHEX        every whole frame received
  closed                       the connection ended
The frames are read from the framing alone: one type byte, a 24-bit
big-endian length, the payload.
"""
import os
import select
import socket
import ssl
import struct
import sys


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def frame(t, payload):
    return bytes([t]) + len(payload).to_bytes(3, "big") + payload


def address(text):
    host, port = text.rsplit(":", 1)
    return socket.inet_aton(host) + struct.pack(">H", int(port))


def subframes(payload):
    parts = {}
    while len(payload) >= 4:
        n = int.from_bytes(payload[1:4], "big")
        parts[payload[0]] = payload[4:4 + n]
        payload = payload[4 + n:]
    return parts


class Tls:
    """A TLS client over relayed frames (python's ssl with memory BIOs)."""

    def __init__(self, peer, local):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.incoming, self.outgoing, server_hostname="tunnel.test")
        self.peer = address(peer)
        self.local = address(local)
        self.sent_request = False
        self.reply = b""

    def pump(self, conn):
        if not self.sent_request:
            try:
                self.obj.do_handshake()
                self.obj.write(b"GET /relayed HTTP/1.1\r\nHost: tunnel.test\r\n\r\n")
                self.sent_request = True
            except ssl.SSLWantReadError:
                pass
        else:
            try:
                while True:
                    data = self.obj.read(65536)
                    if not data:
                        break
                    self.reply += data
            except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                pass
            if b"\r\n\r\n" in self.reply:
                out("https-reply " + self.reply.hex())
                self.reply = b""
        records = self.outgoing.read()
        if records:
            payload = frame(1, records) + frame(2, self.peer) + frame(3, self.local)
            conn.sendall(frame(5, payload))

    def feed(self, data):
        self.incoming.write(data)


def sink():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    out("ready %d" % listener.getsockname()[1])
    conns = {}
    count = 0
    stdin = sys.stdin.fileno()
    while True:
        ready, _, _ = select.select([stdin, listener] + list(conns.values()), [], [], 60)
        if stdin in ready:
            chunk = os.read(stdin, 65536)
            if not chunk:
                return
            for line in chunk.decode().splitlines():
                words = line.split()
                if len(words) == 2 and words[0] == "close" and int(words[1]) in conns:
                    conns.pop(int(words[1])).close()
                    out("closed " + words[1])
        if listener in ready:
            conn, _ = listener.accept()
            count += 1
            conns[count] = conn
            out("accepted %d" % count)
        for k, conn in list(conns.items()):
            if conn in ready:
                data = conn.recv(65536)
                if data:
                    out("data %d %s" % (k, data.hex()))
                else:
                    conn.close()
                    del conns[k]
                    out("closed %d" % k)


def main():
    mode = sys.argv[1]
    if mode == "sink":
        return sink()
    listener = None
    conn = None
    if mode == "peer":
        conn = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        out("connected")
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0))
        listener.listen(4)
        out("ready %d" % listener.getsockname()[1])
    buffer = b""
    handshake_seen = mode == "peer"
    tls = None
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        watch = [stdin] + [s for s in (listener, conn) if s is not None]
        ready, _, _ = select.select(watch, [], [], 60)
        if not ready:
            continue
        if stdin in ready:
            chunk = os.read(stdin, 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if not words:
                    continue
                if words[0] == "send" and conn is not None:
                    conn.sendall(bytes.fromhex(words[1] if len(words) > 1 else ""))
                elif words[0] == "close" and conn is not None:
                    conn.close()
                    conn = None
                    out("closed")
                elif words[0] == "https" and conn is not None:
                    tls = Tls(words[1], words[2])
                    tls.pump(conn)
        if listener is not None and listener in ready:
            if conn is not None:
                conn.close()
            conn, _ = listener.accept()
            buffer = b""
            handshake_seen = False
            out("accepted")
            continue
        if conn is not None and conn in ready:
            data = conn.recv(65536)
            if not data:
                conn.close()
                conn = None
                out("closed")
                if mode == "peer":
                    return
                continue
            buffer += data
            if not handshake_seen:
                end = buffer.find(b"\r\n\r\n")
                if end < 0:
                    continue
                out("handshake " + buffer[:end + 4].hex())
                buffer = buffer[end + 4:]
                handshake_seen = True
            while len(buffer) >= 4:
                n = int.from_bytes(buffer[1:4], "big")
                if len(buffer) < 4 + n:
                    break
                t, payload = buffer[0], buffer[4:4 + n]
                buffer = buffer[4 + n:]
                out("frame %d %s" % (t, payload.hex()))
                if tls is not None and t == 1:
                    parts = subframes(payload)
                    if parts.get(3) == tls.peer and parts.get(1):
                        tls.feed(parts[1])
                        tls.pump(conn)


if __name__ == "__main__":
    main()
