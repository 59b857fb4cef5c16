#!/usr/bin/python3
"""An LDAP client for the directory tests, one command per run.

  ldap_probe.py search PORT [--mode plain|starttls|ldaps] [--ca FILE]
                --user DN --password PW [--base B] [--scope base|sub]
                [--size N] (--filter F | --filter-length N) [ATTR...]
      python3-ldap3 searches; prints "dn <dn>" per entry in the order
      received, then "<attribute> <value>" per value (values that are not
      printable ASCII as "hex:<hex>"), and "result <code>" last.

  ldap_probe.py raw PORT STEP...
      A socket speaking BER written here, for what ldap3 will not send:
        bind NAME PW          a simple bind; prints "bind <code>"
        search HEXFILTER      a subtree search from "" with the filter
                              element given whole; prints "dn <dn>" per
                              entry and "done <code>"
        send HEX              raw bytes
        answers N             reads N messages; prints "answer <id hex>
                              <tag hex> <code>" (code -1 without one)
        closed                reads until the daemon closes: "closed"
        connect               a new connection for the steps that follow
      A read waits at most 20 s, then prints "timeout" and exits 1.
"""
import socket
import ssl
import sys


# --- BER as a client writes it (independent of the daemon's code) --------------

def ber(tag, content):
    n = len(content)
    if n < 128:
        head = bytes([tag, n])
    elif n < 256:
        head = bytes([tag, 0x81, n])
    elif n < 65536:
        head = bytes([tag, 0x82, n >> 8, n & 0xFF])
    else:
        head = bytes([tag, 0x84]) + n.to_bytes(4, "big")
    return head + content


def message(message_id, op):
    return ber(0x30, ber(0x02, bytes([message_id])) + op)


def read_element(data):
    """(tag, content, rest) or None while incomplete."""
    if len(data) < 2:
        return None
    tag, first = data[0], data[1]
    if first & 0x80:
        count = first & 0x07
        if len(data) < 2 + count:
            return None
        length = int.from_bytes(data[2:2 + count], "big") if count else 0
        head = 2 + count
    else:
        length, head = first, 2
    if len(data) < head + length:
        return None
    return tag, data[head:head + length], data[head + length:]


class raw_client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""
        self.next_id = 1

    def send(self, data):
        self.sock.sendall(data)

    def take(self):
        """The next whole message as (id bytes, op tag, op content)."""
        while True:
            got = read_element(self.buffer)
            if got is not None:
                tag, content, self.buffer = got
                assert tag == 0x30, "answer tag %02x" % tag
                id_tag, message_id, rest = read_element(content)
                op_tag, op, _ = read_element(rest)
                return message_id, op_tag, op
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                print("timeout")
                sys.exit(1)
            if not chunk:
                raise EOFError()
            self.buffer += chunk

    def request(self, op):
        message_id = self.next_id
        self.next_id += 1
        self.send(message(message_id, op))
        return message_id


def result_code(op_tag, op):
    if op_tag in (0x61, 0x65, 0x78) and len(op) >= 3 and op[0] == 0x0A:
        return op[2]
    return -1


def raw_steps(port, steps):
    client = raw_client(port)
    i = 0
    while i < len(steps):
        step = steps[i]
        if step == "bind":
            name, password = steps[i + 1].encode(), steps[i + 2].encode()
            client.request(ber(0x60, ber(0x02, b"\x03") + ber(0x04, name) + ber(0x80, password)))
            _, op_tag, op = client.take()
            print("bind", result_code(op_tag, op))
            i += 3
        elif step == "search":
            op = (ber(0x04, b"") + ber(0x0A, b"\x02") + ber(0x0A, b"\x00") + ber(0x02, b"\x00")
                  + ber(0x02, b"\x00") + ber(0x01, b"\x00") + bytes.fromhex(steps[i + 1])
                  + ber(0x30, ber(0x04, b"cn")))
            client.request(ber(0x63, op))
            while True:
                _, op_tag, op = client.take()
                if op_tag == 0x64:
                    _, dn, _ = read_element(op)
                    print("dn", dn.decode())
                    continue
                print("done", result_code(op_tag, op))
                break
            i += 2
        elif step == "send":
            client.send(bytes.fromhex(steps[i + 1]))
            i += 2
        elif step == "answers":
            for _ in range(int(steps[i + 1])):
                message_id, op_tag, op = client.take()
                print("answer", message_id.hex(), "%02x" % op_tag, result_code(op_tag, op))
            i += 2
        elif step == "closed":
            try:
                while True:
                    client.take()
            except EOFError:
                print("closed")
            i += 1
        elif step == "connect":
            client = raw_client(port)
            i += 1
        else:
            raise SystemExit("unknown step " + step)
        sys.stdout.flush()


# --- python3-ldap3 --------------------------------------------------------------

def filter_of_length(length):
    """(|(cn=Smith, John)(cn=zz...)) whose BER content is length bytes."""
    from ldap3.operation.search import compile_filter, parse_filter
    from pyasn1.codec.ber import encoder

    def content_length(text):
        encoded = encoder.encode(compile_filter(parse_filter(text, None, True, True, None, False).elements[0]))
        return len(read_element(encoded)[1])

    filler = max(1, length - 40)
    while True:
        text = "(|(cn=Smith, John)(cn=%s))" % ("z" * filler)
        n = content_length(text)
        if n == length:
            return text
        if n > length:
            raise SystemExit("no filter of %d bytes" % length)
        filler += 1


def shown(value):
    if all(32 <= b < 127 for b in value):
        return value.decode()
    return "hex:" + value.hex()


def ldap3_search(port, args):
    import ldap3
    options = {"mode": "plain", "ca": None, "user": None, "password": None, "base": "", "scope": "sub",
               "size": "0", "filter": None, "filter-length": None}
    attributes = []
    i = 0
    while i < len(args):
        if args[i].startswith("--"):
            options[args[i][2:]] = args[i + 1]
            i += 2
        else:
            attributes.append(args[i])
            i += 1
    tls = None
    if options["mode"] != "plain":
        tls = ldap3.Tls(ca_certs_file=options["ca"], validate=ssl.CERT_REQUIRED)
    server = ldap3.Server("127.0.0.1", port=port, use_ssl=options["mode"] == "ldaps", tls=tls,
                          get_info=ldap3.NONE)
    conn = ldap3.Connection(server, user=options["user"], password=options["password"], check_names=False,
                            raise_exceptions=False, auto_bind=False)
    conn.open()
    if options["mode"] == "starttls" and not conn.start_tls():
        print("starttls failed", conn.result)
        return 1
    if not conn.bind():
        print("bind", conn.result["result"])
        return 1
    text = options["filter"] if options["filter"] else filter_of_length(int(options["filter-length"]))
    scope = ldap3.BASE if options["scope"] == "base" else ldap3.SUBTREE
    conn.search(options["base"], text, search_scope=scope, attributes=attributes or None,
                size_limit=int(options["size"]))
    for entry in conn.response or []:
        if entry.get("type") != "searchResEntry":
            continue
        print("dn", entry["dn"])
        for name, values in entry["raw_attributes"].items():
            for value in values:
                print(name, shown(value))
    print("result", conn.result["result"])
    conn.unbind()
    return 0


def main():
    command, port, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    if command == "raw":
        raw_steps(port, rest)
        return 0
    if command == "search":
        return ldap3_search(port, rest)
    raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    sys.exit(main())
