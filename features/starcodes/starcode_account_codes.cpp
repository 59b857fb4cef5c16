// The codes that switch one of the caller's own settings: caller-ID and
// anonymous blocking, do-not-disturb, call forwarding, voicemail by mail,
// the message-waiting lamp and the mailed last call record. Each records
// the change with the dialled text, writes the setting, then (most) sends
// the extension-status notice. The helpers the other code files share are
// here too.
#include "features/starcodes/starcode_actions.h"
#include "features/starcodes/starcode_codes.h"

#include "calls/control/call_hooks.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/email/extension_status.h"
#include "features/mailbox/message_waiting.h"
#include "features/starcodes/hotel_lists.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"

// --- shared helpers --------------------------------------------------------

void starcode_record_change(const starcode_leg& v, int account, const str& text)
{
    log_account_change(account, leg_ipadr_params(v.leg), text);
}

void starcode_record_change1(const starcode_leg& v, int account, const char* pattern,
                             const str& argument)
{
    str text;
    str_format1(text, pattern, format_arg_string(argument));
    starcode_record_change(v, account, text);
}

void starcode_notify(int account) { email_extension_status(account, 1, 0); }

void starcode_action_requests(int account, int domain, const table_column& user_column,
                              const table_column& domain_column,
                              const std::vector<str_pair>& variables)
{
    if (call_hooks.send_action_url == nullptr)
        return;
    str own = get(users, account, user_column);
    if (!string_is_empty(own))
        call_hooks.send_action_url(domain, own, variables);
    str shared = get(domains, domain, domain_column);
    if (!string_is_empty(shared))
        call_hooks.send_action_url(domain, shared, variables);
}

std::vector<str_pair> starcode_account_variables(int account)
{
    std::vector<str_pair> vars(2);
    vars[0].first = S("domain");
    vars[0].second = domain_name(account_domain(account));
    vars[1].first = S("extension");
    vars[1].second = account_name(account);
    return vars;
}

void starcode_log1(const starcode_leg& v, int level, const char* pattern, const str& a)
{
    if (!starcode_log_wanted(v, level))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(a));
    starcode_log(v, level, line);
}

void starcode_log2(const starcode_leg& v, int level, const char* pattern, const str& a,
                   const str& b)
{
    if (!starcode_log_wanted(v, level))
        return;
    str line;
    str_format2(line, pattern, format_arg_string(a), format_arg_string(b));
    starcode_log(v, level, line);
}

str starcode_account_type(int account) { return account > 0 ? get(users, account, users_type) : str(); }

// --- codes that set one value ----------------------------------------------

namespace {

struct one_value {
    const char* message;
    const char* setting;
    const char* value;
    bool notify;
    const char* keyword;
};
const one_value bcide = { "Block caller-ID (%s) is on", "block_cid", "true", true, "bcide" };
const one_value bcidd = { "Block caller-ID (%s) is off", "block_cid", "false", true, "bcidd" };
const one_value cfad = { "Call forward off (%s)", "cfa", "", true, "cfad" };
const one_value cfbd = { "Call forward on busy off (%s)", "cfb", "", true, "cfbd" };
const one_value cfnd = { "Call forward on no answer off (%s)", "cfn", "", true, "cfnd" };
const one_value banoe = { "Block anonymous calls on (%s)", "anonymous", "true", true, "banoe" };
const one_value banod = { "Block anonymous calls off (%s)", "anonymous", "false", true, "banod" };
const one_value clrvm = { "Clear VM indicator (%s)", "vm_indicator", "", false, "clrvm" };

bool set_one(starcode_leg& v, const one_value& row, const str& dialled, str& keyword)
{
    starcode_record_change1(v, v.account, row.message, dialled);
    set_account_setting(v.account, S(row.setting), S(row.value));
    if (row.notify)
        starcode_notify(v.account);
    keyword = S(row.keyword);
    return true;
}

} // namespace

bool starcode_bcide(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, bcide, d, k); }
bool starcode_bcidd(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, bcidd, d, k); }
bool starcode_cfad(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, cfad, d, k); }
bool starcode_cfbd(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, cfbd, d, k); }
bool starcode_cfnd(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, cfnd, d, k); }
bool starcode_banoe(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, banoe, d, k); }
bool starcode_banod(starcode_leg& v, const str& d, const str&, str& k) { return set_one(v, banod, d, k); }

bool starcode_clrvm(starcode_leg& v, const str& d, const str&, str& k)
{
    set_one(v, clrvm, d, k);
    // The lamps and apps learn that nothing waits any more.
    notify_new_voicemail(v.account, 0);
    return true;
}

bool starcode_vmd(starcode_leg& v, const str& d, const str&, str& k)
{
    starcode_record_change1(v, v.account, "Deactivate voicemail (%s)", d);
    set_account_setting(v.account, extensions_vmail_option.name, S("keep"));
    set_account_setting(v.account, extensions_email_vmail.name, S("none"));
    k = S("vmd");
    return true;
}

// Voicemail by mail needs somewhere to mail to.
bool starcode_vme(starcode_leg& v, const str& d, const str&, str& k)
{
    if (string_is_empty(get_account_setting(v.account, extensions_email_address.name))) {
        k = S("unavail");
        return true;
    }
    starcode_record_change1(v, v.account, "Activate voicemail (%s)", d);
    set_account_setting(v.account, extensions_vmail_option.name, S("read"));
    set_account_setting(v.account, extensions_email_vmail.name, S("attach"));
    k = S("vme");
    return true;
}

bool starcode_trace(starcode_leg& v, const str&, const str&, str& k)
{
    k = S(mail_last_call_record(v.account) ? "trace" : "unavail");
    return true;
}

// --- call forwarding -------------------------------------------------------

// Forwarding to oneself means forwarding off. A leading "-" is dropped
// here only: busy and no-answer targets are stored as dialled.
bool starcode_cfae(starcode_leg& v, const str& d, const str& argument, str& k)
{
    if (string_is_empty(argument)) {
        k = S("cfae");
        return true;
    }
    v.i1 = equals_cstr(str_left(argument, 1), "-") ? substr_from(argument, 1) : argument;
    if (find_account(v.domain, v.i1) == v.account && v.account != 0) {
        starcode_record_change1(v, v.account, "Call redirection (%s)", d);
        set_account_setting(v.account, extensions_cfa.name, str());
        starcode_notify(v.account);
        k = S("cfad");
        return true;
    }
    starcode_record_change1(v, v.account, "Set call redirection (%s)", d);
    set_account_setting(v.account, extensions_cfa.name, v.i1);
    starcode_notify(v.account);
    k = S("cfae2");
    return true;
}

namespace {
bool forward_on(starcode_leg& v, const str& d, const str& argument, const char* question,
                const char* message, const table_column& setting, const char* done, str& k)
{
    if (string_is_empty(argument)) {
        k = S(question);
        return true;
    }
    v.i1 = argument;
    starcode_record_change1(v, v.account, message, d);
    set_account_setting(v.account, setting.name, argument);
    starcode_notify(v.account);
    k = S(done);
    return true;
}
} // namespace

bool starcode_cfbe(starcode_leg& v, const str& d, const str& a, str& k)
{
    return forward_on(v, d, a, "cfbe", "Call forward on busy (%s)", extensions_cfb, "cfbe2", k);
}
bool starcode_cfne(starcode_leg& v, const str& d, const str& a, str& k)
{
    return forward_on(v, d, a, "cfne", "Call forward on no answer (%s)", extensions_cfn, "cfne2", k);
}

// Redirection of a group: the code only checks; the dialogue writes.
bool starcode_cfaa(starcode_leg& v, const str&, const str& argument, str& k)
{
    if (string_is_empty(get_account_setting(v.account, extensions_predir.name))) {
        k = S("not_allowed");
        return true;
    }
    v.i2 = argument;
    if (string_is_empty(argument)) {
        k = S("cfaa");
        return true;
    }
    int group = find_account(v.domain, argument);
    if (group == 0) {
        k = S("not_exist");
        return true;
    }
    str type = starcode_account_type(group);
    bool redirectable = equals_cstr(type, "attendants") || equals_cstr(type, "acds") ||
                        equals_cstr(type, "hunts");
    k = S(redirectable ? "cfaa" : "not_allowed");
    return true;
}

// Hot desking asks for the extension to seat first.
bool starcode_cfr(starcode_leg&, const str&, const str&, str& k)
{
    k = S("cfr1");
    return true;
}

// --- do-not-disturb --------------------------------------------------------

namespace {
bool set_dnd(starcode_leg& v, const str& d, bool on, str& k)
{
    starcode_record_change1(v, v.account, on ? "DND on (%s)" : "DND off (%s)", d);
    set_account_setting(v.account, extensions_dnd.name, S(on ? "true" : "false"));
    starcode_notify(v.account);
    // Callers waiting for this extension to become free may be called back
    // now, unless it is on a call anyway.
    if (!on && !extension_has_legs(v.account))
        check_auto_callbacks(v.account);
    std::vector<str_pair> vars = starcode_account_variables(v.account);
    if (on)
        starcode_action_requests(v.account, v.domain, users_acturl_dnd, domains_acturl_dnd, vars);
    else
        starcode_action_requests(v.account, v.domain, users_acturl_cleardnd,
                                 domains_acturl_cleardnd, vars);
    report_dnd_to_pms(account_name(v.account), v.domain, on);
    k = S(on ? "dnde" : "dndd");
    return true;
}
} // namespace

bool starcode_dndd(starcode_leg& v, const str& d, const str&, str& k) { return set_dnd(v, d, false, k); }
bool starcode_dnde(starcode_leg& v, const str& d, const str&, str& k) { return set_dnd(v, d, true, k); }
