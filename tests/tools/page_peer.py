#!/usr/bin/env python3
"""Peers of the web page tests: a raw HTTP client and a headless browser.

usage:
  page_peer.py raw PORT            request text on standard input ("\\n"
                                   becomes CR LF); prints the status line,
                                   every header line and "body <n> <sha256>"
  page_peer.py inflate RAW ORIGINAL
                                   "same" when zlib.decompress of the file
                                   RAW gives the bytes of ORIGINAL
  page_peer.py browser URL SHOT ID...
                                   headless chromium through selenium:
                                   prints "title <text>", "text <id> <text>"
                                   per element id, saves a screenshot to
                                   SHOT and prints "png <width> <height>"
                                   as Pillow reads it
Every wait has a deadline, so a daemon that does not answer ends the mode
with a line saying so instead of hanging.
"""
import hashlib
import socket
import sys
import zlib


def out(*words):
    print(*words, flush=True)


def raw(port):
    request = sys.stdin.read().replace("\r\n", "\n").replace("\n", "\r\n").encode("latin-1")
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.lower() == "content-length":
            length = int(value.strip())
    if not lines[0].split(" ")[1:2] == ["304"] and not request.startswith(b"HEAD"):
        try:
            while len(body) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
        except socket.timeout:
            out("timeout")
    for line in lines:
        out(line)
    out("body", len(body), hashlib.sha256(body).hexdigest())


def inflate(raw_path, original_path):
    data = open(raw_path, "rb").read()
    want = open(original_path, "rb").read()
    try:
        out("same" if zlib.decompress(data) == want else "different")
    except zlib.error as e:
        out("error", e)


def browser(url, shot, ids):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from PIL import Image

    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=800,600", "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_page_load_timeout(60)
        driver.get(url)
        out("title", driver.title)
        for i in ids:
            out("text", i, driver.find_element(By.ID, i).text)
        driver.save_screenshot(shot)
    finally:
        driver.quit()
    image = Image.open(shot)
    out("png", image.size[0], image.size[1])


def main():
    mode = sys.argv[1]
    if mode == "raw":
        raw(sys.argv[2])
    elif mode == "inflate":
        inflate(sys.argv[2], sys.argv[3])
    elif mode == "browser":
        browser(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        out("unknown mode", mode)


if __name__ == "__main__":
    main()
