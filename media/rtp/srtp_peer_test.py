#!/usr/bin/python3
"""SRTP peer of the SRTP tests, on libsrtp through pylibsrtp. Run it with
/usr/bin/python3: a pyenv python3 does not see Debian's modules.

  srtp_peer_test.py --tx KEYHEX --rx KEYHEX --suite 80|32 --ssrc N

KEYHEX is the 30-byte master key and salt. Lines on standard input, one
answer line each on standard output (hex, or FAIL):
  rtp SEQ TS PT PAYLOADHEX   a packet protected by the sending session
  restart                    the sending session starts again (ROC 0)
  rtcp HEX                   a compound RTCP packet protected
  unrtp HEX                  a received SRTP packet unprotected
  unrtcp HEX                 a received SRTCP packet unprotected
"""
import argparse
import struct
import sys

import pylibsrtp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tx", required=True)
    ap.add_argument("--rx", required=True)
    ap.add_argument("--suite", default="80")
    ap.add_argument("--ssrc", type=int, default=0x11223344)
    args = ap.parse_args()
    profile = (pylibsrtp.Policy.SRTP_PROFILE_AES128_CM_SHA1_80 if args.suite == "80"
               else pylibsrtp.Policy.SRTP_PROFILE_AES128_CM_SHA1_32)

    def session(key, direction):
        policy = pylibsrtp.Policy(key=bytes.fromhex(key), ssrc_type=direction, srtp_profile=profile)
        return pylibsrtp.Session(policy=policy)

    tx = session(args.tx, pylibsrtp.Policy.SSRC_ANY_OUTBOUND)
    rx = session(args.rx, pylibsrtp.Policy.SSRC_ANY_INBOUND)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "rtp":
                seq, ts, pt = int(words[1]), int(words[2]), int(words[3])
                payload = bytes.fromhex(words[4]) if len(words) > 4 else b""
                header = struct.pack("!BBHII", 0x80, pt, seq, ts, args.ssrc)
                out = tx.protect(header + payload)
            elif words[0] == "restart":
                tx = session(args.tx, pylibsrtp.Policy.SSRC_ANY_OUTBOUND)
                out = b"ok"
            elif words[0] == "rtcp":
                out = tx.protect_rtcp(bytes.fromhex(words[1]))
            elif words[0] == "unrtp":
                out = rx.unprotect(bytes.fromhex(words[1]))
            elif words[0] == "unrtcp":
                out = rx.unprotect_rtcp(bytes.fromhex(words[1]))
            else:
                out = None
            print(out.hex() if out is not None else "FAIL")
        except pylibsrtp.Error:
            print("FAIL")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
