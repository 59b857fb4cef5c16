#!/usr/bin/python3
"""The user's portal in headless chromium against a running daemon, as a user
uses it (helpers shared with ui_browser.py). Prints one JSON line of figures
and exits 0, or prints what failed and exits 1:

  ui_user_browser.py owner BASE USER PASSWORD OUT UI_DIR
      logs in as USER; the start page; call handling: call waiting on,
      forward on busy to 102 with a wrong target refused first; voicemail:
      the list, one message played in the page (the player reports its
      length), one deleted after the question; axe-core on every page, no
      page wider than 375 px, no SEVERE console entry; screenshots in OUT
  ui_user_browser.py other BASE USER PASSWORD OUT VICTIM
      logs in as USER: its voicemail page shows only its own message, and
      the REST answers for VICTIM's messages, message 1, records and
      greetings give nothing of VICTIM's
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_browser import (Axe, By, EC, Failed, browser, button, by_label, check, close, figures,  # noqa: E402
                        no_severe_console, no_sideways_scroll, run_phase, shows, wait, xpath_text)


def fetch(d, method, path, body=None):
    # The page's own session asks, as a curious user could from the console.
    script = """
const [method, path, body] = arguments, done = arguments[arguments.length - 1];
fetch(path, {method, credentials: 'same-origin', body: body === null ? undefined : body,
             headers: body === null ? {} : {'Content-Type': 'application/json'}})
  .then(r => r.text().then(t => done([r.status, t]))).catch(e => done([0, String(e)]))
"""
    return d.execute_async_script(script, method, path, None if body is None else json.dumps(body))


def user_login(d, base, user, password):
    d.get(base + "/welcome.htm")
    by_label(d, "User name").send_keys(user)
    by_label(d, "Password").send_keys(password)
    button(d, "Log in").click()
    wait(d, EC.url_contains("usr_index.htm"), "the user's page after the login")


def heading(d, text):
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[contains(normalize-space(.), %s)]" % xpath_text(text))),
         "heading " + text)


def go(d, base, route, text):
    d.get(base + "/usr_index.htm#/" + route)
    heading(d, text)


def rows(d):
    return d.find_elements(By.CSS_SELECTOR, "table tbody tr")


def owner_phase(base, user, password, out, ui_dir):
    axe = Axe(ui_dir)
    d = browser(out)
    user_login(d, base, user, password)
    heading(d, "Welcome")
    shows(d, "2 new of 2 messages")
    axe.run(d, "home")
    d.save_screenshot(out + "/portal-home.png")

    go(d, base, "calls", "Call handling")
    by_label(d, "Call waiting").click()
    target = by_label(d, "Forward when busy to")
    target.clear()
    target.send_keys("<b>102</b>")
    button(d, "Save").click()
    shows(d, "Enter a number or an extension")
    target.clear()
    target.send_keys("102")
    button(d, "Save").click()
    shows(d, "Saved.")
    axe.run(d, "calls")
    d.save_screenshot(out + "/portal-calls.png")
    status, text = fetch(d, "GET", "/rest/domain/self/account/self/user_settings")
    check(status == 200, "own settings answered %s" % status)
    stored = json.loads(text)["settings"]
    check(stored["cfb"]["value"] == "102" and stored["cw"]["value"] == "true", "stored: %s %s" %
          (stored["cfb"], stored["cw"]))

    go(d, base, "voicemail", "Voicemail")
    wait(d, lambda d: len(rows(d)) == 2, "two messages listed")
    listed = [r.text for r in rows(d)]
    check("Alice Caller" in listed[0] and "new" in listed[0], "the newest message first: %s" % listed)
    axe.run(d, "voicemail")
    d.find_elements(By.XPATH, "//table//button[normalize-space()='Play']")[0].click()
    duration = wait(d, lambda d: d.execute_script(
        "const a = document.getElementById('vm-player');"
        "return a && a.readyState >= 1 && isFinite(a.duration) && a.duration > 0 ? a.duration : null"),
        "the player's duration")
    figures["played_seconds"] = round(duration, 2)
    wait(d, lambda d: "heard" in rows(d)[0].text, "the played message marked heard")
    d.save_screenshot(out + "/portal-voicemail.png")

    delete = d.find_elements(By.XPATH, "//table//button[normalize-space()='Delete']")
    delete[1].click()
    wait(d, EC.presence_of_element_located((By.XPATH, "//*[@role='dialog' or @role='alertdialog']")), "the question")
    d.save_screenshot(out + "/portal-confirm.png")
    d.find_element(By.XPATH, "//*[@role='dialog' or @role='alertdialog']//button[normalize-space()='Delete']").click()
    wait(d, lambda d: len(rows(d)) == 1, "one message left")
    status, text = fetch(d, "GET", "/rest/user/self/messages")
    check(status == 200 and text.strip() == "1", "the count after the deletion: %s %s" % (status, text))

    # The web password changes only with the current one beside it.
    go(d, base, "settings", "My settings")
    axe.run(d, "settings")
    new_password = password + "-2"
    within = "//form[.//input[@name='old_web_pass']]"
    for old, shown in (("not-the-password", "The current password is not right"), (password, "Saved.")):
        for label, value in (("Current web password", old), ("New web password", new_password),
                             ("New web password again", new_password)):
            by_label(d, label, within).clear()
            by_label(d, label, within).send_keys(value)
        no_severe_console(d, "the portal before the password form")
        d.find_element(By.XPATH, within + "//button[@type='submit']").click()
        shows(d, shown)
        # The wrong password's 403 is the one console entry it may leave.
        severe = [e for e in d.get_log("browser") if e.get("level") == "SEVERE"]
        check(all("user_settings" in e["message"] and "403" in e["message"] for e in severe) and
              (len(severe) == (1 if old != password else 0)), "console after the password form: %s" % severe)
    d.save_screenshot(out + "/portal-settings.png")

    # Every field the portal's forms write is the user's to write: each is
    # posted back as the user with its stored value.
    status, text = fetch(d, "GET", "/rest/domain/self/account/self/user_settings")
    stored = json.loads(text)["settings"]
    names = set()
    for route, title in (("calls", "Call handling"), ("settings", "My settings")):
        go(d, base, route, title)
        names |= set(d.execute_script(
            "return [...document.querySelectorAll('form input[name], form select[name], form textarea[name]')]"
            ".filter(e => e.type !== 'password').map(e => e.name)"))
    check(len(names) >= 10, "the portal's fields: %s" % sorted(names))
    for name in sorted(names):
        value = stored.get(name, {}).get("value", "")
        status, text = fetch(d, "POST", "/rest/domain/self/account/self/user_settings",
                             {"table": "users", "settings": [{"name": name, "value": value}]})
        check(status == 200, "posting %s as the user answered %s %s" % (name, status, text[:200]))
    status, _ = fetch(d, "POST", "/rest/domain/self/account/self/user_settings",
                      {"table": "users", "settings": [{"name": "mb_pin", "value": "4826"}]})
    check(status == 200, "posting mb_pin answered %s" % status)
    figures["fields_posted"] = len(names) + 1
    no_severe_console(d, "the portal")
    close(d)

    narrow = browser(out, 375)
    user_login(narrow, base, user, new_password)
    for route, text in (("home", "Welcome"), ("calls", "Call handling"), ("voicemail", "Voicemail"),
                        ("settings", "My settings")):
        go(narrow, base, route, text)
        no_sideways_scroll(narrow, route)
    narrow.save_screenshot(out + "/portal-narrow.png")
    no_severe_console(narrow, "the narrow portal")
    close(narrow)
    figures["axe_pages"] = len(axe.pages)


def other_phase(base, user, password, out, victim):
    d = browser(out)
    user_login(d, base, user, password)
    go(d, base, "voicemail", "Voicemail")
    wait(d, lambda d: len(rows(d)) == 1, "the own message listed")
    check("Bob Own" in rows(d)[0].text, "only the own message: %s" % rows(d)[0].text)
    d.save_screenshot(out + "/portal-other.png")
    # Before the probes below, whose refusals the console lists as errors.
    no_severe_console(d, "the other user's portal")
    refused = {}
    for path in ("/rest/user/%s/messages" % victim, "/rest/user/%s/messages?page=1&size=10" % victim,
                 "/rest/user/self/message/1", "/rest/user/%s/message/1" % victim, "/rest/user/%s/cdrs" % victim,
                 "/rest/user/%s/greetings" % victim, "/rest/user/%s/history" % victim,
                 "/rest/domain/localhost/account/100/user_settings"):
        status, text = fetch(d, "GET", path)
        check(status != 200 and "Alice" not in text and "Carol" not in text,
              "%s gave %s: %s" % (path, status, text[:200]))
        refused[path] = status
    figures["refused"] = refused
    status, _ = fetch(d, "DELETE", "/rest/user/self/message/1")
    check(status != 200, "deleting another's message answered %s" % status)
    close(d)


def main():
    phase = sys.argv[1]

    def call():
        if phase == "owner":
            owner_phase(*sys.argv[2:7])
        elif phase == "other":
            other_phase(*sys.argv[2:7])
        else:
            raise Failed("unknown phase " + phase)
    run_phase(call)


if __name__ == "__main__":
    main()
