#!/usr/bin/python3
"""Drives headless chromium (python3-selenium, chromium-driver) against the
daemon's built-in files and prints what tests/web_caching_test.cpp checks.

  cache_browser.py BASE_URL PROFILE_DIR SHOT_PREFIX

1. Loads BASE/ui/index.htm twice (two navigations, not a reload). Every
   response the second load got over the network is printed as
   "second <status> <url>", one served from the browser's cache as
   "cached <url>", and the document's transfer and body sizes as
   "document <transferred> <body>". The page's script sets the title
   "ready".
2. Opens BASE/ui/audio.htm, waits for the audio element's metadata, seeks
   to the middle and prints "seek <currentTime> <duration> <seekable end>"
   and the statuses of the audio's responses as "audio <status> <range>".
Screenshots: SHOT_PREFIX-page.png, SHOT_PREFIX-audio.png.
"""
import json
import sys

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def network_events(driver):
    events = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        events.append(message)
    return events


def main():
    base, profile, shots = sys.argv[1:4]
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + profile, "--no-proxy-server", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        ready = lambda d: d.execute_script("return document.readyState === 'complete' && document.title === 'ready'")
        driver.get(base + "/ui/index.htm")
        WebDriverWait(driver, 60).until(ready)
        network_events(driver)  # the first load's events are dropped
        driver.get(base + "/ui/index.htm")
        WebDriverWait(driver, 60).until(ready)
        driver.save_screenshot(shots + "-page.png")
        # The document's own timing: revalidated by a 304, it cost fewer
        # bytes on the wire than its body (DevTools reports it as the
        # cached 200 it became).
        document = driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0]; return [n.transferSize, n.encodedBodySize]")
        print("document %d %d" % tuple(document))
        # Per request of the second load: its response, whether the cache
        # served it without asking, and the validators it was asked with.
        events = network_events(driver)
        from_cache = {m["params"]["requestId"] for m in events if m["method"] == "Network.requestServedFromCache"}
        asked = {}
        for m in events:
            if m["method"] == "Network.requestWillBeSentExtraInfo":
                h = {k.lower(): v for k, v in m["params"].get("headers", {}).items()}
                asked[m["params"]["requestId"]] = h.get("if-none-match", "-")
        for m in events:
            if m["method"] != "Network.responseReceived":
                continue
            r = m["params"]["response"]
            rid = m["params"]["requestId"]
            if rid in from_cache or r.get("fromDiskCache") or r.get("fromPrefetchCache"):
                print("cached", r["url"])
            else:
                print("second", r["status"], r["url"], "if-none-match=" + asked.get(rid, "-"))
        driver.get(base + "/ui/audio.htm")
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "const a = document.getElementById('player'); return a.readyState >= 1 && isFinite(a.duration)"))
        result = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.getElementById('player');
            a.addEventListener('seeked', () => {
                const end = a.seekable.length ? a.seekable.end(a.seekable.length - 1) : 0;
                document.title = 'seeked';
                done([a.currentTime, a.duration, end]);
            }, { once: true });
            a.currentTime = a.duration / 2;
        """)
        print("seek %.2f %.2f %.2f" % tuple(result))
        driver.save_screenshot(shots + "-audio.png")
        for m in network_events(driver):
            if m["method"] == "Network.responseReceived":
                r = m["params"]["response"]
                if r["url"].endswith(".wav"):
                    headers = {k.lower(): v for k, v in r.get("headers", {}).items()}
                    print("audio", r["status"], headers.get("content-range", "-"))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
