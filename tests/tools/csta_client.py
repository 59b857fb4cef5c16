#!/usr/bin/python3
"""A CSTA client for the end-to-end tests: ECMA-323 XML in framed messages
over TCP (two zero bytes, the frame's total length as 16 bits big-endian,
a four-character invoke id, the XML), read back with lxml.

csta_client.py PORT [BIND_ADDRESS] < steps
    Connects to 127.0.0.1:PORT (from BIND_ADDRESS when given) as connection
    "a" and runs the steps, one JSON object a line, printing one JSON line
    per result. A step runs on the connection its "conn" names ("a" when
    absent); {"open": NAME, "bind": ADDRESS} opens another one. In the texts
    of a step, "{NAME.FIELD}" stands for the last value of that element in
    a frame received on that connection (such as "{a.sessionID}"). Steps:
      {"send": [[ID, XML], ...], "cuts": [N, ...], "expect": K}
          writes the frames in one write, or cut at the byte offsets of
          "cuts" into several writes, then reads K frames; prints each
          frame as {"invoke", "length", "size", "root", "ns", "wellformed",
          "fields": {local name: text}, "xml"} ("length" is the length field,
          "size" the bytes the frame took).
      {"raw": HEX, "expect": K}  the same with raw bytes.
      {"send": [[ID, XML]], "until": ERROR, "tries": N}  sends the frame
          and reads its answer again and again until the answer is the
          error document of ERROR or N answers came; prints the last one.
      {"until_root": ROOT, "count": N, "timeout": S}  reads frames, printing
          each, until N frames with that root came (default 1), or none came
          for S seconds (default 20: {"timeout": true}, exit status 1).
      A step with "keep": NAME also keeps the connection's last callID as
          "{NAME}" for later steps.
      {"pending": true}  prints {"pending": N}, the bytes readable now.
      {"closed": true}   waits for the server to close: {"closed": bool}.
    A frame that does not come within 20 s prints {"timeout": true} and
    ends the run with exit status 1. An event frame also carries
    "template": "ok" or what differs from its event's template (edition
    namespace, child elements in order, invoke id "9999"), and "children",
    the local names of the root's children.
"""
import json
import select
import socket
import struct
import sys

from lxml import etree


ED3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3"
ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
CONNECTION = ["callID", "deviceID"]
DEVICE = ["deviceIdentifier"]
# Event roots: edition, then the children in order with their own children.
TEMPLATES = {
    "ServiceInitiatedEvent": (ED4, [("monitorCrossRefID", []), ("initiatedConnection", CONNECTION),
                                    ("initiatingDevice", DEVICE), ("localConnectionInfo", []), ("cause", [])]),
    "OriginatedEvent": (ED4, [("monitorCrossRefID", []), ("originatedConnection", CONNECTION),
                              ("callingDevice", DEVICE), ("calledDevice", DEVICE), ("localConnectionInfo", []),
                              ("cause", [])]),
    "DeliveredEvent": (ED4, [("monitorCrossRefID", []), ("connection", CONNECTION), ("alertingDevice", DEVICE),
                             ("callingDevice", DEVICE), ("calledDevice", DEVICE),
                             ("lastRedirectionDevice", ["notKnown"]), ("localConnectionInfo", []), ("cause", [])]),
    "EstablishedEvent": (ED4, [("monitorCrossRefID", []), ("establishedConnection", CONNECTION),
                               ("answeringDevice", DEVICE), ("callingDevice", DEVICE), ("calledDevice", DEVICE),
                               ("lastRedirectionDevice", ["notKnown"]), ("localConnectionInfo", []),
                               ("cause", [])]),
    "ConnectionClearedEvent": (ED4, [("monitorCrossRefID", []), ("droppedConnection", CONNECTION),
                                     ("releasingDevice", DEVICE), ("localConnectionInfo", []), ("cause", [])]),
    "HeldEvent": (ED4, [("monitorCrossRefID", []), ("heldConnection", CONNECTION), ("holdingDevice", DEVICE),
                        ("cause", [])]),
    "RetrievedEvent": (ED4, [("monitorCrossRefID", []), ("retrievedConnection", CONNECTION),
                             ("retrievingDevice", DEVICE), ("cause", [])]),
    "DivertedEvent": (ED4, [("monitorCrossRefID", []), ("connection", CONNECTION), ("divertingDevice", DEVICE),
                            ("newDestination", DEVICE), ("lastRedirectionDevice", ["numberDialed"]),
                            ("localConnectionInfo", []), ("cause", [])]),
    "StopEvent": (ED3, [("monitorCrossRefID", []), ("connection", CONNECTION), ("message", []), ("cause", [])]),
    "DtmfDetectedEvent": (ED3, [("monitorCrossRefID", []), ("overConnection", CONNECTION), ("dtmfChar", [])]),
}


def local(element):
    return etree.QName(element).localname


def check_template(out, root):
    want = TEMPLATES.get(out["root"])
    if want is None:
        return
    ns, children = want
    problems = []
    if out["ns"] != ns:
        problems.append("namespace " + out["ns"])
    if out["invoke"] != "9999":
        problems.append("invoke id " + out["invoke"])
    got = [c for c in root if isinstance(c.tag, str)]
    if [local(c) for c in got] != [name for name, _ in children]:
        problems.append("children " + ",".join(local(c) for c in got))
    else:
        for c, (name, inner) in zip(got, children):
            if [local(g) for g in c if isinstance(g.tag, str)] != inner:
                problems.append("inside " + name)
    out["template"] = "; ".join(problems) if problems else "ok"


def frame(invoke_id, xml):
    body = invoke_id.encode("latin-1") + xml.encode("utf-8")
    return b"\0\0" + struct.pack(">H", 4 + len(body)) + body


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self, want, timeout):
        while len(self.buffer) < want:
            ready, _, _ = select.select([self.sock], [], [], timeout)
            if not ready:
                return False
            chunk = self.sock.recv(65536)
            if not chunk:
                return False
            self.buffer += chunk
        return True

    def next_frame(self, timeout=20):
        if not self.fill(4, timeout):
            return None
        length = struct.unpack(">H", self.buffer[2:4])[0]
        if length < 8 or not self.fill(length, timeout):
            return None
        data, self.buffer = self.buffer[:length], self.buffer[length:]
        return length, data


def describe(length, data):
    xml = data[8:]
    out = {"invoke": data[4:8].decode("latin-1"), "length": length, "size": len(data),
           "xml": xml.decode("utf-8", "replace"), "fields": {}, "root": "", "ns": ""}
    parser = etree.XMLParser(resolve_entities=False, no_network=True)
    try:
        root = etree.fromstring(xml, parser)
        out["wellformed"] = True
    except etree.XMLSyntaxError:
        out["wellformed"] = False
        return out
    qname = etree.QName(root)
    out["root"] = qname.localname
    out["ns"] = qname.namespace or ""
    out["children"] = [local(c) for c in root if isinstance(c.tag, str)]
    check_template(out, root)
    for element in root.iter():
        if isinstance(element.tag, str):
            name = etree.QName(element).localname
            out["fields"][name] = "".join(element.itertext()) if len(element) else (element.text or "")
            if name == "otherPhysicalDeviceList":
                out["fields"][name] = "".join(etree.tostring(c, encoding="unicode", with_tail=False)
                                              for c in element).replace(' xmlns="%s"' % out["ns"], "")
    return out


def connect(port, bind):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if bind:
        sock.bind((bind, 0))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.connect(("127.0.0.1", port))
    return Reader(sock)


def substitute(text, values):
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def main():
    port = int(sys.argv[1])
    readers = {"a": connect(port, sys.argv[2] if len(sys.argv) > 2 else "")}
    values = {}
    for line in sys.stdin:
        if not line.strip():
            continue
        step = json.loads(substitute(line, values))
        if "open" in step:
            readers[step["open"]] = connect(port, step.get("bind", ""))
            continue
        name = step.get("conn", "a")
        reader = readers[name]
        sock = reader.sock
        if "pending" in step:
            ready, _, _ = select.select([sock], [], [], 0)
            print(json.dumps({"pending": len(reader.buffer) + (1 if ready else 0)}), flush=True)
            continue
        if "closed" in step:
            closed = False
            while True:
                ready, _, _ = select.select([sock], [], [], 30)
                if not ready:
                    break
                try:
                    chunk = sock.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    closed = True
                    break
            print(json.dumps({"closed": closed}), flush=True)
            continue
        if "raw" in step:
            data = bytes.fromhex(step["raw"])
        else:
            data = b"".join(frame(i, x) for i, x in step.get("send", []))
        if "until" in step:
            described = None
            for _ in range(step.get("tries", 100)):
                sock.sendall(data)
                got = reader.next_frame()
                if got is None:
                    print(json.dumps({"timeout": True}), flush=True)
                    return 1
                described = describe(*got)
                if described["fields"].get("operation") == step["until"]:
                    break
            print(json.dumps(described), flush=True)
            continue
        if "until_root" in step:
            if data:
                sock.sendall(data)
            seen = 0
            while seen < step.get("count", 1):
                got = reader.next_frame(step.get("timeout", 20))
                if got is None:
                    print(json.dumps({"timeout": True}), flush=True)
                    return 1
                described = describe(*got)
                for field, value in described["fields"].items():
                    values[name + "." + field] = json.dumps(value)[1:-1]
                print(json.dumps(described), flush=True)
                if described["root"] == step["until_root"]:
                    seen += 1
            if "keep" in step:
                values[step["keep"]] = values.get(name + ".callID", "")
            continue
        cuts = [0] + step.get("cuts", []) + [len(data)]
        for a, b in zip(cuts, cuts[1:]):
            if b > a:
                sock.sendall(data[a:b])
        for _ in range(step.get("expect", 0)):
            got = reader.next_frame()
            if got is None:
                print(json.dumps({"timeout": True}), flush=True)
                return 1
            described = describe(*got)
            for field, value in described["fields"].items():
                values[name + "." + field] = json.dumps(value)[1:-1]
            print(json.dumps(described), flush=True)
        if "keep" in step:
            values[step["keep"]] = values.get(name + ".callID", "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
