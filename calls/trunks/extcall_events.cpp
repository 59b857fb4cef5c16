/*
 * Drives an external call from event to event: dialling, ringing, answer, failure, hang-up, the
 * end of a prompt, keys and timers. A handler picks its action from the record's state and usually
 * enters the next one, whose prompts lead to the next play-end or key event. Keys collect in
 * `digits`, shared by all kinds of entry, so it is cleared between one entry and the next. A
 * failed trunk leg goes through fail_over, which tries further routes and numbers before the
 * caller hears of it. A step may hand the call on by setting `call` to 0, which later code has to
 * check.
 */
#include "calls/trunks/extcall_events.h"

#include "calls/control/wrong_pins.h"

#include <climits>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/admission.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/incoming_routing.h"
#include "calls/control/teardown.h"
#include "calls/trunks/do_not_call.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/trunks/trunk_hooks.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/records.h"
#include "calls/messaging/dialog_commands.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {


bool is_state(const extcall& r, const char* state) { return equals_cstr(r.state, state); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool begins(const str& text, const char* prefix)
{
    int n = 0;
    for (; prefix[n] != 0; n++)
        if (n >= string_length(text) || string_char_at(text, n) != static_cast<unsigned char>(prefix[n]))
            return false;
    return true;
}

void log_line(int category, int level, int domain, const char* format, const str& a,
              const str* b = nullptr)
{
    if (!call_log_wanted(category, level, domain))
        return;
    str line;
    if (b == nullptr)
        str_format1(line, format, format_arg_string(a));
    else
        str_format2(line, format, format_arg_string(a), format_arg_string(*b));
    call_log(category, level, domain, line, empty_str);
}

bool is_callingcard(int account) { return equals_cstr(get(users, account, users_type), "callingcards"); }

// Meaningful only for a callingcards account, where the users "id" cell is the card's row; callers
// test is_callingcard first.
int card_of(int account) { return to_int(get(users, account, users_id)); }

// The user part of the URI in the call object's "from".
str caller_user(int call)
{
    name_addr from;
    name_addr_from_text(from, get(cobjs, call, cobjs_from));
    str user = sip_uri_user(name_addr_uri_const(from));
    name_addr_destroy(from);
    return user;
}

// Stores the state and plays its list, without the timing step and timer
// of extcall_set_state.
void start_prompts(extcall& r, const char* state)
{
    r.state = S(state);
    r.prompts = extcall_state(r);
    extcall_play_next(r);
}

// The call's outbound trunk leg: the other leg when it has a trunk.
int outbound_trunk_leg(const extcall& r)
{
    // Skips the caller's leg even when it came over a trunk, legs that no longer exist, and
    // inbound trunk legs.
    for (int leg : call_legs(r.call)) {
        if (leg == r.leg || !leg_exists(leg))
            continue;
        if (to_int(get(legs, leg, legs_trunk)) != 0 && !equals_cstr(get(legs, leg, legs_inbound), "true"))
            return leg;
    }
    return 0;
}

// What a failover needs of the failed leg, read before it may go.
struct failed_leg {
    int trunk = 0;
    str number;
    // Where the search for a trunk goes on. INT_MIN is also what fail_over passes when it starts
    // on a new number.
    int preference = INT_MIN;
    int entry = 0;
    bool cell = false;
};

// Tries, in order: another route for the same number, when trunk_failure_mail allows a failover;
// the next of the further numbers; and last the refusal to the caller. A leg without a trunk has
// nothing to retry and goes straight to the refusal.
void fail_over(extcall& r, int code, const str& reason, const failed_leg& f)
{
    if (f.trunk != 0) {
        bool failover = trunk_failure_mail(f.trunk, code, f.number);
        if (failover && extcall_call_out(r, r.number, f.preference, f.cell, f.entry))
            return;
        // A record handed on during the attempt has `call` 0, and there is nothing left here to
        // act on.
        if (r.call == 0)
            return;
        if (!string_is_empty(r.more_numbers)) {
            str more = r.more_numbers;
            int blank = find_char(more, ' ');
            // With "222 333" left, "222" becomes the number and "333" remains for a later failure.
            r.number = blank < 0 ? more : str_left(more, blank);
            r.more_numbers = blank < 0 ? str() : substr_from(more, blank + 1);
            if (extcall_call_out(r, r.number, INT_MIN, f.cell))
                return;
        }
    }
    if (r.call == 0)
        return;
    // A caller not yet connected gets the failure code itself. One already connected, for instance
    // after entering a PIN, can only be told by a prompt: 486 plays "busy", any other code
    // "error".
    if (!equals_cstr(get(cobjs, r.call, cobjs_state), CALL_STATE_CONNECTED)) {
        hangup_call(r.call, code, reason, false);
        return;
    }
    extcall_set_state(r, S(code == 486 ? EXTCALL_BUSY : EXTCALL_ERROR));
}

failed_leg read_failed_leg(int leg, int failed)
{
    failed_leg f;
    f.trunk = to_int(get(legs, leg, legs_trunk));
    f.number = get(legs, leg, legs_number);
    str prio = get(legs, leg, legs_prio);
    f.preference = to_int(prio);
    f.entry = trunk_leg_entry(leg);
    f.cell = !string_is_empty(get(legs, failed, legs_cell_leg));
    return f;
}

// --- PIN tries ---

// One more wrong PIN: counted towards the source's blacklisting, and true
// once the tolerated number is used up (logged then, once).
bool wrong_pin_ends_call(extcall& r)
{
    // The record does not carry "i4", so the count is read and set on the call object directly.
    // With 3 tolerated, tries 1 to 3 return false and the fourth returns true.
    int wrong = to_int(get(cobjs, r.call, cobjs_i4)) + 1;
    set(cobjs, r.call, cobjs_i4, str_from_int(wrong), false, false);
    str address = count_wrong_pin_of_leg(r.leg);
    if (wrong <= tolerated_wrong_pins(r.domain))
        return false;
    int account = find_account(r.domain, r.identity);
    str name = account_name(account != 0 ? account : r.account);
    log_line(LOG_APP, 4, r.domain, "Extcall: Too many wrong PINs for account %s from %s, call ended",
             name, &address);
    return true;
}

bool pin_tries_used_up(const extcall& r)
{
    return to_int(get(cobjs, r.call, cobjs_i4)) > tolerated_wrong_pins(r.domain);
}

// --- key handling ---

void pin_accepted(extcall& r)
{
    // Both the digits and the wrong count start afresh, so a later PIN entry in the same call has
    // its full number of tries.
    r.digits = str();
    set(cobjs, r.call, cobjs_i4, str(), false, false);
    // A calling card goes on to the callback offer or to number entry. Any other account is first
    // written as the leg's extension, which extcall_on_hangup looks for before it keeps a caller
    // on the line.
    if (is_callingcard(r.account)) {
        bool callback = equals_cstr(get(callingcards, card_of(r.account), callingcards_callback), "true");
        extcall_set_state(r, S(callback ? EXTCALL_CB1 : EXTCALL_NUMW));
        return;
    }
    set(legs, r.leg, legs_ext, str_from_int(r.account), false, false);
    if (call_hooks.stats_record_extension_calls != nullptr)
        call_hooks.stats_record_extension_calls(r.account);
    extcall_set_state(r, S(EXTCALL_NUMW));
}

void schedule_callback(extcall& r, const str& number)
{
    if (routing_hooks.schedule_call != nullptr)
        routing_hooks.schedule_call(call_time_now() + 10000, find_account(r.domain, r.identity),
                                    S("callback"), number, str_from_int(r.account));
    extcall_hangup(r);
}

void number_entry(extcall& r, int c)
{
    if (is_digit(c)) {
        append_char(r.digits, static_cast<uint8_t>(c));
        // Only calling cards have an autodial style; for others the empty style never completes a
        // number and the caller must press "#".
        str style = is_callingcard(r.account)
                        ? get(callingcards, card_of(r.account), callingcards_autodial)
                        : str();
        char done = number_complete(r.digits, style);
        // A complete number is finished by feeding "#" through the key handler, as if the caller
        // had pressed it. 'T' means the length is open, so a timer sends the "#" instead.
        if (done == '#')
            extcall_on_dtmf(r, S("#"));
        else if (done == 'T')
            schedule_call_callback(r.call, 5000, S("send-input"), S("#"), false);
        return;
    }
    // A pending automatic "#" must go before this key is handled, or it could end whatever is
    // typed next.
    cancel_call_callbacks(r.call, false);
    if (c == '#') {
        if (string_is_empty(r.digits))
            return;
        // A star before more than four characters is dropped: "*12345" dials "12345", while
        // "*1234" stays whole and is looked up as a speed code below.
        if (string_char_at(r.digits, 0) == '*' && string_length(r.digits) > 5)
            r.digits = substr_from(r.digits, 1);
        r.number = r.digits;
        r.identity = account_name(r.account);
        if (string_char_at(r.digits, 0) == '*') {
            // The caller's own entry of the code, else the domain's.
            str mine = str_from_int(r.account);
            int own = 0, shared = 0;
            for (int row : find_rows2(adrbook, adrbook_domain.name, str_from_int(r.domain),
                                      adrbook_speed.name, r.digits)) {
                const str& user = get_ref(adrbook, row, adrbook_user);
                if (own == 0 && equals(user, mine))
                    own = row;
                else if (shared == 0 && string_is_empty(user))
                    shared = row;
            }
            int row = own != 0 ? own : shared;
            // An unknown speed code, or an entry with no number, leaves the digits empty and so
            // ends in "error".
            r.digits = row == 0 ? str() : get(adrbook, row, adrbook_number);
        }
        if (string_is_empty(r.digits)) {
            extcall_set_state(r, S(EXTCALL_ERROR));
            return;
        }
        str number = r.digits;
        r.digits = str();
        extcall_dial_number(r, number);
        return;
    }
    // A key other than a digit or "#" is kept as the first character, which is how "*12" starts.
    // Later in an entry it drops everything typed and asks for the number again.
    if (string_is_empty(r.digits)) {
        append_char(r.digits, static_cast<uint8_t>(c));
        return;
    }
    r.digits = str();
    extcall_set_state(r, S(EXTCALL_NUM));
}

void code_during_call(extcall& r, int c)
{
    // The whole text since the last clearing must equal the code, which is why the digits are
    // emptied on entering the ringing states and "connected".
    append_char(r.digits, static_cast<uint8_t>(c));
    if (string_is_empty(r.code) || !equals(r.digits, r.code))
        return;
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
    cancel_call_callbacks(r.call, false);
    // The timing texts of the finished attempt are blanked before the "dw" phase starts, so the
    // next number is timed on its own.
    for (const table_column* column : { &cobjs_dw, &cobjs_dr, &cobjs_dt, &cobjs_dh })
        set(cobjs, r.call, *column, str(), false, false);
    set(legs, r.leg, legs_cc, str(), false, false);
    update_call_times(r.call, S("dw"));
    r.digits = str();
    // A call that was connected starts at "numw", with its credit warning; one given up while
    // ringing goes to the shorter "num".
    extcall_set_state(r, S(is_state(r, EXTCALL_CONNECTED) ? EXTCALL_NUMW : EXTCALL_NUM));
}

} // namespace

str address_book_client_code(int domain, int account, const str& number)
{
    if (admission_hooks.find_address_book_entry == nullptr)
        return str();
    int row = admission_hooks.find_address_book_entry(domain, account, number);
    return row == 0 ? str() : get(adrbook, row, adrbook_cmc);
}

void extcall_on_dial(extcall& r, const str& number)
{
    // Puts the call back to idle, without the other legs, timers and texts of an earlier attempt.
    // With a number it then dials, or first asks for the code the plan demands; without one it
    // chooses the prompt by who is calling.
    update_call_times(r.call, str());
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
    cancel_call_callbacks(r.call, false);
    set_call_state(r.call, S(CALL_STATE_IDLE));
    r.number = number;
    r.more_numbers = str();
    r.identity = str();
    r.code = str();
    if (!string_is_empty(number)) {
        if (string_is_empty(get(cobjs, r.call, cobjs_cmc)))
            set(cobjs, r.call, cobjs_cmc,
                address_book_client_code(r.domain, r.account, canonical_number(r.domain, number)), false,
                false);
        r.identity = account_name(r.account);
        if (is_extension(r.account)) {
            // The code of the entry the call will leave through, found as
            // the call itself will find it.
            str ask = external_call_entry_code(r.call, r.account, number);
            // A code asked for here puts off the dialling: `number` stays in the record, and once
            // the code is accepted the end of the "wait" prompt dials it.
            if (equals_cstr(ask, "c") && string_is_empty(get(cobjs, r.call, cobjs_cmc))) {
                r.digits = str();
                start_prompts(r, EXTCALL_AC);
                return;
            }
            if (equals_cstr(ask, "p")) {
                r.digits = str();
                r.code = get_account_setting(r.account, S("mb_pin"));
                start_prompts(r, EXTCALL_AP);
                return;
            }
        }
        r.code = str();
        extcall_dial_number(r, number);
        return;
    }
    // A callback card leaves the call unanswered, so its prompts go out as 183 and not 200; the
    // others are connected before the first prompt.
    bool callback_card = is_callingcard(r.account) &&
                         equals_cstr(get(callingcards, card_of(r.account), callingcards_callback), "true");
    if (!callback_card)
        set_call_state(r.call, str_from_cstr(CALL_STATE_CONNECTED));
    if (is_extension(r.account)) {
        start_prompts(r, EXTCALL_NUMW);
        return;
    }
    const char* state = EXTCALL_ENTER_EXTENSION;
    if (string_is_empty(get(legs, r.leg, legs_ext))) {
        str caller = canonical_number(r.domain, caller_user(r.call));
        int known = string_is_empty(caller) ? 0 : trunk_find_account_seven_digits(r.domain, caller);
        if (known != 0) {
            r.identity = account_name(known);
            r.digits = str();
            // A From header is the caller's own word: only a trunk that the
            // domain trusts vouches for it.
            int trunk = to_int(get(legs, r.leg, legs_trunk));
            bool vouched = trunk != 0 && equals_cstr(get(trunks, trunk, trunks_trusted), "true");
            // Skipping the PIN takes both the trunk and the domain setting. With either missing, a
            // known caller goes to "enter_pin" with that account's PIN loaded; an unknown caller
            // has to enter an extension first.
            if (vouched && equals_cstr(get(domains, r.domain, domains_trust_callerid), "true")) {
                state = EXTCALL_NUMW;
            } else {
                r.code = get_account_setting(known, S("mb_pin"));
                state = EXTCALL_ENTER_PIN;
            }
        }
    }
    start_prompts(r, state);
}

void extcall_connected(extcall& r)
{
    cancel_call_callbacks(r.call, false);
    // Connected before the prompts start, since they are played with 200 only in a connected
    // state.
    set_call_state(r.call, str_from_cstr(CALL_STATE_CONNECTED));
    r.digits = str();
    start_prompts(r, EXTCALL_NUMW);
}

void extcall_ask_pin(extcall& r)
{
    cancel_call_callbacks(r.call, false);
    set_call_state(r.call, str_from_cstr(CALL_STATE_CONNECTED));
    r.digits = str();
    r.code = get_account_setting(r.account, S("mb_pin"));
    start_prompts(r, EXTCALL_ENTER_PIN);
}

void extcall_on_ringing(extcall& r, bool has_body, const str& early_media)
{
    str call_state = get(cobjs, r.call, cobjs_state);
    // Leaves an answered caller connected: a ringing far end must not put the call back to
    // alerting.
    if (!is_connected_state(call_state) && !equals_cstr(call_state, CALL_STATE_ALERTING))
        set_call_state(r.call, S(CALL_STATE_ALERTING));
    int other = find_other_leg(r.call, r.leg);
    int trunk = to_int(get(legs, other, legs_trunk));
    bool body = has_body;
    if (trunk != 0) {
        // Whether the body counts as early media: "true" ignores it, "early" ignores it only when
        // P-Early-Media is "inactive" or "recvonly", and any other setting takes the response as
        // it came.
        str setting = get(trunks, trunk, trunks_ignore_18x_sdp);
        str name = get(trunks, trunk, trunks_name);
        if (equals_cstr(setting, "true")) {
            log_line(LOG_TRUNK, 6, r.domain, "Trunk %s: Ignoring the SDP due to the trunk setting", name);
            body = false;
        } else if (equals_cstr(setting, "early")) {
            if (equals_cstr(early_media, "inactive") || equals_cstr(early_media, "recvonly")) {
                body = false;
                log_line(LOG_TRUNK, 6, r.domain, "Trunk %s: P-Early-Media uses local ringback (%s)", name,
                         &early_media);
            } else {
                log_line(LOG_TRUNK, 6, r.domain, "Trunk %s: P-Early-Media uses early media (%s)", name,
                         &early_media);
            }
        }
    }
    // A body moves "noise" or "ringing1" on to joined legs; without one only "noise" moves, to
    // "ringing1". So a repeated ringing response does not restart the ringback, and "ringing2"
    // does not fall back to it.
    if ((is_state(r, EXTCALL_NOISE) || is_state(r, EXTCALL_RINGING1)) && body) {
        post_dialog_state_set(r.leg, r.leg_ref, str(), false, false, false, str(), 183,
                              S("Session Progress"), false, str());
        r.digits = str();
        extcall_set_state(r, S(EXTCALL_RINGING2));
    } else if (is_state(r, EXTCALL_NOISE)) {
        r.digits = str();
        extcall_set_state(r, S(EXTCALL_RINGING1));
    }
}

void extcall_on_answered(extcall& r)
{
    set_call_state(r.call, str_from_cstr(CALL_STATE_CONNECTED));
    set(cobjs, r.call, cobjs_sc, S("200"), false, false);
    // A second answer for the same call finds "connected" and leaves the digits and the timing as
    // they are.
    if (!is_state(r, EXTCALL_CONNECTED)) {
        r.digits = str();
        extcall_set_state(r, S(EXTCALL_CONNECTED));
    }
}

void extcall_on_failed(extcall& r, int code, const str& reason, const str& leg_ref)
{
    int failed = string_is_empty(leg_ref) ? 0 : find_row(legs, legs_id.name, leg_ref);
    if (failed == 0)
        return;
    set(cobjs, r.call, cobjs_sc, str_from_int(code), false, false);
    int leg = failed;
    // The report may name a leg without a trunk; the routing data is then taken from the leg
    // opposite.
    if (to_int(get(legs, leg, legs_trunk)) == 0)
        leg = find_other_leg(r.call, failed);
    fail_over(r, code, reason, read_failed_leg(leg, failed));
}

void extcall_on_hangup(extcall& r, int ended, int first)
{
    // The caller's own leg ending finishes the call. The far end hanging up matters only in
    // "connected"; in other states the prompts go on undisturbed.
    if (ended == first) {
        set(cobjs, r.call, cobjs_sc, S("487"), false, false);
        hangup_call(r.call, 487, S("Busy Here"), false);
        return;
    }
    if (!is_state(r, EXTCALL_CONNECTED))
        return;
    int trunk = to_int(get(legs, r.leg, legs_trunk));
    int extension = to_int(get(legs, r.leg, legs_ext));
    // Only a caller who came in over a trunk and is tied to an extension may stay for another
    // number; one whose extension has `euse` "teams" is hung up as well.
    if (trunk == 0 || extension == 0 ||
        equals_cstr(get_account_setting(extension, S("euse")), "teams")) {
        hangup_call(r.call, 486, S("Busy Here"), false);
        return;
    }
    str star_code = get(domains, r.domain, domains_code_cm);
    if (equals_cstr(get(legs, r.leg, legs_cell_leg), "confirmed") && !string_is_empty(star_code)) {
        set(cobjs, r.call, cobjs_iu, str_from_int(extension), false, false);
        set(cobjs, r.call, cobjs_type, S("starcode"), false, false);
        // The row is taken out of the record before the other service runs: with `call` 0,
        // destroying this record writes none of its columns over what that service stores.
        int call = r.call;
        r.call = 0; // the star-code service owns it now
        const call_service* service = call_service_at(CALL_TYPE_STARCODE);
        if (service == nullptr || service->create == nullptr || routing_hooks.process_star_code == nullptr) {
            hangup_call(call, 486, S("Busy Here"), false);
            return;
        }
        call_view* view = service->create(call, 0);
        routing_hooks.process_star_code(view, star_code, false);
        if (service->destroy != nullptr)
            service->destroy(view);
        return;
    }
    extcall_set_state(r, S(EXTCALL_BUSY));
}

void extcall_on_play_end(extcall& r)
{
    if (extcall_play_next(r))
        return;
    // These states start their list over until another event moves them on; entering them again
    // rebuilds the list.
    static const char* const repeating[] = { EXTCALL_NOTALLOWED, EXTCALL_ENTER_EXTENSION,
                                             EXTCALL_ENTER_PIN,  EXTCALL_AP,
                                             EXTCALL_AC,         EXTCALL_NUM,
                                             EXTCALL_EMPTY,      EXTCALL_DNCU,
                                             EXTCALL_DNCD,       EXTCALL_CB1 };
    for (const char* state : repeating)
        if (is_state(r, state)) {
            extcall_set_state(r, r.state);
            return;
        }
    if (is_state(r, EXTCALL_NUMW)) {
        // A silent caller hears the credit warning once: the repeats use "num", whose list lacks
        // it.
        extcall_set_state(r, S(EXTCALL_NUM));
    } else if (is_state(r, EXTCALL_WRONG_PIN) || is_state(r, EXTCALL_WAP)) {
        // The last wrong PIN's prompt has been heard in full by now, which is why the call ends
        // here and not at the key press.
        if (pin_tries_used_up(r))
            hangup_call(r.call, 486, S("Busy Here"), false);
        else
            extcall_set_state(r, S(is_state(r, EXTCALL_WAP) ? EXTCALL_AP : EXTCALL_ENTER_PIN));
    } else if (is_state(r, EXTCALL_WAC)) {
        extcall_set_state(r, S(EXTCALL_AC));
    } else if (is_state(r, EXTCALL_WAIT)) {
        // The code asked for before dialling has been accepted, so the number kept since then is
        // dialled now. It is copied so that the argument is not the record's own field.
        str number = r.number;
        extcall_dial_number(r, number);
    } else if (is_state(r, EXTCALL_DISCONNECTED) || is_state(r, EXTCALL_DNC2)) {
        hangup_call(r.call, 486, S("Busy Here"), false);
    } else if (is_state(r, EXTCALL_BUSY) || is_state(r, EXTCALL_ERROR)) {
        if (equals_cstr(get(legs, r.leg, legs_cell_leg), "confirmed")) {
            r.digits = str();
            extcall_set_state(r, S(EXTCALL_NUM));
        } else {
            hangup_call(r.call, 486, S("Busy Here"), false);
        }
    }
}

void extcall_on_timeout(extcall& r, const str& type, const str& argument, int timer_leg)
{
    if (equals_cstr(type, "hang-up")) {
        log_line(LOG_TRUNK, 5, r.domain, "Trunk: Disconnect timeout", str());
        // Treated as a hang-up of the leg that owned the timer. That can end the call or hand it
        // over, hence the check; if the call is still there, the other legs go and the caller
        // hears "disconnected".
        extcall_on_hangup(r, timer_leg, to_int(get(cobjs, r.call, cobjs_leg)));
        if (r.call == 0 || !call_exists(r.call))
            return;
        disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
        extcall_set_state(r, S(EXTCALL_DISCONNECTED));
    } else if (equals_cstr(type, "send-input")) {
        extcall_on_dtmf(r, argument);
    } else if (equals_cstr(type, "request-timeout")) {
        // The trunk leg that never rang is ended first, so a late answer
        // cannot leave two trunk legs up; the next try goes on from its
        // trunk and entry.
        int trunk_leg = outbound_trunk_leg(r);
        if (trunk_leg == 0) {
            extcall_on_failed(r, 408, S("Request Timeout"), get(legs, timer_leg, legs_id));
            return;
        }
        set(cobjs, r.call, cobjs_sc, S("408"), false, false);
        failed_leg f = read_failed_leg(trunk_leg, trunk_leg);
        hangup_leg(r.call, trunk_leg, 487, S("Request Timeout"));
        fail_over(r, 408, S("Request Timeout"), f);
    } else if (equals_cstr(type, "max_call_duration")) {
        log_line(LOG_APP, 5, r.domain, "Hangup: Due to max duration", str());
        extcall_hangup(r);
    } else {
        log_line(LOG_APP, 0, r.domain, "Hangup reason: %s", type);
    }
}

// --- keys ---

void extcall_on_dtmf(extcall& r, const str& digits)
{
    if (string_length(digits) != 1) {
        log_line(LOG_APP, 0, r.domain, "Received unknown DTMF %s", digits);
        return;
    }
    int c = string_char_at(digits, 0);
    bool digit = is_digit(c);
    if (is_state(r, EXTCALL_NOTALLOWED)) {
        if (digit) {
            extcall_stop_prompt(r);
            // The state is set without extcall_set_state, so the extension prompt does not play
            // over a caller who is already typing. For extension "52", the "5" is kept here and
            // the "2" completes it in the branch for "enter_extension".
            r.state = S(EXTCALL_ENTER_EXTENSION);
            r.prompts = str();
            r.digits = digits;
        } else {
            extcall_set_state(r, S(EXTCALL_NOTALLOWED));
        }
    } else if (is_state(r, EXTCALL_DNCU)) {
        // Removes the mark from the account's own book. The end of the "dnc2" prompt then hangs
        // up, so the number is not dialled in this call.
        if (c == '1') {
            clear_user_dnc(r.domain, r.account, r.number);
            extcall_set_state(r, S(EXTCALL_DNC2));
        }
    } else if (is_state(r, EXTCALL_ENTER_EXTENSION)) {
        if (string_is_empty(r.digits))
            extcall_stop_prompt(r);
        if (!digit) {
            r.digits = str();
            extcall_set_state(r, S(EXTCALL_ENTER_EXTENSION));
            return;
        }
        append_char(r.digits, static_cast<uint8_t>(c));
        // Asked again after each digit, so the entry ends by itself as soon as the digits name an
        // extension.
        int extension = find_account(r.domain, r.digits);
        if (extension != 0 && is_extension(extension)) {
            r.identity = r.digits;
            r.digits = str();
            r.code = get_account_setting(extension, S("mb_pin"));
            extcall_set_state(r, S(EXTCALL_ENTER_PIN));
        }
    } else if (is_state(r, EXTCALL_ENTER_PIN) || is_state(r, EXTCALL_WRONG_PIN) || is_state(r, EXTCALL_AP) ||
               is_state(r, EXTCALL_WAP)) {
        // The same entry serves two purposes: "ap" and "wap" guard one dialling and lead to
        // "wait", the other two identify an account and lead to pin_accepted.
        bool plan = is_state(r, EXTCALL_AP) || is_state(r, EXTCALL_WAP);
        if (pin_tries_used_up(r))
            return; // the last "wrong_pin" plays, then the call ends
        if (is_state(r, EXTCALL_WAP))
            r.state = S(EXTCALL_AP);
        if (string_is_empty(r.digits))
            extcall_stop_prompt(r);
        const char* entry = plan ? EXTCALL_AP : EXTCALL_ENTER_PIN;
        const char* wrong = plan ? EXTCALL_WAP : EXTCALL_WRONG_PIN;
        if (digit) {
            append_char(r.digits, static_cast<uint8_t>(c));
            // Compared at the PIN's length only; an account without a PIN
            // never passes, its first digit being longer than the code.
            if (string_length(r.digits) != string_length(r.code))
                return;
            if (equals(r.digits, r.code)) {
                if (plan) {
                    r.digits = str();
                    set(cobjs, r.call, cobjs_i4, str(), false, false);
                    extcall_set_state(r, S(EXTCALL_WAIT));
                } else {
                    pin_accepted(r);
                }
                return;
            }
            r.digits = str();
            // The result is not needed: the "wrong" prompt plays in both cases, and its end hangs
            // up once the tries are spent.
            wrong_pin_ends_call(r);
            extcall_set_state(r, S(wrong));
        } else if (c == '#') {
            // Pressing "#" before the full length counts as a wrong PIN, whereas "*" below clears
            // the entry without counting.
            r.digits = str();
            wrong_pin_ends_call(r);
            extcall_set_state(r, S(wrong));
        } else if (c == '*') {
            r.digits = str();
            extcall_set_state(r, S(entry));
        } else if (!plan) {
            extcall_set_state(r, S(EXTCALL_ENTER_PIN));
        }
    } else if (is_state(r, EXTCALL_AC) || is_state(r, EXTCALL_WAC)) {
        if (is_state(r, EXTCALL_WAC))
            r.state = S(EXTCALL_AC);
        if (string_is_empty(r.digits))
            extcall_stop_prompt(r);
        str mode = get(domains, r.domain, domains_cmcmode);
        if (digit) {
            append_char(r.digits, static_cast<uint8_t>(c));
            // A numeric mode completes at its length without a lookup: with "4", the fourth digit
            // stores the code and enters "wait".
            if (is_number(mode) && string_length(r.digits) == to_int(mode)) {
                set(cobjs, r.call, cobjs_cmc, r.digits, false, false);
                r.digits = str();
                extcall_set_state(r, S(EXTCALL_WAIT));
            }
        } else if (c == '#') {
            if (client_code_valid(r.account, r.digits)) {
                set(cobjs, r.call, cobjs_cmc, r.digits, false, false);
                r.digits = str();
                extcall_set_state(r, S(EXTCALL_WAIT));
            } else {
                r.digits = str();
                extcall_set_state(r, S(EXTCALL_WAC));
            }
        } else if (c == '*') {
            r.digits = str();
            extcall_set_state(r, S(EXTCALL_AC));
        }
    } else if (is_state(r, EXTCALL_NUMW) || is_state(r, EXTCALL_NUM)) {
        if (string_is_empty(r.digits))
            extcall_stop_prompt(r);
        number_entry(r, c);
    } else if (is_state(r, EXTCALL_BUSY) || is_state(r, EXTCALL_ERROR)) {
        // A caller kept on the line can try again at once, and the key pressed becomes the first
        // character of the new number.
        if (!string_is_empty(get(legs, r.leg, legs_trunk)) && !string_is_empty(get(legs, r.leg, legs_ext))) {
            r.digits = digits;
            extcall_set_state(r, S(EXTCALL_NUM));
        }
    } else if (is_state(r, EXTCALL_CB1)) {
        if (c == '1') {
            schedule_callback(r, caller_user(r.call));
        } else if (c == '2') {
            r.digits = str();
            extcall_set_state(r, S(EXTCALL_CB2));
        }
    } else if (is_state(r, EXTCALL_CB2)) {
        if (string_is_empty(r.digits))
            extcall_stop_prompt(r);
        if (digit) {
            append_char(r.digits, static_cast<uint8_t>(c));
        } else if (c == '#') {
            if (!string_is_empty(r.digits))
                schedule_callback(r, r.digits);
        } else if (c == '*') {
            r.digits = str();
            extcall_set_state(r, S(EXTCALL_CB2));
        }
    } else if (is_state(r, EXTCALL_CONNECTED) || is_state(r, EXTCALL_RINGING1) || is_state(r, EXTCALL_RINGING2)) {
        code_during_call(r, c);
    }
}

// Judges the digits after each key: '#' means the number is complete, 'T' that its length is open
// and a pause ends it, ' ' that more digits are needed. An empty or unknown style gives ' '.
char number_complete(const str& digits, const str& style)
{
    int n = string_length(digits);
    if (equals_cstr(style, "nanpa")) {
        if (begins(digits, "011"))
            return 'T';
        // Complete are eleven digits with the leading 1, ten without it, or three made of 2 to 9
        // followed by "11": "411" is dialled at once.
        if (begins(digits, "1"))
            return n == 11 ? '#' : ' ';
        if (n == 10)
            return '#';
        if (n == 3 && string_char_at(digits, 1) == '1' && string_char_at(digits, 2) == '1' &&
            string_char_at(digits, 0) >= '2' && string_char_at(digits, 0) <= '9')
            return '#';
        return ' ';
    }
    if (equals_cstr(style, "aus")) {
        // Tested before the plain "0" case, which would take "0011" for the start of a ten-digit
        // number. "000" is complete at three digits, and numbers without a leading 0 at eight.
        if (begins(digits, "0011"))
            return 'T';
        if (equals_cstr(digits, "000"))
            return '#';
        if (begins(digits, "0"))
            return n == 10 ? '#' : ' ';
        return n == 8 ? '#' : ' ';
    }
    if (equals_cstr(style, "row"))
        return 'T';
    return ' ';
}

bool client_code_valid(int account, const str& code)
{
    int domain = account_domain(account);
    str mode = get(domains, domain, domains_cmcmode);
    // A numeric mode checks only the length, and "#" below accepts any code, even an empty one.
    if (is_number(mode))
        return string_length(code) == to_int(mode);
    if (equals_cstr(mode, "#"))
        return true;
    // An empty code is refused before the lookups, since it could match rows that simply have no
    // code.
    if (string_is_empty(code))
        return false;
    return find_row2(adrbook, adrbook_user.name, str_from_int(account), adrbook_cmc.name, code) != 0 ||
           find_row2(adrbook, adrbook_domain.name, str_from_int(domain), adrbook_cmc.name, code) != 0;
}

void extcall_events_install(call_service& s)
{
    // Adapts the registry's calls to the record handlers; arguments that the handlers do not take
    // are dropped.
    s.on_dial = [](call_view* view, int, int, int, const str& number) {
        extcall_on_dial(extcall_of(view), number);
    };
    s.on_ringing = [](call_view* view, const leg_response& response) {
        extcall_on_ringing(extcall_of(view), response.has_body != 0, response.early_media);
    };
    s.on_answered = [](call_view* view, const leg_response&) {
        extcall_on_answered(extcall_of(view));
        return true;
    };
    s.on_failed = [](call_view* view, const leg_response& response) {
        extcall_on_failed(extcall_of(view), response.code, response.reason, response.leg);
    };
    s.on_hangup = [](call_view* view, int leg, int main_leg) {
        extcall_on_hangup(extcall_of(view), leg, main_leg);
    };
    s.on_play_end = [](call_view* view) { extcall_on_play_end(extcall_of(view)); };
    s.on_dtmf = [](call_view* view, const str& key, int) { extcall_on_dtmf(extcall_of(view), key); };
    s.on_timeout = [](call_view* view, const str& type, const str& argument, int leg) {
        extcall_on_timeout(extcall_of(view), type, argument, leg);
    };
}
