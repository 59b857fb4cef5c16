#!/usr/bin/env python3
"""A caller that listens: it calls over SIP/UDP (digest auth, PCMU with
telephone-event), decodes the RTP it receives, waits until it hears a
prompt (normalised cross-correlation with the prompt's WAV file) and only
then presses the next key (RFC 4733 events) or goes on.

  voice_caller.py --proxy HOST:PORT --user U --password P --domain D --to NUMBER
                  --sip-port N --media-port M --prompts DIR[,DIR] --steps STEPS
                  [--timeout S] [--wav FILE]

STEPS is comma-separated: "hear:NAME" waits for prompt NAME (a file
NAME.wav in one of the prompt folders, or a path), "key:K" presses the keys
K one by one ("*", "#", digits), "talk:S" sends S seconds of a 600 Hz tone,
"bye" hangs up, "hears_bye" waits for the daemon to hang up. Each step
prints one line ("heard NAME at 3.42 s, score 0.93"); the exit code is 0
when every step was done, 1 with the reason otherwise. --wav writes what
was heard. The prompt finder is also a module: find_prompt(audio, prompt).
"""
import argparse
import hashlib
import os
import random
import re
import socket
import struct
import sys
import time
import wave

import numpy as np

RATE = 8000


# --- G.711 -----------------------------------------------------------------------

def _ulaw_table():
    out = np.zeros(256)
    for i in range(256):
        u = ~i & 0xFF
        t = ((u & 0x0F) << 3) + 0x84
        t <<= (u & 0x70) >> 4
        out[i] = (0x84 - t if u & 0x80 else t - 0x84) / 32768.0
    return out


ULAW = _ulaw_table()


def ulaw_encode(x):
    x = np.clip(x * 32768.0, -32635, 32635).astype(np.int32)
    sign = np.where(x < 0, 0x80, 0)
    x = np.abs(x) + 0x84
    exp = np.floor(np.log2(x)).astype(np.int32) - 7
    exp = np.clip(exp, 0, 7)
    mant = (x >> (exp + 3)) & 0x0F
    return (~(sign | (exp << 4) | mant) & 0xFF).astype(np.uint8).tobytes()


# --- the prompt finder ------------------------------------------------------------------

def read_wav(path):
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        if w.getframerate() != RATE:
            raise ValueError("%s is not 8 kHz" % path)
        return data


def _trimmed(p):
    """The prompt without its quiet ends, which say nothing about it."""
    frame = RATE // 100
    n = len(p) // frame
    if n == 0:
        return p
    e = (p[: n * frame].reshape(n, frame) ** 2).mean(axis=1)
    loud = np.nonzero(e > e.max() * 1e-3)[0]
    if len(loud) == 0:
        return p
    return p[loud[0] * frame:(loud[-1] + 1) * frame]


def find_prompt(audio, prompt, start=0):
    """(score, at): the best normalised cross-correlation of the prompt with
    the audio from sample `start` on, and the sample where it begins. A
    prompt heard whole through G.711 scores above 0.8; another prompt, music
    or silence well below 0.5."""
    p = _trimmed(prompt)
    x = audio[start:]
    if len(p) < RATE // 20 or len(x) < len(p):
        return 0.0, -1
    n = 1 << int(np.ceil(np.log2(len(x) + len(p))))
    corr = np.fft.irfft(np.fft.rfft(x, n) * np.conj(np.fft.rfft(p, n)), n)[: len(x) - len(p) + 1]
    c = np.concatenate(([0.0], np.cumsum(x * x)))
    energy = c[len(p):] - c[: len(x) - len(p) + 1]
    norm = np.sqrt(np.maximum(energy, 1e-12) * np.dot(p, p))
    score = corr / norm
    # Silence divides nearly nothing by nearly nothing.
    score[energy < 1e-6 * len(p)] = 0
    at = int(np.argmax(score))
    return float(score[at]), start + at


# --- SIP ----------------------------------------------------------------------------------

def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def header(msg, name):
    m = re.search(r"^%s\s*:\s*(.*)$" % re.escape(name), msg, re.M | re.I)
    return m.group(1).strip() if m else ""


class Call:
    def __init__(self, a):
        self.a = a
        host, port = a.proxy.rsplit(":", 1)
        self.proxy = (host, int(port))
        self.sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sip.bind(("127.0.0.1", a.sip_port))
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", a.media_port))
        self.rtp.setblocking(False)
        self.sip.setblocking(False)
        self.call_id = "%x@voice-caller" % random.getrandbits(64)
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 1
        self.remote_tag = ""
        self.remote_target = "sip:%s@%s:%d" % (a.to, host, int(port))
        self.remote_media = None
        self.event_pt = 101
        self.events = True
        self.in_event = False
        self.dtmf = None  # (low Hz, high Hz, until) of an in-band key
        self.audio = []  # decoded frames, in arrival order
        self.start = time.monotonic()
        self.seq = random.randint(0, 30000)
        self.ts = random.randint(0, 1 << 30)
        self.ssrc = random.getrandbits(32)
        self.ended = False
        self.next_rtp = time.monotonic()
        self.tone_until = 0.0
        self.tone_phase = 0

    def elapsed(self):
        return time.monotonic() - self.start

    def sdp(self):
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                "a=fmtp:101 0-15\r\na=sendrecv\r\n" % self.a.media_port)

    def request(self, method, uri, cseq, body="", extra="", branch=None, to_tag=None):
        branch = branch or "z9hG4bK%x" % random.getrandbits(48)
        to = "<sip:%s@%s>" % (self.a.to, self.a.domain)
        tag = self.remote_tag if to_tag is None else to_tag
        if tag:
            to += ";tag=" + tag
        msg = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
               "From: <sip:%s@%s>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
               "Contact: <sip:%s@127.0.0.1:%d>\r\nMax-Forwards: 70\r\nUser-Agent: voice-caller\r\n%s"
               % (method, uri, self.a.sip_port, branch, self.a.user, self.a.domain, self.tag, to,
                  self.call_id, cseq, method, self.a.user, self.a.sip_port, extra))
        if body:
            msg += "Content-Type: application/sdp\r\n"
        msg += "Content-Length: %d\r\n\r\n%s" % (len(body), body)
        self.sip.sendto(msg.encode(), self.proxy)
        return branch

    def answer(self, msg, code=200, reason="OK", body=""):
        lines = ["SIP/2.0 %d %s" % (code, reason)]
        for name in ("Via", "From", "To", "Call-ID", "CSeq"):
            for m in re.finditer(r"^(%s)\s*:\s*(.*)$" % name, msg, re.M | re.I):
                lines.append("%s: %s" % (name, m.group(2).strip()))
        if body:
            lines.append("Contact: <sip:%s@127.0.0.1:%d>" % (self.a.user, self.a.sip_port))
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body))
        self.sip.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), self.proxy)

    def authorization(self, challenge, method, uri, which):
        f = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
        ha1 = md5("%s:%s:%s" % (self.a.user, f.get("realm", ""), self.a.password))
        ha2 = md5("%s:%s" % (method, uri))
        auth = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (
            self.a.user, f.get("realm", ""), f.get("nonce", ""), uri)
        if "auth" in f.get("qop", "").split(","):
            cnonce = "%x" % random.getrandbits(32)
            resp = md5("%s:%s:00000001:%s:auth:%s" % (ha1, f["nonce"], cnonce, ha2))
            auth += ', qop=auth, nc=00000001, cnonce="%s"' % cnonce
        else:
            resp = md5("%s:%s:%s" % (ha1, f.get("nonce", ""), ha2))
        auth += ', response="%s"' % resp
        if "opaque" in f:
            auth += ', opaque="%s"' % f["opaque"]
        return "%s: %s\r\n" % (which, auth)

    def take_sdp(self, body):
        c = re.search(r"^c=IN IP4 (\S+)", body, re.M)
        m = re.search(r"^m=audio (\d+)", body, re.M)
        if c and m:
            self.remote_media = (c.group(1), int(m.group(1)))
        ev = re.search(r"^a=rtpmap:(\d+) telephone-event", body, re.M)
        if m:
            self.events = ev is not None
            print("answer: %s, keys %s" % (" ".join(re.findall(r"^(m=audio .*?)\r?$", body, re.M)),
                                           "as RFC 4733 events" if ev else "in-band"), flush=True)
        if ev:
            self.event_pt = int(ev.group(1))

    # One pass: SIP in, RTP in, RTP out. Returns the SIP messages read.
    def pump(self, wait=0.005):
        got = []
        deadline = time.monotonic() + wait
        while True:
            try:
                data, _ = self.sip.recvfrom(65535)
                got.append(data.decode(errors="replace"))
            except BlockingIOError:
                pass
            try:
                while True:
                    data, _ = self.rtp.recvfrom(2048)
                    self.on_rtp(data)
            except BlockingIOError:
                pass
            self.send_media()
            for msg in got:
                self.on_request(msg)
            if got or time.monotonic() >= deadline:
                return [m for m in got if m.startswith("SIP/2.0")]
            time.sleep(0.002)

    def on_request(self, msg):
        if msg.startswith("SIP/2.0"):
            return
        method = msg.split(" ", 1)[0]
        if method == "ACK":
            return
        if method == "BYE":
            self.answer(msg)
            self.ended = True
            print("daemon hung up at %.2f s" % self.elapsed(), flush=True)
        elif method == "INVITE":
            self.take_sdp(msg.split("\r\n\r\n", 1)[-1])
            self.answer(msg, body=self.sdp())
        else:
            self.answer(msg)

    def on_rtp(self, data):
        if len(data) < 12 or data[1] & 0x7F != 0:
            return
        cc = data[0] & 0x0F
        self.audio.append(ULAW[np.frombuffer(data[12 + 4 * cc:], dtype=np.uint8)])

    def rtp_packet(self, pt, payload, marker=False, ts=None):
        header = struct.pack("!BBHII", 0x80, pt | (0x80 if marker else 0), self.seq & 0xFFFF,
                             (self.ts if ts is None else ts) & 0xFFFFFFFF, self.ssrc)
        self.seq += 1
        if self.remote_media:
            self.rtp.sendto(header + payload, self.remote_media)

    def send_media(self):
        now = time.monotonic()
        while self.remote_media and now >= self.next_rtp:
            if self.dtmf and now < self.dtmf[2]:
                t = (np.arange(160) + self.tone_phase) / RATE
                frame = 0.2 * np.sin(2 * np.pi * self.dtmf[0] * t) + 0.2 * np.sin(2 * np.pi * self.dtmf[1] * t)
                self.tone_phase += 160
            elif now < self.tone_until:
                t = (np.arange(160) + self.tone_phase) / RATE
                frame = 0.3 * np.sin(2 * np.pi * 600 * t)
                self.tone_phase += 160
            else:
                frame = np.zeros(160)
            # RFC 4733 2.5: no audio while an event is sent; the clock runs on.
            if not self.in_event:
                self.rtp_packet(0, ulaw_encode(frame))
            self.ts += 160
            self.next_rtp += 0.02
            if now - self.next_rtp > 0.2:
                self.next_rtp = now

    def press(self, key):
        if not self.events:
            low = [697, 770, 852, 941]
            high = [1209, 1336, 1477]
            at = "123456789*0#".index(key)
            self.dtmf = (low[at // 3], high[at % 3], time.monotonic() + 0.12)
            self.wait(0.3)
            return
        code = {"*": 10, "#": 11}.get(key, None)
        code = int(key) if code is None else code
        start = self.ts
        self.in_event = True
        # RFC 4733: the event grows every 50 ms; the end is sent three times.
        for step in range(1, 5):
            duration = step * 400
            self.rtp_packet(self.event_pt, struct.pack("!BBH", code, 10, duration), marker=step == 1, ts=start)
            self.wait(0.05)
        for _ in range(3):
            self.rtp_packet(self.event_pt, struct.pack("!BBH", code, 0x80 | 10, 1600), ts=start)
        self.in_event = False
        self.wait(0.15)

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(min(0.01, max(0.0, end - time.monotonic())))

    def heard(self):
        return np.concatenate(self.audio) if self.audio else np.zeros(0)

    # --- the call ----------------------------------------------------------------

    def invite(self, deadline):
        uri = "sip:%s@%s" % (self.a.to, self.a.domain)
        extra = ""
        branch = self.request("INVITE", uri, self.cseq, self.sdp())
        # RFC 3261 17.1.1.2: the INVITE is sent again until something answers
        # (the daemon may not listen yet).
        sent, answered = time.monotonic(), False
        while time.monotonic() < deadline:
            if not answered and time.monotonic() - sent > 0.5:
                self.request("INVITE", uri, self.cseq, self.sdp(), extra=extra, branch=branch)
                sent = time.monotonic()
            for msg in self.pump(0.05):
                if header(msg, "Call-ID") != self.call_id or header(msg, "CSeq").split(" ")[0] != str(self.cseq):
                    continue
                answered = True
                code = int(msg.split(" ", 2)[1])
                if code in (401, 407) and not extra:
                    to = header(msg, "To")
                    tag = re.search(r"tag=([^;>\s]+)", to)
                    self.request("ACK", uri, self.cseq, branch=branch, to_tag=tag.group(1) if tag else "")
                    which = "Authorization" if code == 401 else "Proxy-Authorization"
                    challenge = header(msg, "WWW-Authenticate" if code == 401 else "Proxy-Authenticate")
                    extra = self.authorization(challenge, "INVITE", uri, which)
                    self.cseq += 1
                    branch = self.request("INVITE", uri, self.cseq, self.sdp(), extra=extra)
                    sent, answered = time.monotonic(), False
                elif 180 <= code < 200:
                    self.take_sdp(msg.split("\r\n\r\n", 1)[-1])
                elif code == 200:
                    tag = re.search(r"tag=([^;>\s]+)", header(msg, "To"))
                    self.remote_tag = tag.group(1) if tag else ""
                    contact = re.search(r"<([^>]+)>", header(msg, "Contact"))
                    if contact:
                        self.remote_target = contact.group(1)
                    self.take_sdp(msg.split("\r\n\r\n", 1)[-1])
                    self.request("ACK", self.remote_target, self.cseq)
                    print("answered at %.2f s" % self.elapsed(), flush=True)
                    return True
                elif code >= 300:
                    print("refused: " + msg.split("\r\n", 1)[0], flush=True)
                    return False
        return False

    def bye(self):
        self.cseq += 1
        self.request("BYE", self.remote_target, self.cseq)
        end = time.monotonic() + 5
        while time.monotonic() < end:
            for msg in self.pump(0.05):
                if "BYE" in header(msg, "CSeq"):
                    return True
        return False


def prompt_path(name, folders):
    if os.path.sep in name:
        return name
    for f in folders:
        p = os.path.join(f, name + ".wav")
        if os.path.exists(p):
            return p
    raise SystemExit("no prompt file %s in %s" % (name, folders))


def main():
    ap = argparse.ArgumentParser()
    for name in ("proxy", "user", "password", "domain", "to", "prompts", "steps"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--sip-port", type=int, required=True)
    ap.add_argument("--media-port", type=int, required=True)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--threshold", type=float, default=0.8)
    ap.add_argument("--wav")
    a = ap.parse_args()
    folders = a.prompts.split(",")
    call = Call(a)
    deadline = time.monotonic() + a.timeout
    ok = call.invite(deadline)
    if not ok:
        print("no answer")
        sys.exit(1)
    searched_from = 0
    try:
        for step in a.steps.split(","):
            kind, _, arg = step.partition(":")
            if kind == "hear":
                prompt = read_wav(prompt_path(arg, folders))
                length = len(_trimmed(prompt))
                found = False
                while time.monotonic() < deadline and not call.ended:
                    call.wait(0.25)
                    audio = call.heard()
                    score, at = find_prompt(audio, prompt, searched_from)
                    if score >= a.threshold and at + length <= len(audio):
                        print("heard %s at %.2f s, score %.2f" % (arg, at / RATE, score), flush=True)
                        searched_from = at + length
                        found = True
                        break
                if not found:
                    score, at = find_prompt(call.heard(), prompt, searched_from)
                    print("did not hear %s (best %.2f at %.2f s, %.1f s heard)" % (
                        arg, score, at / RATE, len(call.heard()) / RATE), flush=True)
                    sys.exit(1)
            elif kind == "key":
                # What answers the key starts after its first packet.
                searched_from = len(call.heard())
                for k in arg:
                    call.press(k)
                    print("pressed %s" % k, flush=True)
            elif kind == "talk":
                call.tone_until = time.monotonic() + float(arg)
                call.wait(float(arg))
                print("talked %s s" % arg, flush=True)
            elif kind == "bye":
                print("hung up" if call.bye() else "BYE not answered", flush=True)
            elif kind == "hears_bye":
                while time.monotonic() < deadline and not call.ended:
                    call.wait(0.1)
                if not call.ended:
                    print("the daemon did not hang up")
                    sys.exit(1)
    finally:
        if a.wav:
            audio = call.heard()
            with wave.open(a.wav, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(np.clip(audio * 32767, -32768, 32767).astype("<i2").tobytes())
    print("done")


if __name__ == "__main__":
    main()
