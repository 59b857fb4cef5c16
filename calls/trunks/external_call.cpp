/*
 * Places the outgoing side of a call: it finds a route for a dialled number and starts a leg over
 * a trunk, through the loopback, or to an account of the domain. extcall_dial_number stores the
 * dial plan on the call, extcall_call_out turns the result into a state or a hang-up, and
 * make_external_call between them checks permission, do-not-call lists and plan before a leg is
 * created. When a trunk has no free line, trunk_call may call make_external_call again, which
 * resumes from the plan position of the failed choice. The plan entry behind each trunk leg is
 * remembered in leg_entries for later questions.
 */
#include "calls/trunks/external_call.h"

#include <climits>
#include <unordered_map>
#include <utility>
#include <vector>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/coline_legs.h"
#include "calls/control/dialling.h"
#include "calls/control/emergency_notice.h"
#include "calls/control/teardown.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/co_lines.h"
#include "calls/trunks/dial_plan.h"
#include "calls/trunks/do_not_call.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "calls/trunks/header_templates.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/number_styles.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/trunks/trunk_hooks.h"
#include "calls/trunks/trunk_limits.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {


// Without b the one-argument formatter runs, so a format with a second %s needs b. The level is
// tested first to spare the formatting of lines nobody wants.
void trunk_log(int level, int domain, const char* format, const str& a, const str* b = nullptr)
{
    if (!call_log_wanted(LOG_TRUNK, level, domain))
        return;
    str line;
    if (b == nullptr)
        str_format1(line, format, format_arg_string(a));
    else
        str_format2(line, format, format_arg_string(a), format_arg_string(*b));
    call_log(LOG_TRUNK, level, domain, line, empty_str);
}

bool is_true(const str& value) { return equals_cstr(value, "true"); }

// The first Teams trunk of the domain when the number is a Teams number:
// its third ';'-field is "x-m=" with a value.
int teams_trunk(int domain, const str& number)
{
    str field3 = field(number, 2, ';');
    int eq = find_char(field3, '=');
    // "0301234;a=1;x-m=7" passes, with '=' at 3 and a value after it. "x-m=" alone fails, since 3
    // + 1 reaches the length 4.
    if (eq < 0 || !equals_cstr(str_left(field3, eq), "x-m") || eq + 1 >= string_length(field3))
        return 0;
    for (int trunk : find_rows(trunks, trunks_domain.name, str_from_int(domain)))
        if (is_true(get(trunks, trunk, trunks_teams)))
            return trunk;
    // A Teams number in a domain without a Teams trunk also ends here and is then routed by the
    // dial plan like other numbers.
    return 0;
}

// Bytes a dialled user part may hold on its way to a carrier.
bool dialable_user(const str& user)
{
    // The loop below would let an empty user part through.
    if (string_is_empty(user))
        return false;
    for (int i = 0; i < string_length(user); i++) {
        int c = string_char_at(user, i);
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+'))
            return false;
    }
    return true;
}

// A Teams number goes out as it was dialled, so it may hold no byte that
// would end or extend the URI: digits first, then token-like fields.
bool dialable_teams_number(const str& number)
{
    // Letters are accepted further on, but not in the part before the first ';'.
    // "+49301234;ext=12" passes, "abc;ext=12" doesn't.
    if (!dialable_user(field(number, 0, ';')))
        return false;
    for (int i = 0; i < string_length(number); i++) {
        int c = string_char_at(number, i);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '*' || c == '#' || c == '+' || c == ';' || c == '=' || c == '-' ||
                  c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Writes the log line and nothing more; the caller still has to return the refusal.
void refuse_destination(int domain, const str& destination)
{
    trunk_log(4, domain, "Dialplan: destination %s is not a number a trunk can dial, not dialled",
              destination);
}

// Caller-ID blocking of a trunk call: the first rule that applies.
bool caller_id_blocked(int call, int account, bool emergency)
{
    // The mark on the call itself comes before every other rule, the emergency one included.
    if (is_true(get(cobjs, call, cobjs_clip)))
        return true;
    str type = get(users, account, users_type);
    // A calling card decides by its own setting, and does so before the emergency rule is reached.
    if (equals_cstr(type, "callingcards"))
        return is_true(get(callingcards, to_int(get(users, account, users_id)), callingcards_block_cid));
    // These services show their number whatever the settings say, short of the mark on the call.
    for (const char* service : { "acds", "hunts", "attendants", "ivrnodes", "alerts" })
        if (equals_cstr(type, service))
            return false;
    // Placed ahead of the extension's setting, so that an extension with "block_cid" still shows
    // its number in an emergency.
    if (emergency)
        return false;
    if (equals_cstr(type, "extensions"))
        return is_true(get_account_setting(account, S("block_cid")));
    return false;
}

// The hook may be unset; the list then stays as it is and the call goes out without the entry.
void history_of(int call, const str& uri, std::vector<str>& list)
{
    if (trunk_hooks.history_info_add_target != nullptr)
        trunk_hooks.history_info_add_target(call, uri, str(), list);
}

// The legs table has no column for it: the entry of each trunk leg, by
// leg row, with its Call-ID. Emptied when it grows past this, which only
// stale notes of legs long gone can make it do.
constexpr size_t LEG_ENTRIES_KEPT = 4096;
// Shared by all calls. The key is a row number, which says nothing about which call used the row,
// hence the Call-ID kept beside it.
std::unordered_map<int, std::pair<str, int>> leg_entries;

void note_trunk_leg_entry(int leg, const str& call_id, int entry)
{
    // Entry 0 means that no plan entry was involved, as with a Teams number. Leaving it out
    // changes nothing for the reader, who gets 0 for an unknown leg too.
    if (leg == 0 || entry == 0)
        return;
    // Live legs lose their note as well: the note after the 4096th starts an empty map, and
    // trunk_leg_entry answers 0 for the older legs.
    if (leg_entries.size() >= LEG_ENTRIES_KEPT)
        leg_entries.clear();
    leg_entries[leg] = { call_id, entry };
}

// The route chosen for one attempt. Preference and entry also mark the place in the plan from
// which another attempt goes on when this trunk fails.
struct plan_choice {
    int result = DIAL_PLAN_NO_MATCH;
    int trunk = 0;
    str destination;
    int preference = 0;
    int entry = 0;
    bool loopback = false;
    bool teams = false;
};

// Whatever can still refuse the call, credit first and then a free line, comes before create_leg,
// so a refusal leaves no leg row behind and new_leg untouched. After that the order is leg row,
// dialog command, then the remaining columns of the leg.
int trunk_call(int& new_leg, int call, int leg, int account, const str& number, bool cell,
               int domain, const str& canonical, const plan_choice& c)
{
    int trunk = c.trunk;
    bool emergency = is_emergency_call(call);
    amount connect, price;
    int interval = 0;
    str rate;
    bool credit_ran = false;
    // Credit is checked just for domains with a bill plan; the others skip it and get no rate
    // columns below.
    if (to_int(get(domains, domain, domains_bill_plan)) != 0) {
        int r = check_call_credit(domain, account, trunk, true, canonical, c.destination, connect,
                                  interval, price, rate);
        // The credit code goes to the caller as it is, so credit codes and EXTERNAL_CALL_ codes
        // share one range of numbers and must not clash.
        if (r != CREDIT_OK)
            return r;
        credit_ran = true;
    }
    // May still be 0 after a successful allocation, which is why the uses below test it.
    int line = 0;
    sip_uri no_uri;
    name_addr no_party;
    if (!allocate_coline(trunk, S("i"), line, account, no_uri, no_party, no_party)) {
        // A trunk without a free line has failed as a 500 would.
        if (!c.teams && trunk_failure_mail(trunk, 500, number))
            return make_external_call(new_leg, call, leg, account, number, c.preference, cell, c.entry);
        return EXTERNAL_CALL_UNREACHABLE;
    }
    str call_id = new_call_tag();
    str caller_ref = get(legs, leg, legs_id);
    bool caller_secure = is_true(get(legs, leg, legs_sec));
    bool blocked = caller_id_blocked(call, account, emergency);

    str destination = c.destination;
    str bcp = get(trunks, trunk, trunks_bcp);
    // With bcp "99" and user "0301234" the carrier is sent "990301234". This has to happen before
    // the headers are generated, because they are built from the destination. Emergency and Teams
    // calls keep the number unchanged.
    if (blocked && !emergency && !string_is_empty(bcp) && !c.teams) {
        sip_uri uri;
        sip_uri_from_text(uri, destination);
        sip_uri_set_user(uri, bcp + sip_uri_user(uri));
        destination = print_uri(uri);
        sip_uri_destroy(uri);
    }
    trunk_headers h;
    generate_trunk_headers(trunk, domain, account, call, destination, blocked, h);

    // The line's outbound marking, on the To or on the request URI.
    str on = get(colines, line, colines_on);
    // With on "line" and ov "7" the URI gets the parameter line=7. An oh of "to" puts it on the To
    // header, anything else on the request URI. The header URI is read-only, so a copy is changed
    // and set back.
    if (line != 0 && !string_is_empty(on)) {
        str value = get(colines, line, colines_ov);
        if (equals_cstr(get(colines, line, colines_oh), "to")) {
            name_addr to;
            name_addr_from_text(to, h.to);
            sip_uri uri;
            sip_uri_copy(uri, name_addr_uri_const(to));
            sip_uri_set_parameter(uri, on, value);
            name_addr_set_uri(to, uri);
            h.to = print_name_addr(to);
            sip_uri_destroy(uri);
            name_addr_destroy(to);
        } else {
            sip_uri uri;
            sip_uri_from_text(uri, h.request_uri);
            sip_uri_set_parameter(uri, on, value);
            h.request_uri = print_uri(uri);
            sip_uri_destroy(uri);
        }
    }

    dialog_start d;
    d.call_id = call_id;
    d.domain = domain;
    d.trunk = str_from_int(trunk);
    d.caller_leg = caller_ref;
    // The new leg is secure if the caller's leg is and the trunk isn't marked trusted. create_leg
    // below gets the same value, so row and dialog agree.
    d.secure = caller_secure && !is_true(get(trunks, trunk, trunks_trusted));
    trunk_credentials(trunk, d.credentials);
    d.redirect = is_true(get(trunks, trunk, trunks_redirect));
    bool capture = is_true(get(trunks, trunk, trunks_pcap));
    d.codecs = get(trunks, trunk, trunks_codecs);
    // Locked unless the cell says "false": an empty cell counts as locked.
    d.codec_lock = !equals_cstr(get(trunks, trunk, trunks_codec_lock), "false");
    int count = to_int(get(trunks, trunk, trunks_codec_count));
    // A count of 0 becomes 256 here.
    d.codec_count = count == 0 ? 256 : count;
    d.dtmf_mode = get(trunks, trunk, trunks_dtmf_mode);

    // The Call-ID is what ties this row to the dialog command, so both must get the same one.
    new_leg = create_leg(false, str(), call_id, h.from, h.to, call, d.secure);
    if (cell)
        set(legs, new_leg, legs_cell_leg, S("alerting"), false, false);
    // Taken before the Teams branch replaces the request URI: the history holds the generated URI
    // even for a Teams call.
    history_of(call, h.request_uri, d.history);
    str to = h.to;
    if (c.teams) {
        // The number replaces both To and request URI just as dialled. dialable_teams_number has
        // already vetted its bytes, which matters as it goes into the command without angle
        // brackets.
        h.request_uri = number;
        to = number;
        set(legs, new_leg, legs_to, number, false, false);
        d.referred_by = get(cobjs, call, cobjs_referred_by);
        d.request_uri = number;
    } else {
        // The angle brackets keep URI parameters, such as the line's marking, part of the URI and
        // not of the header.
        d.request_uri = S("<") + h.request_uri + S(">");
    }
    d.from = h.from;
    d.to = to;
    d.outbound_proxy = h.outbound_proxy;
    d.preferred_identity = h.preferred_identity;
    d.asserted_identity = h.asserted_identity;
    d.remote_party_id = h.remote_party_id;
    d.privacy = h.privacy;
    d.charging_vector = h.charging_vector;
    d.geolocation = h.geolocation;
    d.score = get(cobjs, call, cobjs_score);
    d.diversion = h.diversion;
    d.user_header = h.other;
    // Fields of d set after this point would no longer reach the command.
    post_start_dialog_set(d);
    if (capture)
        post_set_pcap(call_id, call);

    set(legs, new_leg, legs_trunk, str_from_int(trunk), false, false);
    if (call_hooks.stats_record_trunk_calls != nullptr)
        call_hooks.stats_record_trunk_calls(trunk);
    set(legs, new_leg, legs_cu, str_from_int(account), false, false);
    set(legs, new_leg, legs_cr, canonical, false, false);
    set(legs, new_leg, legs_cl, account_name(account), false, false);
    // Without a credit check, or without a rate, the amounts are just their starting values; the
    // cells then stay empty and don't show a price of zero.
    if (credit_ran && !string_is_empty(rate)) {
        set(legs, new_leg, legs_cp, amount_format(price), false, false);
        set(legs, new_leg, legs_cd, str_from_int(interval), false, false);
        set(legs, new_leg, legs_cc, amount_format(connect), false, false);
        set(legs, new_leg, legs_rate, rate, false, false);
        set(legs, new_leg, legs_cn, amount_format(connect), false, false);
    }
    if (!c.teams)
        set(legs, new_leg, legs_to, to, false, false);
    set(legs, new_leg, legs_from, h.from, false, false);
    set(legs, new_leg, legs_inbound, S("false"), false, false);
    set(legs, new_leg, legs_prio, str_from_int(c.preference), false, false);
    // Needs the finished row and Call-ID, since trunk_leg_entry later compares against the leg's
    // own Call-ID.
    note_trunk_leg_entry(new_leg, call_id, c.entry);
    set(legs, new_leg, legs_number, number, false, false);
    if (d.redirect)
        trunk_log(5, domain, "Charge user %s for redirecting calls", account_name(account));
    // The line was reserved before the leg existed and can be tied to it from here on.
    if (line != 0)
        coline_attach_leg(line, new_leg);
    int timeout = to_int(get(trunks, trunk, trunks_request_timeout));
    if (timeout > 0) {
        if (call_log_wanted(LOG_TRUNK, 5, domain)) {
            str text;
            str_format1(text, "Setting request timeout to %d", format_arg_int(timeout));
            call_log(LOG_TRUNK, 5, domain, text, empty_str);
        }
        // The trunk's value is in seconds: 20 becomes 20000 ms. The callback hangs on the caller's
        // leg, not on the new one. A timeout of 0 sets none.
        schedule_leg_callback(call, leg, timeout * 1000, S("request-timeout"), str(), false);
    }
    return EXTERNAL_CALL_STARTED;
}

// Sends the call out through "sip:loopback" and not through a carrier, so there is no credit
// check, no line and no trunk row. The leg is marked "lo" in the trunk column and the dialog
// carries trunk "0".
int loopback_call(int& new_leg, int call, int leg, int account, const str& number, int domain,
                  const str& plan_number, const str& destination)
{
    str call_id = new_call_tag();
    sip_uri target;
    sip_uri_from_text(target, destination);
    name_addr to;
    name_addr_from_uri(to, target);
    str to_text = print_name_addr(to);
    name_addr from;
    name_addr_from_text(from, get(cobjs, call, cobjs_from));
    // An internal number means little on the other side: From user "100", an account here, becomes
    // the ANI "0301234" if the calling account has one. A From that is no account, such as an
    // outside caller's number, stays.
    if (find_account(domain, sip_uri_user(name_addr_uri_const(from))) != 0) {
        str ani = account_ani(account);
        if (!string_is_empty(ani)) {
            sip_uri uri;
            sip_uri_copy(uri, name_addr_uri_const(from));
            sip_uri_set_user(uri, ani);
            name_addr_set_uri(from, uri);
            sip_uri_destroy(uri);
        }
    }
    str from_text = print_name_addr(from);
    str request_uri = print_uri(target);

    dialog_start d;
    d.call_id = call_id;
    d.domain = domain;
    d.trunk = S("0");
    d.caller_leg = get(legs, leg, legs_id);
    d.secure = is_true(get(legs, leg, legs_sec));
    // As in trunk_call, the row is there before the dialog command is posted.
    new_leg = create_leg(false, str(), call_id, from_text, to_text, call, d.secure);
    history_of(call, request_uri, d.history);
    d.request_uri = S("<") + request_uri + S(">");
    d.from = from_text;
    d.to = to_text;
    d.outbound_proxy = S("sip:loopback");
    d.asserted_identity = account_json(account, str());
    d.score = get(cobjs, call, cobjs_score);
    d.diversion = get(cobjs, call, cobjs_diversion);
    // The codec settings of trunk_call come from a trunk row, and there is none here.
    d.codec_lock = false;
    post_start_dialog_set(d);
    set(legs, new_leg, legs_trunk, S("lo"), false, false);
    set(legs, new_leg, legs_cu, str_from_int(account), false, false);
    set(legs, new_leg, legs_cl, account_name(account), false, false);
    set(legs, new_leg, legs_cr, plan_number, false, false);
    set(legs, new_leg, legs_inbound, S("false"), false, false);
    set(legs, new_leg, legs_number, number, false, false);
    name_addr_destroy(from);
    name_addr_destroy(to);
    sip_uri_destroy(target);
    return EXTERNAL_CALL_STARTED;
}

// Has three ways out: no such account is reported as nothing found, an account that isn't an
// extension takes over the whole call, and an extension is rung at its registered contacts.
int account_call(int& new_leg, int call, int leg, int domain, const str& destination)
{
    int target = find_account(domain, destination);
    if (target == 0)
        return EXTERNAL_CALL_NOTHING;
    if (!is_extension(target)) {
        // The call object belongs to the other service from here on. The result tells
        // extcall_call_out to drop it from its record.
        dial_number(target, account_dial_plan(target), call, destination);
        return EXTERNAL_CALL_HANDED_ON;
    }
    // Owned by this function: both ways out below have to destroy it.
    contact_sets contacts = account_contacts(target);
    bool caller_is_extension = !string_is_empty(get(legs, leg, legs_ext));
    if (contact_sets_empty(contacts) || !extension_accepts_call(target, true, false, caller_is_extension)) {
        if (call_log_wanted(LOG_APP, 5, domain)) {
            str line;
            str_format1(line,
                        "Could not start call to extension %s because there is no registration or "
                        "the extension is busy",
                        format_arg_string(destination));
            call_log(LOG_APP, 5, domain, line, empty_str);
        }
        contact_sets_destroy(contacts);
        return EXTERNAL_CALL_UNREACHABLE;
    }
    str from = add_caller_display_name(domain, target, get(cobjs, call, cobjs_from));
    str to = add_caller_display_name(domain, target, get(cobjs, call, cobjs_to));
    // A melody already on the call wins. It has to be set before call_account rings the phones.
    if (string_is_empty(get(cobjs, call, cobjs_melody)) && trunk_hooks.internal_ringtone != nullptr)
        set(cobjs, call, cobjs_melody, trunk_hooks.internal_ringtone(), false, false);
    resultset rung = call_account(contacts, call, leg, from, to, target,
                                  is_true(get(legs, leg, legs_sec)), false);
    // Several contacts may ring; the first leg stands for them. With none, new_leg keeps the
    // caller's value.
    if (!resultset_empty(rung))
        new_leg = *rung.begin();
    contact_sets_destroy(contacts);
    return EXTERNAL_CALL_STARTED;
}

} // namespace

int trunk_leg_entry(int leg)
{
    // Row numbers can be used again. A note whose Call-ID differs from the leg's present one
    // belongs to an earlier leg and is answered with 0, like a leg never noted.
    auto found = leg_entries.find(leg);
    if (found == leg_entries.end() || !equals(found->second.first, get(legs, leg, legs_cid)))
        return 0;
    return found->second.second;
}

namespace {

// The number in the form the plan matches: its style, else the domain's
// national form.
str number_for_plan(int domain, int plan, const str& number, const str& canonical)
{
    str style = get(dial_plan, plan, dial_plan_glob);
    // The national form starts from the number as dialled, a style from its canonical form.
    if (string_is_empty(style))
        return national_number_display(domain, number);
    return format_number_style(canonical, style, get(domains, domain, domains_country_code),
                               get(domains, domain, domains_area_code));
}

} // namespace

// Asks the plan which entry would match and returns that entry's code without dialling. Trunk,
// destination and the rest are thrown away. INT_MIN starts at the lowest preference, as a first
// attempt does.
str external_call_entry_code(int call, int account, const str& number)
{
    int domain = call_domain(call);
    int plan = account_dial_plan(account);
    // The account's own plan comes before the one stored on the call, so this works even before
    // extcall_dial_number has stored a plan.
    if (plan == 0)
        plan = to_int(get(cobjs, call, cobjs_dialplan));
    // A Teams number goes round the plan, so there is no entry to ask.
    if (plan == 0 || teams_trunk(domain, number) != 0)
        return str();
    str plan_number = number_for_plan(domain, plan, number, canonical_number(domain, number));
    int trunk = 0, preference = 0;
    bool loopback = false;
    str destination, line_name, cmc;
    evaluate_dial_plan(plan, domain, account, plan_number, to_int(get(cobjs, call, cobjs_tp)), trunk,
                       destination, preference, INT_MIN, loopback, line_name, &cmc);
    return cmc;
}

// Needs the plan in the call's dialplan cell, which extcall_dial_number fills. The first attempt
// passes INT_MIN as preference; a retry passes the place where the last one failed. Results other
// than a started call tell the caller what to do next, and new_leg then has no meaning.
int make_external_call(int& new_leg, int call, int leg, int account, const str& number,
                       int preference, bool cell, int start_entry)
{
    int domain = call_domain(call);
    bool emergency = is_emergency_call(call);
    // An emergency call goes out whatever the extension may do otherwise.
    if (is_extension(account) && equals_cstr(get_account_setting(account, S("euse")), "mailbox") &&
        !emergency) {
        trunk_log(5, domain, "Extension %s has no permission for outbound calls", account_name(account));
        return EXTERNAL_CALL_FORBIDDEN;
    }
    int plan = to_int(get(cobjs, call, cobjs_dialplan));
    str canonical = canonical_number(domain, number);
    str plan_number = number_for_plan(domain, plan, number, canonical);
    int coline = to_int(get(cobjs, call, cobjs_tp));
    // The lists are consulted unless the plan says "false"; an empty cell means yes. The user's
    // list comes first, and each has its own result because the caller hears a different prompt
    // for each.
    if (!equals_cstr(get(dial_plan, plan, dial_plan_dnc), "false")) {
        str plan_name = get(dial_plan, plan, dial_plan_name);
        if (user_dnc_listed(domain, account, canonical)) {
            trunk_log(5, domain, "Dialplan \"%s\": %s is on to do-not-call list of the user", plan_name,
                      &plan_number);
            return EXTERNAL_CALL_USER_DNC;
        }
        if (domain_dnc_listed(domain, canonical)) {
            trunk_log(5, domain, "Dialplan \"%s\": %s is on to do-not-call list of the domain", plan_name,
                      &plan_number);
            return EXTERNAL_CALL_DOMAIN_DNC;
        }
    }
    plan_choice c;
    // Tried before the plan: a match fixes the trunk and leaves preference and entry at 0.
    c.trunk = teams_trunk(domain, number);
    if (c.trunk != 0) {
        if (!dialable_teams_number(number)) {
            refuse_destination(domain, number);
            return EXTERNAL_CALL_NOTHING;
        }
        trunk_log(7, domain, "Call Teams number", str());
        c.result = DIAL_PLAN_TRUNK;
        c.teams = true;
        c.destination = number;
        c.preference = 0;
    } else {
        str line_name;
        // Preference and start_entry say where to begin, c.preference and c.entry where the match
        // was found. The second pair is what trunk_call hands back in for a retry.
        c.result = evaluate_dial_plan(plan, domain, account, plan_number, coline, c.trunk,
                                      c.destination, c.preference, preference, c.loopback, line_name,
                                      nullptr, start_entry, &c.entry);
        if (c.result == DIAL_PLAN_FORBIDDEN) {
            trunk_log(5, domain, "Destination %s is forbidden", plan_number);
            return EXTERNAL_CALL_FORBIDDEN;
        }
        // Counts for plan routes alone: an emergency call is let through, and a Teams number
        // doesn't come this way.
        if (!emergency && !check_trunk_call_limit(domain))
            return EXTERNAL_CALL_FORBIDDEN;
    }
    // The plan may name a trunk whose row is gone; such a choice falls through to the results
    // below.
    if (c.result == DIAL_PLAN_TRUNK && c.trunk != 0 && !string_is_empty(c.destination) &&
        row_exists(trunks, c.trunk)) {
        if (!c.teams) {
            sip_uri uri;
            sip_uri_from_text(uri, c.destination);
            // A plan can rewrite the number, so its result is checked, not the input:
            // "sip:0301234@host" passes, "sip:sales@host" is refused. Teams numbers were checked
            // above under their own, wider rule.
            bool ok = dialable_user(sip_uri_user(uri));
            sip_uri_destroy(uri);
            if (!ok) {
                refuse_destination(domain, c.destination);
                return EXTERNAL_CALL_NOTHING;
            }
        }
        return trunk_call(new_leg, call, leg, account, number, cell, domain, canonical, c);
    }
    // Reached with no usable trunk; here the loopback mark makes the route valid.
    if (c.result == DIAL_PLAN_TRUNK && c.loopback)
        return loopback_call(new_leg, call, leg, account, number, domain, plan_number, c.destination);
    if (c.result == DIAL_PLAN_EXTENSION && !string_is_empty(c.destination))
        return account_call(new_leg, call, leg, domain, c.destination);
    return EXTERNAL_CALL_NOTHING;
}

// True means the outcome has been dealt with, not that a call was started: refusals with a prompt
// or a hang-up return true as well. On false nothing has been said to the caller, and
// extcall_dial_number picks the answer.
bool extcall_call_out(extcall& r, const str& number, int preference, bool cell, int start_entry)
{
    int account = r.account;
    int identified = find_account(r.domain, r.identity);
    // An identity that names an account of the domain pays and decides for this attempt; r.account
    // itself stays as it was.
    if (identified != 0) {
        account = identified;
        if (is_extension(account))
            set(cobjs, r.call, cobjs_ia, str_from_int(account), false, false);
    }
    int new_leg = 0;
    switch (make_external_call(new_leg, r.call, r.leg, account, number, preference, cell, start_entry)) {
    case EXTERNAL_CALL_STARTED:
        // Set again for callers that come here without extcall_dial_number.
        r.number = number;
        extcall_set_state(r, S("noise"));
        return true;
    case EXTERNAL_CALL_NO_CREDIT:
        extcall_set_state(r, S("empty"));
        return true;
    case EXTERNAL_CALL_USER_DNC:
        extcall_set_state(r, S("dncu"));
        return true;
    case EXTERNAL_CALL_DOMAIN_DNC:
        extcall_set_state(r, S("dncd"));
        return true;
    case EXTERNAL_CALL_HANDED_ON:
        // Another service owns the call object now.
        r.call = 0;
        return true;
    case EXTERNAL_CALL_FORBIDDEN:
        // Ends just the caller's leg, with 403.
        hangup_leg(r.call, r.leg, 403, S("Forbidden"));
        return true;
    // No route and an unreachable target land here, as does a credit result other than "no
    // credit".
    default:
        return false;
    }
}

void extcall_dial_number(extcall& r, const str& number)
{
    if (equals_cstr(get(users, r.account, users_type), "callingcards")) {
        int target = find_account(r.domain, number);
        int card = to_int(get(users, r.account, users_id));
        // A card may reach internal accounts only with its own setting on; otherwise even an
        // internal number goes through the dial plan.
        if (target != 0 && is_true(get(callingcards, card, callingcards_intern))) {
            if (call_log_wanted(LOG_APP, 7, r.domain)) {
                str line;
                str_format1(line, "Extcall: Dialling internal account %s", format_arg_string(number));
                call_log(LOG_APP, 7, r.domain, line, empty_str);
            }
            // The number of the call is saved because r.call must be 0 before dial_number runs:
            // the record then writes nothing over the new owner's data when it is destroyed.
            int call = r.call;
            r.call = 0;
            dial_number(target, account_dial_plan(target), call, normalize_phone_number(r.domain, number));
            return;
        }
    }
    int plan = account_dial_plan(r.account);
    // Has to come before extcall_call_out, since make_external_call reads the plan from the call.
    // An account without a plan leaves the one already stored.
    if (plan != 0)
        set(cobjs, r.call, cobjs_dialplan, str_from_int(plan), false, false);
    r.number = number;
    if (extcall_call_out(r, number, INT_MIN, false))
        return;
    // An answered call can't be refused with 404 any more, so the caller hears the "notallowed"
    // prompt; an unanswered one gets the 404.
    if (is_connected_state(get(cobjs, r.call, cobjs_state)))
        extcall_set_state(r, S("notallowed"));
    else
        hangup_call(r.call, 404, S("Not Found"), false);
}

// Ties the record's functions to the call type. The events are filled in before registering, so
// that the service is complete when it is handed over.
void extcall_install()
{
    call_service extcall_service;
    extcall_service.create = extcall_view_create;
    extcall_service.destroy = extcall_view_destroy;
    // The hold flag is ignored: hold and resume are judged alike by whether the record is
    // connected.
    extcall_service.on_hold = [](call_view* view, bool) { return extcall_is_connected(extcall_of(view)); };
    // Leg and domain are enough to find the music, so the view goes unused.
    extcall_service.hold_music = [](call_view*, int leg, int domain, str& file, str& seek, int& volume,
                                    int& source) { extcall_hold_music(leg, domain, file, seek, volume, source); };
    extcall_events_install(extcall_service);
    register_call_service(CALL_TYPE_EXTCALL, extcall_service);
}
