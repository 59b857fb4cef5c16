#!/usr/bin/python3
"""A browser's REST login for tests/rest_api_test.cpp: headless chromium
(python3-selenium, chromium-driver) opens BASE/welcome.htm, whose script
fetches POST /rest/system/session {"name":"auth","value":VALUE} and then,
with the cookie it got, GET /rest/system/session. Prints one JSON line:
{"auth": first answer, "doc": second answer, "cookies": the browser's
cookies for the site}.

  rest_browser_login.py BASE VALUE PROFILE_DIR
"""
import json
import sys

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

SCRIPT = """
const value = arguments[0], done = arguments[arguments.length - 1];
fetch('/rest/system/session', {method: 'POST', credentials: 'include',
                               body: JSON.stringify({name: 'auth', value: value})})
  .then(r => r.text())
  .then(auth => fetch('/rest/system/session', {credentials: 'include'})
                  .then(r => r.text()).then(doc => done([auth, doc])))
  .catch(e => done(['error', String(e)]));
"""


def main():
    base, value, profile = sys.argv[1:4]
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--ignore-certificate-errors", "--user-data-dir=" + profile, "--no-proxy-server"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_script_timeout(30)
        driver.get(base + "/welcome.htm")
        auth, doc = driver.execute_async_script(SCRIPT, value)
        print(json.dumps({"auth": auth, "doc": doc, "cookies": driver.get_cookies()}))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
