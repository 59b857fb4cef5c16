#!/usr/bin/env python3
"""Prints the stored form of a clear value of an encrypted column (at most
16 bytes) under the one-domain fixture's key: Base64 of a random IV and
the AES-128-CFB ciphertext, as the table store writes it.

    encrypted_value.py <clear value>
"""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "one-domain"))
import make_fixture  # noqa: E402

clear = sys.argv[1].encode()
assert len(clear) <= 16
iv = os.urandom(16)
stream = make_fixture.key_streams(make_fixture.key_of(make_fixture.RANDOM), [iv])[0]
print(base64.b64encode(iv + bytes(a ^ b for a, b in zip(clear, stream))).decode(), end="")
