#!/usr/bin/env python3
"""Phones of the provisioning server tests.

  prov_peer.py dhcp HTTP_PORT DHCP_PORT PCAP  -- a WebSocket browser, then three
      DHCP datagrams (request, discover, hardware length 16) to the monitor; the
      datagrams also go into PCAP for tshark; prints "prov" once the browser
      hears {"prov":"true"}.
  prov_peer.py ftplib FTP_PORT PATH           -- Python's ftplib: login, RETR
      (it connects the data port and sends RETR at once); prints the file.
  prov_peer.py ftp-raw FTP_PORT               -- the refusals, one line each.
  prov_peer.py tftp-put TFTP_PORT NAME        -- an upload that repeats block 1.
"""
import asyncio
import ftplib
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
MAC = bytes.fromhex("000413aabb01")


def dhcp(op_type, hlen=6, options=b""):
    head = struct.pack("!BBBBIHHIIII", 1, 1, hlen, 0, 0x1234, 0, 0, 0, 0, 0, 0)
    chaddr = (MAC + b"\0" * 16)[:16]
    body = head + chaddr + b"\0" * 64 + b"\0" * 128 + bytes([99, 130, 83, 99])
    return body + bytes([53, 1, op_type]) + options + b"\xff"


def opt(code, value):
    return bytes([code, len(value)]) + value


def pcap(path, port, datagrams):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for d in datagrams:
            udp = struct.pack("!HHHH", 68, port, 8 + len(d), 0) + d
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
            frame = b"\xff" * 6 + MAC + b"\x08\x00" + ip
            f.write(struct.pack("<IIII", 0, 0, len(frame), len(frame)) + frame)


async def dhcp_browser(http_port, dhcp_port, pcap_path):
    import websockets
    request = dhcp(3, options=opt(50, bytes([192, 0, 2, 77])) + opt(51, struct.pack("!I", 3600)) +
                   opt(60, b"Examplephone EP-20 1.4") + opt(12, b"desk-1\0"))
    discover = dhcp(1, options=opt(50, bytes([192, 0, 2, 78])))
    long_hw = dhcp(3, hlen=16, options=opt(50, bytes([192, 0, 2, 79])))
    pcap(pcap_path, dhcp_port, [request, discover, long_hw])
    uri = "ws://%s:%d/usr_callbutton.htm?x=1" % (HOST, http_port)
    async with websockets.connect(uri, open_timeout=30, close_timeout=10) as ws:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for d in (discover, long_hw, request):
            s.sendto(d, (HOST, dhcp_port))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            message = await asyncio.wait_for(ws.recv(), timeout=60)
            if message == '{"prov":"true"}':
                print("prov")
                return


def ftplib_fetch(port, path):
    f = ftplib.FTP()
    f.connect(HOST, port, timeout=30)
    f.login("phone", "secret-password")
    parts = path.rsplit("/", 1)
    if len(parts) == 2:
        f.cwd(parts[0])
    print("size", f.size(parts[-1]))
    chunks = []
    f.retrbinary("RETR " + parts[-1], chunks.append)
    sys.stdout.write(b"".join(chunks).decode())


class Control:
    def __init__(self, port):
        self.s = socket.create_connection((HOST, port), timeout=30)
        self.buf = b""
        self.line()  # greeting

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.s.recv(4096)
            if not data:
                return "(closed)"
            self.buf += data
        out, self.buf = self.buf.split(b"\r\n", 1)
        return out.decode()

    def ask(self, text):
        self.s.sendall(text.encode() + b"\r\n")
        return self.line()


def pasv_port(reply):
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


def ftp_raw(port):
    c = Control(port)
    print("lower", c.ask("user phone"))
    print("user", c.ask("USER phone"))
    print("passwd", c.ask("RETR ../../etc/passwd"))
    first = pasv_port(c.ask("PASV"))
    second = pasv_port(c.ask("PASV"))
    try:
        socket.create_connection((HOST, first), timeout=10).close()
        print("first port open")
    except ConnectionRefusedError:
        print("first port refused")
    stranger = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stranger.bind(("127.0.0.2", 0))
    stranger.settimeout(30)
    stranger.connect((HOST, second))
    print("stranger", c.ask("RETR cfg/ep000413aabb02.cfg"))
    try:
        data = stranger.recv(100)
        print("stranger got", len(data))
    except (ConnectionResetError, socket.timeout) as e:
        print("stranger got", type(e).__name__)
    print("quit", c.ask("QUIT"))


def tftp_put(port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(30)
    s.sendto(b"\0\2" + name.encode() + b"\0octet\0", (HOST, port))
    ack, session = s.recvfrom(100)
    assert ack == b"\0\4\0\0", ack
    block1 = b"a" * 512
    for _ in range(2):  # as if the first ACK was lost
        s.sendto(b"\0\3\0\1" + block1, session)
        ack, _ = s.recvfrom(100)
        assert ack == b"\0\4\0\1", ack
    s.sendto(b"\0\3\0\2" + b"tail", session)
    ack, _ = s.recvfrom(100)
    assert ack == b"\0\4\0\2", ack
    print("put done")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "dhcp":
        asyncio.run(dhcp_browser(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]))
    elif mode == "ftplib":
        ftplib_fetch(int(sys.argv[2]), sys.argv[3])
    elif mode == "ftp-raw":
        ftp_raw(int(sys.argv[2]))
    elif mode == "tftp-put":
        tftp_put(int(sys.argv[2]), sys.argv[3])
