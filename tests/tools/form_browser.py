#!/usr/bin/python3
"""The classic pages' forms in a real browser, for tests/web_forms_test.cpp.

Headless chromium (python3-selenium, chromium-driver) logs in as the
administrator on BASE (https://localhost:P) with the REST login, then:
  cross: opens a page of another site (http://127.0.0.2:<port>, served here)
         that fires three "upload" verbs, each writing its own file
         fired/cross-<kind>.txt: an <img src=BASE/welcome.htm?upload=...>,
         a form post and a credentialed fetch POST of a text/plain body;
  same:  does the same three from BASE/welcome.htm itself, writing
         fired/same-<kind>.txt;
  form:  on BASE/welcome.htm fills the multipart form's file input with
         UPLOAD and clicks its <input type=image name=restart>.
After each step it reads CALLS (the daemon's /test/form-calls over plain
HTTP). Prints one JSON line {"login": ..., "other": the other site's
origin, "cross": ..., "same": ..., "form": ...}.

  form_browser.py BASE CALLS LOGIN_VALUE PROFILE_DIR UPLOAD
"""
import http.server
import json
import sys
import threading
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

LOGIN = """
const value = arguments[0], done = arguments[arguments.length - 1];
fetch('/rest/system/session', {method: 'POST', credentials: 'include',
                               body: JSON.stringify({name: 'auth', value: value})})
  .then(r => r.text()).then(done).catch(e => done('error ' + e));
"""

# The three requests; the title becomes "done" once all three settled.
FIRE = """
<img id="i" src="%(base)s/welcome.htm?upload=1&name=fired/%(tag)s-img.txt&file=x" onload="settled()" onerror="settled()">
<iframe name="f" id="f" onload="try { if (this.contentWindow.location.href == 'about:blank') return; } catch (e) {} settled()"></iframe>
<form id="x" method="post" action="%(base)s/welcome.htm" target="f">
<input name="upload" value="1"><input name="name" value="fired/%(tag)s-form.txt">
<input name="file" value="x"></form>
<script>
var left = 3;
function settled() { if (--left == 0) document.title = 'done'; }
document.getElementById('x').submit();
fetch('%(base)s/welcome.htm?upload=1&name=fired/%(tag)s-fetch.txt&file=x', {method: 'POST', credentials: 'include',
      mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: 'upload=1'})
  .then(settled, settled);
</script>
"""

# The same three from the page itself, built by script: the pages' policy
# refuses inline handlers, inline scripts and eval, as it should.
SAME = """
const base = arguments[0];
document.title = 'same';
let left = 3;
const settled = () => { if (--left == 0) document.title = 'done'; };
const img = new Image();
img.onload = settled;
img.onerror = settled;
img.src = base + '/welcome.htm?upload=1&name=fired/same-img.txt&file=x';
const frame = document.createElement('iframe');
frame.name = 'f';
frame.onload = () => { try { if (frame.contentWindow.location.href == 'about:blank') return; } catch (e) {} settled(); };
document.body.appendChild(frame);
const form = document.createElement('form');
form.method = 'post';
form.action = base + '/welcome.htm';
form.target = 'f';
for (const [n, v] of [['upload', '1'], ['name', 'fired/same-form.txt'], ['file', 'x']]) {
  const input = document.createElement('input');
  input.name = n;
  input.value = v;
  form.appendChild(input);
}
document.body.appendChild(form);
form.submit();
fetch(base + '/welcome.htm?upload=1&name=fired/same-fetch.txt&file=x', {method: 'POST', credentials: 'include',
      mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: 'upload=1'}).then(settled, settled);
"""


def calls(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read().decode()


def serve_other_site(page):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_done(driver):
    WebDriverWait(driver, 60).until(lambda d: d.title == "done")


def main():
    base, calls_url, value, profile, upload = sys.argv[1:6]
    page = "<!DOCTYPE html><html><head><title>other</title></head><body>" + FIRE % {"base": base, "tag": "cross"} + "</body></html>"
    other = serve_other_site(page)
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--ignore-certificate-errors", "--user-data-dir=" + profile, "--no-proxy-server"):
        options.add_argument(arg)
    # A browser that still sends SameSite=None cookies with requests of
    # other sites: the case the server must refuse by itself.
    options.add_experimental_option("prefs", {"profile.cookie_controls_mode": 0,
                                              "profile.block_third_party_cookies": False})
    options.add_argument("--disable-features=TrackingProtection3pcd,ThirdPartyStoragePartitioning")
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    out = {}
    try:
        driver.set_script_timeout(30)
        driver.get(base + "/welcome.htm")
        out["login"] = driver.execute_async_script(LOGIN, value)
        out["cookies"] = driver.get_cookies()

        out["other"] = "http://127.0.0.2:%d" % other.server_address[1]
        driver.get(out["other"] + "/other.html")
        wait_done(driver)
        out["cross"] = calls(calls_url)

        driver.get(base + "/welcome.htm")
        driver.execute_script(SAME, base)
        wait_done(driver)
        out["same"] = calls(calls_url)

        driver.get(base + "/welcome.htm")
        driver.find_element(By.NAME, "upload_file").send_keys(upload)
        driver.find_element(By.NAME, "restart").click()
        WebDriverWait(driver, 60).until(lambda d: "/done.htm" in d.current_url)
        out["form"] = calls(calls_url)
    finally:
        driver.quit()
        other.shutdown()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
