/*
 * Decides what a dialled feature code does. handle_star_code compares the number with the domain's
 * codes, and the codes that move legs have a handler each, which looks for a partner leg and gives
 * it to join_leg_to_call. When a handler finds no partner, or the code is one of the others, the
 * whole number goes to the star-code service instead. Calls, legs and accounts are passed as
 * integer row ids, with 0 for none, so a handler tests what it found before joining. The join
 * comes last, because it repoints the moving leg and hangs up the call it came from.
 */
#include "calls/control/star_codes.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/leg_responses.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/co_lines.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"



// The codes the star-code service acts on, in the order they are tried.
static const table_column* const service_codes[] = {
    &domains_code_park, &domains_code_return, &domains_code_redial, &domains_code_cfr,
    &domains_code_cfaa, &domains_code_cfae, &domains_code_cfad, &domains_code_cfat,
    &domains_code_cfbe, &domains_code_cfbd, &domains_code_cfne, &domains_code_cfnd,
    &domains_code_bcide, &domains_code_bcidd, &domains_code_banoe, &domains_code_banod,
    &domains_code_dnde, &domains_code_dndd, &domains_code_dndt, &domains_code_roomcleaned,
    &domains_code_agent_login, &domains_code_agent_logout, &domains_code_agent_toggle,
    &domains_code_play_recs, &domains_code_clrvm, &domains_code_intercom, &domains_code_govm,
    &domains_code_sa, &domains_code_rec, &domains_code_transfer, &domains_code_conf,
    &domains_code_trace, &domains_code_vme, &domains_code_vmd, &domains_code_barge,
    &domains_code_listen, &domains_code_teach, &domains_code_mixin, &domains_code_white,
    &domains_code_black, &domains_code_dnc, &domains_code_page, &domains_code_seize,
    &domains_code_unseize, &domains_code_readvm, &domains_code_callcell, &domains_code_wakeup,
    &domains_code_credit, &domains_code_cleanup, &domains_code_c2, &domains_code_c3,
    &domains_code_cm, &domains_code_ob,
};
// Adding or removing a code means changing this count as well, or the build stops.
static_assert(sizeof(service_codes) / sizeof(service_codes[0]) == 53, "53 service codes");

// The first hit settles the answer, so the table's order does not matter here. The result does not
// say which code matched; the whole number is handed on.
bool is_star_code_prefix(int domain, const str& number)
{
    for (const table_column* c : service_codes)
        if (string_starts_with(number, get(domains, domain, *c)))
            return true;
    return false;
}

// Without the guard, account 0 would search for legs whose extension column reads "0". The search
// uses the id as decimal text, the form the column is compared in.
bool extension_in_trunk_call(int account)
{
    if (account <= 0)
        return false;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account)))
        if (!string_is_empty(get(legs, leg, legs_trunk)))
            return true;
    return false;
}

// Not the opposite of extension_in_trunk_call: an account with one leg on a trunk and another
// without gets true from both.
bool extension_in_internal_call(int account)
{
    if (account <= 0)
        return false;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account)))
        if (string_is_empty(get(legs, leg, legs_trunk)))
            return true;
    return false;
}

// Both calls are checked first, so a leg whose call is already gone matches nothing, not even
// another such leg.
bool legs_in_same_domain(int leg, int other_leg)
{
    int a = to_int(get(legs, leg, legs_ref));
    int b = to_int(get(legs, other_leg, legs_ref));
    if (!call_exists(a) || !call_exists(b))
        return false;
    return equals(get(cobjs, a, cobjs_domain), get(cobjs, b, cobjs_domain));
}

void pass_to_star_code_service(int call, int caller, const str& number)
{
    // The mark is set before the handler runs, so the handler already works on a call marked
    // "starcode".
    set_leg_extension(call, caller, S("starcode"), 0);
    run_dial_handler(call, DIAL_PLAIN, 0, 0, 0, number);
}

// The party the leg's phone talks to: who called it, or whom it called.
static str remote_identity(int leg)
{
    return equals_cstr(get(legs, leg, legs_inbound), "true") ? get(legs, leg, legs_from)
                                                             : get(legs, leg, legs_to);
}

// The order matters: clear the target call, move the leg's row, swap the caller ids, connect the
// ports, report the answer, and only then drop the old call. The old call's id is read first
// because the move overwrites it in the leg.
void join_leg_to_call(int target_call, int moving_leg, int target_leg)
{
    int old_call = to_int(get(legs, moving_leg, legs_ref));
    int target_account = to_int(get(legs, target_leg, legs_ext));
    str type = get(cobjs, target_call, cobjs_type);
    // A hunt-group or agent-group call keeps its service, which then sees
    // the moving leg as the one that answered.
    if (!is_call_type(type, CALL_TYPE_HUNT) && !is_call_type(type, CALL_TYPE_ACD)) {
        cancel_call_callbacks(target_call, false);
        disconnect_other_legs(target_call, target_leg, 486, S("Busy Here"));
        call_service_hooks.make_attendant_call(target_call, target_leg);
    }
    set(legs, moving_leg, legs_ref, str_from_int(target_call), false, false);
    str moving_port = get(legs, moving_leg, legs_id);
    str target_port = get(legs, target_leg, legs_id);
    // The identities go crosswise: each phone is shown the party that the other leg was talking
    // to.
    post_caller_id(moving_port, remote_identity(target_leg));
    post_caller_id(target_port, remote_identity(moving_leg));
    connect_legs(target_port, moving_port, true);
    set_leg_state(target_leg, S(LEG_STATE_CONNECTED));

    // The answer handling writes the responding party from the Contact; an
    // internal answer has none, so the leg keeps the source it had.
    str source = get(legs, moving_leg, legs_source);
    // No phone sent this 200. It is run through the ordinary answer handling so that the moving
    // leg counts as answered in the target call.
    leg_response answer;
    answer.leg = moving_port;
    answer.code = 200;
    answer.reason = S("OK");
    answer.internal = 1;
    on_leg_response(answer);
    // The row is checked again because the leg may be gone once the answer has been handled.
    if (leg_exists(moving_leg))
        set(legs, moving_leg, legs_source, source, false, false);

    // When both legs were already in one call, a hangup here would end the connection just made.
    if (old_call != target_call && call_exists(old_call)) {
        int domain = call_domain(old_call);
        if (call_log_wanted(LOG_GENERAL, 7, domain)) {
            str line;
            str_format1(line, "Call %d: Drop call after successful connect", format_arg_int(old_call));
            call_log(LOG_GENERAL, 7, domain, line, empty_str);
        }
        hangup_call(old_call, 486, S("Busy Here"), false);
    }
    // The account id was read at the start, so it does not depend on what has happened to the
    // target leg's row since.
    calculate_dialog_state(target_account);
}

// The parked party: the call's main leg while it lives (the parker's ended
// leg may still have its row), else the first live leg.
static int first_leg_of(int call)
{
    // The main leg may have been joined to another call since. If call 5 names leg 12 but leg 12
    // now refers to call 9, leg 12 is passed over and the legs of call 5 are searched.
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    if (leg_exists(main_leg) && to_int(get(legs, main_leg, legs_ref)) == call &&
        !equals_cstr(get(legs, main_leg, legs_state), LEG_STATE_TERMINATED))
        return main_leg;
    for (int leg : call_legs(call))
        if (!equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            return leg;
    // Zero makes retrieve treat the orbit as having nobody to connect to.
    return 0;
}

// The rest is what follows the code: with a retrieve code of *88, dialling *8812 leaves "12". Each
// path returns true, since a failed search still hands the number to the service, so
// handle_star_code tries no later code for it.
static bool retrieve(int call, int caller_leg, int caller, int domain, const str& number,
                     const str& rest)
{
    // The account's own orbits go before the domain's. They only decide the shortcut below and
    // appear in the log; the search itself uses the rest.
    str orbits = get_account_setting(caller, S("orbits"));
    if (string_is_empty(orbits))
        orbits = get(domains, domain, domains_orbits);
    if (call_log_wanted(LOG_APP, 8, domain)) {
        str line;
        str_format2(line, "Code retrieve %s from orbits %s", format_arg_string(rest),
                    format_arg_string(orbits));
        call_log(LOG_APP, 8, domain, line, empty_str);
    }
    // With "*" as the orbits and none dialled there is no single orbit to look in, so the service
    // gets the number without a search.
    if (string_is_empty(rest) && equals_cstr(orbits, "*")) {
        pass_to_star_code_service(call, caller, number);
        return true;
    }
    // A dialled "*" means the caller's own mailbox call, found through the iu column, and not a
    // parked call.
    if (equals_cstr(rest, "*")) {
        int mailbox_call = 0;
        for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(caller)))
            if (is_call_type(get(cobjs, c, cobjs_type), CALL_TYPE_MAILBOX)) {
                mailbox_call = c;
                break;
            }
        // The mailbox call can still be 0 here; the leg read from it is used only after the test
        // that follows.
        int mailbox_leg = to_int(get(cobjs, mailbox_call, cobjs_leg));
        if (mailbox_call != 0 && leg_exists(mailbox_leg) && mailbox_leg != caller_leg) {
            set_leg_extension(call, caller, S("starcode"), 0);
            join_leg_to_call(mailbox_call, caller_leg, mailbox_leg);
            post_send_reinvite(get(legs, mailbox_leg, legs_id), account_name_addr(caller, str()));
            return true;
        }
        call_log_app(8, domain, "No call found for mailbox %s", account_name(caller));
    } else {
        // Only a call that was found is asked for its leg, and the caller's own leg is refused
        // below, since a leg cannot be joined with itself.
        int parked = dial_service_hooks.find_parked_call(caller, caller_leg, rest);
        int parked_leg = parked != 0 ? first_leg_of(parked) : 0;
        if (parked_leg != 0 && parked_leg != caller_leg) {
            join_leg_to_call(parked, caller_leg, parked_leg);
            // This re-INVITE carries the parked leg's own To party, whereas the mailbox case above
            // names the caller's account.
            post_send_reinvite(get(legs, parked_leg, legs_id), get(legs, parked_leg, legs_to));
            return true;
        }
        call_log_app(8, domain, "Could not retrieve from orbit %s", rest);
    }
    // Reached from both searches when they found no usable leg. Nothing has been moved by then, so
    // the service starts from the caller's call as it was.
    call_log_app(5, domain, "Code retrieve failed %s", number);
    pass_to_star_code_service(call, caller, number);
    return true;
}

// An empty rest asks for an undirected pickup, otherwise the rest is passed on as the target of a
// directed one. Both hooks answer with a leg, 0 for none.
static bool pickup(int call, int caller_leg, int caller, int domain, const str& number,
                   const str& rest)
{
    call_log_app(8, domain, "Code pickup %s", number);
    int leg = string_is_empty(rest)
                  ? dial_service_hooks.undirected_pickup(caller, caller_leg)
                  : dial_service_hooks.directed_pickup(caller, caller_leg, rest, 1);
    int target = to_int(get(legs, leg, legs_ref));
    if (leg != 0 && leg != caller_leg && call_exists(target)) {
        // The other phones that rang with it stop ringing.
        disconnect_other_legs(target, leg, 1487, S("Request Terminated"));
        join_leg_to_call(target, caller_leg, leg);
        return true;
    }
    call_log_app(5, domain, "Code pickup failed %s", number);
    pass_to_star_code_service(call, caller, number);
    return true;
}

// Moves the caller's present leg into the call that the same account holds over a trunk. If trunk
// leg 7 and leg 8 are in call 3, leg 7 is hung up and the caller's leg is joined with leg 8 in
// call 3.
static bool take_over_trunk_call(int call, int caller_leg, int caller, int domain,
                                 const str& number)
{
    call_log_app(8, domain, "Code pickup cell %s", number);
    for (int trunk_leg : find_rows(legs, legs_ext.name, str_from_int(caller))) {
        if (string_is_empty(get(legs, trunk_leg, legs_trunk)) || trunk_leg == caller_leg)
            continue;
        int other_call = to_int(get(legs, trunk_leg, legs_ref));
        hangup_leg(other_call, trunk_leg, 486, S("Busy Here"));
        // If nobody is left besides the trunk leg, the outer loop goes on to the account's next
        // trunk leg; the one just handled has been hung up already.
        for (int other : call_legs(other_call)) {
            if (other == trunk_leg || other == caller_leg)
                continue;
            join_leg_to_call(other_call, caller_leg, other);
            // The join changes which legs belong to the call, so the loop over them must not
            // continue after it.
            return true;
        }
    }
    call_log_app(5, domain, "Code pickup cell failed %s", number);
    pass_to_star_code_service(call, caller, number);
    return true;
}

static bool connect_to_leg(int call, int caller_leg, int caller, int domain, const str& number,
                           const str& rest)
{
    call_log_app(8, domain, "Code connect %s", number);
    int leg = to_int(rest);
    // A leg of another tenant, the caller's own or one that has ended is
    // no leg to connect to.
    if (leg > 0 && leg_exists(leg) && leg != caller_leg &&
        !equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED) &&
        legs_in_same_domain(caller_leg, leg)) {
        // legs_in_same_domain has already made sure that this leg's call exists, so the target
        // needs no test of its own.
        int target = to_int(get(legs, leg, legs_ref));
        // The join clears the other legs itself only in calls that are neither hunt-group nor
        // agent-group calls; this request covers those two as well.
        disconnect_other_legs(target, leg, 1487, S("Request Terminated"));
        join_leg_to_call(target, caller_leg, leg);
        return true;
    }
    call_log_app(5, domain, "Connect failed %s", number);
    pass_to_star_code_service(call, caller, number);
    return true;
}

// Codes are tried in a fixed order, and where one begins another the earlier wins: with retrieve
// *8 and pickup *87, dialling *87 is a retrieve with the rest "7".
bool handle_star_code(int call, int caller_leg, int caller, int domain, const str& number)
{
    if (string_is_empty(number))
        return false;
    call_log_app(8, domain, "Handle star code %s", number);
    str code = get(domains, domain, domains_code_retrieve);
    if (string_starts_with(number, code))
        return retrieve(call, caller_leg, caller, domain, number,
                        substr_from(number, string_length(code)));
    code = get(domains, domain, domains_code_pickup);
    if (string_starts_with(number, code))
        return pickup(call, caller_leg, caller, domain, number,
                      substr_from(number, string_length(code)));
    str c1 = get(domains, domain, domains_code_c1);
    str c3 = get(domains, domain, domains_code_c3);
    // These two must match the whole number. c3 takes over a call only while the account has a
    // trunk leg; otherwise it falls through and, being in service_codes, reaches the service.
    if ((!string_is_empty(c1) && equals(number, c1)) ||
        (!string_is_empty(c3) && equals(number, c3) && extension_in_trunk_call(caller)))
        return take_over_trunk_call(call, caller_leg, caller, domain, number);
    code = get(domains, domain, domains_code_connect);
    if (string_starts_with(number, code))
        return connect_to_leg(call, caller_leg, caller, domain, number,
                              substr_from(number, string_length(code)));
    if (!is_star_code_prefix(domain, number)) {
        call_log_app(5, domain, "%s does not match any star code", number);
        return false;
    }
    call_log_app(8, domain, "Other star code %s", number);
    pass_to_star_code_service(call, caller, number);
    if (caller != 0) {
        // The account's line is looked up only after the service has been given the number, and 0
        // means that it has none to release.
        int line = find_row(colines, colines_user.name, str_from_int(caller));
        if (line != 0)
            release_coline(line);
    }
    return true;
}
