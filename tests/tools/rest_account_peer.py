#!/usr/bin/env python3
"""The REST account resources against the running daemon.

  rest_account_peer.py prepare DIR
      adds to a copy of tests/fixtures/one-domain: a second domain, the
      agent group 500 (account 101) with agents 100 to 102, 102 its manager,
      web passwords, a password history, an OAuth list, call records of
      both domains with their extension legs, and 120 queue records.
  rest_account_peer.py run PORT ADMIN_PASSWORD WORK_DIR
      checks user settings, the change log, password history, call-record
      ranges, the agent-group views, aliases, login credentials and
      greetings with curl (WAV files made by sox); one "ok"/"FAIL" line per
      check, then "checks N failed M".
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys
import zoneinfo

from rest_user_peer import row_file as tlv_row

USER_PASS = {"100": "Old-Pass-100", "101": "Pass-101-x", "102": "Pass-102-x"}
HISTORY_PASSWORD = "earlier-secret"
DOMAIN_ADMIN_PASS = "Dom-Admin-1"
SETTINGS_ORDER = (
    ["department", "building", "dialog_subscribe", "location", "ani", "acdani", "view_settings"]
    + ("first_name display_name position picture cell_dis cell_in no_vpa cell_time cell_night cell_hunt "
       "cell_acd cell_conn cell_c2d cell_never cell_always hours_mon hours_tue hours_wed hours_thu hours_fri "
       "hours_sat hours_sun hours_holiday tz lang_web lang_audio melody moh adrbook_pref include_local "
       "lync_username lync_authname pickups orbits block_cid cw wakeup cfa cfa_times cfa_numbers cfb cfb_times "
       "cfb_numbers cfn cfn_timeout cfn_times cfn_numbers cfd anonymous cfr dnd dnd_reason dnd_cust_reason "
       "email_address email_vmail vmail_option email_missed email_mb_full email_all email_status "
       "email_black_call wakeup_fail_email mb_enable mb_timeout mb_size name_use name_aa mailbox_access cell_mwi "
       "mailbox_escape mailbox_group mb_play_env mb_offer_cell actsync_username actsync_address actsync_cert "
       "actsync_calendar actsync_room actsync_timer carddav_email wrtc_register crm_username crm_address "
       "crm_type sip_hist web_hist ui_data disable_cell disable_app disable_voip all_recs all_cdr use_app "
       "acd_manager adrbook_manager").split()
    + ["oauthlist", "emergency_numbers"])
CDR_ROWS = 40


def xml_row(directory, table, row, columns):
    os.makedirs(os.path.join(directory, table), exist_ok=True)
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in sorted(columns.items()))
    with open(os.path.join(directory, table, "%d.xml" % row), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' % body)


def add_xml_columns(directory, table, row, columns):
    path = os.path.join(directory, table, "%d.xml" % row)
    text = open(path).read()
    extra = "".join("<%s>%s</%s>" % (k, v, k) for k, v in sorted(columns.items()))
    with open(path, "w") as f:
        f.write(text.replace("</row>", extra + "</row>"))


def next_id(directory, table, value):
    with open(os.path.join(directory, table, "index.txt"), "w") as f:
        f.write(str(value))


def prepare(directory):
    xml_row(directory, "domains", 2, {"name": "other.example"})
    xml_row(directory, "domain_alias", 3, {"domain": "2", "name": "other.example"})
    next_id(directory, "domains", 3)
    next_id(directory, "domain_alias", 4)
    add_xml_columns(directory, "domains", 1, {"tz": "America/New_York", "e911": "911", "lastdigits": "true"})
    # The agent group 500 and its settings row.
    xml_row(directory, "users", 101, {"alias": "101", "domain": "1", "id": "1", "type": "acds"})
    xml_row(directory, "user_alias", 101, {"display": "500", "domain": "1", "name": "500", "type": "acc",
                                           "user": "101"})
    xml_row(directory, "acds", 1, {"display": "Support", "all_agents": "100 101 102"})
    next_id(directory, "users", 102)
    next_id(directory, "user_alias", 102)
    next_id(directory, "acds", 2)
    xml_row(directory, "admins", 1, {"name": "dadmin", "domain": "1", "password": DOMAIN_ADMIN_PASS})
    next_id(directory, "admins", 2)
    history = hashlib.sha256(HISTORY_PASSWORD.encode()).hexdigest() + "/1700000000.000"
    add_xml_columns(directory, "extensions", 1, {"web_pass": USER_PASS["100"], "web_hist": history})
    add_xml_columns(directory, "extensions", 2, {"web_pass": USER_PASS["101"]})
    add_xml_columns(directory, "extensions", 3, {"web_pass": USER_PASS["102"], "acd_manager": "true"})
    oauth = ('[{"vendor":"Google","access_token":"ya29.secret-token"},{"vendor":"Zoho","refresh":"r"}]')
    add_xml_columns(directory, "users", 1, {"oauth_list": oauth.replace("&", "&amp;").replace("<", "&lt;")})
    # Call records: the odd rows belong to domain 2.
    for row in range(1, 2 * CDR_ROWS + 1):
        domain = "1" if row % 2 == 0 else "2"
        tlv_row(directory, "cdr", row, {"i": "call-%d" % row, "d": domain, "f": "<sip:+1212555%04d@localhost>" % row,
                                        "t": "<sip:100@localhost>", "t0": "1700000%03d.000" % row})
        tlv_row(directory, "cdre", row, {"cid": "call-%d" % row, "u": "1"})
    next_id(directory, "cdr", 2 * CDR_ROWS + 1)
    next_id(directory, "cdre", 2 * CDR_ROWS + 1)
    for row in range(1, 121):
        tlv_row(directory, "cdri", row, {"cid": "q-%d" % row, "u": "101", "e": "1", "s": "1700000000.000",
                                         "ds": "20231114"})
    next_id(directory, "cdri", 121)


PORT = 0
WORK = ""
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:600]))


def curl(method, path, user=None, data=None, headers=(), query="", binary=None, extra=()):
    """(status, headers text, body bytes) of one request."""
    url = "http://127.0.0.1:%d%s%s" % (PORT, path, ("?" + query) if query else "")
    args = ["curl", "-s", "-S", "-D", "-", "-o", "-", "-X", method, url, "--max-time", "60"]
    if user:
        args += ["-u", user]
    for h in headers:
        args += ["-H", h]
    if data is not None:
        args += ["--data-binary", data]
    if binary is not None:
        args += ["--data-binary", "@" + binary]
    args += list(extra)
    out = subprocess.run(args, capture_output=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    while head.startswith(b"HTTP/1.1 100"):
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    return status, "\r\n".join(lines[1:]), body


NEW_PASS = "N3w-Web-Pass-71"


def u(name, password=None):
    return "%s@localhost:%s" % (name, password or USER_PASS[name])


def settings_body(pairs, table="users"):
    return json.dumps({"table": table, "settings": [{"name": n, "value": v} for n, v in pairs]})


def check_user_settings(admin):
    s, head, body = curl("GET", "/rest/domain/localhost/account/100/user_settings", u("100"))
    pairs = json.loads(body, object_pairs_hook=lambda p: p)
    check("settings: GET answers 200", s == 200, s)
    settings = dict(pairs)["settings"] if s == 200 else []
    check("settings: keys in their fixed order", [k for k, _ in settings] == SETTINGS_ORDER,
          [k for k, _ in settings][:5])
    check("settings: oauthlist bytes", b'"value": {"google": true,"zoho": false}' in body, body[-300:])
    check("settings: no token text", b"secret-token" not in body and b"ya29" not in body)
    s, head, _ = curl("GET", "/rest/domain/localhost/account/100/user_settings", u("101"))
    check("settings: another user gets 403 without Cache-Control", s == 403 and "cache-control" not in head.lower(),
          (s, head))

    # A user changes its own web password only with the current one beside it.
    s, _, body = curl("POST", "/rest/domain/localhost/account/100/user_settings", u("100"),
                      json.dumps({"table": "users", "settings": [
                          {"name": "web_pass", "value": NEW_PASS, "old": USER_PASS["100"]}]}))
    check("settings: POST web_pass answers {}", s == 200 and body == b"{}", (s, body))
    s, _, body = curl("GET", "/rest/user/100@localhost/log", u("100", NEW_PASS))
    log = json.loads(body) if s == 200 else []
    entry = [e for e in log if e.get("msg") == "Change web_pass: ********"]
    check("log: the masked change with who and src", s == 200 and len(entry) == 1 and entry[0]["src"] == "127.0.0.1"
          and entry[0]["who"] != "" and isinstance(entry[0]["time"], float), (s, body))
    check("log: the old password is refused now", curl("GET", "/rest/user/100@localhost/log", u("100"))[0] == 403)
    s, _, body = curl("GET", "/rest/domain/localhost/account/100/login_cred", u("100", NEW_PASS))
    cred = json.loads(body) if s == 200 else {}
    check("login_cred: loginhash is hashlib.md5 of the web password",
          cred.get("loginhash") == hashlib.md5(NEW_PASS.encode()).hexdigest(), (s, body))
    check("login_cred: url of the web interface", cred.get("url", "").startswith("http"), body)
    USER_PASS["100"] = NEW_PASS

    domain_admin = "dadmin:" + DOMAIN_ADMIN_PASS
    s, _, body = curl("GET", "/rest/domain/localhost/account/100/user_settings", domain_admin)
    check("settings: the domain administrator reads them", s == 200, (s, body[:100]))
    for who, name in ((domain_admin, "domain"), (domain_admin, "type"), (u("100"), "credit")):
        curl("POST", "/rest/domain/localhost/account/100/user_settings", who, settings_body([(name, "2")]))
    s, _, body = curl("GET", "/rest/user/100@localhost/log", u("100"))
    msgs = [e["msg"] for e in json.loads(body)] if s == 200 else []
    check("settings: structural and money columns refused", not any(m.startswith(("Change domain", "Change credit"))
                                                                    for m in msgs), msgs)
    s, _, body = curl("GET", "/rest/user/100@localhost/greetings", u("100"))
    check("settings: the account still answers in its domain", s == 200, (s, body))


def check_records(admin):
    s, _, body = curl("GET", "/rest/user/100@localhost/pwhist", u("100"),
                      query="pool=http&hash=" + hashlib.sha256(HISTORY_PASSWORD.encode()).hexdigest())
    check("pwhist: lower-case hex matches", (s, body) == (200, b"true"), (s, body))
    s, _, body = curl("GET", "/rest/user/100@localhost/pwhist", u("100"),
                      query="pool=http&hash=" + hashlib.sha256(HISTORY_PASSWORD.encode()).hexdigest().upper())
    check("pwhist: upper-case hex does not", body == b"false", body)
    s, _, body = curl("GET", "/rest/user/100@localhost/pwhist", u("100"),
                      query="pool=ldap&hash=" + hashlib.sha256(HISTORY_PASSWORD.encode()).hexdigest())
    check("pwhist: pool ldap is false", body == b"false", body)

    s, _, body = curl("GET", "/rest/domain/localhost/cdr/0-20", admin)
    page = json.loads(body) if s == 200 else []
    want = list(range(2 * CDR_ROWS, 2 * CDR_ROWS - 40, -2))
    check("cdr: 0-20 gives the 20 newest of the domain", [r["id"] for r in page] == want, body[:200])
    check("cdr: lastdigits masks the caller", bool(page) and page[0]["from"].endswith("555XXXX@localhost>"),
          page[:1])
    check("cdr: 5-3 is []", curl("GET", "/rest/domain/localhost/cdr/5-3", admin)[2] == b"[]")
    check("cdr: count", curl("GET", "/rest/domain/localhost/cdr/count", admin)[2] == str(CDR_ROWS).encode())
    s, _, body = curl("GET", "/rest/domain/localhost/cdr", admin, query="id=3")
    check("cdr: another domain's record is 404", s == 404 and body == b"", (s, body))
    s, _, body = curl("GET", "/rest/domain/localhost/cdr", admin, query="id=4")
    check("cdr: a record of the domain in full, unmasked", s == 200 and b"+12125550004" in body, (s, body[:200]))


def check_agent_groups(admin):
    path = "/rest/domain/localhost/account/102/acd_login"
    s, _, body = curl("POST", path, u("102"), json.dumps({"login": True, "extension": "102"}), query="group=500")
    check("acd_login: a manager logs 102 in", (s, body) == (200, b"true"), (s, body))
    s, _, body = curl("GET", path, u("102"), query="group=500")
    state = json.loads(body) if s == 200 else {}
    check("acd_login: 102 is logged in", state.get("loggedin") is True, body)
    s, _, _ = curl("POST", path, u("101"), json.dumps({"login": True}), query="group=500")
    check("acd_login: a non-manager gets 403 on another's account", s == 403, s)
    s, _, body = curl("POST", "/rest/domain/localhost/account/101/acd_login", u("101"), '{"login":"true"}',
                      query="group=500")
    check('acd_login: {"login":"true"} answers false', body == b"false", body)

    s, _, body = curl("GET", "/rest/user/101@localhost/acdcdr", u("101"), query="acd=500")
    check("acdcdr: the count", body == b"120", body)
    s, _, body = curl("GET", "/rest/user/101@localhost/acdcdr", u("101"), query="acd=500&page=2&size=0")
    ids = [r["id"] for r in json.loads(body)] if s == 200 else []
    check("acdcdr: page 2 of 50 is records 51 to 100", ids == ["q-%d" % n for n in range(70, 20, -1)], ids[:3])

    s, _, body = curl("GET", "/rest/user/101@localhost/acdinfo", u("101"), query="queue=500")
    check("acdinfo: without a script function the client gets 404", (s, body) == (404, b""), (s, body))
    s, _, body = curl("GET", "/rest/acd/500@localhost/wallboard", admin)
    doc = json.loads(body) if s == 200 else {}
    zone = zoneinfo.ZoneInfo("America/New_York")
    now = datetime.datetime.now(zone)
    midnight = int(datetime.datetime(now.year, now.month, now.day, tzinfo=zone).timestamp())
    text = json.dumps(doc)
    check("wallboard: the day starts at New York's local midnight",
          ('"begin": %d' % midnight) in text and ('"end": %d' % (midnight + 86400)) in text,
          (midnight, text[-600:]))


def sox(name, *args):
    path = os.path.join(WORK, name)
    subprocess.run(["sox", "-n", "-r", args[0], "-c", "1"] + list(args[1:]) + [path, "synth", "0.5", "sine",
                                                                                  "440"], check=True)
    return path


def check_greetings_and_aliases(admin):
    ulaw = sox("g-ulaw.wav", "8000", "-e", "u-law")
    gsm = sox("g-gsm.wav", "8000", "-e", "gsm-full-rate")
    wide = sox("g-wide.wav", "16000", "-e", "signed-integer", "-b", "16")
    for item, path in (("personal1", ulaw), ("name", gsm)):
        s, _, body = curl("POST", "/rest/user/100@localhost/greetings/" + item, u("100"), binary=path)
        check("greetings: upload " + item, (s, body) == (200, b"true"), (s, body))
    s, _, body = curl("GET", "/rest/user/100@localhost/greetings", u("100"))
    flags = json.loads(body) if s == 200 else {}
    check("greetings: the flags of the uploads", flags.get("personal1") is True and flags.get("name") is True
          and flags.get("ringback") is False, body)
    size = os.path.getsize(ulaw)
    s, head, body = curl("GET", "/rest/user/100@localhost/greetings/personal1", u("100"), extra=["-r", "0-99"])
    check("greetings: a range gets 206", s == 206 and ("Content-Range: bytes 0-99/%d" % size) in head
          and body == open(ulaw, "rb").read()[:100], (s, head))
    s, _, body = curl("GET", "/rest/user/100@localhost/greetings/personal1", u("100"))
    check("greetings: the whole file", s == 200 and body[:4] == b"RIFF", (s, body[:20]))
    curl("POST", "/rest/user/100@localhost/greetings/personal1", u("100"), binary=wide)
    s, _, body = curl("GET", "/rest/user/100@localhost/greetings", u("100"))
    check("greetings: a 16 kHz upload removes the greeting", json.loads(body).get("personal1") is False, body)
    s, _, body = curl("GET", "/rest/user/100@localhost/greetings/personal1", u("100"))
    check("greetings: a missing file is 404", s == 404, s)

    path = "/rest/account/500@localhost/alias"
    s, _, body = curl("GET", path, admin)
    rows = json.loads(body) if s == 200 else {}
    check("alias: one primary alias", len(rows) == 1 and list(rows.values())[0]["primary"] is True, body)
    only = list(rows)[0] if rows else "0"
    check("alias: the only alias is not deleted", curl("DELETE", path + "/" + only, admin)[0] == 404)
    s, _, body = curl("POST", path, admin, '{"display":"+1 555 123 4567"}')
    check("alias: a DID alias is created", s == 200 and body.isdigit(), (s, body))
    s, _, body = curl("POST", path, admin, '{"display":"100"}')
    check("alias: another account's name is refused", s == 404, (s, body))
    s, _, body = curl("GET", path, admin)
    names = sorted(r["name"] for r in json.loads(body).values())
    check("alias: the stored names", names == ["+15551234567", "500"], names)


def main():
    global PORT, WORK
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
        return 0
    PORT = int(sys.argv[2])
    admin = "admin:" + sys.argv[3]
    WORK = sys.argv[4]
    for step in (check_user_settings, check_records, check_agent_groups, check_greetings_and_aliases):
        try:
            step(admin)
        except Exception as e:  # a broken answer fails its step, the others still run
            check(step.__name__, False, repr(e))
    print("checks %d failed %d" % (len(results), results.count(False)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
