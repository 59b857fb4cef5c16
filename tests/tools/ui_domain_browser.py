#!/usr/bin/python3
"""The domain administrator's pages in headless chromium against a running
daemon (the helpers of ui_browser.py). Prints one JSON line of figures and
exits 0, or prints what failed and exits 1:

  ui_domain_browser.py domain BASE PASSWORD OUT UI_DIR
      as the system administrator inside a.test: extensions 100-102 made in
      the list, 100's SIP password set and its web password generated (the
      shown one logs in), hunt group 200 ringing 101 and 102 in stage 1, an
      attendant whose key 1 dials 101, a conference room, a CSV of 500
      extensions imported and one with three bad lines refused whole, a bulk
      delete of three selected accounts, a dial-plan entry "0*" to a trunk;
      screenshots in OUT, axe on every page, no SEVERE console entry
"""
import csv
import hashlib
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_browser as ub  # noqa: E402
from ui_browser import By, EC, Failed, Select, button, by_label, check, rest, shows, wait  # noqa: E402


def dom_visit(d, base, hash_route, heading):
    d.get(base + "/dom_index.htm#/" + hash_route)
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[contains(normalize-space(.), %s)]" % ub.xpath_text(heading))),
         "heading " + heading)


def by_aria(d, text):
    # A cell's input, named for readers by aria-label.
    return wait(d, EC.presence_of_element_located((By.XPATH, "//*[@aria-label=%s]" % ub.xpath_text(text))),
                "input " + text)


def set_value(d, el, value):
    # As typing does: the page hears an input event (clear() sends none).
    d.execute_script("""const e = arguments[0], v = arguments[1];
const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, v);
e.dispatchEvent(new Event('input', {bubbles: true}));""", el, value)


def create(d, type_text, number, name=""):
    Select(by_label(d, "Type")).select_by_visible_text(type_text)
    set_value(d, by_label(d, "Numbers"), number)
    if name:
        by_label(d, "Name", "//section[@aria-labelledby='create-h']").send_keys(name)
    button(d, "Add").click()


def web_login_works(base, user, password):
    # A login of its own, outside the browser: the shown password is the stored one.
    body = json.dumps({"name": "auth", "value": user + " " + hashlib.md5(password.encode()).hexdigest()}).encode()
    with urllib.request.urlopen(urllib.request.Request(base + "/rest/system/session", data=body, method="POST")) as r:
        return json.loads(r.read() or b'""') not in ("", None)


def shot(d, path):
    # A text missing from the table shows as its key.
    keys = d.execute_script("return (document.body.innerText.match(/\\bdom\\.[a-z0-9_.]+/g) || [])")
    check(not keys, "untranslated on %s: %s" % (path, keys[:5]))
    d.execute_script("window.scrollTo(0, 0)")
    d.save_screenshot(path)


def status_of(d, path):
    # The page session's own request, whatever it answers.
    return d.execute_async_script("""fetch(arguments[0], {credentials: 'same-origin'})
  .then(r => arguments[arguments.length - 1](r.status)).catch(() => arguments[arguments.length - 1](0));""", path)


def names_of(d):
    return {a["name"] for a in rest(d, "GET", "/rest/domain/a.test/users")}


def domain_phase(base, password, out, ui_dir):
    axe = ub.Axe(ui_dir)
    d = ub.browser(out)
    ub.admin_login(d, base, password)
    check(rest(d, "POST", "/rest/system/domains", ["a.test"]) == "ok", "a.test not made")
    check(rest(d, "POST", "/rest/domain/a.test/config", {"max_extensions": "600"}) == "ok", "quota not set")
    rest(d, "POST", "/rest/system/session", {"name": "domain", "value": "a.test"})

    # Extensions from the list; a new one opens its own form.
    dom_visit(d, base, "accounts", "Accounts of a.test")
    axe.run(d, "accounts (empty)")
    create(d, "Extensions", "100", "Ann")
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Extension 100']")), "100's form")
    for n in ("101", "102"):
        dom_visit(d, base, "accounts", "Accounts of a.test")
        create(d, "Extensions", n, "User " + n)
        wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Extension %s']" % n)), n + "'s form")
    check({"100", "101", "102"} <= names_of(d), "the extensions are not all there: %s" % names_of(d))

    # 100's passwords: one typed, one generated and shown once.
    d.get(base + "/dom_index.htm#/account/100")
    by_label(d, "SIP password").send_keys("short")
    button(d, "Set SIP password").click()
    shows(d, "A password needs at least 8 characters.")
    set_value(d, by_label(d, "SIP password"), "Sip-100-Secret")
    button(d, "Set SIP password").click()
    shows(d, "The password was set.")
    button(d, "Generate web password").click()
    shown = wait(d, EC.presence_of_element_located((By.CSS_SELECTOR, ".once output")), "the generated password").text
    generated = shown.split("The new web password is ", 1)[1].split(" ", 1)[0]
    check(len(generated) == 16, "generated password %r" % generated)
    check(web_login_works(base, "100@a.test", generated), "the shown web password does not log in")
    # The identity group: a field changed is stored, a wrong value stays with its error.
    by_label(d, "Last name").send_keys("Smith")
    email = by_label(d, "Mail address")
    email.send_keys("not-an-address")
    d.find_element(By.XPATH, "//section[@aria-labelledby='g-identity']//button[@type='submit']").click()
    shows(d, "Some values need a look; see the marked fields.")
    check(email.get_attribute("value") == "not-an-address", "the refused input was not kept")
    set_value(d, email, "ann@a.test")
    d.find_element(By.XPATH, "//section[@aria-labelledby='g-identity']//button[@type='submit']").click()
    wait(d, lambda _: rest(d, "GET", "/rest/domain/a.test/user_settings/100").get("email_address") == "ann@a.test",
         "100's mail address stored")
    axe.run(d, "extension form")
    shot(d, out + "/extension-form.png")

    # Hunt group 200: stage 1 rings 101 and 102.
    dom_visit(d, base, "accounts", "Accounts of a.test")
    create(d, "Hunt groups", "200")
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Hunt group 200']")), "200's form")
    stage1 = "//fieldset[legend[normalize-space()='Stage 1']]"
    for n, name in (("101", "User 101"), ("102", "User 102")):
        d.find_element(By.XPATH, "%s//label[normalize-space()='%s %s']/input" % (stage1, n, name)).click()
    by_label(d, "Seconds of stage 1").send_keys("20")
    button(d, "Save the stages").click()
    wait(d, lambda _: rest(d, "GET", "/rest/domain/a.test/user_settings/200").get("st1_ext") == "101 102",
         "stage 1 stored as 101 102")
    check(rest(d, "GET", "/rest/domain/a.test/user_settings/200").get("st1_dur") == "20", "stage 1's seconds")
    axe.run(d, "hunt group form")
    shot(d, out + "/hunt-form.png")

    # An attendant whose key 1 dials 101; a conference room.
    dom_visit(d, base, "accounts", "Accounts of a.test")
    create(d, "Auto attendants", "300")
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Auto attendant 300']")), "300's form")
    by_aria(d, "Key of row 1").send_keys("1")
    by_aria(d, "Number of row 1").send_keys("101")
    button(d, "Save the keys").click()
    wait(d, lambda _: rest(d, "GET", "/rest/domain/a.test/user_settings/300").get("code_1") == "101", "key 1 stored")
    check(rest(d, "GET", "/rest/domain/a.test/user_settings/300").get("input_1") == "1", "key 1's input")
    axe.run(d, "attendant form")
    dom_visit(d, base, "accounts", "Accounts of a.test")
    create(d, "Conference rooms", "400")
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Conference room 400']")), "400's form")

    # A CSV with three bad lines makes none of its lines.
    dom_visit(d, base, "accounts", "Accounts of a.test")
    before = names_of(d)
    d.find_element(By.XPATH, "//summary[normalize-space()='Import accounts from CSV']").click()
    bad = "type,alias,first_name\nextensions,600,Good\nphones,601,X\nextensions,100,Taken\nextensions,6<2,Y\nextensions,603,Good\n"
    by_label(d, "CSV text").send_keys(bad)
    button(d, "Import").click()
    shows(d, "Nothing was imported: 3 lines need mending.")
    for line in ("Line 3:", "Line 4:", "Line 5:"):
        shows(d, line)
    check(names_of(d) == before, "the refused CSV made accounts")
    # 500 good lines all appear.
    sheet = "type,alias,first_name\n" + "".join("extensions,%d,Bulk %d\n" % (n, n) for n in range(1000, 1500))
    set_value(d, by_label(d, "CSV text"), sheet)
    button(d, "Import").click()
    shows(d, "Imported 500 lines.")
    now = names_of(d)
    check({str(n) for n in range(1000, 1500)} <= now, "not all 500 imported: %d" % len(now - before))
    search = by_label(d, "Search")
    search.send_keys("1499")
    wait(d, EC.presence_of_element_located((By.XPATH, "//table//a[normalize-space()='1499']")), "1499 in the list")
    set_value(d, search, "")

    # A bulk delete of three selected accounts removes exactly those.
    Select(by_label(d, "Show")).select_by_visible_text("Extensions")
    set_value(d, search, "Bulk 100")
    for n in ("1001", "1002", "1003"):
        wait(d, EC.element_to_be_clickable((By.XPATH, "//input[@aria-label='Select %s']" % n)), "row " + n).click()
    button(d, "Delete selected (3)").click()
    d.find_element(By.XPATH, "//dialog//button[normalize-space()='Delete']").click()
    shows(d, "Deleted 3 accounts.")
    shows(d, "Extensions: 500 of 600")
    after = names_of(d)
    check(now - after == {"1001", "1002", "1003"}, "bulk delete removed %s" % sorted(now - after))
    set_value(d, search, "")
    Select(by_label(d, "Show")).select_by_visible_text("All types")
    # The CSV download reads back with the csv module.
    button(d, "Make CSV of the list").click()
    link = wait(d, EC.presence_of_element_located((By.XPATH, "//a[normalize-space()='Download the CSV']")), "the CSV link")
    link.click()
    saved = out + "/a.test-accounts.csv"
    wait(d, lambda _: os.path.exists(saved) and os.path.getsize(saved) > 0, "the CSV download")
    with open(saved, newline="", encoding="utf-8") as f:
        table = list(csv.DictReader(f))
    check(len(table) == len(after) and any(r["number"] == "200" and r["type"] == "hunts" for r in table),
          "the exported CSV: %d rows for %d accounts" % (len(table), len(after)))
    axe.run(d, "accounts")
    shot(d, out + "/accounts.png")

    # A dial plan: "0*" to the carrier trunk.
    rest(d, "POST", "/rest/domain/a.test/domain_trunks", {"name": "carrier", "type": "gateway",
                                                          "outbound_proxy": "127.0.0.1:5099"})
    # The trunk gave the domain its first plan "Default"; the name twice is refused in words.
    dom_visit(d, base, "dialplans", "Dial plans")
    by_label(d, "New dial plan's name").send_keys("Default")
    button(d, "Make the dial plan").click()
    shows(d, "The domain has a dial plan named Default already.")
    plans = rest(d, "GET", "/rest/domain/a.test/dialplans")
    check([p["name"] for p in plans] == ["Default"], "plans %s" % plans)
    set_value(d, by_label(d, "New dial plan's name"), "Night")
    button(d, "Make the dial plan").click()
    shows(d, "The dial plan was made.")
    Select(by_label(d, "Dial plan")).select_by_visible_text("Default")
    by_aria(d, "Remove entry 1").click()
    button(d, "Add an entry").click()
    by_aria(d, "Pattern of entry 1").send_keys("0*")
    Select(by_aria(d, "Trunk of entry 1")).select_by_visible_text("carrier")
    button(d, "Add an entry").click()
    by_aria(d, "Pattern of entry 2").send_keys("*")
    Select(by_aria(d, "Trunk of entry 2")).select_by_visible_text("Refuse the call")
    button(d, "Save the dial plan").click()
    shows(d, "Saved.")
    plans = [p for p in rest(d, "GET", "/rest/domain/a.test/dialplans") if p["name"] == "Default"]

    def entries():
        return rest(d, "GET", "/rest/domain/a.test/edit_dialplan?dialplan=" + plans[0]["value"])["dps"]
    wait(d, lambda _: len(entries()) == 2, "two entries stored")
    got = sorted(entries(), key=lambda e: int(e["preference"]))
    check(got[0]["pattern"] == "0*" and got[0]["trunk"] == "1" and got[1]["trunk"] == "-", "entries %s" % got)
    # "Try a number" names the entry 0301234567 takes, and one no entry takes is refused.
    by_label(d, "Number dialled").send_keys("0301234567")
    button(d, "Try").click()
    shows(d, "Entry 1 takes it: trunk carrier, sent as")
    set_value(d, by_label(d, "Number dialled"), "555")
    button(d, "Try").click()
    shows(d, "Entry 2 takes it and refuses the call.")
    axe.run(d, "dial plans")
    shot(d, out + "/dialplan.png")

    # Phone width: the list and a form fit 375 px.
    d.set_window_size(375, 900)
    dom_visit(d, base, "accounts", "Accounts of a.test")
    ub.no_sideways_scroll(d, "accounts")
    d.get(base + "/dom_index.htm#/account/100")
    wait(d, EC.presence_of_element_located((By.XPATH, "//h1[normalize-space()='Extension 100']")), "100's form")
    ub.no_sideways_scroll(d, "extension form")
    shot(d, out + "/extension-phone.png")
    ub.no_severe_console(d, "the domain pages")
    check(d.execute_script("return window.__xss === undefined"), "markup ran")
    ub.figures["axe_pages"] = len(axe.pages)
    ub.figures["accounts"] = len(after)

    # b.test's own administrator sees nothing of a.test: not in its list,
    # not by a direct link, not through REST.
    check(rest(d, "POST", "/rest/system/domains", ["b.test"]) == "ok", "b.test not made")
    check(rest(d, "POST", "/rest/domain/b.test/config", {"admins": [{"name": "boss", "password": "Boss-Pass-123"}]})
          == "ok", "b.test's administrator not made")
    d.quit()
    other = ub.browser(out, 1281)
    ub.login(other, base, "boss@b.test", "Boss-Pass-123")
    wait(other, EC.url_contains("/dom_index.htm"), "b.test's pages")
    dom_visit(other, base, "accounts", "Accounts of b.test")
    shows(other, "No accounts of this kind yet.")
    check(not other.find_elements(By.XPATH, "//table//a[normalize-space()='100']"), "b.test lists a.test's 100")
    other.get(base + "/dom_index.htm#/account/100")
    shows(other, "There is no such account in this domain.")
    check("Ann" not in other.find_element(By.TAG_NAME, "main").text, "a.test's 100 shows in b.test")
    shot(other, out + "/other-domain.png")
    ub.no_severe_console(other, "b.test's pages")
    # The refusals asked for below are logged as failed loads: not page faults.
    for path in ("/rest/domain/a.test/users", "/rest/domain/a.test/user_settings/100",
                 "/rest/domain/a.test/edit_dialplan?dialplan=%s&try=0301234567" % plans[0]["value"],
                 "/rest/domain/a.test/cdrs", "/rest/domain/a.test/recs"):
        check(status_of(other, path) == 403, "b.test's administrator reached " + path)
    other.quit()


def main():
    try:
        domain_phase(*sys.argv[2:6])
    except Exception as e:  # noqa: BLE001
        for d, out in ub.drivers:
            try:
                shot(d, out + "/failure.png")
            except Exception:  # noqa: BLE001
                pass
        print("FAILED: %s" % e)
        sys.exit(1)
    print(json.dumps(ub.figures))


if __name__ == "__main__":
    main()
