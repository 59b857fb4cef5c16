/*
 * Carries out SIP REFER requests and attended transfers. on_refer finds the leg that sent the
 * request and picks one of four paths: joining two calls, parking, a blind transfer within the
 * same call object, or a refusal. attended_transfer joins the remote parties of two calls and ends
 * the legs of whoever transferred them. The paths work on shared rows, the legs and call objects,
 * and post commands for the server side. Where a transfer is accepted, the 202 is posted before
 * the referring leg may be hung up, so the response still finds its dialog.
 */
#include "calls/control/transfer.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/emergency_notice.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/trunk_number.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {


// The leg's text id and the request's sequence number together tie the response to the REFER it
// answers.
void answer(const str& leg_id, uint32_t request_number, int code, const char* reason)
{
    post_refer_response(leg_id, request_number, code, S(reason));
}

// The level is asked first, so no text is built for a line nobody wants. The format must take
// exactly one string.
void log_line(int category, int level, int domain, const char* format, const str& value)
{
    if (!call_log_wanted(category, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    call_log(category, level, domain, line, empty_str);
}

// For lines without a known domain, as when the leg itself was not found.
void log_global(int category, int level, const char* format, const str& value)
{
    if (!call_log_wanted_global(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    call_log_global(category, level, line, empty_str);
}

bool is_orbit(int account) { return account != 0 && equals_cstr(get(users, account, users_type), "orbits"); }

// 0 stands for no trunk, so callers can pass an empty column straight from to_int.
bool trunk_is_teams(int trunk) { return trunk != 0 && equals_cstr(get(trunks, trunk, trunks_teams), "true"); }

str uri_user_of_name_addr(const str& text)
{
    name_addr na;
    name_addr_from_text(na, text);
    return sip_uri_user(name_addr_uri_const(na));
}

// The Refer-To's target: a name-addr when it ends in ">", else a bare URI.
void refer_target(const str& refer_to, sip_uri& uri)
{
    // "<sip:100@pbx>" goes through the name-addr parser, while "sip:100@pbx" is read as it is.
    if (string_char_at(refer_to, string_length(refer_to) - 1) == '>') {
        name_addr na;
        name_addr_from_text(na, refer_to);
        sip_uri_assign(uri, name_addr_uri_const(na));
    } else {
        sip_uri_from_text(uri, refer_to);
    }
}

// "name=value" field n of the Refer-To split at runs of ";" names the flag
// and has a value.
bool refer_field_is(const str& refer_to, int n, const char* name)
{
    // "x-m=1" passes for the name "x-m"; "x-m" without "=" and "x-m= " with a blank value do not.
    // The position counts too: the same flag in another field is not found.
    str f = word_by_set(refer_to, n, S(";"));
    int eq = find_char(f, '=');
    if (eq < 0)
        return false;
    return equals_cstr(trim(str_left(f, eq), S(" \t")), name) &&
           !string_is_empty(trim(substr_from(f, eq + 1), S(" \t")));
}

// The leg of the Replaces Call-ID. Only a leg of a call in the referring
// call's domain counts: a phone of one tenant must not reach into another
// tenant's call by naming its Call-ID.
int replaced_leg(const str& call_id, int domain)
{
    // Several legs can carry one Call-ID, so the search goes on past legs of other domains. 0
    // means none fits, and on_refer answers that with 404 just as for an unknown Call-ID.
    for (int leg : find_rows(legs, legs_cid.name, call_id))
        if (call_domain(to_int(get(legs, leg, legs_ref))) == domain)
            return leg;
    return 0;
}

// A Teams trunk REFER without Replaces may name a consultation call that
// already runs on the same trunk and account: the last such leg.
int teams_consultation_leg(int leg, int call, int trunk, const sip_uri& target)
{
    // Both the wanted number and each candidate's To are brought to one form with the trunk's
    // country code, so a number in national and in international spelling can still match.
    str cc = get(trunks, trunk, trunks_country_code);
    str wanted = to_global_number(cc, empty_str, sip_uri_user(target));
    str domain = get(cobjs, call, cobjs_domain);
    str trunk_text = get(legs, leg, legs_trunk);
    str ext_text = get(legs, leg, legs_ext);
    // Overwritten by each match, so the last one in row order wins; 0 when there is none.
    int match = 0;
    for (int candidate : find_rows(legs, legs_domain.name, domain)) {
        if (candidate == leg)
            continue; // the REFER's own leg is no consultation
        str number = to_global_number(cc, empty_str, uri_user_of_name_addr(get(legs, candidate, legs_to)));
        if (equals(number, wanted) && equals(get(legs, candidate, legs_trunk), trunk_text) &&
            equals(get(legs, candidate, legs_ext), ext_text))
            match = candidate;
    }
    return match;
}

// The REFER of a trunk leg: only a trunk that redirects, as its other
// leg's account or with its own dial plan.
void trunk_refer(const refer_request& r, int call, int leg, int other, const str& number)
{
    // Reached when the leg has no extension. With no trunk either, nobody can be held to have
    // asked for the transfer, hence the 404 below.
    int trunk = to_int(get(legs, leg, legs_trunk));
    if (trunk == 0) {
        answer(r.leg, r.cseq, 404, "Not Found");
        return;
    }
    bool redirect = equals_cstr(get(trunks, trunk, trunks_redirect), "true");
    int plan = to_int(get(trunks, trunk, trunks_dialplan));
    int user = to_int(get(legs, other, legs_cu));
    // The other leg's account comes first and brings its own dial plan. Without an account the
    // trunk's plan is used, and its row must still exist: a trunk pointing at a deleted plan is
    // refused with 403.
    if (redirect && (user != 0 || (plan != 0 && row_exists(dial_plan, plan)))) {
        // Accepted first, then the referring leg is ended, then the number is dialled in the same
        // call, where the other leg is waiting.
        answer(r.leg, r.cseq, 202, "Accepted");
        hangup_leg(call, leg, 486, S("Busy Here"));
        dial_number(user, user != 0 ? account_dial_plan(user) : plan, call, number);
        return;
    }
    int domain = to_int(get(trunks, trunk, trunks_domain));
    if (call_log_wanted(LOG_APP, 5, domain)) {
        str line;
        str_format2(line, "REFER without a valid extension is not accepted on trunk %d %d",
                    format_arg_int(trunk), format_arg_int(user));
        call_log(LOG_APP, 5, domain, line, empty_str);
    }
    answer(r.leg, r.cseq, 403, "Forbidden");
}

// The blind transfer of an extension's REFER: the transferee is rung to
// the number within the same call object.
void extension_refer(const refer_request& r, int call, int leg, int account, str number)
{
    // The request is accepted before anything is dialled, so a number that cannot be reached later
    // brings no second response from here.
    answer(r.leg, r.cseq, 202, "Accepted");
    int trunk = to_int(get(legs, leg, legs_trunk));
    // Both the flag and the trunk must say Teams. With the "x-t" field as well, the referring leg
    // is kept and marked instead of hung up.
    bool teams = refer_field_is(r.refer_to, 2, "x-m") && trunk_is_teams(trunk);
    if (teams && refer_field_is(r.refer_to, 3, "x-t"))
        set(legs, leg, legs_teamshold, S("true"), false, false);
    else
        hangup_leg(call, leg, 486, S("Busy Here"));
    // A Refer-To without a user part gives no number, so the whole Refer-To text is dialled.
    if (teams && string_is_empty(number))
        number = r.refer_to;
    set(cobjs, call, cobjs_referred_by, r.referred_by, false, false);
    // The target is to see whom it gets: a transferee that this call rang
    // becomes the call's caller.
    int other = to_int(get(cobjs, call, cobjs_leg));
    // This is the leg that on_refer stored as the call's leg just before. An inbound leg is left
    // out, as it did not get here by being rung. Example: 200 called 100 and then transfers 100 to
    // 300; 100 was rung by this call, so its To replaces 200 as the caller that 300 sees.
    if (other != 0 && !equals_cstr(get(legs, other, legs_inbound), "true") &&
        !string_is_empty(get(legs, other, legs_to)))
        set(cobjs, call, cobjs_from, get(legs, other, legs_to), false, false);
    int plan = account_dial_plan(account);
    if (!teams) {
        dial_number(account, plan, call, number);
    } else {
        // The legs present before dialling; comparing against them afterwards shows which ones
        // dial_number added.
        resultset before = call_legs(call);
        int domain = call_domain(call);
        str cc = get(trunks, trunk, trunks_country_code);
        str g = to_global_number(cc, empty_str, number);
        str chosen = number;
        bool to_extension = false;
        // With country code 49, "+49100" is first tried as the account "49100", then as "100". If
        // neither exists, the number is dialled as it came, not in its global form.
        if (string_char_at(g, 0) == '+') {
            str rest = substr_from(g, 1);
            // Cut off before the prefix is checked; it is used only after rest is seen to start
            // with the country code.
            str national = substr_from(rest, string_length(cc));
            if (find_account(domain, rest) != 0) {
                chosen = rest;
                to_extension = true;
            } else if (!string_is_empty(cc) && string_starts_with(rest, cc) &&
                       find_account(domain, national) != 0) {
                chosen = national;
                to_extension = true;
            }
        }
        if (to_extension)
            log_line(LOG_APP, 7, domain, "Teams transfer to extension %s", chosen);
        else
            log_line(LOG_APP, 7, domain, "Teams transfer to number %s", number);
        dial_number(account, plan, call, chosen);
        str referrer = str_from_int(leg);
        // Each leg created by the dialling gets the id of the referring leg; legs from before keep
        // what they have.
        for (int l : call_legs(call)) {
            bool known = false;
            for (int b : before)
                known = known || b == l;
            if (!known)
                set(legs, l, legs_refnot, referrer, false, false);
        }
    }
    if (equals_cstr(get(cobjs, call, cobjs_type), "attendant"))
        dispatch_refer(call, account);
}

// The new call object for the two joined remote parties: every column of
// the call they leave, the text "id" included.
int copy_call_object(int from)
{
    int to = create_row(cobjs, false);
    if (to == 0)
        return 0;
    // Walks the table's own column list, so a column added later is copied too. That includes the
    // call's leg, which the caller must set anew for the copy.
    for (int i = 0; i < column_count(cobjs); i++) {
        const str& name = cobjs.column_names[static_cast<size_t>(i)];
        set(cobjs, to, name, get(cobjs, from, name), false, false);
    }
    return to;
}

} // namespace

// leg1 and leg2 are the two legs of the transferring party, in call1 and call2; the remote parties
// are looked up here. With a refer_leg the outcome is answered to it. When it is empty, the
// transfer did not come from a REFER and a refusal is only logged.
void attended_transfer(int call1, int leg1, int call2, int leg2, const str& refer_leg,
                       uint32_t request_number)
{
    int domain = to_int(get(legs, leg1, legs_domain));
    auto refuse = [&](const str& line) {
        if (call_log_wanted(LOG_SIP, 4, domain))
            call_log(LOG_SIP, 4, domain, line, empty_str);
        if (!string_is_empty(refer_leg))
            answer(refer_leg, request_number, 404, "Not Found");
    };
    if (leg1 == 0 || leg2 == 0) {
        refuse(S("Attended transfer requires two legs"));
        return;
    }
    int other1 = find_other_leg(call1, leg1);
    int other2 = find_other_leg(call2, leg2);
    // One missing party is allowed: it can be a call that ends in a service such as a mailbox.
    if (other1 == 0 && other2 == 0) {
        refuse(S("Attended transfer requires at least one party"));
        return;
    }
    // x is the party that moves, y the one it will talk to (0 if there is none), l the leg x
    // replaces, c the call x moves into and k the call it leaves. Example: leg1 is holding in call
    // 5 and leg2 talks in call 6. Then x is the party of call 5, y that of call 6, l is leg2, c is
    // 6 and k is 5. If both legs hold, the test of leg1 comes first and decides.
    int x, y, l, c, k;
    if (other1 == 0) {
        x = other2, y = 0, l = leg1, c = call1, k = call2;
    } else if (other2 == 0) {
        x = other1, y = 0, l = leg2, c = call2, k = call1;
    } else if (equals_cstr(get(legs, leg1, legs_state), LEG_STATE_HOLDING)) {
        x = other1, y = other2, l = leg2, c = call2, k = call1;
    } else if (equals_cstr(get(legs, leg2, legs_state), LEG_STATE_HOLDING)) {
        x = other2, y = other1, l = leg1, c = call1, k = call2;
    } else if (!string_is_empty(refer_leg)) {
        // Neither call is held (many phones transfer without holding):
        // RFC 5589 6.1 sends the REFER in the transferee's dialog, so its
        // party joins the one of the dialog Replaces names.
        x = other1, y = other2, l = leg2, c = call2, k = call1;
    } else {
        // Without a REFER and with neither leg on hold nothing says which party should move, so
        // the transfer is refused and the states are logged.
        str line;
        str_format2(line, "Attended transfer cannot determine transfer destination 1=%s 2=%s",
                    format_arg_string(get(legs, leg1, legs_state)),
                    format_arg_string(get(legs, leg2, legs_state)));
        refuse(line);
        return;
    }
    if (!string_is_empty(refer_leg))
        answer(refer_leg, request_number, 202, "Accepted");
    str x_id = get(legs, x, legs_id);
    // Names l as well as x, so it is posted before l is hung up.
    post_move_ivr(get(legs, l, legs_id), x_id);
    // Both calls take the Call-ID of l as their record id, so the records of the two halves can be
    // found together.
    str cdrid = get(legs, l, legs_cid);
    set(cobjs, c, cobjs_cdrid, cdrid, false, false);
    set(cobjs, k, cobjs_cdrid, cdrid, false, false);
    // Ends l but leaves its row until the dialog is reported closed. x is moved into c next,
    // before k is hung up; otherwise x would be ended along with k.
    hangup_leg(c, l, 486, S("Busy Here"));
    set(legs, x, legs_ref, str_from_int(c), false, false);
    // The call must not go on naming the leg that has just been ended.
    if (to_int(get(cobjs, c, cobjs_leg)) == l)
        set(cobjs, c, cobjs_leg, str_from_int(x), false, false);
    // Fetched before the hangup, because hangup_call deletes the call object at once when it has
    // no legs left.
    str k_from = get(cobjs, k, cobjs_from);
    // Only the legs still in k are ended, among them the other leg of the transferring party.
    hangup_call(k, 486, S("Busy Here"), false);
    post_caller_id(x_id, get(cobjs, c, cobjs_to));
    if (y != 0) {
        str y_id = get(legs, y, legs_id);
        str from;
        // Two cases: y has answered and can be joined with x now, or y is still ringing and x has
        // to wait in c.
        if (is_connected_state(get(legs, y, legs_state))) {
            // Y may still hear the music of its own hold: fade it out.
            post_play_music(y_id, str(), str(), 0, -512);
            set_leg_state(y, S(LEG_STATE_CONNECTED));
            // Both parties move into a fresh copy, so c can be finished with its own record while
            // the conversation goes on. The copy starts with the same record id and caller as c;
            // its leg is then set to y.
            int n = copy_call_object(c);
            set(cobjs, n, cobjs_leg, str_from_int(y), false, false);
            set(cobjs, c, cobjs_leg, empty_str, false, false);
            set(legs, y, legs_ref, str_from_int(n), false, false);
            set(legs, x, legs_ref, str_from_int(n), false, false);
            post_connect_calls(y_id, x_id);
            // Read before c is hung up. By then x and y point at the copy, so the hangup of c
            // reaches neither.
            from = get(cobjs, c, cobjs_from);
            hangup_call(c, 486, S("Busy Here"), false);
        } else {
            // Y still rings: X waits in C beside it. Command 57 on an early
            // dialog only keeps the identity for the answer and sends no
            // re-INVITE, so the media are joined when Y answers.
            set(cobjs, c, cobjs_from, k_from, false, false);
            // A ringing y is shown the caller of the call that x came from, since x is now the one
            // waiting for the answer.
            from = k_from;
        }
        post_caller_id(y_id, from);
        post_send_reinvite(y_id, k_from);
        // x may have been on hold or waiting; from here on it counts as talking.
        set_leg_state(x, S(LEG_STATE_CONNECTED));
        return;
    }
    // Without y the other end of c is no leg. A mailbox gets the caller of the left call and plays
    // its announcement again, because x has not heard the one played to the transferring party.
    if (equals_cstr(get(cobjs, c, cobjs_type), "mailbox")) {
        set(cobjs, c, cobjs_from, k_from, false, false);
        const call_service* s = call_service_of(get(cobjs, c, cobjs_type));
        if (s != nullptr && call_hooks.mailbox_replay_announcement != nullptr) {
            // The view is made for this one hook and belongs to this block, which destroys it if
            // the service has a function for that.
            call_view* view = s->create(c, 0);
            call_hooks.mailbox_replay_announcement(view);
            if (s->destroy != nullptr)
                s->destroy(view);
        }
    }
}

// The order of the checks matters: the hotel ban comes before all kinds of transfer, joining calls
// before reading a number, and parking before the transfer code is stripped.
void on_refer(const refer_request& r)
{
    int leg = string_is_empty(r.leg) ? 0 : find_row(legs, legs_id.name, r.leg);
    // Without a leg there is no dialog to answer in, so the request is just logged.
    if (leg == 0) {
        log_global(LOG_SIP, 1, "Refer: Call %s not found", r.leg);
        return;
    }
    int call = to_int(get(legs, leg, legs_ref));
    int domain = call_domain(call);
    sip_uri target;
    refer_target(r.refer_to, target);
    // Must be read before the headers are cleared. The target is then a plain address for the
    // steps below.
    str replaces = sip_uri_get_header(target, S("Replaces"));
    sip_uri_clear_headers(target);

    // 0 for a trunk leg, which skips the checks that concern a user and ends in trunk_refer.
    int account = to_int(get(legs, leg, legs_ext));
    if (account != 0 && equals_cstr(get_account_setting(account, S("euse")), "hotel")) {
        log_line(LOG_APP, 5, domain, "User %s is not allowed to transfer a call", account_name(account));
        answer(r.leg, r.cseq, 404, "Not Found");
        return;
    }
    if (!string_is_empty(replaces)) {
        // Of "abc@host;to-tag=1;from-tag=2" the part "abc@host" is used; the tags are not
        // compared.
        str call_id = trim(field(replaces, 0, ';'), S(" \t\r\n"));
        int replaced = string_is_empty(call_id) ? 0 : replaced_leg(call_id, domain);
        if (replaced != 0) {
            attended_transfer(call, leg, to_int(get(legs, replaced, legs_ref)), replaced, r.leg, r.cseq);
        } else {
            answer(r.leg, r.cseq, 404, "Not Found");
            log_line(LOG_SIP, 5, domain, "Replaces: Call-ID %s not found", call_id);
        }
        // A REFER with Replaces ends here either way: an unknown Call-ID does not turn into a
        // blind transfer to the same address.
        return;
    }
    int trunk = to_int(get(legs, leg, legs_trunk));
    if (trunk_is_teams(trunk)) {
        int consultation = teams_consultation_leg(leg, call, trunk, target);
        // The referring leg is marked as holding so that attended_transfer takes its party as the
        // one to move and joins it to the party of the consultation call.
        if (consultation != 0) {
            set(legs, leg, legs_state, S(LEG_STATE_HOLDING), false, false);
            attended_transfer(call, leg, to_int(get(legs, consultation, legs_ref)), consultation, r.leg,
                              r.cseq);
            return;
        }
    }
    // A blind transfer needs someone to be transferred; with the referring leg alone in the call
    // there is nobody.
    int other = find_other_leg(call, leg);
    if (other == 0) {
        if (call_log_wanted_global(LOG_APP, 4))
            call_log_global(LOG_APP, 4, S("REFER without existing call"), empty_str);
        answer(r.leg, r.cseq, 404, "Not Found");
        return;
    }
    str number = normalize_phone_number(domain, sip_uri_user(target));

    str code_park = get(domains, domain, domains_code_park);
    // An empty parking code switches off both ways to park, dialling an orbit's own number
    // included.
    if (!string_is_empty(code_park)) {
        bool orbit = is_orbit(find_account(domain, number));
        if (orbit || string_starts_with(number, code_park)) {
            answer(r.leg, r.cseq, 202, "Accepted");
            // With the code "*5", the number "*5701" parks on "701"; the number of an orbit is
            // used whole.
            str where = orbit ? number : substr_from(number, string_length(code_park));
            // The 202 is already posted, so a failed attempt shows up in the log but not in the
            // response.
            if (call_hooks.park_call == nullptr || call_hooks.park_call(domain, account, 0, where) == 0)
                log_line(LOG_APP, 5, domain, "Failed to park the call on %s", where);
            return;
        }
    }
    // With the code "*2", "*2100" is transferred to "100"; a number without the code stays as it
    // is.
    str code_transfer = get(domains, domain, domains_code_transfer);
    if (!string_is_empty(code_transfer) && string_starts_with(number, code_transfer))
        number = substr_from(number, string_length(code_transfer));

    // The notice goes out even when the checks below refuse the transfer.
    int emergency = -1;
    if (find_emergency_number(domain, number, emergency)) {
        // The notice gets its own copy, so the number checked and dialled below stays the same.
        str destination = number;
        emergency_call_notice(call, leg, domain, account, emergency, destination);
    }

    // Restrictions hang on the account the number belongs to. A number that is no extension and no
    // page, such as an outside one, passes on to the dialling without them.
    int target_account = find_account(domain, number);
    if (is_extension(target_account)) {
        // The right to call the target is asked of the transferring user, so a trunk leg, which
        // has none, skips this test but not the next one.
        if (account != 0 &&
            !dial_service_hooks.has_call_permission(target_account, account, S("pcall"), true)) {
            answer(r.leg, r.cseq, 403, "Forbidden");
            return;
        }
        // A target that takes no calls now is reported as 486 while the original call is still
        // untouched, so the parties can go on talking.
        if (!extension_accepts_call(target_account, true, false, true)) {
            answer(r.leg, r.cseq, 486, "Busy Here");
            return;
        }
    } else if (is_hoot(target_account) &&
               !equals_cstr(get_account_setting(target_account, S("transfer")), "true")) {
        log_line(LOG_APP, 5, domain, "Redirect into page %s is forbidden", account_name(target_account));
        answer(r.leg, r.cseq, 403, "Forbidden");
        return;
    }

    set(cobjs, call, cobjs_leg, str_from_int(other), false, false);
    // From here on the transfer goes ahead, by the user's rights for an extension leg or by the
    // trunk's settings otherwise. The trunk path can still refuse.
    log_line(LOG_APP, 5, domain, "Redirecting call to %s", number);
    if (account != 0)
        extension_refer(r, call, leg, account, number);
    else
        trunk_refer(r, call, leg, other, number);
}
