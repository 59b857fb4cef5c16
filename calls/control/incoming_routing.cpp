/*
 * Takes a new call request from a port through to its routing. incoming_port_call fills one
 * incoming_call step by step: first the caller, the parties, the dial plan and the destination,
 * then the checks that can refuse the call, then its rows in cobjs and legs, and last charging,
 * media settings and the hand-off. The order counts, because later steps read what earlier ones
 * stored or changed. Refusals up to the creation of the leg are answered straight on the port. The
 * hand-off dials the destination unless the call is a Replaces, a Teams call or one for the cell
 * phone menu.
 */
#include "calls/control/incoming_routing.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/admission.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_limits.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/charging.h"
#include "calls/control/coline_legs.h"
#include "calls/control/dialling.h"
#include "calls/control/leg_responses.h"
#include "calls/control/new_call_url.h"
#include "calls/control/party.h"
#include "calls/control/star_codes.h"
#include "calls/control/teardown.h"
#include "calls/control/trunk_destination.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/co_lines.h"
#include "calls/trunks/trunk_limits.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/trunk_number.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// The entries are optional and are tested for null before use. Without directed_pickup a Replaces
// of a pickup type ends in 404, as does the cell phone menu without process_star_code.
incoming_routing_services routing_hooks;
// The arguments are the account, the dial plan, the call and the number. It is called without a
// null test, so it must point to a function at all times.
void (*routing_dial_number)(int, int, int, const str&) = dial_number;

namespace {

// The party as dialling presents it (the national form and the address
// book's name), which works on the name-addr's text.
name_addr displayed_party(int domain, int account, const name_addr& party)
{
    // The name-addr goes out as text and is parsed back, because the display step takes and
    // returns text.
    name_addr out;
    name_addr_from_text(out, add_caller_display_name(domain, account, print_name_addr(party)));
    return out;
}

str user_of(const name_addr& party) { return sip_uri_user(name_addr_uri_const(party)); }

// The URI is copied, changed and put back whole, since the accessor gives it out as const.
void set_party_user(name_addr& party, const str& user)
{
    sip_uri uri;
    sip_uri_copy(uri, name_addr_uri_const(party));
    sip_uri_set_user(uri, user);
    name_addr_set_uri(party, uri);
}

// An empty prefix matches nothing. hand_off relies on this: a star code the domain has not set
// must not match each destination.
bool begins_with(const str& text, const str& prefix)
{
    return !string_is_empty(prefix) && string_length(text) >= string_length(prefix) &&
           equals(str_left(text, string_length(prefix)), prefix);
}

// The wanted check comes first, so a suppressed line costs no formatting. The pattern must hold
// exactly one string placeholder.
void line1(int category, int level, int domain, const char* pattern, const str& a)
{
    if (!call_log_wanted(category, level, domain))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(a));
    call_log(category, level, domain, line, empty_str);
}

// Works like line1 for a pattern with exactly two string placeholders, filled in the order a, b.
void line2(int category, int level, int domain, const char* pattern, const str& a, const str& b)
{
    if (!call_log_wanted(category, level, domain))
        return;
    str line;
    str_format2(line, pattern, format_arg_string(a), format_arg_string(b));
    call_log(category, level, domain, line, empty_str);
}

// Passes 0 as the leg, because the callers refuse before a "legs" row exists; the port alone says
// where the answer goes.
void reject(const str& port, int code, const str& reason)
{
    post_dialog_state_set(0, port, empty_str, false, false, false, empty_str, code, reason, false,
                          empty_str);
}

// The trunk's "cobusy": a code (400..699, else 500) and a reason, "Line
// Unavailable" when it has none.
void reject_coline_busy(const str& port, int trunk)
{
    str busy = get(trunks, trunk, trunks_cobusy);
    int code = to_int(field(busy, 0, ' '));
    str reason = words_from(busy, 1, ' ');
    // A cell "486 Busy Here" is used as it stands. "200 Ok" is outside the range and becomes 500
    // with the reason "Ok", and an empty cell gives 500 "Line Unavailable".
    if (code < 400 || code > 699)
        code = 500;
    if (string_is_empty(reason))
        reason = str_from_cstr("Line Unavailable");
    reject(port, code, reason);
}

str domain_column(int domain, const table_column& column) { return get(domains, domain, column); }

// Both ends must be marked: the account has to be an extension set to "teams", and the trunk must
// carry the Teams flag. The trunk's flag is compared in lower case, the account's setting as
// written.
bool is_teams_call(int account, int trunk)
{
    return account != 0 && trunk != 0 && is_extension(account) &&
           equals_cstr(get_account_setting(account, str_from_cstr("euse")), "teams") &&
           equals_cstr(to_lower(get(trunks, trunk, trunks_teams)), "true");
}

// The first match wins: the calling account's plan, then an inter-office trunk's, then the
// domain's default for loopback. A call from an ordinary trunk without an account gets 0.
int dial_plan_for(int domain, int account, int trunk, bool loopback, const str& port)
{
    if (account != 0)
        return account_dial_plan(account);
    if (trunk != 0 && equals_cstr(get(trunks, trunk, trunks_interoffice), "true")) {
        line1(LOG_GENERAL, 5, domain, "Port %s: Received incoming call from inter-office trunk",
              port);
        // A plan that is not set, or whose row no longer exists, gives way to the domain's default
        // instead of leaving the call with a dead id.
        int plan = to_int(get(trunks, trunk, trunks_dialplan));
        if (plan <= 0 || !row_exists(dial_plan, plan))
            plan = to_int(domain_column(domain, domains_default_dialplan));
        return plan;
    }
    if (loopback)
        return to_int(domain_column(domain, domains_default_dialplan));
    return 0;
}

// The History-Info entries of the request with the request URI's own
// entry, joined by blanks.
str history_text(const call_request& request)
{
    // The hook changes the list, so it works on a copy and the request stays as received. Without
    // the hook just the received entries are joined.
    std::vector<str> list = request.history;
    if (routing_hooks.history_info_add_request_uri != nullptr)
        routing_hooks.history_info_add_request_uri(list, request.request_uri);
    str text;
    for (size_t i = 0; i < list.size(); i++)
        text = i == 0 ? list[i] : text + str_from_cstr(" ") + list[i];
    return text;
}

// One source decides, the account before the trunk before loopback. A call by an account over a
// trunk therefore gets the account's codecs, not the trunk's. A call with none of the three has
// nothing posted here.
void send_codecs(const str& port, int call, int account, int trunk, bool loopback)
{
    bool lock = equals_cstr(ctrl_read_registry(SETTING_CODEC_LOCK), "true");
    if (account != 0) {
        post_set_codecs(port, get_account_setting(account, str_from_cstr("codecs")), lock, 256,
                        empty_str);
        if (equals_cstr(get_account_setting(account, str_from_cstr("pcap")), "true"))
            post_set_pcap(port, call);
    } else if (trunk != 0) {
        // The trunk brings its own lock and does not use the system's setting: any value but
        // "false" locks, an empty cell too. A count of 0 is replaced by 256, the value the other
        // two branches pass.
        int count = to_int(get(trunks, trunk, trunks_codec_count));
        post_set_codecs(port, get(trunks, trunk, trunks_codecs),
                        !equals_cstr(get(trunks, trunk, trunks_codec_lock), "false"),
                        count == 0 ? 256 : count, get(trunks, trunk, trunks_dtmf_mode));
        if (equals_cstr(get(trunks, trunk, trunks_pcap), "true"))
            post_set_pcap(port, call);
    } else if (loopback) {
        post_set_codecs(port, empty_str, lock, 256, empty_str);
    }
}

// A CO line the account holds seized, for the call's "tp"; the last of
// several in id order.
void note_seized_coline(int call, int account)
{
    if (account == 0)
        return;
    // A line counts when no leg is attached to it and expire_coline_seizure does not return true
    // for it. The expiry call is made just for lines without a leg, as && stops at the first
    // false.
    resultset lines = find_rows(colines, colines_user.name, str_from_int(account));
    int found = 0;
    for (int line : lines)
        if (string_is_empty(get(colines, line, colines_leg)) && !expire_coline_seizure(line))
            found = line;
    if (found != 0)
        set(cobjs, call, cobjs_tp, str_from_int(found), true, false);
}

// The listed types qualify by themselves. An attendant call qualifies only when its "iu" cell
// holds a number other than 0.
bool is_pickup_type(int call)
{
    str type = get(cobjs, call, cobjs_type);
    static const char* const pickups[] = { "acd", "orbit", "mailbox", "ivrnode" };
    for (const char* p : pickups)
        if (equals_cstr(type, p))
            return true;
    return is_call_type(type, CALL_TYPE_ATTENDANT) && to_int(get(cobjs, call, cobjs_iu)) != 0;
}

// Lets the caller take the place that a Replaces names. A call of a pickup type goes through the
// directed pickup hook, any other goes by the state of the leg that was found. When nothing usable
// is left, the new call is hung up with 404.
void hand_off_replaces(int call, int leg, int domain, int account, const str& port,
                       const str& replaces)
{
    // A Replaces value carries its tags after semicolons, as in "abc@host;to-tag=1;from-tag=2";
    // just "abc@host" is used for the search.
    int replaced = find_leg_by_call_id(domain, field(replaces, 0, ';'));
    int replaced_call = to_int(get(legs, replaced, legs_ref));
    if (replaced != 0 && is_pickup_type(replaced_call)) {
        int picked = 0;
        if (routing_hooks.directed_pickup != nullptr)
            picked = routing_hooks.directed_pickup(
                account, leg, account_name(to_int(get(cobjs, replaced_call, cobjs_iu))), 1);
        if (picked != 0) {
            // The picked leg is passed as the one to spare, and the others are disconnected before
            // the caller is joined to it.
            disconnect_other_legs(replaced_call, picked, 486, str_from_cstr("Busy Here"));
            join_leg_to_call(replaced_call, leg, picked);
            return;
        }
        // No leg was picked, so the 404 below applies.
        replaced = 0;
    } else if (replaced != 0) {
        str state = get(legs, replaced, legs_state);
        // A leg in "onhold" or "alerting" stands for the other leg of its call, and that one is
        // taken over. A leg in "holding" is taken over itself. A leg in another state, such as
        // "connected", is not replaced and leads to the 404.
        if (equals_cstr(state, LEG_STATE_ONHOLD) || equals_cstr(state, LEG_STATE_ALERTING))
            replaced = find_other_leg(replaced_call, replaced);
        else if (!equals_cstr(state, LEG_STATE_HOLDING))
            replaced = 0;
    }
    if (replaced == 0) {
        hangup_call(call, 404, str_from_cstr("Not Available"), false);
        return;
    }
    // The caller's port is reported as answered with 200 before the take-over moves its leg to the
    // other call.
    leg_response answer;
    answer.leg = port;
    answer.code = 200;
    answer.reason = str_from_cstr("Ok");
    on_leg_response(answer);
    take_over_leg(replaced, leg);
}

// Dials for a Teams extension. An account of the domain is preferred to the outside number, so
// that calls between extensions stay inside; if no account fits, the global number is dialled.
void hand_off_teams(int call, int domain, int account, int trunk, int plan,
                    const call_request& request)
{
    str country = get(trunks, trunk, trunks_country_code);
    str number = to_global_number(country, empty_str, sip_uri_user(request.request_uri));
    str address = account_address(account);
    // For country code 44 the number "+44200" is first tried as account "44200" and then, without
    // the country code, as "200".
    if (string_char_at(number, 0) == '+') {
        str name = substr_from(number, 1);
        if (find_account(domain, name) == 0) {
            // With an empty country code the prefix would be a bare "+", and taking it off would
            // only repeat the first try. The name is left empty then, and the number is dialled as
            // it is.
            str prefix = str_from_cstr("+") + country;
            name = begins_with(number, prefix) && !string_is_empty(country)
                       ? substr_from(number, string_length(prefix))
                       : str();
        }
        if (!string_is_empty(name) && find_account(domain, name) != 0) {
            line2(LOG_APP, 7, domain, "Received call for TEAMS extension %s, call account %s",
                  address, name);
            routing_dial_number(account, plan, call, name);
            return;
        }
    }
    line2(LOG_APP, 7, domain, "Received call for TEAMS extension %s, call destination %s", address,
          number);
    routing_dial_number(account, plan, call, number);
}

// An account together with a trunk means that a call from outside was recognised as an
// extension's. The menu is offered when that caller reached the own account or an attendant that
// permits it, provided the account has not opted out and the domain has set the code for the menu.
bool wants_cell_menu(int domain, int account, int trunk, int destination_account)
{
    if (account == 0 || trunk == 0)
        return false;
    bool menu_destination = destination_account == account;
    if (!menu_destination && destination_account != 0 &&
        equals_cstr(get(users, destination_account, users_type), "attendants")) {
        int row = to_int(get(users, destination_account, users_id));
        // Any value but "false" permits the menu, an empty cell too.
        menu_destination = !equals_cstr(get(attendants, row, attendants_att_vpa), "false");
    }
    return menu_destination &&
           !equals_cstr(get_account_setting(account, str_from_cstr("no_vpa")), "true") &&
           !string_is_empty(domain_column(domain, domains_code_cm));
}

void hand_off_cell_menu(int call, int leg, int domain, int account, const name_addr& from)
{
    // The callback is scheduled 10000 ms ahead, and this branch returns with the call still
    // alerting and a recording posted to the caller, so the menu below is not started.
    if (equals_cstr(get_account_setting(account, str_from_cstr("cell_callback")), "true")) {
        // The cell phone is called back; until then the caller hears why.
        if (routing_hooks.schedule_call != nullptr)
            routing_hooks.schedule_call(call_time_now() + 10000, account,
                                        str_from_cstr("cell_callback"), user_of(from), empty_str);
        // Without the hook the code is 183. The reason text below follows the code: "Ringing" for
        // 180 and "Session Progress" for any other.
        int code = call_service_hooks.ringing_response_code != nullptr
                       ? call_service_hooks.ringing_response_code(leg)
                       : 183;
        set_call_state(call, str_from_cstr(CALL_STATE_ALERTING));
        post_dialog_state_set(leg, get(legs, leg, legs_id),
                              str_from_cstr("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"),
                              true, false, false, empty_str, code,
                              str_from_cstr(code == 180 ? "Ringing" : "Session Progress"), false,
                              empty_str);
        return;
    }
    line1(LOG_APP, 7, domain,
          "Received call from cell phone of extension %s, play cell phone options",
          account_address(account));
    set_leg_extension(call, account, str_from_cstr("starcode"), 0);
    const call_service* service = call_service_at(CALL_TYPE_STARCODE);
    // Both the service and the hook are needed to run the menu. If one is absent the call is ended
    // at once instead of staying up with nothing to serve it.
    if (service == nullptr || routing_hooks.process_star_code == nullptr) {
        hangup_call(call, 404, str_from_cstr("Not Found"), false);
        return;
    }
    // The view is made for this one code and released below. destroy is an optional slot, hence
    // the null test.
    call_view* view = service->create(call, 0);
    routing_hooks.process_star_code(view, domain_column(domain, domains_code_cm), true);
    if (service->destroy != nullptr)
        service->destroy(view);
}

} // namespace

// Takes the trunk's row id as text. An empty text or one that converts to 0 posts nothing, so a
// port without a trunk is left as it is.
void set_trunk_dialog_credentials(const str& port, const str& trunk)
{
    int id = to_int(trunk);
    if (string_is_empty(trunk) || id == 0)
        return;
    std::vector<str_pair> credentials;
    trunk_credentials(id, credentials);
    post_set_dialog_credentials(port, credentials);
}

// Tries the Call-IDs of the legs first and the ids of the calls second. Returns 0 for an empty id
// and when nothing in the domain matches.
int find_leg_by_call_id(int domain, const str& call_id)
{
    if (string_is_empty(call_id))
        return 0;
    // RFC 3891 asks that a Replaces be authorised: a call of another
    // tenant is never a candidate.
    for (int leg : find_rows(legs, legs_cid.name, call_id))
        if (call_domain(to_int(get(legs, leg, legs_ref))) == domain)
            return leg;
    for (int call : find_rows(cobjs, cobjs_id.name, call_id)) {
        if (call_domain(call) != domain)
            continue;
        // A matching call stands for its first leg that is not inbound. If it has no such leg the
        // search ends with 0, and further calls with the same id are not tried.
        for (int leg : call_legs(call))
            if (!equals_cstr(get(legs, leg, legs_inbound), "true"))
                return leg;
        return 0;
    }
    return 0;
}

// Moves new_leg into the call of old_leg, ends the call it came with and then reports it as
// answered.
void take_over_leg(int old_leg, int new_leg)
{
    int target = to_int(get(legs, old_leg, legs_ref));
    int previous = to_int(get(legs, new_leg, legs_ref));
    // With both legs in one call there is nothing to move, and going on would hang up the very
    // call that is to be joined.
    if (target == previous)
        return;
    set(legs, new_leg, legs_ref, str_from_int(target), true, false);
    // The leg's "ref" already names the target here, so the leg belongs to its new call when the
    // previous one is ended.
    hangup_call(previous, 486, str_from_cstr("Busy Here"), false);
    str port = get(legs, new_leg, legs_id);
    post_dialog_state_set(new_leg, port, empty_str, false, false, false, empty_str, 200,
                          str_from_cstr("Ok"), false, empty_str);
    // The port was sent its 200 just above. The same answer now goes through on_leg_response,
    // marked as internal, so the control side handles the leg as answered too.
    leg_response answer;
    answer.leg = port;
    answer.code = 200;
    answer.reason = str_from_cstr("Ok");
    answer.internal = 1;
    on_leg_response(answer);
}

namespace {

// What the steps of incoming_port_call share.
struct incoming_call {
    // Both members are references, and port refers to the request's own leg field, so the request
    // has to outlive this object.
    const call_request& request;
    const str& port;               // the caller's call port
    int domain = 0;
    int account = 0;               // the calling extension, 0 for none
    int trunk = 0;                 // the trunk it came in on, 0 for none
    bool loopback = false;         // from this system itself
    name_addr caller;              // the From as identified
    name_addr from1, to1;          // the parties normalised
    name_addr from2, to2;          // the parties as dialling presents them
    name_addr diversion;
    bool to_emergency = false;     // the To is an emergency number
    int plan = 0;                  // the dial plan the call follows
    str destination;               // what the call is routed to
    int destination_account = 0;   // its account, 0 for none
    bool emergency = false;        // the destination is an emergency number
    int line = 0;                  // the CO line it seized, 0 for none
    int call = 0;                  // "cobjs" row once created
    int leg = 0;                   // the caller's "legs" row once created

    explicit incoming_call(const call_request& r) : request(r), port(r.leg) {}
};

// Copies the origin's fields out before the origin is destroyed. It also normalises the To,
// earlier than the other parties, because apply_hot_desking needs its user part and the emergency
// flag.
void identify_caller(incoming_call& c)
{
    call_origin origin;
    call_origin_init(origin);
    identify_call_origin(c.request, origin);
    c.domain = origin.domain;
    c.account = origin.account;
    c.trunk = origin.trunk;
    c.loopback = origin.loopback;
    c.caller = origin.caller;
    call_origin_destroy(origin);

    normalize_party(c.domain, c.trunk, c.request.to, c.to1);
    c.to_emergency =
        is_emergency_number(c.domain, national_number_display(c.domain, user_of(c.to1)));
}

// Puts the extension that find_extension_by_cfr returns in place of the calling one, in the
// account as well as in the caller's URI. It must run before present_parties, which derives the
// From parties from that caller. Calls to an emergency number and to the domain's own code for
// this feature keep the phone's account.
void apply_hot_desking(incoming_call& c)
{
    if (c.account == 0)
        return;
    int desk = find_extension_by_cfr(c.domain, account_name(c.account));
    if (desk != 0 && !c.to_emergency &&
        !equals(user_of(c.to1), domain_column(c.domain, domains_code_cfr))) {
        line2(LOG_APP, 8, c.domain, "Port %s: Calling from Hot Desking extension %s", c.port,
              account_name(c.account));
        c.account = desk;
        set_party_user(c.caller, account_name(c.account));
    }
}

// Makes two forms of each party. The normalised from1 and to1 go into the call object, while from2
// and to2, built from them, go into the caller's leg. The normalised forms must therefore come
// first.
void present_parties(incoming_call& c)
{
    normalize_party(c.domain, c.trunk, c.caller, c.from1);
    normalize_party(c.domain, c.trunk, c.request.diversion, c.diversion);
    c.from2 = displayed_party(c.domain, c.account, c.from1);
    c.to2 = displayed_party(c.domain, c.account, c.to1);
}

void log_incoming(const incoming_call& c)
{
    if (!call_log_wanted(LOG_APP, 5, c.domain))
        return;
    // Each optional piece brings its own leading blank, for example " trunk Main (3)", so a piece
    // left empty leaves no gap in the line. Loopback is named in preference to a trunk.
    str origin_text;
    if (c.loopback)
        origin_text = str_from_cstr(" loopback");
    else if (c.trunk != 0)
        str_format2(origin_text, " trunk %s (%d)", format_arg_string(get(trunks, c.trunk, trunks_name)),
                    format_arg_int(c.trunk));
    str extension_text;
    if (c.account != 0)
        str_format1(extension_text, " extension %s", format_arg_string(account_name(c.account)));
    str line;
    str_format5(line, "Port %s: Incoming call in domain %s on port %s%s%s",
                format_arg_string(c.port), format_arg_string(domain_name(c.domain)),
                format_arg_string(c.port), format_arg_string(origin_text),
                format_arg_string(extension_text));
    call_log(LOG_APP, 5, c.domain, line, empty_str);
}

void apply_trunk_rules(incoming_call& c)
{
    // Chosen before the trunk's "from_user" can change the account.
    c.plan = dial_plan_for(c.domain, c.account, c.trunk, c.loopback, c.port);
    if (c.trunk == 0)
        return;
    set_trunk_dialog_credentials(c.port, c.request.trunk);
    str from_user = get(trunks, c.trunk, trunks_from_user);
    // An unknown user name changes nothing. A known one becomes the calling account for the steps
    // that follow, such as the codecs, the limits and the leg's "ext", while the plan and the
    // parties keep what was worked out before.
    int named = string_is_empty(from_user) ? 0 : find_account(c.domain, from_user);
    if (named != 0) {
        line2(LOG_TRUNK, 8, c.domain, "Port %s: Changing the user to %s because of trunk setting",
              c.port, from_user);
        c.account = named;
    }
}

// False when there is none: the request is refused.
bool find_destination(incoming_call& c)
{
    // Candidates are tried from special to general. A Teams call starts with the user of the
    // request URI, a night destination replaces that for trunk and loopback calls, and the normal
    // rules run just when both left the destination empty.
    if (is_teams_call(c.account, c.trunk))
        c.destination = sip_uri_user(c.request.request_uri);
    if (c.trunk != 0 || c.loopback) {
        str night = night_mode(c.domain, domain_column(c.domain, domains_flag),
                               domain_column(c.domain, domains_night));
        if (!string_is_empty(night))
            c.destination = night;
    }
    if (string_is_empty(c.destination)) {
        name_addr target, normal_target;
        name_addr_from_uri(target, c.request.request_uri);
        normalize_party(c.domain, c.trunk, target, normal_target);
        // A trunk may choose by called number, caller or diversion, so default_destination gets
        // them all. Without a trunk the destination is simply the user part of the normalised
        // request URI.
        if (c.trunk != 0) {
            trunk_destination found;
            default_destination(c.trunk, name_addr_uri_const(normal_target), c.to1, c.from1,
                                c.diversion, found);
            c.destination = found.destination;
        } else {
            c.destination = user_of(normal_target);
        }
    }
    if (string_is_empty(c.destination)) {
        line1(LOG_APP, 3, c.domain, "Port %s: No destination found for the call", c.port);
        reject(c.port, 404, str_from_cstr("Not Found"));
        return false;
    }
    // These two results depend on the final destination, so they are worked out after it is
    // settled; the later checks read them.
    c.destination_account = find_account_entry(c.domain, c.destination, false).first;
    c.emergency = is_emergency_number(c.domain, national_number_display(c.domain, c.destination));
    // When an account has the same number as an emergency service, the emergency number wins.
    // Clearing the account keeps later steps from treating the call as one to that user.
    if (c.destination_account != 0 && c.emergency) {
        line2(LOG_APP, 3, c.domain, "Port %s: Calling user %s conflicts with an emergency number",
              c.port, c.destination);
        c.destination_account = 0;
    }
    return true;
}

// False when the trunk has no free line and no fallback: refused.
bool seize_line(incoming_call& c)
{
    // Just trunk calls use CO lines; others pass with line still 0.
    if (c.trunk == 0)
        return true;
    sip_uri target;
    sip_uri_init(target);
    sip_uri_set_text(target, c.destination);
    bool allocated = allocate_coline(c.trunk, str_from_cstr("o"), c.line, 0, target, c.request.to,
                                     c.request.contact);
    sip_uri_destroy(target);
    if (!allocated) {
        // A trunk without a free line may name another destination. The call then goes on to that
        // number, normalised for the domain, and is refused only if none is set.
        str fallback = get(trunks, c.trunk, trunks_codest);
        if (string_is_empty(fallback)) {
            reject_coline_busy(c.port, c.trunk);
            return false;
        }
        c.destination = normalize_phone_number(c.domain, fallback);
    }
    return true;
}

// False when the domain or the extension has too many calls: refused.
bool check_limits(const incoming_call& c)
{
    // An emergency call is never refused by the limits.
    if (c.emergency)
        return true;
    // The domain's limit is tested first and applies to each call that is not an emergency. The
    // extension's limit needs a calling account, so an outside caller skips it. Both refuse with
    // 503.
    if (!check_call_limits(c.domain, 1, c.trunk != 0)) {
        line1(LOG_GENERAL, 2, c.domain, "Port %s: Reject call because of too many calls in domain",
              c.port);
        reject(c.port, 503, str_from_cstr("Service Unavailable"));
        return false;
    }
    if (c.account != 0 && !extension_accepts_call(c.account, false, false, false)) {
        line2(LOG_APP, 5, c.domain, "Port %s: Reject call because of too many calls for extension %s",
              c.port, account_name(c.account));
        reject(c.port, 503, str_from_cstr("Service Unavailable"));
        return false;
    }
    return true;
}

// A codec word of a codec list as the offer names it: lower case without
// the rate, the other spellings and the static payload numbers mapped.
str codec_word(const str& word)
{
    // The rate is cut off before the lookup: "G729a/8000" becomes "g729a" and then "g729", and a
    // plain "18" ends as "g729" as well. A word without an alias is returned in lower case.
    str w = to_lower(field(word, 0, '/'));
    static const struct { const char* spelling; const char* name; } aliases[] = {
        { "ulaw", "pcmu" }, { "alaw", "pcma" }, { "g729a", "g729" }, { "0", "pcmu" },
        { "3", "gsm" },     { "8", "pcma" },    { "9", "g722" },     { "18", "g729" },
    };
    for (const auto& a : aliases)
        if (equals_cstr(w, a.spelling))
            return str_from_cstr(a.name);
    return w;
}

// The codecs the port will be given (send_codecs): the account's, the
// trunk's, else the system's preference.
str codec_list_for(const incoming_call& c)
{
    // The branches follow send_codecs, so the check made now fits what the port is given later. An
    // account with an empty list goes on to the system's preference and not to the trunk's list,
    // even when the call came over a trunk.
    if (c.account != 0) {
        str own = get_account_setting(c.account, str_from_cstr("codecs"));
        if (!string_is_empty(own))
            return own;
    } else if (c.trunk != 0) {
        str own = get(trunks, c.trunk, trunks_codecs);
        if (!string_is_empty(own))
            return own;
    }
    return ctrl_read_registry(SETTING_CODEC_PREFERENCE);
}

// An offer without one codec the call may use is refused now with 488
// (RFC 3261 21.4.26): later the port would find its codec list empty only
// when the callee answers, and the callee would be cancelled after picking up.
bool check_codecs(const incoming_call& c)
{
    // An emergency call is not refused over codecs, and a request that lists no codecs gives
    // nothing to compare.
    if (c.emergency || string_is_empty(c.request.offered_codecs))
        return true;
    std::vector<str> allowed;
    // Just the configured words are converted. The offered ones are compared as they come, so they
    // must already be lower-case names without a rate. A list "18 0" becomes "g729" and "pcmu"; an
    // offer "g729 telephone-event" then passes, while "opus" alone is refused.
    for (const str& w : split(codec_list_for(c), ' '))
        if (!string_is_empty(w))
            allowed.push_back(codec_word(w));
    bool audio = false;
    for (const str& offered : split(c.request.offered_codecs, ' ')) {
        // Telephone events and comfort noise carry no speech, so a match on them would not make
        // the call usable. They do not count as audio either.
        if (string_is_empty(offered) || equals_cstr(offered, "telephone-event") || equals_cstr(offered, "cn"))
            continue;
        audio = true;
        for (const str& a : allowed)
            if (equals(a, offered))
                return true;
    }
    // The offer named no speech codec at all, so there is no mismatch to refuse.
    if (!audio)
        return true;
    line2(LOG_GENERAL, 5, c.domain, "Port %s: Reject call with 488, no codec in common with the offer (%s)",
          c.port, c.request.offered_codecs);
    reject(c.port, 488, str_from_cstr("Not Acceptable Here"));
    return false;
}

// False when the table is full: refused.
bool create_call_object(incoming_call& c, const str& score, const str& melody)
{
    // The new row takes the From and To twice, in "from" and "to" and again in "ofrom" and "oto",
    // so both pairs start out equal.
    int call = create_row(cobjs, false);
    // Row 0 means that none could be created. No call object exists yet, so answering the port is
    // all there is to undo.
    if (call == 0) {
        reject(c.port, 503, str_from_cstr("Service Unavailable"));
        return false;
    }
    c.call = call;
    str from_text = print_name_addr(c.from1);
    str to_text = print_name_addr(c.to1);
    set(cobjs, call, cobjs_from, from_text, false, false);
    set(cobjs, call, cobjs_to, to_text, false, false);
    set(cobjs, call, cobjs_ofrom, from_text, false, false);
    set(cobjs, call, cobjs_oto, to_text, false, false);
    set(cobjs, call, cobjs_id, c.request.call_id, false, false);
    set(cobjs, call, cobjs_domain, str_from_int(c.domain), false, false);
    set(cobjs, call, cobjs_lang, language_for_number(c.domain, user_of(c.from1)), false, false);
    set(cobjs, call, cobjs_clip, str_from_cstr(c.request.privacy ? "true" : "false"), false, false);
    set(cobjs, call, cobjs_score, score, false, false);
    set(cobjs, call, cobjs_melody, melody, false, false);
    if (call_log_wanted(LOG_APP, 5, c.domain)) {
        str text;
        str_format2(text, "Call %d: New call created with Call-ID %s", format_arg_int(call),
                    format_arg_string(c.request.call_id));
        call_log(LOG_APP, 5, c.domain, text, empty_str);
    }
    return true;
}

// False when the table is full: refused, and the call object goes.
bool create_caller_leg(incoming_call& c)
{
    const call_request& request = c.request;
    str caller_text = print_name_addr(c.from2);
    str called_text = print_name_addr(c.to2);
    int leg = create_leg(true, c.port, request.call_id, caller_text, called_text, c.call, false);
    // The call object exists by now, so the port's answer is not enough: the object has to be hung
    // up too, or it would stay behind without a leg.
    if (leg == 0) {
        reject(c.port, 503, str_from_cstr("Service Unavailable"));
        hangup_call(c.call, 503, str_from_cstr("Service Unavailable"), true);
        return false;
    }
    // An account together with a trunk marks the leg's "cell_leg" as "confirmed": the caller came
    // from outside but is known as an extension. In other cases the cell is left empty.
    c.leg = leg;
    set(legs, leg, legs_cell_leg, str_from_cstr(c.trunk != 0 && c.account != 0 ? "confirmed" : ""),
        true, false);
    set(legs, leg, legs_cl, called_text, false, false);
    set(legs, leg, legs_cr, caller_text, false, false);
    // A loopback call stores the word "lo" in place of a row id, also when a trunk is known. Code
    // that reads this cell must expect both forms.
    if (c.loopback || c.trunk != 0)
        set(legs, leg, legs_trunk, c.loopback ? str_from_cstr("lo") : str_from_int(c.trunk), false,
            false);
    if (c.trunk != 0 && call_hooks.stats_record_trunk_calls != nullptr)
        call_hooks.stats_record_trunk_calls(c.trunk);
    // The calling account is entered as the leg's extension and below also as its "cu".
    // charge_inbound may later replace "cu" with the account of the destination, but it leaves
    // "ext" alone.
    if (c.account != 0) {
        set(legs, leg, legs_ext, str_from_int(c.account), false, false);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(c.account);
    }
    set(legs, leg, legs_cu, c.account != 0 ? str_from_int(c.account) : str(), false, false);
    set(legs, leg, legs_reg, request.registration, false, false);
    set(legs, leg, legs_source, request.source, false, false);
    set(legs, leg, legs_ppi, request.preferred_identity, false, false);
    set(legs, leg, legs_pai, request.asserted_identity, false, false);
    set(legs, leg, legs_rpi, request.remote_party_id, false, false);
    set(legs, leg, legs_history, history_text(request), false, false);
    return true;
}

// Works out the price of a call from a trunk and stores it on the caller's leg, so it needs the
// leg to exist. The account asked about is that of the destination, not the caller's, and it may
// be 0.
void charge_inbound(const incoming_call& c)
{
    if (c.trunk == 0)
        return;
    amount connect, price;
    int interval = 0;
    str rate;
    // The verdict does not stop an inbound call.
    check_call_credit(c.domain, c.destination_account, c.trunk, false,
                      canonical_number_for_trunk(c.domain, c.trunk, c.destination), c.destination,
                      connect, interval, price, rate);
    // An interval of 0 or less means there is nothing to charge; the leg's charge cells stay as
    // they are and no tick is made.
    if (interval <= 0)
        return;
    if (call_log_wanted(LOG_BILL, 5, c.domain)) {
        str text;
        str_format4(text, "Call %d: Charge inbound call on leg %d with price %s (%ds)",
                    format_arg_int(c.call), format_arg_int(c.leg),
                    format_arg_string(amount_format(price)), format_arg_int(interval));
        call_log(LOG_BILL, 5, c.domain, text, empty_str);
    }
    set(legs, c.leg, legs_cu, str_from_int(c.destination_account), false, false);
    set(legs, c.leg, legs_cp, amount_format(price), false, false);
    set(legs, c.leg, legs_cd, str_from_int(interval), false, false);
    set(legs, c.leg, legs_rate, rate, false, false);
    set(legs, c.leg, legs_cn, amount_format(connect), false, false);
    // Runs after the cells are filled. It is handed the connect amount, while the price and the
    // interval stay in the leg's cells.
    charge_tick(c.call, c.leg, c.port, connect, true, false);
}

void announce_new_call(const incoming_call& c)
{
    set(cobjs, c.call, cobjs_leg, str_from_int(c.leg), false, false);
    // The main leg and the state are set before the action URLs go out, so the call is already in
    // order when it is announced. The account's URL comes first, empty for a caller without an
    // account, and the domain's second. Both carry the destination without an intercom prefix, as
    // apply_intercom runs later.
    set_call_state(c.call, str_from_cstr(CALL_STATE_IDLE));
    send_new_call_action_url(c.call, c.leg, c.domain,
                             c.account != 0 ? get(users, c.account, users_acturl_newcall) : str(),
                             c.destination, c.loopback, c.trunk, c.account);
    send_new_call_action_url(c.call, c.leg, c.domain, domain_column(c.domain, domains_acturl_newcall),
                             c.destination, c.loopback, c.trunk, c.account);
}

// Applies just to a call by an extension of the system that asked for auto answer; a trunk call is
// left alone, so outsiders cannot trigger it.
void apply_intercom(incoming_call& c)
{
    if (!equals_cstr(c.request.auto_answer, "true") || c.trunk != 0 || c.account == 0)
        return;
    str intercom = domain_column(c.domain, domains_code_intercom);
    if (!string_is_empty(intercom)) {
        // The code goes in front and the dial step then sees one string: with a code of "*90" a
        // call to "101" becomes "*90101". Without a code the destination stays as dialled and the
        // log says so.
        c.destination = intercom + c.destination;
        if (call_log_wanted(LOG_APP, 6, c.domain)) {
            str text;
            str_format2(text, "Call %d: Changing the destination to %s", format_arg_int(c.call),
                        format_arg_string(c.destination));
            call_log(LOG_APP, 6, c.domain, text, empty_str);
        }
    } else if (call_log_wanted(LOG_APP, 6, c.domain)) {
        str text;
        str_format2(text,
                    "Call %d: intercom star code is not set on domain %s or dialing a "
                    "non-extension destination",
                    format_arg_int(c.call), format_arg_string(domain_name(c.domain)));
        call_log(LOG_APP, 6, c.domain, text, empty_str);
    }
}

void prepare_media(const incoming_call& c)
{
    send_codecs(c.port, c.call, c.account, c.trunk, c.loopback);
    // A line taken by seize_line is tied to the leg. If there is none, a line the calling account
    // already holds seized is noted on the call instead.
    if (c.line != 0)
        coline_attach_leg(c.line, c.leg);
    else
        note_seized_coline(c.call, c.account);
    // The steps before this fill the cells of both rows, so the rows are written out here, ahead
    // of the hand-off that may change or end the call.
    write_row(legs, c.leg, true);
    write_row(cobjs, c.call, true);
}

// Gives the call to exactly one path, as each special case returns. Replaces is tested first, then
// Teams, then the cell phone menu, and plain dialling takes the rest.
void hand_off(const incoming_call& c)
{
    // A Replaces on a destination that starts with the pickup or retrieve code is not handled
    // here, so that the star code is dialled and does its own work. A caller without an account
    // cannot replace a call at all.
    if (!string_is_empty(c.request.replaces) && c.account != 0 &&
        !begins_with(c.destination, domain_column(c.domain, domains_code_pickup)) &&
        !begins_with(c.destination, domain_column(c.domain, domains_code_retrieve))) {
        hand_off_replaces(c.call, c.leg, c.domain, c.account, c.port, c.request.replaces);
        return;
    }
    if (is_teams_call(c.account, c.trunk)) {
        hand_off_teams(c.call, c.domain, c.account, c.trunk, c.plan, c.request);
        return;
    }
    // Uses the account found for the destination, which find_destination has cleared for an
    // emergency number, so such a call does not match the caller's own account and end in the
    // menu.
    if (wants_cell_menu(c.domain, c.account, c.trunk, c.destination_account)) {
        hand_off_cell_menu(c.call, c.leg, c.domain, c.account, c.from1);
        return;
    }
    routing_dial_number(c.account, c.plan, c.call, c.destination);
}

} // namespace

// Expects a request that stays valid for the whole call, since the shared state refers to it.
// Score and melody are just passed on to the call object.
void incoming_port_call(const call_request& request, const str& score, const str& melody)
{
    incoming_call c(request);
    identify_caller(c);
    apply_hot_desking(c);
    present_parties(c);
    log_incoming(c);
    // Runs after the parties are built and logged, so a user named by the trunk affects neither of
    // them.
    apply_trunk_rules(c);
    // The || chain stops at the first step that fails, and each of them has already answered the
    // port by then. The destination comes first because the other checks read its emergency flag
    // or its number. The codecs are checked before a line is seized, so an offer refused with 488
    // does not occupy a line.
    if (!find_destination(c) || !check_codecs(c) || !seize_line(c) || !check_limits(c))
        return;
    // The call object must come first, because the leg is created with its row id.
    if (!create_call_object(c, score, melody) || !create_caller_leg(c))
        return;
    charge_inbound(c);
    announce_new_call(c);
    // Comes after the announcement and before the hand-off, which has to see the destination with
    // the prefix.
    apply_intercom(c);
    prepare_media(c);
    hand_off(c);
}
