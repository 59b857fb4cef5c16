#!/usr/bin/env python3
# Reference STUN messages for stun_message_test, from RFC 5389 alone.
#   python3 stun_message_test.py build OUT   writes hex messages, one a line:
#       a binding request and a success response, each with MESSAGE-INTEGRITY
#       under the RFC 5769 key and a FINGERPRINT
#   python3 stun_message_test.py check IN OUT   writes "ok" or "bad" per hex
#       line of IN: both MESSAGE-INTEGRITY and FINGERPRINT present and right
import hashlib
import hmac
import struct
import sys
import zlib

KEY = b"VOkJxbRl1RmTxUk/WvJxBt"
COOKIE = 0x2112A442
FINGERPRINT_XOR = 0x5354554E


def attribute(kind, value):
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def header(kind, length, tid):
    return struct.pack("!HHI", kind, length, COOKIE) + tid


def build(kind, tid, attributes):
    body = b"".join(attribute(t, v) for t, v in attributes)
    # 15.4: the length covers MESSAGE-INTEGRITY when the HMAC is taken.
    mac = hmac.new(KEY, header(kind, len(body) + 24, tid) + body, hashlib.sha1).digest()
    body += attribute(0x0008, mac)
    # 15.5: CRC-32 over everything before FINGERPRINT, length included.
    crc = zlib.crc32(header(kind, len(body) + 8, tid) + body) ^ FINGERPRINT_XOR
    body += attribute(0x8028, struct.pack("!I", crc & 0xFFFFFFFF))
    return header(kind, len(body), tid) + body


def xor_address(ip, port):
    packed = bytes(int(x) for x in ip.split("."))
    xport = port ^ (COOKIE >> 16)
    xaddr = bytes(a ^ b for a, b in zip(packed, struct.pack("!I", COOKIE)))
    return struct.pack("!BBH", 0, 1, xport) + xaddr


def check(data):
    if len(data) < 20:
        return False
    kind, length, cookie = struct.unpack("!HHI", data[:8])
    if cookie != COOKIE or length + 20 != len(data) or length % 4 != 0:
        return False
    offset = 20
    mac_ok = fingerprint_ok = False
    while offset + 4 <= len(data):
        kind, size = struct.unpack("!HH", data[offset:offset + 4])
        value = data[offset + 4:offset + 4 + size]
        if kind == 0x0008:
            signed = bytearray(data[:offset])
            struct.pack_into("!H", signed, 2, offset - 20 + 24)
            mac_ok = hmac.compare_digest(hmac.new(KEY, bytes(signed), hashlib.sha1).digest(), value)
        elif kind == 0x8028:
            want = (zlib.crc32(data[:offset]) ^ FINGERPRINT_XOR) & 0xFFFFFFFF
            last = offset + 8 == len(data)
            fingerprint_ok = last and struct.pack("!I", want) == value
        offset += 4 + size + (4 - size % 4) % 4
    return mac_ok and fingerprint_ok


def main():
    if sys.argv[1] == "build":
        tid = bytes.fromhex("b7e7a701bc34d686fa87dfae")
        request = build(0x0001, tid, [
            (0x8022, b"STUN test client"),
            (0x0024, struct.pack("!I", 0x6E0001FF)),
            (0x8029, bytes.fromhex("932ff9b151263b36")),
            (0x0006, b"evtj:h6vY"),
        ])
        response = build(0x0101, tid, [
            (0x8022, b"test vector"),
            (0x0020, xor_address("192.0.2.1", 32853)),
        ])
        with open(sys.argv[2], "w") as out:
            out.write(request.hex() + "\n" + response.hex() + "\n")
    else:
        with open(sys.argv[2]) as src, open(sys.argv[3], "w") as out:
            for line in src:
                out.write(("ok" if check(bytes.fromhex(line.strip())) else "bad") + "\n")


if __name__ == "__main__":
    main()
