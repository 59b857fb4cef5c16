#!/usr/bin/python3
"""Opens a page in headless chromium (python3-selenium, chromium-driver)
and prints what tests/rest_templates_test.cpp checks: the text of the
element "shown" and the computed display of the element "router", as
"shown=<text> router=<display>".

  page_style_probe.py URL PROFILE_DIR
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def main():
    url, profile = sys.argv[1:3]
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + profile, "--no-proxy-server"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(url)
        # The style sheet is a separate request: wait until it has applied.
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' && document.styleSheets.length > 0"))
        shown = driver.execute_script("return document.getElementById('shown').textContent")
        display = driver.execute_script(
            "return getComputedStyle(document.getElementById('router')).display")
        print("shown=%s router=%s" % (shown, display))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
