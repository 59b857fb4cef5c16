#!/usr/bin/env python3
"""A phone that registers with digest and takes the NOTIFYs that follow.

register_ua.py PORT USER PASSWORD COUNT   registers USER@localhost over UDP
    with the daemon on 127.0.0.1:PORT (answering the 401 as RFC 2617 says),
    then answers COUNT NOTIFYs with 200 and prints one line per NOTIFY:
    "<Call-ID> | <To> | <CSeq> | <Subscription-State> | <Event>".
    It prints "registered <Contact>" after the 200 and exits 1 on a time-out.
"""
import hashlib
import re
import socket
import sys


def header(msg, name):
    m = re.search(r"^" + name + r":\s*(.*?)\r$", msg, re.M | re.I)
    return m.group(1) if m else ""


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def main():
    port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    local = s.getsockname()[1]
    uri = "sip:127.0.0.1:%d" % port
    call_id = "ua-%d@127.0.0.1" % local

    def register(cseq, auth=""):
        msg = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%d-%d;rport\r\n"
               "From: <sip:%s@localhost>;tag=ua%d\r\nTo: <sip:%s@localhost>\r\nCall-ID: %s\r\n"
               "CSeq: %d REGISTER\r\nContact: <sip:%s@127.0.0.1:%d>\r\nExpires: 3600\r\n%s"
               "Content-Length: 0\r\n\r\n") % (uri, local, local, cseq, user, local, user, call_id,
                                               cseq, user, local, auth)
        s.sendto(msg.encode(), ("127.0.0.1", port))
        while True:
            data = s.recv(65536).decode()
            if data.startswith("SIP/2.0") and header(data, "Call-ID") == call_id:
                return data

    try:
        answer = register(1)
        challenge = dict(re.findall(r'(\w+)="([^"]*)"', header(answer, "WWW-Authenticate")))
        realm, nonce = challenge["realm"], challenge["nonce"]
        response = md5(md5("%s:%s:%s" % (user, realm, password)) + ":" + nonce + ":" +
                       md5("REGISTER:" + uri))
        auth = ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",'
                'response="%s",algorithm=MD5\r\n') % (user, realm, nonce, uri, response)
        answer = register(2, auth)
        if not answer.startswith("SIP/2.0 200"):
            print("refused " + answer.split("\r\n")[0], flush=True)
            return 1
        print("registered " + header(answer, "Contact"), flush=True)
        seen = 0
        while seen < count:
            data, peer = s.recvfrom(65536)
            msg = data.decode()
            if not msg.startswith("NOTIFY "):
                continue
            seen += 1
            print(" | ".join(header(msg, h) for h in
                             ("Call-ID", "To", "CSeq", "Subscription-State", "Event")), flush=True)
            lines = ["SIP/2.0 200 OK"] + ["%s: %s" % (h, header(msg, h)) for h in
                                          ("Via", "From", "To", "Call-ID", "CSeq")]
            s.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), peer)
    except socket.timeout:
        print("timeout", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
