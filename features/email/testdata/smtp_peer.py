#!/usr/bin/python3
"""Mail servers for the SMTP client tests, one line per event on stdout.

  smtp_peer.py sink HOST PORT [options]   an aiosmtpd server
      --cert FILE --key FILE   offer STARTTLS with this certificate
      --implicit               TLS from the first byte (with --cert/--key)
      --auth                   offer AUTH PLAIN and LOGIN, also without TLS
      --login-only             offer AUTH LOGIN only
      --quiet                  print only "n <count>" per mail
    prints "ready", then per mail: "session tls=0|1 login=USER:PASSWORD",
    "mail <from>", "rcpt <to>" per recipient, "data <hex of the content>";
    "auth USER" for every login.

  smtp_peer.py raw HOST PORT              a bare TCP server the test drives
    prints "ready", "accept", "line <hex>" per received line, "eof";
    reads "send <hex>" and "close" on stdin.

  smtp_peer.py smtplib HOST PORT COUNT SIZE   python's own client, the
    benchmark's peer: COUNT mails of SIZE body bytes over one connection;
    prints "seconds <time from connect to QUIT>".

Run by the system interpreter (aiosmtpd is a Debian package).
"""
import asyncio
import ssl
import sys
import threading


def say(*words):
    print(*words, flush=True)


def sink(host, port, options):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    cert = options.get("--cert")
    key = options.get("--key")
    context = None
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    logins = {}

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            logins[id(session)] = login + ":" + password
            say("auth", login)
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    delivered = [0]
    deferred = []

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if "--defer-once" in options and not deferred:
                # A greylisting server: the first attempt waits.
                deferred.append(1)
                say("deferred", session.host_name)
                return "451 4.7.1 Greylisted, try again later"
            if "--quiet" in options:
                delivered[0] += 1
                say("n", delivered[0])
                return "250 OK queued"
            tls = 1 if server.transport.get_extra_info("ssl_object") is not None else 0
            say("session", "tls=%d" % tls, "login=%s" % logins.get(id(session), ""))
            say("mail", envelope.mail_from)
            for r in envelope.rcpt_tos:
                say("rcpt", r)
            say("data", envelope.original_content.hex())
            return "250 OK queued"

    kwargs = {}
    if "--auth" in options or "--login-only" in options:
        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = False
    if "--login-only" in options:
        kwargs["auth_exclude_mechanism"] = ["PLAIN"]
    if context is not None and "--implicit" in options:
        kwargs["ssl_context"] = context
    elif context is not None:
        kwargs["tls_context"] = context

    from aiosmtpd.smtp import SMTP

    class StandardPrompts(SMTP):
        # The prompts LOGIN servers send (draft-murchison-sasl-login); aiosmtpd's
        # own are "User Name" and "Password" with a NUL.
        AuthLoginUsernameChallenge = "Username:"
        AuthLoginPasswordChallenge = "Password:"

    class PromptingController(Controller):
        def factory(self):
            return StandardPrompts(self.handler, **self.SMTP_kwargs)

    controller = PromptingController(Handler(), hostname=host, port=port, **kwargs)
    controller.start()
    say("ready")
    for _ in sys.stdin:
        pass
    controller.stop()


def raw(host, port):
    loop = asyncio.new_event_loop()
    writers = []

    async def serve(reader, writer):
        writers.append(writer)
        say("accept")
        while True:
            line = await reader.readline()
            if not line:
                break
            say("line", line.hex())
        say("eof")

    def commands():
        for text in sys.stdin:
            words = text.split()
            if not words:
                continue
            if words[0] == "send" and len(words) > 1:
                data = bytes.fromhex(words[1])
                loop.call_soon_threadsafe(lambda d=data: writers and writers[-1].write(d))
            elif words[0] == "close":
                loop.call_soon_threadsafe(lambda: writers and writers[-1].close())
        loop.call_soon_threadsafe(loop.stop)

    async def start():
        await asyncio.start_server(serve, host, port)
        say("ready")

    loop.run_until_complete(start())
    threading.Thread(target=commands, daemon=True).start()
    loop.run_forever()


def smtplib_peer(host, port, count, size):
    import smtplib
    import time
    body = ("Subject: bench\r\n\r\n" + ("x" * 72 + "\r\n") * (size // 74)).encode("ascii")
    start = time.monotonic()
    client = smtplib.SMTP(host, port)
    client.ehlo("localhost")
    for n in range(count):
        client.sendmail("pbx@example.com", ["bench%d@example.com" % n], body)
    client.quit()
    say("seconds", "%.6f" % (time.monotonic() - start))


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "smtplib":
        smtplib_peer(host, port, int(sys.argv[4]), int(sys.argv[5]))
        return
    options = {}
    rest = sys.argv[4:]
    i = 0
    while i < len(rest):
        if rest[i] in ("--cert", "--key"):
            options[rest[i]] = rest[i + 1]
            i += 2
        else:
            options[rest[i]] = True
            i += 1
    if mode == "sink":
        sink(host, port, options)
    else:
        raw(host, port)


if __name__ == "__main__":
    main()
