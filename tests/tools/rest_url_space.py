#!/usr/bin/env python3
"""The REST URL space as an oracle for tests/rest_api_test.cpp.

  rest_url_space.py run PORT    requests every case with one curl (one
                                connection, kept alive) against a daemon
                                that answers a caller without credentials;
                                prints one line per mismatch, then
                                "checked N plain P" (P of them answered
                                without the "REST: Return" log line).

The daemon runs on a copy of tests/fixtures/one-domain (domain 1
"localhost", extension 100 = account 1) with the accounts 601 to 606
(accounts 101 to 106: attendant, IVR node, paging group, conference, agent
group, hunt group). Every route below is asked with one segment fewer than
it needs, with exactly as many and with one more; a request that cannot
reach its handler gets 404. The extra segments are "e3", "e4", ... so the
arguments show which segment went where.
"""
import json
import subprocess
import sys

DOMAIN, EXT = 1, 1
OBJECTS = {"attendant": (101, "601"), "ivrnode": (102, "602"), "page": (103, "603"),
           "conference": (104, "604"), "acd": (105, "605"), "hunt": (106, "606")}

# scope: (segments before the word, the default count a row needs)
SCOPES = {
    "domain": (["rest", "domain", "localhost"], 4),
    "domain_account": (["rest", "domain", "localhost", "account", "100"], 6),
    "system": (["rest", "system"], 3),
    "user": (["rest", "user", "100@localhost"], 4),
}
for scope, (id_, name) in OBJECTS.items():
    SCOPES[scope] = (["rest", scope, name + "@localhost"], 4)

ROWS = """
domain config rest_domain_config d M B
domain billing rest_domain_billing d M B Q
domain parameters rest_domain_parameters d M B Q
domain admin rest_domain_admin d M B
domain settings rest_domain_settings d M B
domain webtempl rest_domain_webtempl d M B Q
domain cdrs rest_cdrs d 0 M B Q
domain did rest_domain_did d M B
domain user_settings rest_domain_user_settings d M B p4
domain domain_trunks rest_domain_domain_trunks d M B Q
domain edit_trunk rest_domain_edit_trunk d M B p4
domain log rest_domain_log d M B
domain cdr rest_domain_cdr d M B p4 Q
domain ringtones rest_domain_ringtones d M p4
domain calls rest_domain_calls d M B Q
domain credit rest_domain_credit d M B Q
domain audiofiles rest_domain_audiofiles d M B
domain audio rest_domain_audio d M B p4
domain wave rest_domain_wave n6 d M p4 p5 B
domain sms rest_domain_sms d M B
domain pnp_dialplans rest_domain_pnp_dialplans d M p4
domain weblogin rest_domain_weblogin d M Q
domain syncrpc rest_domain_syncrpc d M B
domain registrations rest_domain_registrations d M B
domain macs rest_domain_macs d M B Q
domain check-sync rest_domain_check_sync d M Q
domain extensions rest_domain_extensions d M B
domain dialplans rest_domain_dialplans d M B Q
domain button_templates rest_domain_button_templates d M B Q
domain edit_dialplan rest_domain_edit_dialplan d M B Q
domain adrbook rest_domain_adrbook d M B Q
domain edit_adrbook rest_domain_edit_adrbook d M B p4
domain status rest_domain_status d M B p4
domain userlist rest_domain_userlist d M B p4
domain system_setting rest_domain_system_setting d M B p4
domain addacc rest_domain_addacc d M B p4
domain domain_action rest_domain_domain_action d M B
domain users rest_domain_users d M B
domain srvflags rest_domain_srvflags d M B
domain paging rest_domain_paging d M B
domain callingcards rest_domain_callingcards d M B
domain orbits rest_domain_orbits d M B
domain acds rest_domain_acds d M B
domain hunts rest_domain_hunts d M B
domain conferences rest_domain_conferences d M B
domain attendants rest_domain_attendants d M B
domain ivrnodes rest_domain_ivrnodes d M B
domain colines rest_domain_colines d M B
domain location rest_domain_location d M B
domain reghist rest_domain_reghist d M Q
domain stats rest_domain_stats d M Q
domain trunk-stats rest_domain_trunk_stats d M Q
domain locations rest_domain_locations d M B Q
domain moh rest_domain_moh d M B Q
domain demo rest_domain_demo d M B p4
domain recs rest_recs d 0 M B Q
domain image rest_image d 0 M B Q
domain actionurl_settings rest_domain_actionurl_settings d M B
domain email rest_domain_email d M B
domain room rest_domain_room n6 d M B p4 p5 p6
domain import rest_domain_import d M B Q
domain_account user_settings rest_user_settings d a M B
domain_account login_cred rest_account_login_cred d a M B
domain_account list rest_account_list n7 d a M B p6
domain_account image rest_image d a M B Q
domain_account update_cdrs rest_account_update_cdrs d a M B
domain_account msgtempl rest_account_msgtempl d a M B
domain_account acd_login rest_account_acd_login d a M B Q
system config rest_system_config M B
system failover rest_system_failover M B
system administrators rest_system_administrators M B
system certs rest_system_certs M B Q
system billing rest_system_billing M B Q
system translation rest_system_translation n5 M B p3 L4
system audiofiles rest_system_audiofiles M B
system log rest_system_log M B
system textedit rest_system_textedit M B Q
system script rest_system_script M B Q
system sms rest_system_sms M B
system dns rest_system_dns M B
system audiocache rest_system_audiocache M B
system location rest_system_location M B Q
system stats rest_system_stats M Q
system pagetemplate rest_system_pagetemplate n4 M B p3
system pagedefault rest_system_pagedefault n4 M B p3
system visibility rest_system_visibility M Q
system css rest_system_css M
system domains rest_system_domains M B p3
system parameters rest_system_parameters M B
system ringtones rest_system_ringtones M p3
system webtempl rest_system_webtempl M B Q
system swupdate rest_system_swupdate M B
system trunks rest_system_trunks M B
system cdr rest_system_cdr M B p3
system csta rest_system_csta M B Q
system cdrs rest_cdrs 0 0 M B Q
system pcap rest_system_pcap M B Q
system domaininfo rest_system_domaininfo M B
system getip rest_system_getip M B p3 p4
system prov_phones rest_system_prov_phones M B
system http rest_system_http M B
system did rest_system_did M B
system users rest_system_users M B
system localization rest_system_localization M B p3
system numbers rest_system_numbers M B
system session rest_system_session M B H
system weblogin rest_system_weblogin M Q
system guestlogin js_guest_login ID B
system image rest_image 0 0 M B Q
system moh rest_system_moh M B Q
system recs rest_recs 0 0 M B Q
system audio rest_system_audio M B p3
system status rest_system_status M B p3
system langedit rest_system_langedit M B p3
system syncrpc rest_system_syncrpc M B
system testemail rest_system_testemail M B
system access rest_system_access M B Q
system wave rest_system_wave n5 M p3 p4 B
system help rest_system_help n5 M B p3 L4
user messages rest_user_messages u M B Q
user greetings rest_user_greetings u M p4 B
user wallboard rest_user_wallboard u M p4 B
user parameters rest_user_parameters u M B Q
user acdcalls rest_user_acdcalls u M B Q
user acdcdr rest_user_acdcdr u M B Q
user acdinfo rest_user_acdinfo u M B Q
user log rest_user_log u M
user calls rest_user_calls u M B Q
user cdrs rest_cdrs d u M B Q
user stats rest_user_stats u M Q
user starcodes rest_user_starcodes u M
user orbits rest_user_orbits u M B
user generated rest_user_generated u M B Q
user history rest_user_history u M B Q
user chat rest_user_chat u M B CT Q
user chat-history rest_user_chat_history u M Q
user sip rest_user_sip u M B Q
user adrbook rest_user_adrbook u M B Q
user pnp rest_user_pnp u M B
user buttons rest_user_buttons u M B
user pwhist rest_user_pwhist u M Q
user check-sync rest_user_check_sync u M Q
user ani rest_user_ani u M B
user syncrpc rest_user_syncrpc u M B
user registration rest_user_registration u M Q B
user reghist rest_user_reghist u M Q
user syslog rest_user_syslog u M
user webtempl rest_user_webtempl u M B Q
user fax rest_user_fax u M B Q
user message rest_user_message n5 u M p4 p5 p6 B Q
user accounts rest_user_accounts d u M B Q
user acd rest_user_acd u M B
user recs rest_recs d u M B Q
attendant settings rest_attendant_settings o M B
attendant wave rest_attendant_wave n5 o p4 M B
ivrnode settings rest_ivrnode_settings o M B
ivrnode dial rest_ivrnode_dial n5 o M p4 Q
ivrnode wave rest_ivrnode_wave o M B
page playback rest_page_playback o M B Q
page wave rest_page_wave o M B
conference list rest_conference_list o M B
acd wallboard rest_acd_wallboard o M
acd email MAIL
acd recs rest_recs d o M B Q
acd cdr rest_acd_cdr o M B Q
acd stat rest_acd_stat o M B Q
acd outbound rest_acd_outbound o M B Q
acd wave rest_acd_wave n5 o p4 M B
hunt dial rest_hunt_dial n5 o M p4
"""

HOST = "127.0.0.1:{port}"

# Resources built for real: what they answer a caller without credentials
# (status, body; None: any JSON body).
BUILT = {
    "rest_system_session": (200, None),
    "rest_system_weblogin": (403, ""),
    "rest_domain_weblogin": (403, ""),
    # Without credentials: the five public texts, the help links; the
    # administrators' resources refuse.
    "rest_system_config": (200, None),
    "rest_system_help": (200, None),
    "rest_system_failover": (403, ""),
    "rest_system_administrators": (403, ""),
    "rest_system_log": (403, ""),
    "rest_system_dns": (403, ""),
    "rest_system_audiocache": (403, ""),
    "rest_system_domains": (403, ""),
    "rest_domain_config": (403, ""),
    "rest_domain_admin": (403, ""),
    "rest_domain_settings": (403, ""),
    "rest_domain_users": (403, ""),
    "rest_domain_user_settings": (403, ""),
    "rest_domain_extensions": (403, ""),
    "rest_user_starcodes": (403, ""),
    "rest_user_orbits": (403, ""),
    "rest_domain_addacc": (403, ""),
    "rest_domain_domain_trunks": (403, ""),
    "rest_domain_edit_trunk": (403, ""),
    "rest_domain_dialplans": (403, ""),
    "rest_domain_edit_dialplan": (403, ""),
    "rest_domain_status": (403, ""),
    "rest_domain_system_setting": (403, ""),
    "rest_domain_domain_action": (403, ""),
    "rest_system_certs": (403, ""),
    "rest_system_access": (403, ""),
    "rest_system_status": (403, ""),
    "rest_system_numbers": (403, ""),
    "rest_system_testemail": (403, ""),
    "rest_system_domaininfo": (403, ""),
    "rest_system_users": (403, ""),
    "rest_user_registration": (403, ""),
    "rest_domain_registrations": (403, ""),
    "rest_user_reghist": (403, ""),
    "rest_domain_reghist": (403, ""),
    "rest_user_check_sync": (403, ""),
    "rest_domain_check_sync": (403, ""),
    "rest_domain_macs": (403, ""),
    "rest_system_stats": (403, ""),
    "rest_domain_stats": (403, ""),
    "rest_user_stats": (403, ""),
    "rest_domain_trunk_stats": (403, ""),
    "rest_system_trunks": (403, ""),
    "rest_system_ringtones": (200, None),
    "rest_domain_ringtones": (403, ""),
    "rest_system_swupdate": (403, ""),
    "rest_system_script": (403, ""),
    "rest_system_did": (403, ""),
    "rest_domain_did": (403, ""),
    "rest_system_billing": (403, ""),
    # The domain log, read-only lists, billing, button templates, user
    # buttons and provisioning history.
    "rest_domain_log": (403, ""),
    "rest_user_syslog": (403, ""),
    "rest_user_acd": (403, ""),
    "rest_system_audiofiles": (403, ""),
    "rest_domain_audiofiles": (403, ""),
    "rest_domain_pnp_dialplans": (403, ""),
    "rest_domain_billing": (403, ""),
    "rest_domain_button_templates": (403, ""),
    "rest_user_buttons": (403, ""),
    "rest_user_generated": (403, ""),
    # Page texts, languages, the visibility document and the style sheet
    # are for everybody.
    "rest_system_translation": (200, None),
    "rest_system_localization": (200, None),
    "rest_system_visibility": (200, None),
    "rest_system_css": (200, None),
    "rest_system_langedit": (403, ""),
    "rest_system_pagetemplate": (403, ""),
    "rest_system_pagedefault": (403, ""),
    "rest_system_parameters": (403, ""),
    "rest_domain_parameters": (403, ""),
    "rest_user_parameters": (403, ""),
    "rest_system_webtempl": (403, ""),
    "rest_domain_webtempl": (403, ""),
    "rest_user_webtempl": (403, ""),
    "rest_user_adrbook": (403, ""),
    "rest_domain_adrbook": (403, ""),
    "rest_domain_edit_adrbook": (403, ""),
    "rest_user_chat": (403, ""),
    "rest_user_chat_history": (403, ""),
    "rest_system_prov_phones": (403, ""),
    "rest_system_getip": (403, ""),
    "rest_system_http": (403, ""),
    "rest_system_textedit": (403, ""),
    "rest_system_syncrpc": (403, ""),
    "rest_domain_syncrpc": (403, ""),
    "rest_user_syncrpc": (403, ""),
    # Announcement files, agent-group records, service settings, music on
    # hold, audio records and the recording import.
    "rest_attendant_wave": (403, ""),
    "rest_acd_wave": (403, ""),
    "rest_ivrnode_wave": (403, ""),
    "rest_page_wave": (403, ""),
    "rest_system_wave": (403, ""),
    "rest_domain_wave": (403, ""),
    "rest_acd_cdr": (403, ""),
    "rest_acd_stat": (403, ""),
    "rest_acd_outbound": (403, ""),
    "rest_attendant_settings": (403, ""),
    "rest_ivrnode_settings": (403, ""),
    "rest_conference_list": (403, ""),
    "rest_system_moh": (403, ""),
    "rest_domain_moh": (403, ""),
    "rest_system_audio": (403, ""),
    "rest_domain_audio": (403, ""),
    "rest_domain_import": (403, ""),
    "rest_domain_userlist": (403, ""),
}
# The record resources: call records, recordings, calls, captures, CSTA and
# the demonstration records.
for _name in ("rest_cdrs", "rest_recs", "rest_system_cdr", "rest_system_pcap", "rest_system_csta",
              "rest_domain_calls", "rest_domain_demo"):
    BUILT[_name] = (403, "")
for _name in ("srvflags", "paging", "callingcards", "orbits", "acds", "hunts", "conferences", "attendants",
              "ivrnodes", "colines"):
    BUILT["rest_domain_" + _name] = (403, "")
# Mailbox messages, pages, call history, SIP and fax, stored images.
for _name in ("rest_user_messages", "rest_user_message", "rest_page_playback", "rest_user_history",
              "rest_user_sip", "rest_user_fax", "rest_image"):
    BUILT[_name] = (403, "")
# An account's settings, records, agent-group views, aliases and greetings;
# message templates, call-record marks, the dial requests, calls,
# directory, caller ID and option lists; emergency locations, action URLs
# and hotel rooms, SMS numbers, credit and the report mail.
for _name in ("rest_user_settings", "rest_account_login_cred", "rest_account_alias", "rest_user_greetings",
              "rest_domain_cdr", "rest_user_log", "rest_user_pwhist", "rest_user_pnp", "rest_account_acd_login",
              "rest_user_wallboard", "rest_acd_wallboard", "rest_user_acdinfo", "rest_user_acdcalls",
              "rest_user_acdcdr", "rest_account_msgtempl", "rest_account_update_cdrs", "rest_hunt_dial",
              "rest_ivrnode_dial", "rest_user_calls", "rest_user_accounts", "rest_user_ani", "rest_account_list",
              "rest_domain_locations", "rest_domain_location", "rest_system_location",
              "rest_domain_actionurl_settings", "rest_domain_room", "rest_system_sms", "rest_domain_sms",
              "rest_domain_credit", "rest_domain_email"):
    BUILT[_name] = (403, "")
CONTENT_TYPE = "text/plain"


def cases(port):
    out = []  # (path, expected body, expected status)
    for line in ROWS.strip().splitlines():
        scope, word, handler, *args = line.split()
        base, need = SCOPES[scope]
        if args and args[0].startswith("n"):
            need = int(args[0][1:])
            args = args[1:]
        full = base + [word]
        for n in (need - 1, need, need + 1):
            segs = (full + ["e%d" % k for k in range(len(full), n)])[:n]
            path = "/" + "/".join(segs)
            if n < need or n < len(full):
                # The user scope's "recs" needs no extension, but still its word.
                out.append((path, "", 404))
            elif handler == "MAIL":
                out.append((path, "true", 200))
            elif handler in BUILT:
                status, body = BUILT[handler]
                out.append((path, body, status))
            elif handler == "js_guest_login":
                out.append((path, None, 200))  # the connection's id is not known here
            else:
                raise ValueError("no answer known for " + handler)
    # The corners the dispatcher must get right beyond the tables.
    extra = [
        ("/rest//system//dns/", "", 403),
        ("/rest/system/DNS", "", 404),
        ("/rest/domain/localhost/userlist/a%2Fb", "", 403),
        ("/rest/domain/localhost/userlist/a+b", "", 403),
        ("/rest/domain/self/config", "", 404),
        ("/rest/user/self/calls", "", 404),
        ("/rest/user/606@localhost/cdrs", "", 404),
        ("/rest/user/606@localhost/recs", "", 403),
        ("/rest/system/dict", "", 403),
        ("/rest/system/dict/en", "", 403),
        ("/rest/system/dict/en/x", "", 403),
        ("/rest/system/dict/en/f/x", "", 403),
        ("/rest/domain/nowhere.example/account/100/image", "", 403),
        ("/rest/domain/nowhere.example/extensions", "", 404),
        ("/rest/attendant/602@localhost/settings", "", 404),
        ("/rest/account/604@localhost/alias", "", 403),
        ("/rest/account/604@localhost/alias/x", "", 403),
        ("/rest/account/604@localhost", "", 404),
        ("/rest/nothing/x/y", "", 404),
        ("/rest/", "", 404),
    ]
    return out + extra


def run(port):
    todo = cases(port)
    marker = "\n@@%{http_code}@@\n"
    config = "".join('url = "http://127.0.0.1:%d%s"\nwrite-out = "%s"\n' % (port, p, marker.replace("\n", "\\n"))
                     for p, _, _ in todo)
    result = subprocess.run(["curl", "-sS", "-H", "Content-Type: " + CONTENT_TYPE, "--max-time", "120", "-K", "-"],
                            input=config.encode(), capture_output=True)
    text = result.stdout.decode("utf-8", "replace")
    bad = []
    parts = text.split("@@")
    # body0, code0, "\n" + body1, code1, ...
    answers = []
    for i in range(0, len(parts) - 1, 2):
        body = parts[i]
        if i > 0:
            body = body[1:] if body.startswith("\n") else body
        body = body[:-1] if body.endswith("\n") else body
        answers.append((body, int(parts[i + 1])))
    if len(answers) != len(todo):
        bad.append("%d answers for %d requests; curl said: %s" % (len(answers), len(todo), result.stderr.decode()))
    for (path, want_body, want_status), (body, status) in zip(todo, answers):
        if status != want_status or (want_body is not None and body != want_body):
            bad.append("%s: got %d %r, want %d %r" % (path, status, body, want_status, want_body))
        elif status == 200:
            try:
                if not path.startswith("/rest/system/css"):
                    json.loads(body)
            except ValueError:
                bad.append("%s: 200 body is no JSON: %r" % (path, body))
    for line in bad:
        print(line)
    # The account list, the domain's DIDs, an account's option lists, the
    # dial requests, the account's parameters, a
    # user's registrations, syslog, agent groups and mailbox messages (whose
    # signed links are checked first), the check-sync requests, the
    # recording import, the SMS number lists and an account's own resources
    # (but its domain's call records) refuse with a plain 403, without the
    # REST log line.
    plain_prefixes = ("/rest/system/users", "/rest/system/sms", "/rest/user/100@localhost/registration",
                      "/rest/user/100@localhost/check-sync", "/rest/domain/localhost/check-sync")
    plain = sum(1 for p, _, status in todo
                if status == 403 and (p.startswith(plain_prefixes) or
                                      (p.startswith("/rest/domain/") and p.split("/")[4:5] == ["did"]) or
                                      # The recording import.
                                      (p.startswith("/rest/domain/") and p.split("/")[4:5] == ["import"]) or
                                      (p.startswith("/rest/domain/") and p.split("/")[4:5] == ["sms"]) or
                                      (p.startswith("/rest/user/") and
                                       p.split("/")[4:5] in (["parameters"], ["syslog"], ["acd"], ["message"],
                                                             ["greetings"], ["wallboard"], ["acdcalls"],
                                                             ["acdcdr"], ["acdinfo"], ["log"], ["pnp"],
                                                             ["pwhist"])) or
                                      # An account's settings, credentials, agent logins, aliases,
                                      # option lists, message templates and record marks, the group
                                      # wallboard and the dial requests.
                                      (p.startswith("/rest/domain/") and p.split("/")[4:5] == ["account"] and
                                       p.split("/")[6:7] in (["user_settings"], ["login_cred"], ["acd_login"],
                                                             ["list"], ["msgtempl"], ["update_cdrs"])) or
                                      p.startswith("/rest/account/") or
                                      (p.startswith("/rest/acd/") and p.split("/")[4:5] == ["wallboard"]) or
                                      (p.split("/")[2:3] in (["hunt"], ["ivrnode"]) and
                                       p.split("/")[4:5] == ["dial"])))
    print("checked %d plain %d" % (len(todo), plain))
    return 0 if not bad else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "run":
        sys.exit(run(int(sys.argv[2])))
    if len(sys.argv) == 3 and sys.argv[1] == "list":
        for p, b, s in cases(int(sys.argv[2])):
            print(s, p, b)
        sys.exit(0)
    sys.exit(__doc__)
