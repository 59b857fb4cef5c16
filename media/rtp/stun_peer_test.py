#!/usr/bin/python3
"""STUN peer of the media STUN tests, on aioice's STUN codec.

  stun_peer_test.py request        a binding request, as hex
  stun_peer_test.py parse HEX      "CLASS METHOD TRANSACTION-HEX ADDRESS PORT" of
                                   a response's MAPPED-ADDRESS, or FAIL
  stun_peer_test.py ice-request USERNAME PASSWORD ROLE
                                   an ICE check as hex: USERNAME, PRIORITY,
                                   ICE-CONTROLLED or ICE-CONTROLLING (ROLE
                                   "controlled" or "controlling"),
                                   MESSAGE-INTEGRITY, FINGERPRINT
  stun_peer_test.py ice-parse HEX PASSWORD
                                   "CLASS METHOD TRANSACTION-HEX USERNAME
                                   XOR-ADDRESS XOR-PORT USE-CANDIDATE" of a
                                   message whose MESSAGE-INTEGRITY (under
                                   PASSWORD) and FINGERPRINT are present and
                                   good, or FAIL
"""
import sys

from aioice import stun


def main():
    if sys.argv[1] == "request":
        m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
        print(bytes(m).hex())
        return
    if sys.argv[1] == "ice-request":
        m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
        m.attributes["USERNAME"] = sys.argv[2]
        m.attributes["PRIORITY"] = 2113937151
        m.attributes["ICE-CONTROLLED" if sys.argv[4] == "controlled" else "ICE-CONTROLLING"] = 0x0102030405060708
        m.add_message_integrity(sys.argv[3].encode())  # and FINGERPRINT
        print(bytes(m).hex())
        return
    try:
        if sys.argv[1] == "ice-parse":
            m = stun.parse_message(bytes.fromhex(sys.argv[2]), integrity_key=sys.argv[3].encode())
            for needed in ("MESSAGE-INTEGRITY", "FINGERPRINT"):
                if needed not in m.attributes:
                    raise ValueError("no " + needed)
            address, port = m.attributes.get("XOR-MAPPED-ADDRESS", ("-", 0))
            print(m.message_class.name, m.message_method.name, m.transaction_id.hex(),
                  m.attributes.get("USERNAME", "-"), address, port,
                  "use-candidate" if "USE-CANDIDATE" in m.attributes else "-")
            return
        m = stun.parse_message(bytes.fromhex(sys.argv[2]))
        address, port = m.attributes["MAPPED-ADDRESS"]
        print(m.message_class.name, m.message_method.name, m.transaction_id.hex(), address, port)
    except Exception as e:  # noqa: BLE001 - any parse failure is the answer
        print("FAIL", e)


if __name__ == "__main__":
    main()
