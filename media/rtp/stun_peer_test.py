#!/usr/bin/python3
"""STUN peer of the media STUN tests, on aioice's STUN codec.

  stun_peer_test.py request        a binding request, as hex
  stun_peer_test.py parse HEX      "CLASS METHOD TRANSACTION-HEX ADDRESS PORT" of
                                   a response's MAPPED-ADDRESS, or FAIL
"""
import sys

from aioice import stun


def main():
    if sys.argv[1] == "request":
        m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
        print(bytes(m).hex())
        return
    try:
        m = stun.parse_message(bytes.fromhex(sys.argv[2]))
        address, port = m.attributes["MAPPED-ADDRESS"]
        print(m.message_class.name, m.message_method.name, m.transaction_id.hex(), address, port)
    except Exception as e:  # noqa: BLE001 - any parse failure is the answer
        print("FAIL", e)


if __name__ == "__main__":
    main()
