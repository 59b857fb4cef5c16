#!/usr/bin/env python3
"""Headless chromium with the WebRTC test page (tests/fixtures/webrtc-page).

usage: wrtc_browser.py BASE_URL SESSION incoming|outgoing GO_FILE [media]

BASE_URL is http://127.0.0.1:<port> (a secure context for the page),
SESSION the web session id, set as the "session" cookie before the page
loads. The page registers; the driver prints "open" once the WebSocket is
up. Then it waits (up to 120 s) for GO_FILE, written by the test once the
registration is in place (and, outgoing, the called phone listens).

incoming: the page answers the call that comes ("answered"); with
  "media", once the peer connection is "connected" and getStats() counts
  inbound RTP packets, it prints "connected" and "packets <n>"; then it
  hangs up and prints "done".
outgoing: the page calls 102 ("answer received" once the 200 is there);
  with "media" it waits for "connected" and packets as above; it holds
  ("sendonly").
Both then wait for GO_FILE with ".next" appended (the test saw the ACK,
or the hold re-INVITE, at SIPp), print "next", hang up and print "done".
Every step that does not come within its time prints "timeout <step>" and
the page's events; every line is flushed at once.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def until(step, check, seconds, driver):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    print("timeout", step, flush=True)
    print("events", driver.execute_script("return JSON.stringify(window.wrtc && window.wrtc.events)"), flush=True)
    print("frames", driver.execute_script("return JSON.stringify(window.wrtc && window.wrtc.frames)"), flush=True)
    print("page", driver.page_source[:1500].replace("\n", " "), flush=True)
    return None


def main(base, session, mode, go, media):
    profile = tempfile.mkdtemp(prefix="wrtc-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--allow-loopback-in-peer-connection", "--use-fake-device-for-media-stream",
                 "--use-fake-ui-for-media-stream", "--user-data-dir=" + profile,
                 "--disable-features=WebRtcHideLocalIpsWithMdns"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_script_timeout(30)
        driver.get(base + "/js/wrtc_test.js")
        driver.add_cookie({"name": "session", "value": session, "path": "/"})
        driver.get(base + "/wrtc_test.htm")
        events = lambda: driver.execute_script("return window.wrtc ? window.wrtc.events : []")
        if not until("open", lambda: "open" in events(), 60, driver):
            return
        print("open", flush=True)
        if not until("go", lambda: os.path.exists(go), 120, driver):
            return
        if mode == "outgoing":
            driver.execute_script("window.placeCall('102')")
        step = "answered" if mode == "incoming" else "answer received"
        if not until(step, lambda: step in events(), 90, driver):
            return
        print(step, flush=True)
        if media:
            connected = lambda: driver.execute_script(
                "return window.wrtc.pc && window.wrtc.pc.connectionState === 'connected'")
            if not until("connected", connected, 90, driver):
                return
            print("connected", flush=True)
            packets = until("packets", lambda: driver.execute_async_script(
                "const done = arguments[0]; window.inboundPackets().then(done)"), 60, driver)
            if not packets:
                return
            print("packets", packets, flush=True)
        if mode == "outgoing":
            driver.execute_script("window.holdCall('sendonly')")
        if not until("next", lambda: os.path.exists(go + ".next"), 90, driver):
            return
        print("next", flush=True)
        driver.execute_script("window.hangUp()")
        print("done", flush=True)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "media")
