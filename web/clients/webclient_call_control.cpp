// Call control actions of web clients.
#include "web/clients/webclient_call_control.h"

#include <map>

#include "calls/control/account_legs.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/control/transfer.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "web/clients/webclient_commands.h"
#include "web/clients/webclient_sip.h"
#include "web/clients/webrtc_calls.h"
#include "web/pages/click_to_dial.h"
#include "web/pages/maintenance.h"
#include "web/server/http_sessions.h"
#include "web/webclient_call.h"

namespace {

str member(const json_value& v, const char* name) { return json_get_string(v, str_from_cstr(name)); }

bool owns(const connection& c, int call) { return webclient_owns_call(call, c.account_id, c.domain_id); }

// The first leg with the Call-ID, 0 when none.
int leg_of_call_id(const str& call_id)
{
    if (string_is_empty(call_id))
        return 0;
    return find_row(legs, legs_cid.name, call_id);
}

// Leg 0 gives call 0, so the result of leg_of_call_id can be passed straight in.
int call_of_leg(int leg) { return leg > 0 ? to_int(get(legs, leg, legs_ref)) : 0; }

str main_leg_call_id(int call) { return get(legs, call_main_leg(call), legs_cid); }

// "accept-call" and "clear-call": a system administrator, a domain
// administrator of the call's domain, or the owner.
bool administers(connection& c, int call)
{
    // Ownership is not tested here; callers add owns() themselves, because webclient_clear_call
    // ends a call differently for an administrator than for its owner.
    return http_session_is_system_admin(c) ||
           call_in_admin_domain(http_session_is_domain_admin(c), call, c.domain_id);
}

str session_value(connection& c, const char* name)
{
    // Tested first because find_http_session returns a reference and so has no null result for a
    // missing session.
    if (!http_session_exists(c))
        return str();
    const http_session& s = find_http_session(c);
    auto it = s.variables.find(str_from_cstr(name));
    return it == s.variables.end() ? str() : it->second;
}

void log_conference(int domain, const char* text) { log_add_message_both(LOG_APP, 5, domain, str_from_cstr(text)); }

// An open conference room of the domain: the named one, or the one with
// the highest account id. 0 when none.
int open_conference_room(int domain, const str& name)
{
    // The type is tested before the room, since users_id is a row number in the table that belongs
    // to the type: an extension with id 2 must not be looked up as conference 2.
    auto is_open_room = [](int account) {
        return equals_cstr(get(users, account, users_type), "conferences") &&
               equals_cstr(get(conferences, to_int(get(users, account, users_id)), conferences_type), "open");
    };
    // A named room that is unknown or not open gives 0; there is no fallback to another room.
    if (!string_is_empty(name)) {
        int account = find_account(domain, name);
        return account > 0 && is_open_room(account) ? account : 0;
    }
    // With rooms 12, 40 and 31, of which 40 is not open, best goes to 12, stays there at 40 and
    // ends at 31.
    int best = 0;
    for (int account : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name,
                                             S("conferences")))
        if (account > best && is_open_room(account))
            best = account;
    return best;
}

// The user's legs in calls that have a remote party left to join.
std::vector<int> joinable_legs(int account)
{
    std::vector<int> out;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        if (equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            continue;
        // Without another leg in the call there is nobody to bring into the room, so the user's
        // leg alone does not count.
        if (find_other_leg(call_of_leg(leg), leg) != 0)
            out.push_back(leg);
    }
    return out;
}

// One call object into the ad-hoc conference of account: kept is the leg
// that stays (the remote party, or the user's own leg of the split call).
void join_conference(int call, int kept, int room, int account)
{
    set(cobjs, call, cobjs_leg, str_from_int(kept), false, false);
    update_call_times(call, str());
    // The call object already names kept as its leg here, so it does not point to one of the legs
    // being ended.
    disconnect_other_legs(call, kept, 486, S("Busy Here"));
    str kept_id = get(legs, kept, legs_id);
    post_dialog_state_set(kept, kept_id, str(), false, false, false, str(), 200, S("Ok"), false, str());
    post_play_music(kept_id, str(), str(), 0, -512);
    set_leg_extension(call, room, S("conference"), 0);
    if (web_service_hooks.conference_add_call != nullptr)
        web_service_hooks.conference_add_call(call, kept, account);
}

} // namespace

void webclient_click_to_dial(const str& address, const str& number)
{
    str full = address;
    int at = find_char(full, '@');
    if (at < 0 || at + 1 >= string_length(full)) {
        full = at < 0 ? full : str_left(full, at);
        append_cstr(full, "@localhost");
    }
    int account = find_account_by_address(full);
    if (account == 0 || string_is_empty(number))
        return;
    click_to_dial_call_no_prompt(new_call_tag(), account, account_name(account), number, str());
}

// Carries out the transfer on the server: the other party's leg becomes the call's main leg, all
// other legs end with 486, and the call then dials the target for the party that stayed. An
// unknown Call-ID, an empty target or a call without another party changes nothing.
void webclient_blind_transfer(int account, const str& call_id, const str& from, const str& to)
{
    (void)from;
    if (account == 0 || string_is_empty(to))
        return;
    int leg = leg_of_call_id(call_id);
    if (leg == 0)
        return;
    int other = find_account_leg(account, leg, true);
    if (other == 0)
        return;
    int call = call_of_leg(leg);
    set(cobjs, call, cobjs_leg, str_from_int(other), false, false);
    disconnect_other_legs(call, other, 486, S("Busy Here"));
    // Ending the other legs may take the call or the remaining leg with it, so both are looked up
    // again before their rows are read.
    if (!call_exists(call) || !leg_exists(other))
        return;
    // The dial plan is that of the account on the leg that stays, not of the user who transfers;
    // the number is normalized for the call's domain.
    int party = to_int(get(legs, other, legs_ext));
    int domain = to_int(get(cobjs, call, cobjs_domain));
    dial_number(party, account_dial_plan(party), call, normalize_phone_number(domain, to));
}

void webclient_toggle_hold(int account, const str& call_id)
{
    int leg = leg_of_call_id(call_id);
    if (leg == 0)
        return;
    int own = find_account_leg(account, leg, false);
    if (own == 0)
        return;
    // The state decides the direction: a leg in "holding" is sent "talk", one in another state
    // "hold". The state itself is not changed here, only the request to the phone is posted.
    bool holding = equals_cstr(get(legs, own, legs_state), "holding");
    post_send_notify_talk(get(legs, own, legs_id), S(holding ? "talk" : "hold"));
}

// --- the actions ------------------------------------------------------------------------

void webclient_make_call(connection& c, const json_value& v)
{
    if (c.account_id == 0)
        return;
    str address = account_name_addr(c.account_id, empty_str);
    int open = find_char(address, '<');
    if (open >= 0) {
        str inside = substr_from(address, open + 1);
        int close = find_char(inside, '>');
        if (close >= 0)
            inside = str_left(inside, close);
        int colon = find_char(inside, ':');
        address = colon >= 0 ? substr_from(inside, colon + 1) : inside;
        // The user and host, without a port or URI parameters.
        int semicolon = find_char(address, ';');
        if (semicolon >= 0)
            address = str_left(address, semicolon);
        int at = find_char(address, '@');
        int port = at >= 0 ? find_char(substr_from(address, at), ':') : -1;
        if (port >= 0)
            address = str_left(address, at + port);
    }
    webclient_click_to_dial(address, member(v, "to"));
}

void webclient_blind_transfer_action(connection& c, const json_value& v)
{
    // Here "id" is the number of a call object; the transfer wants a Call-ID, so the main leg's is
    // handed on.
    int call = to_int(member(v, "id"));
    if (!owns(c, call))
        return;
    webclient_blind_transfer(c.account_id, main_leg_call_id(call), member(v, "from"), member(v, "to"));
}

void webclient_blind_transfer2_action(connection& c, const json_value& v)
{
    // Here "id" is a Call-ID, unlike in webclient_blind_transfer_action, so ownership is tested on
    // the call its leg belongs to.
    str call_id = member(v, "id");
    if (!owns(c, call_of_leg(leg_of_call_id(call_id))))
        return;
    webclient_blind_transfer(c.account_id, call_id, member(v, "from"), member(v, "to"));
}

void webclient_hold_call(connection& c, const json_value& v)
{
    int call = to_int(member(v, "id"));
    if (!owns(c, call))
        return;
    webclient_toggle_hold(c.account_id, main_leg_call_id(call));
}

void webclient_att_transfer(connection& c, const json_value& v)
{
    int leg1 = leg_of_call_id(member(v, "id"));
    int leg2 = leg_of_call_id(member(v, "id2"));
    int call1 = call_of_leg(leg1), call2 = call_of_leg(leg2);
    // Owning one of the calls is not enough, as the transfer acts on the parties of both.
    if (leg1 == 0 || leg2 == 0 || !owns(c, call1) || !owns(c, call2))
        return;
    attended_transfer(call1, leg1, call2, leg2, str(), 0);
}

// Moves the remote party of each of the user's calls into an open room, then the user. Joining
// ends every leg of a call except the kept one, so the user's leg must first leave its call or it
// would be hung up with the others.
void webclient_conference(connection& c, const json_value& v)
{
    int user_leg = leg_of_call_id(member(v, "id"));
    int call = call_of_leg(user_leg);
    if (user_leg == 0 || !owns(c, call))
        return;
    int account = to_int(get(legs, user_leg, legs_ext));
    if (!is_extension(account))
        return;
    int domain = to_int(get(cobjs, call, cobjs_domain));
    int room = open_conference_room(domain, member(v, "room"));
    if (room == 0) {
        log_conference(domain, "App conference: No suitable conference room found");
        return;
    }
    // Both refusals come before any row is changed, so a request without a room or a party leaves
    // the calls as they were.
    if (joinable_legs(account).empty()) {
        log_conference(domain, "App conference: No calls found");
        return;
    }
    // The user's leg moves into a call object of its own; a stand-in leg
    // of the user keeps the old call's remote party company until it joins.
    std::map<str, str> columns;
    // The new call object starts as a copy of the old row, so that it keeps columns such as the
    // domain; its leg column is then overwritten.
    get_row(cobjs, call, columns);
    int split = create_row(cobjs, false);
    set_row(cobjs, split, columns, false);
    set(legs, user_leg, legs_ref, str_from_int(split), false, false);
    set(cobjs, split, cobjs_leg, str_from_int(user_leg), false, false);
    int stand_in = create_row(legs, false);
    set(legs, stand_in, legs_ext, str_from_int(account), false, false);
    set(legs, stand_in, legs_ref, str_from_int(call), false, false);

    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        // The list was taken before the joins, and each join ends legs, so a row listed earlier
        // may be gone by now.
        if (leg == user_leg || !leg_exists(leg) || equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            continue;
        int other_call = call_of_leg(leg);
        int remote = find_other_leg(other_call, leg);
        if (remote == 0)
            continue;
        join_conference(other_call, remote, room, account);
    }
    if (call_exists(split) && leg_exists(user_leg))
        join_conference(split, user_leg, room, account);
}

void webclient_accept_call(connection& c, const json_value& v)
{
    int call = to_int(member(v, "id"));
    if (!call_exists(call) || (!administers(c, call) && !owns(c, call)))
        return;
    // The request to answer goes to a leg other than the main one; a call with only its main leg
    // has nothing to accept.
    int other = find_other_leg(call, call_main_leg(call));
    if (other == 0)
        return;
    // The server side finds the call port by the leg's "id".
    post_send_notify_talk(get(legs, other, legs_id), S("talk"));
}

void webclient_clear_call(connection& c, const json_value& v)
{
    int call = to_int(member(v, "id"));
    // Existence is tested first because a system administrator passes administers() for whatever
    // number is sent.
    bool admin = call_exists(call) && administers(c, call);
    str login = session_value(c, "login_name"), ip = session_value(c, "ip");
    if (!admin && !owns(c, call)) {
        if (log_wanted(LOG_WEBSERVER, 4, c.domain_id)) {
            str line;
            str_format2(line, "No permission to clear call from user %s (%s)", format_arg_string(login),
                        format_arg_string(ip));
            log_add_message_both(LOG_WEBSERVER, 4, c.domain_id, line);
        }
        return;
    }
    if (log_wanted(LOG_WEBSERVER, 6, c.domain_id)) {
        str line;
        str_format2(line, "Request to delete call from %s (%s)", format_arg_string(login), format_arg_string(ip));
        log_add_message_both(LOG_WEBSERVER, 6, c.domain_id, line);
    }
    // A false result stops the request, and the call is looked up again because clearing the
    // service state may have ended it.
    if (!web_clear_service_state(call) || !call_exists(call))
        return;
    // For a call the client reports as not connected, this connection must hold a browser call
    // with the main leg's Call-ID; otherwise nothing is hung up. The cancel precedes the erase
    // because it still uses that entry.
    if (equals_cstr(member(v, "connected"), "false")) {
        str call_id = main_leg_call_id(call);
        webclient_call* browser_call = webclient_find_call(c.webrtc_calls, call_id);
        if (browser_call == nullptr)
            return;
        webclient_sip_cancel(*browser_call, c);
        webrtc_erase_call(c, call_id, "clear-call");
    }
    // An administrator who also owns the call takes this branch, so the legs see 600 and not 486.
    if (admin)
        hangup_call(call, 600, S("Administrative"), true);
    else
        hangup_call(call, 486, S("Busy Here"), false);
}

void webclient_rec_call(connection& c, const json_value& v)
{
    int call = to_int(member(v, "id"));
    if (!owns(c, call))
        return;
    str command = member(v, "startstop");
    if (!equals_cstr(command, "on") && !equals_cstr(command, "off"))
        return;
    // Recording is switched on the user's own leg, so a call in which this account has no leg is
    // left alone.
    int leg = find_row2(legs, legs_ref.name, str_from_int(call), legs_ext.name, str_from_int(c.account_id));
    if (leg == 0)
        return;
    call_record_control(get(legs, leg, legs_id), command);
}

void webclient_add_to_crm(connection& c, const json_value& v)
{
    int call = to_int(member(v, "id"));
    if (!owns(c, call))
        return;
    // The call counts as outbound only when its From text equals the account's full address
    // exactly; otherwise it is passed on as inbound.
    bool outbound = equals(account_name_addr(c.account_id, empty_str), get(cobjs, call, cobjs_from));
    str account = str_from_int(c.account_id), domain = str_from_int(c.domain_id);
    // Domain first, then account: domain 1 and account 2 give "1:2".
    str key;
    str_format2(key, "%s:%s", format_arg_string(domain), format_arg_string(account));
    mutex_must_own(ctrl_run_mutex, "process_websocket_command", 1);
    if (call_hooks.crm_login == nullptr)
        return;
    call_hooks.crm_login(key, c.domain_id, c.account_id, get_account_setting(c.account_id, S("crm_username")),
                         get_account_setting(c.account_id, S("crm_password")),
                         get_account_setting(c.account_id, S("crm_address")), member(v, "sub"), member(v, "des"),
                         S(outbound ? "Outbound" : "Inbound"), get(cobjs, call, cobjs_dt), str(), false, S("sf"));
}
