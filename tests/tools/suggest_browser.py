#!/usr/bin/python3
"""A served page's script in a real browser, for tests/web_page_answers_test.cpp.

Headless chromium (python3-selenium, chromium-driver) opens BASE/PAGE,
sets the session cookie, opens the page again and waits for its script:
the script asks "ajax.htm" for suggestions, reads the XML with DOMParser
and lists the <N> names as <li> elements, then sets the title "done".
Then it fills the page's multipart form with UPLOAD and submits it.
Prints one JSON line {"names": [...], "title": ..., "after": URL}.

  suggest_browser.py BASE PAGE SESSION PROFILE_DIR UPLOAD
"""
import json
import sys

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main():
    base, page, session, profile, upload = sys.argv[1:6]
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--ignore-certificate-errors", "--user-data-dir=" + profile, "--no-proxy-server"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    out = {}
    try:
        driver.get(base + "/" + page)
        driver.add_cookie({"name": "session", "value": session, "path": "/", "secure": True})
        driver.get(base + "/" + page)
        WebDriverWait(driver, 60).until(lambda d: d.title in ("done", "failed"))
        out["title"] = driver.title
        out["names"] = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#names li")]
        driver.find_element(By.NAME, "upload").send_keys(upload)
        driver.find_element(By.NAME, "savemoh").click()
        WebDriverWait(driver, 60).until(lambda d: "/moh_done.htm" in d.current_url)
        out["after"] = driver.current_url
    finally:
        driver.quit()
    print(json.dumps(out))


main()
