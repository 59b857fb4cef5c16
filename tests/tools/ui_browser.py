#!/usr/bin/python3
"""The web interface in headless chromium (python3-selenium, chromium-driver)
against a running daemon, as an operator uses it. Each phase prints one JSON
line of figures and exits 0, or prints what failed and exits 1:

  ui_browser.py admin BASE PASSWORD OUT UI_DIR
      login page (a wrong password first), status, a domain a.test with two
      extensions' quota, an XSS text, the log level, a test mail to an
      aiosmtpd sink this script runs, the settings-field walk, 1,000 domains
      drawn and searched, the backup saved as OUT/pbx.tar, logout;
      axe-core on every page, no page wider than 375 px, no SEVERE entry in
      the browser's console; screenshots in OUT
  ui_browser.py restore BASE PASSWORD OUT TAR     restores TAR through the page
  ui_browser.py shows BASE PASSWORD OUT DOMAIN    logs in, the list shows DOMAIN
  ui_browser.py german BASE PASSWORD OUT UI_DIR   the login page and the
                                                  navigation in German
  ui_browser.py lockout BASE OUT COUNT            COUNT wrong passwords; the last
                                                  must be refused as blocked
UI_DIR is web/ui (for axe-core's script in its node_modules).
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tarfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 60  # a ceiling for an event, not a pause: every wait ends when it happens
XSS = '<img src=x onerror="window.__xss=1">'
figures = {}
drivers = []  # the open browsers, for a screenshot of a failure


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def browser(out, width=1280):
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-proxy-server",
                "--window-size=%d,900" % width, "--user-data-dir=%s/profile-%d" % (out, width)):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    prefs = {"download.default_directory": out, "download.prompt_for_download": False}
    options.add_experimental_option("prefs", prefs)
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    d.set_script_timeout(WAIT_S)
    drivers.append((d, out))
    return d


def close(d):
    # A failing page stays open for the screenshot main() takes.
    if sys.exc_info()[0] is None:
        d.quit()


def wait(d, condition, what):
    try:
        return WebDriverWait(d, WAIT_S).until(condition)
    except TimeoutException:
        raise Failed("timed out waiting for " + what)


def by_label(d, text, within=""):
    # The field a person finds by its label (in the part of the page named).
    label = wait(d, EC.presence_of_element_located(
        (By.XPATH, "%s//label[normalize-space()=%s]" % (within, xpath_text(text)))), "label " + text)
    return d.find_element(By.ID, label.get_attribute("for"))


def xpath_text(text):
    return "concat('" + "', \"'\", '".join(text.split("'")) + "', '')"


def button(d, text):
    return wait(d, EC.element_to_be_clickable((By.XPATH, "//button[normalize-space()=%s] | //a[normalize-space()=%s]"
                                                % (xpath_text(text), xpath_text(text)))), "button " + text)


def shows(d, text):
    wait(d, EC.presence_of_element_located((By.XPATH, "//*[contains(normalize-space(.), %s)]" % xpath_text(text))),
         "text " + text)


def rest(d, method, path, body=None):
    # A request of the page's own session, as the application makes it.
    script = """
const [method, path, body] = arguments, done = arguments[arguments.length - 1];
fetch(path, {method, credentials: 'same-origin', body: body === null ? undefined : body,
             headers: body === null ? {} : {'Content-Type': 'application/json'}})
  .then(r => r.text().then(t => done([r.status, t]))).catch(e => done([0, String(e)]));
"""
    status, text = d.execute_async_script(script, method, path, None if body is None else json.dumps(body))
    check(status == 200, "%s %s answered %s %s" % (method, path, status, text[:200]))
    return json.loads(text) if text else None


class Axe:
    def __init__(self, ui_dir):
        with open(ui_dir + "/node_modules/axe-core/axe.min.js", encoding="utf-8") as f:
            self.source = f.read()
        self.pages = []

    def run(self, d, name):
        d.execute_script(self.source)
        found = d.execute_async_script("""
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v =>
  ({id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map(n => n.target.join(' '))}))));
""")
        bad = [v for v in found if v["impact"] in ("serious", "critical")]
        check(not bad, "axe on %s: %s" % (name, json.dumps(bad)))
        self.pages.append(name)


def no_sideways_scroll(d, name):
    widths = d.execute_script("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    check(widths[0] <= widths[1], "%s scrolls sideways at %d px: %s" % (name, widths[1], widths))


def no_severe_console(d, where):
    severe = [e for e in d.get_log("browser") if e.get("level") == "SEVERE"]
    check(not severe, "console on %s: %s" % (where, json.dumps(severe)[:800]))


def visit(d, base, hash_route, heading):
    d.get(base + "/reg_index.htm#/" + hash_route)
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[contains(normalize-space(.), %s)]" % xpath_text(heading))),
         "heading " + heading)


def login(d, base, user, password):
    d.get(base + "/welcome.htm")
    by_label(d, "User name").send_keys(user)
    by_label(d, "Password").send_keys(password)
    button(d, "Log in").click()


def admin_login(d, base, password):
    login(d, base, "admin", password)
    wait(d, EC.url_contains("/reg_index.htm"), "the administrator's page")


class Sink:
    """An aiosmtpd server that keeps the messages it gets."""

    def __init__(self):
        from aiosmtpd.controller import Controller

        class Handler:
            def __init__(self, sink):
                self.sink = sink

            async def handle_DATA(self, server, session, envelope):
                self.sink.messages.append((envelope.rcpt_tos, envelope.content))
                self.sink.got.set()
                return "250 OK"

        self.messages = []
        self.got = threading.Event()
        # The controller checks its port by connecting, so it needs a real one.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.controller = Controller(Handler(self), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def stop(self):
        self.controller.stop()


def admin_phase(base, password, out, ui_dir):
    axe = Axe(ui_dir)
    d = browser(out)
    sink = Sink()
    try:
        # The login page, and a wrong password shown on it.
        start = time.monotonic()
        d.get(base + "/welcome.htm")
        by_label(d, "User name")
        figures["login_page_ms"] = round((time.monotonic() - start) * 1000)
        figures["login_page_bytes"] = d.execute_script(
            "return performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))"
            ".reduce((n, e) => n + (e.decodedBodySize || 0), 0)")
        axe.run(d, "welcome.htm")
        d.save_screenshot(out + "/login.png")
        login(d, base, "admin", password + "-wrong")
        shows(d, "The user name or the password is wrong.")
        check(by_label(d, "User name").get_attribute("value") == "admin", "the user name was not kept")
        d.get_log("browser")  # the refusal's own request is not a page fault

        # The right one opens the administrator's pages.
        by_label(d, "Password").send_keys(password)
        button(d, "Log in").click()
        wait(d, EC.url_contains("/reg_index.htm"), "the administrator's page")
        shows(d, "Active calls")
        axe.run(d, "status")
        d.save_screenshot(out + "/status.png")
        # Live data comes again by itself: the page is fetched anew without a reload.
        d.execute_script("window.__same_page = true")
        first = d.find_element(By.CSS_SELECTOR, ".live").text
        wait(d, lambda _: d.find_element(By.CSS_SELECTOR, ".live").text not in (first, ""), "the status to update")
        check(d.execute_script("return window.__same_page === true"), "the status page was reloaded")

        # A domain with two extensions' quota.
        visit(d, base, "domains", "Domains")
        by_label(d, "Names").send_keys("a.test")
        by_label(d, "Most extensions").send_keys("2")
        button(d, "Create").click()
        shows(d, "Domain a.test was created.")
        wait(d, EC.presence_of_element_located((By.XPATH, "//table//a[normalize-space()='a.test']")), "a.test listed")
        config = rest(d, "GET", "/rest/domain/a.test/config")
        check(config.get("max_extensions") == "2", "quota stored as %r" % config.get("max_extensions"))
        # The same name again is refused in words, and the input stays.
        button(d, "Create").click()
        shows(d, "One of the names already belongs to a domain.")
        check(by_label(d, "Names").get_attribute("value") == "a.test", "the refused input was not kept")
        axe.run(d, "domains")

        # A domain's own page, and from it the way into that domain's pages.
        d.find_element(By.XPATH, "//table//a[normalize-space()='a.test']").click()
        wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Domain a.test']")), "a.test's page")
        check(by_label(d, "Most extensions").get_attribute("value") == "2", "the quota is not shown")
        axe.run(d, "domain/a.test")
        button(d, "Open this domain's pages").click()
        wait(d, EC.url_contains("/dom_index.htm"), "the domain's pages")
        check(rest(d, "GET", "/rest/system/session")["cdomain"] == "a.test", "the session works on another domain")

        # A value typed by a person is text, never markup.
        visit(d, base, "admins", "Administrators")
        d.find_element(By.XPATH, "//summary[normalize-space()='Add an administrator']").click()
        add = "//details"
        by_label(d, "Login name", add).send_keys("ops")
        by_label(d, "Password", add).send_keys("Ops-Pass-1")
        by_label(d, "Phone", add).send_keys(XSS)
        button(d, "Add").click()
        shows(d, "Administrator ops was added.")
        cell = wait(d, EC.presence_of_element_located((By.XPATH, "//table//td[normalize-space()='ops']/../td[3]")),
                    "the new administrator's row")
        check(cell.text == XSS, "the phone shows as %r" % cell.text)
        check(d.execute_script("return document.querySelectorAll('table img').length") == 0, "markup was drawn")
        check(d.execute_script("return window.__xss === undefined"), "the text ran as script")
        axe.run(d, "admins")

        # The log level, stored as sent.
        visit(d, base, "settings/logging", "Logging")
        level = by_label(d, "Log level: general")
        level.clear()
        level.send_keys("7")
        button(d, "Save").click()
        shows(d, "Saved.")
        check(rest(d, "GET", "/rest/system/config")["log_event_general"] == "7", "log level not stored")
        # A wrong value is refused at its field and not sent.
        level.clear()
        level.send_keys("loud")
        button(d, "Save").click()
        shows(d, "Enter a whole number.")
        check(rest(d, "GET", "/rest/system/config")["log_event_general"] == "7", "a refused value was stored")
        axe.run(d, "settings/logging")

        # The mail server, then a test mail that reaches the sink.
        visit(d, base, "settings/mail", "Mail server")
        button(d, "Send a test mail").click()
        shows(d, "Save these first: Mail server, Sender address, Performance report addresses.")
        for label, value in (("Mail server", "127.0.0.1:%d" % sink.port), ("Sender address", "pbx@a.test"),
                             ("Performance report addresses", "ops@a.test")):
            field = by_label(d, label)
            field.clear()
            field.send_keys(value)
        button(d, "Save").click()
        shows(d, "Saved.")
        button(d, "Send a test mail").click()
        shows(d, "The test mail is queued")
        check(sink.got.wait(WAIT_S), "no test mail reached the sink")
        check(sink.messages[0][0] == ["ops@a.test"], "test mail went to %r" % (sink.messages[0][0],))
        axe.run(d, "settings/mail")

        # Every setting the administrator may change is a field on exactly one page.
        names = {}
        groups = d.execute_script(
            "return [...document.querySelectorAll('nav a[href^=\"#/settings/\"]')].map(a => a.getAttribute('href'))")
        for route in groups + ["#/admins"]:
            d.get(base + "/reg_index.htm" + route)
            wait(d, EC.presence_of_element_located((By.CSS_SELECTOR, "[data-setting]")), "fields of " + route)
            for n in d.execute_script("return [...document.querySelectorAll('[data-setting]')].map(e => e.name)"):
                names.setdefault(n, []).append(route)
            if route not in ("#/settings/logging", "#/settings/mail"):
                axe.run(d, route)
        settings = rest(d, "GET", "/rest/system/config")
        internal = {"version", "random", "code_version"}
        own = {"pw_pass2"}
        missing = sorted(n for n in settings if n not in names and n not in internal)
        twice = sorted(n for n, where in names.items() if len(where) > 1)
        unknown = sorted(n for n in names if n not in settings and n not in own)
        check(not missing and not twice and not unknown,
              "settings left out: %s; on two pages: %s; not settings: %s" % (missing, twice, unknown))
        figures["settings_fields"] = len(names)

        # The backup, as the page's button downloads it.
        visit(d, base, "backup", "Backup and restore")
        axe.run(d, "backup")
        if os.path.exists(out + "/pbx.tar"):
            os.remove(out + "/pbx.tar")
        button(d, "Download the backup").click()
        shows(d, "was downloaded as pbx.tar")
        wait(d, lambda _: os.path.exists(out + "/pbx.tar") and not os.path.exists(out + "/pbx.tar.crdownload"),
             "the downloaded file")
        with tarfile.open(out + "/pbx.tar") as tar:
            figures["backup_entries"] = len(tar.getnames())
            check("pbx.xml" in tar.getnames(), "the backup has no pbx.xml")

        # 1,000 domains, made over REST, drawn on one page and searched.
        # One connection, kept alive, as the page's own requests go.
        d.set_script_timeout(600)
        made = d.execute_async_script("""
const done = arguments[arguments.length - 1];
(async () => { let ok = 0;
  for (let i = 0; i < 1000; i++) {
    const r = await fetch('/rest/system/domains', {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify(['d' + String(i).padStart(4, '0') + '.test'])});
    if ((await r.json()) === 'ok') ok++;
  }
  return ok; })().then(done, e => done(String(e)));
""")
        d.set_script_timeout(WAIT_S)
        check(made == 1000, "only %d of 1000 domains were made" % made)
        visit(d, base, "domains", "Domains")
        shows(d, "1,001 rows")
        drawn = d.execute_async_script("""
const done = arguments[arguments.length - 1];
const select = document.getElementById('tbl-domains-list-size');
const body = document.querySelector('#tbl-domains-list tbody');
const start = performance.now();
const seen = () => body.rows.length >= 1000;
new MutationObserver((m, o) => { if (seen()) { o.disconnect();
  requestAnimationFrame(() => done(performance.now() - start)); } }).observe(body, {childList: true});
select.value = '1000';
select.dispatchEvent(new Event('change', {bubbles: true}));
""")
        figures["draw_1000_rows_ms"] = round(drawn)
        d.save_screenshot(out + "/domains.png")
        search = by_label(d, "Search")
        search.send_keys("d0500")
        wait(d, lambda _: d.execute_script("return document.querySelectorAll('#tbl-domains-list tbody tr').length")
             == 1, "the search to leave one row")
        shows(d, "d0500.test")
        no_severe_console(d, "the pages visited")

        # A key and its certificate uploaded (made by openssl), then listed.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/CN=pbx.a.test", "-days", "30", "-keyout", out + "/key.pem", "-out",
                        out + "/cert.pem"], check=True, capture_output=True)
        visit(d, base, "certs", "Certificates")
        d.find_element(By.XPATH, "//summary[normalize-space()='Upload a key and its certificate']").click()
        for label, path in (("Private key (PEM)", "/key.pem"), ("Certificate chain (PEM)", "/cert.pem")):
            with open(out + path, encoding="ascii") as f:
                # Typed keys would be slow and mangle the line ends: set it as a paste would.
                d.execute_script("const e = arguments[0]; e.value = arguments[1];"
                                 "e.dispatchEvent(new Event('input', {bubbles: true}))", by_label(d, label), f.read())
        button(d, "Upload").click()
        shows(d, "Saved.")
        # The built-in authorities fill many pages: the search finds the new one.
        by_label(d, "Search").send_keys("pbx.a.test")
        wait(d, EC.presence_of_element_located((By.XPATH, "//table//td[contains(., 'pbx.a.test')]")),
             "the uploaded certificate in the list")
        axe.run(d, "certs")

        # The access page, then logout ends the session on the server.
        visit(d, base, "access", "Access and blocks")
        axe.run(d, "access")
        button(d, "Log out").click()
        wait(d, EC.url_contains("/welcome.htm"), "the login page after logout")
        check(rest(d, "GET", "/rest/system/session").get("type", "") == "", "the session outlived the logout")
        d.get(base + "/reg_index.htm")
        wait(d, EC.url_contains("/welcome.htm"), "a role page without session to lead to the login")
        no_severe_console(d, "the logout")
    finally:
        close(d)
        sink.stop()

    # A phone's width: no page scrolls sideways.
    d = browser(out, 375)
    try:
        d.get(base + "/welcome.htm")
        by_label(d, "User name")
        no_sideways_scroll(d, "welcome.htm")
        admin_login(d, base, password)
        shows(d, "Active calls")
        for route, heading in (("status", "System status"), ("domains", "Domains"), ("domain/a.test", "Domain a.test"),
                               ("settings/network", "Network and ports"), ("admins", "Administrators"),
                               ("access", "Access and blocks"), ("certs", "Certificates"),
                               ("backup", "Backup and restore")):
            visit(d, base, route, heading)
            no_sideways_scroll(d, route)
            if route == "status":
                d.save_screenshot(out + "/status-375.png")
        no_severe_console(d, "the narrow pages")
    finally:
        close(d)
    figures["axe_pages"] = len(axe.pages)


def restore_phase(base, password, out, tar):
    d = browser(out)
    try:
        admin_login(d, base, password)
        visit(d, base, "backup", "Backup and restore")
        by_label(d, "Backup file").send_keys(tar)
        button(d, "Restore").click()
        wait(d, EC.presence_of_element_located((By.XPATH, "//dialog//button[normalize-space()='Restore']")),
             "the confirmation").click()
        shows(d, "The backup was loaded")
    finally:
        close(d)


def shows_phase(base, password, out, domain):
    d = browser(out)
    try:
        admin_login(d, base, password)
        visit(d, base, "domains", "Domains")
        wait(d, EC.presence_of_element_located((By.XPATH, "//table//a[normalize-space()=%s]" % xpath_text(domain))),
             domain + " in the list")
    finally:
        close(d)


def german_phase(base, password, out):
    axe = Axe(sys.argv[5])
    d = browser(out)
    try:
        d.get(base + "/welcome.htm")
        Select(by_label(d, "Language")).select_by_visible_text("Deutsch")
        wait(d, EC.presence_of_element_located((By.XPATH, "//h2[normalize-space()='Anmelden']")), "the German login")
        check(d.execute_script("return document.documentElement.lang") == "de", "the page's language is not de")
        axe.run(d, "welcome.htm (de)")
        d.save_screenshot(out + "/login-de.png")
        by_label(d, "Benutzername").send_keys("admin")
        by_label(d, "Passwort").send_keys(password)
        button(d, "Anmelden").click()
        wait(d, EC.url_contains("/reg_index.htm"), "the administrator's page")
        # The language picked at the login stays with the session.
        wait(d, EC.presence_of_element_located((By.XPATH, "//nav//a[normalize-space()='Einstellungen']")),
             "the German navigation")
        check(rest(d, "GET", "/rest/system/session")["lang"] == "de", "the session's language is not de")
        axe.run(d, "status (de)")
        no_severe_console(d, "the German pages")
    finally:
        close(d)


def lockout_phase(base, out, count):
    d = browser(out)
    try:
        d.get(base + "/welcome.htm")
        for i in range(count):
            field = by_label(d, "Password")
            field.clear()
            field.send_keys("wrong-%d" % i)
            by_label(d, "User name").clear()
            by_label(d, "User name").send_keys("admin")
            button(d, "Log in").click()
            if i < count - 1:
                # A refusal empties the password field: that is its answer.
                wait(d, lambda _: by_label(d, "Password").get_attribute("value") == "", "refusal %d" % (i + 1))
                shows(d, "The user name or the password is wrong.")
            else:
                shows(d, "The server refused this login or did not answer.")
    finally:
        close(d)


def run_phase(call):
    # One phase; on a failure what failed, the page's text and a screenshot.
    try:
        call()
    except Failed as e:
        print("FAILED: " + str(e))
        for d, out in drivers:
            try:
                d.save_screenshot(out + "/failure.png")
                print("page text at the failure: " + d.find_element(By.TAG_NAME, "body").text[:1500])
            except Exception:
                pass
            d.quit()
        sys.exit(1)
    print(json.dumps(figures))


def main():
    phase = sys.argv[1]

    def call():
        if phase == "admin":
            admin_phase(*sys.argv[2:6])
        elif phase == "restore":
            restore_phase(*sys.argv[2:6])
        elif phase == "shows":
            shows_phase(*sys.argv[2:6])
        elif phase == "german":
            german_phase(*sys.argv[2:5])
        elif phase == "lockout":
            lockout_phase(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        else:
            raise Failed("unknown phase " + phase)
    run_phase(call)


if __name__ == "__main__":
    main()
