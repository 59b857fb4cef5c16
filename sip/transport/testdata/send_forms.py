#!/usr/bin/env python3
"""Completes SIP send forms as the control side does, sends them over UDP
and writes them to a capture.

Usage: send_forms.py FORMS PEER_PORT CAPTURE
FORMS holds one form per line in hex (records of a type byte, a three-byte
big-endian length and the value). Each form is completed for a UDP socket on
127.0.0.1 with the media port 4000, checked (no placeholder left, the length
header equal to the body's bytes), sent to 127.0.0.1:PEER_PORT and written to
CAPTURE (pcap, raw IPv4, destination port 5060 so readers take it for SIP).
"""
import socket
import struct
import sys
import time

LOCAL = "127.0.0.1"
MEDIA_PORT = "4000"


def records(form):
    pos = 0
    while pos + 4 <= len(form):
        code = form[pos]
        length = int.from_bytes(form[pos + 1:pos + 4], "big")
        yield code, form[pos + 4:pos + 4 + length]
        pos += 4 + length


def fill(text, local_port, transport, media_port):
    table = [
        (b"{x-pre-trans}", transport.encode()),
        (b"{x-pre-adr}", LOCAL.encode()),
        (b"{x-pre-port}", str(local_port).encode()),
        (b"{x-pre-alias}", b";alias" if transport == "tls" else b""),
        (b"{x-pre-adrs}", LOCAL.encode()),
        (b"{x-pre-lport}", media_port.encode()),
        (b"{x-pre-cport}", str(int(media_port) + 1).encode() if media_port else b""),
        (b"{x-pre-ipv}", b"IP4"),
    ]
    i = 0
    while i < len(text):
        if text[i:i + 1] == b"{":
            for name, value in table:
                if text.startswith(name, i):
                    text = text[:i] + value + text[i + len(name):]
                    break
        i += 1
    return text


def complete(form, local_port, transport="udp", media_port=MEDIA_PORT):
    out = b""
    length_name = None
    body = b""
    method = None
    for code, value in records(form):
        if code == 54:
            out = fill(value, local_port, transport, media_port)
        elif code == 61:
            out += fill(value, local_port, transport, media_port)
        elif code == 59:
            out += value
        elif code == 60:
            length_name = value
        elif code == 15:
            body = fill(value, local_port, transport, media_port) if media_port else value
        elif code == 88:
            method = value
    if length_name is not None:
        out += length_name + b": " + str(len(body)).encode() + b"\r\n\r\n" + body
    return out, method


def check(text):
    if b"{x-pre-" in text:
        raise SystemExit("placeholder left in:\n" + text.decode(errors="replace"))
    head, _, body = text.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() in (b"content-length", b"l"):
            if int(value) != len(body):
                raise SystemExit("Content-Length %s for %d bytes" % (value, len(body)))
            return
    raise SystemExit("no length header")


def ip_packet(payload, sport, dport):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                         socket.inet_aton(LOCAL), socket.inet_aton(LOCAL))
    s = sum(struct.unpack("!10H", header))
    s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    header = header[:10] + struct.pack("!H", ~s & 0xFFFF) + header[12:]
    return header + udp


def main():
    forms_path, peer_port, capture_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((LOCAL, 0))
    local_port = sock.getsockname()[1]
    capture = open(capture_path, "wb")
    capture.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
    with open(forms_path) as f:
        forms = [bytes.fromhex(line.strip()) for line in f if line.strip()]
    for n, form in enumerate(forms):
        text, _ = complete(form, local_port)
        check(text)
        sock.sendto(text, (LOCAL, peer_port))
        packet = ip_packet(text, local_port, 5060)
        capture.write(struct.pack("<IIII", 1700000000 + n, 0, len(packet), len(packet)) + packet)
        time.sleep(0.05)
    capture.close()
    print(len(forms))


if __name__ == "__main__":
    main()
