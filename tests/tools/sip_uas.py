#!/usr/bin/env python3
"""A small SIP UAS for the daemon's outgoing requests.

sip_uas.py silent PORT SECONDS      UDP, answers nothing; prints one line per
                                    request: "<ms since first> <method> <cseq> <branch>",
                                    the times the kernel's arrival stamps (a peer that runs
                                    late on a loaded machine does not move them); the
                                    SECONDS count again from the first request (also in
                                    the challenge mode)
sip_uas.py challenge PORT SECONDS   UDP, answers every request 401 with a qop=auth
                                    challenge; checks the Authorization of a request
                                    that carries one (RFC 2617, user "alice",
                                    password "secret") and prints
                                    "<method> <cseq> <branch> auth=<ok|bad|none>"
sip_uas.py tcp PORT SECONDS         TCP, answers each request 200 "Ok" on its connection
                                    and prints "<method> <cseq>"
sip_uas.py keepalive PORT SECONDS   UDP, a registrar granting 3600 s to every REGISTER, for
                                    SECONDS after the first one (which it waits 60 s for)
                                    ("<method> <cseq>"); prints each other datagram decoded:
                                    "stun <type> <length> <attr> <attr length> <size>",
                                    "crlf", "zeros" or "other <hex>"
It prints "ready" once it listens.
"""
import hashlib
import re
import socket
import struct
import sys
import time

# Linux's option for nanosecond arrival stamps (python names it only lately).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def header(msg, name):
    m = re.search(r"^" + name + r":\s*(.*?)\r$", msg, re.M | re.I)
    return m.group(1) if m else ""


def branch(msg):
    m = re.search(r";branch=([^;\s]+)", header(msg, "Via"))
    return m.group(1) if m else ""


def response(msg, status, extra=""):
    lines = ["SIP/2.0 " + status]
    for name in ("Via", "From", "To", "Call-ID", "CSeq"):
        lines.append("%s: %s" % (name, header(msg, name)))
    return ("\r\n".join(lines) + "\r\n" + extra + "Content-Length: 0\r\n\r\n").encode()


def params(value):
    return dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,]*)', value))


def check_auth(msg, nonce):
    value = header(msg, "Authorization")
    if not value:
        return "none"
    p = params(value[len("Digest "):])
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = md5("alice:%s:secret" % p.get("realm", ""))
    method = msg.split(" ", 1)[0]
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    want = md5(":".join([ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), p.get("qop", ""), ha2]))
    return "ok" if p.get("response") == want and p.get("nonce") == nonce else "bad"


def keep_alive(data):
    if data == b"\r\n":
        return "crlf"
    if data == b"\0\0\0\0":
        return "zeros"
    if len(data) >= 20:
        kind, length = struct.unpack("!HH", data[:4])
        attrs = ""
        if len(data) >= 24:
            attr, attr_length = struct.unpack("!HH", data[20:24])
            attrs = " %d %d" % (attr, attr_length)
        return "stun %d %d%s %d" % (kind, length, attrs, len(data))
    return "other " + data.hex()


def main():
    mode, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    end = time.monotonic() + (max(seconds, 60) if mode == "keepalive" else seconds)
    if mode == "tcp":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(4)
        print("ready", flush=True)
        s.settimeout(seconds)
        try:
            c, _ = s.accept()
        except socket.timeout:
            return 0
        c.settimeout(max(0.1, end - time.monotonic()))
        data = b""
        try:
            while time.monotonic() < end:
                chunk = c.recv(65536)
                if not chunk:
                    break
                data += chunk
                while b"\r\n\r\n" in data:
                    head, data = data.split(b"\r\n\r\n", 1)
                    msg = head.decode(errors="replace") + "\r\n"
                    print(msg.split(" ", 1)[0], header(msg, "CSeq").split(" ")[0], flush=True)
                    c.sendall(response(msg, "200 Ok"))
        except socket.timeout:
            pass
        return 0
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    stamped = False
    if mode == "silent":
        try:
            s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            stamped = True
        except OSError:
            pass
    print("ready", flush=True)
    first = None
    nonce = "4f1d2a77"
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return 0
        s.settimeout(left)
        try:
            data, ancillary, _, peer = s.recvmsg(65536, socket.CMSG_SPACE(16))
        except socket.timeout:
            return 0
        now = time.monotonic()
        arrival = time.time()
        for level, kind, value in ancillary:
            if stamped and level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                sec, nsec = struct.unpack("qq", value[:16])
                arrival = sec + nsec / 1e9
        if mode == "keepalive" and not data[:1].isalpha():
            print(keep_alive(data), flush=True)
            continue
        msg = data.decode(errors="replace")
        if msg.startswith("SIP/2.0"):
            continue
        method = msg.split(" ", 1)[0]
        cseq = header(msg, "CSeq").split(" ")[0]
        if mode == "keepalive":
            # The seconds count from the first REGISTER: a daemon that is
            # slow to start on a loaded machine still gets all of them.
            if first is None:
                first = now
                end = now + seconds
            print(method, cseq, flush=True)
            contact = header(msg, "Contact")
            s.sendto(response(msg, "200 OK", "Contact: %s;expires=3600\r\n" % contact), peer)
        elif mode == "silent":
            if first is None:
                first = arrival
                end = now + seconds
            print(int(round((arrival - first) * 1000)), method, cseq, branch(msg), flush=True)
        elif method != "ACK":
            if first is None:
                first = now
                end = now + seconds
            print(method, cseq, branch(msg), "auth=" + check_auth(msg, nonce), flush=True)
            challenge = 'WWW-Authenticate: Digest realm="example.test",nonce="%s",qop="auth"\r\n' % nonce
            s.sendto(response(msg, "401 Unauthorized", challenge), peer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
