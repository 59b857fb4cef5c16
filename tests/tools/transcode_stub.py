#!/usr/bin/env python3
"""A transcoding service for the voicemail mail tests, on python3 http.server.

usage: transcode_stub.py PORT SECONDS
Prints "ready"; every POST body (a WAV file) is turned into MP3 by ffmpeg
and sent back with 200; prints "post PATH content-type=TYPE length=N".
Stops after SECONDS.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading


class Stub(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("post", self.path, "content-type=%s" % self.headers.get("Content-Type", ""),
              "length=%d" % len(body), flush=True)
        with tempfile.TemporaryDirectory() as work:
            wav, mp3 = os.path.join(work, "in.wav"), os.path.join(work, "out.mp3")
            open(wav, "wb").write(body)
            done = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, mp3])
            out = open(mp3, "rb").read() if done.returncode == 0 else b""
        self.send_response(200 if out else 500)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Stub)
    threading.Timer(float(sys.argv[2]), server.shutdown).start()
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
