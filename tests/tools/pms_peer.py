#!/usr/bin/env python3
"""A hotel property-management system on loopback for the hotel link tests.

A socketserver TCP server on 127.0.0.1:<port>: it prints "ready" once it
listens, "connected" for each connection the exchange opens, "recv <hex>"
for every chunk it reads and "closed" when the exchange closes. Commands
come on standard input, one a line:
  send <hex>   write the bytes to the current connection
  close        close the current connection
"""
import socketserver
import sys
import threading

current = {"sock": None}
lock = threading.Lock()


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Link(socketserver.BaseRequestHandler):
    def handle(self):
        with lock:
            current["sock"] = self.request
        say("connected")
        while True:
            try:
                data = self.request.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            say("recv " + data.hex())
        say("closed")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def commands():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            sock = current["sock"]
        if sock is None:
            say("no connection")
            continue
        if words[0] == "send" and len(words) == 2:
            sock.sendall(bytes.fromhex(words[1]))
            say("sent")
        elif words[0] == "close":
            try:
                sock.shutdown(2)
            except OSError:
                pass
            sock.close()
            with lock:
                current["sock"] = None
            say("closed by peer")
    # The test went away: so do we.
    server.shutdown()


server = Server(("127.0.0.1", int(sys.argv[1])), Link)
threading.Thread(target=commands, daemon=True).start()
say("ready")
server.serve_forever()
