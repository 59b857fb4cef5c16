// The caller's digits (callback request, key actions, flash, the call-up
// confirmation, the survey), the hang-up of any leg of a queued call, and
// the "acd" call type as call control reaches it.
#include "features/acd/acd_calls.h"

#include <set>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/teardown.h"
#include "calls/messaging/call_events.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_outbound.h"
#include "features/acd/acd_status.h"
#include "features/attendant/extension_checks.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Tests the level before formatting, so a line nobody wants costs no string work. Both values must
// be strings, as the format is filled through format_arg_string.
void say2(const acd_leg& r, int level, const char* format, const str& a, const str& b)
{
    if (!log_wanted(LOG_APP, level, r.domain))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    acd_log(r, level, line);
}

// Takes the user part of the call object's "from" and brings it into the domain's canonical form,
// so one caller compares equal however the number was written.
str caller_number(const acd_leg& r)
{
    return canonical_number(r.domain, name_addr_user_part(get(cobjs, static_cast<int>(r.call), cobjs_from)));
}

bool state_is(const acd_leg& r, const char* s) { return equals_cstr(r.state, s); }

// Turns a waiting caller into an entry of the group's outbound list. The number must match
// "allow_callback" and must not match "deny_callback", so a number that matches both is refused. A
// refusal leaves the state alone and the call goes on waiting.
void request_callback(acd_leg& r)
{
    int group = static_cast<int>(r.account);
    int call = static_cast<int>(r.call);
    str number = caller_number(r);
    str display = national_number_display(r.domain, number);
    // The patterns are tested against the national display form, while the list stores the
    // canonical number. Settings therefore have to be written in the national form.
    if (!match_any_pattern(display, acd_setting(r, "allow_callback")) ||
        match_any_pattern(display, acd_setting(r, "deny_callback"))) {
        // Refused: the caller keeps its place and hears why.
        say2(r, 6, "Callback for %s refused%s", display, str());
        str prompts = S("$a/ex_not_allowed.wav");
        acd_answer_and_play(r, prompts, false);
        return;
    }
    // The entry carries the time the caller began to wait, not the time of the key press, in the
    // seconds and milliseconds text also used for "i7".
    str pos = format_sec_ms(r.wait_start.value);
    // Group and number together identify an entry. A second request from the same caller renews
    // the existing row, clearing status and attempts, and does not add another.
    int row = paged_find_row2(outbounds, outbounds_user.name, str_from_int(group), outbounds_number.name, number);
    if (row != 0) {
        paged_set(outbounds, row, outbounds_pos.name, pos, false);
        paged_set(outbounds, row, outbounds_status.name, str(), false);
        paged_set(outbounds, row, outbounds_atts.name, str(), true);
    } else {
        row = paged_create_row(outbounds, false);
        if (row != 0) {
            paged_set(outbounds, row, outbounds_number.name, number, false);
            paged_set(outbounds, row, outbounds_name.name, name_addr_display_part(get(cobjs, call, cobjs_from)), false);
            paged_set(outbounds, row, outbounds_pos.name, pos, false);
            paged_set(outbounds, row, outbounds_user.name, str_from_int(group), true);
        }
    }
    acd_answer_and_play(r, S("$a/aa_callback_added.wav"), false);
    // From here a hang-up is recorded with the callback reason "cb" and no longer as a caller who
    // gave up waiting.
    acd_set_state(r, S(ACD_STATE_CBREQ));
}

} // namespace

// Runs what the group configured for a key: store a chat message, fetch a URL, or redirect the
// call. The two arguments name the acds columns that hold the action and its parameter. Whatever
// is neither "text" nor "http", an empty action included, is taken as a redirect with the
// parameter as the number.
void acd_key_action(acd_leg& r, const str& action_column, const str& parameter_column)
{
    int group = static_cast<int>(r.account);
    str action = acd_group_setting(group, action_column);
    str parameter = acd_group_setting(group, parameter_column);
    if (equals_cstr(action, "text")) {
        if (call_hooks.store_chat_message == nullptr)
            return;
        str body;
        // The date is milliseconds cut down to the full second: 1772366400999 becomes
        // 1772366400000.
        str_format2(body, "{\"type\":\"text\",\"text\":%j,\"date\":%u}", format_arg_string(parameter),
                    format_arg_u64(call_time_now() / 1000 * 1000));
        call_hooks.store_chat_message(r.domain, group, caller_number(r), S("application/json"), body);
    } else if (equals_cstr(action, "http")) {
        str scheme, host, path;
        parse_url(parameter, scheme, host, path);
        // A parameter from which no host can be parsed sends no request. The answer to a request
        // arrives later in acd_http_action_reply, so the call's state does not change here.
        if (!string_is_empty(host))
            http_client_get(r.domain, str(), scheme, host, path, acd_http_action_reply);
    } else {
        acd_redirect(r, normalize_phone_number(r.domain, parameter), S(ACD_REASON_USER));
    }
}

// Gives a digit its meaning by the state of the call: confirmation in "wc", callback or key action
// while queued, "#" for the agent of an outbound list, a rating in "suv1". In the remaining states
// a digit starts no action.
void acd_on_dtmf(acd_leg& r, const str& digit, int leg)
{
    int call = static_cast<int>(r.call);
    bool caller_is_extension = leg != 0 && !string_is_empty(get(legs, leg, legs_ext));
    // Once connected, digits belong to the conversation and start nothing. The log line is written
    // only when the digit did not come from an extension's leg.
    if (state_is(r, ACD_STATE_CONNECTED)) {
        if (!caller_is_extension)
            say2(r, 8, "Ignoring DTMF %s in state %s", digit, r.state);
        return;
    }
    set(cobjs, call, cobjs_loop, S("0"), true, false);
    // A customer who was called up joins the queue only with the exact digit set in "cuco".
    // Another digit leaves the call in "wc", so the customer can try again.
    if (state_is(r, ACD_STATE_WC)) {
        if (equals(digit, acd_setting(r, "cuco")))
            acd_enter_queue(r, str());
        return;
    }
    if (state_is(r, ACD_STATE_INIT) || state_is(r, ACD_STATE_WAITING) || state_is(r, ACD_STATE_NEXT) ||
        state_is(r, ACD_STATE_RINGING)) {
        str offer = acd_setting(r, "offer_callback");
        // The callback digit is tested before the key actions and wins over them. With
        // "offer_callback" set to 5, pressing 5 requests a callback and "act5" is not read.
        if (!string_is_empty(offer) && equals(digit, offer)) {
            request_callback(r);
        } else if (string_length(digit) == 1 && string_char_at(digit, 0) >= '0' && string_char_at(digit, 0) <= '9') {
            // The digit completes both column names: 3 gives "act3" for the action and "key3" for
            // its parameter.
            str act = S("act");
            append(act, digit);
            str key = S("key");
            append(key, digit);
            acd_key_action(r, act, key);
        } else if (equals_cstr(digit, "F")) {
            acd_redirect(r, normalize_phone_number(r.domain, acd_setting(r, "keyf")), S(ACD_REASON_USER));
        }
        return;
    }
    if (state_is(r, ACD_STATE_OBS) || state_is(r, ACD_STATE_OBC) || state_is(r, ACD_STATE_OBP)) {
        // Only "#" from a leg that belongs to an extension counts here, so the called customer
        // cannot move the list on.
        if (leg == 0 || to_int(get(legs, leg, legs_ext)) == 0 || !equals_cstr(digit, "#"))
            return;
        // The customer's leg has to go before the next number is dialled. In "obs" the key does no
        // more than end that leg, as a call is still being set up; in "obc" and "obp" it also
        // starts the next one.
        int other = find_other_leg(call, static_cast<int>(r.leg));
        if (other != 0)
            hangup_leg(call, other, 486, S("Busy Here"));
        if (!state_is(r, ACD_STATE_OBS))
            acd_start_outbound_call(r, static_cast<int>(r.account), to_int(get(legs, leg, legs_ext)), false);
        return;
    }
    // Ratings run from 1 to 5. Another key is ignored and the call stays in "suv1", so the caller
    // may press again.
    if (state_is(r, ACD_STATE_SUV1) && string_length(digit) == 1 && string_char_at(digit, 0) >= '1' &&
        string_char_at(digit, 0) <= '5') {
        set(cobjs, call, cobjs_rating, digit, true, false);
        if (log_wanted(LOG_APP, 6, r.domain)) {
            str line;
            str_format1(line, "Call was rated %s stars", format_arg_string(digit));
            acd_log(r, 6, line);
        }
        int group = static_cast<int>(r.account);
        str redirect = get_account_setting(group, S("rate_redirect"));
        bool triggered = false;
        // "rate_trigger" is a list separated by spaces. With "1 2" a rating of 2 goes to
        // "rate_redirect" if that is set, while a rating of 4 gets the thank-you prompt and
        // "suv2".
        for (const str& w : split(get_account_setting(group, S("rate_trigger")), ' '))
            if (equals(w, digit))
                triggered = true;
        if (!string_is_empty(redirect) && triggered) {
            acd_redirect(r, redirect, str());
            return;
        }
        acd_answer_and_play(r, S("$a/bi_thank_you.wav"), false);
        acd_set_state(r, S(ACD_STATE_SUV2));
    }
}

// Counts agents, not legs, leaving out the record's own leg. Legs with extensions 17, 17 and 23
// give 2, because an agent ringing on two phones enters the set once.
int acd_ringing_agent_count(const acd_leg& r)
{
    std::set<int> agents;
    for (int leg : call_legs(static_cast<int>(r.call)))
        if (leg != static_cast<int>(r.leg))
            agents.insert(to_int(get(legs, leg, legs_ext)));
    return static_cast<int>(agents.size());
}

// Decides whether a list entry may be tried again. It acts only on kind "P" and on a row that
// still exists, so inbound calls, whose row is 0, pass through untouched.
void acd_outbound_attempt_failed(acd_leg& r, const str& kind)
{
    int row = static_cast<int>(r.outbound_row);
    if (!equals_cstr(kind, "P") || row == 0 || !paged_row_exists(outbounds, row))
        return;
    int attempts = to_int(paged_get(outbounds, row, outbounds_atts.name));
    // The attempts are compared here but not raised. With "cumt" at 3, an entry with 2 attempts
    // gets an empty status and one with 3 gets "Error".
    bool again = attempts < to_int(acd_setting(r, "cumt"));
    paged_set(outbounds, row, outbounds_status.name, again ? str() : S("Error"), true);
}

void acd_outbound_call_result(acd_leg& r, const str& result) { acd_outbound_attempt_failed(r, result); }

// Handles the end of one leg of the call. A connected call whose other leg ends may go on to a
// survey or a redirect; otherwise the end of the main leg or of the connected agent ends the whole
// call. In "obc" the agent stays and is prompted for the next number, and other cases change
// nothing.
void acd_on_hangup(acd_leg& r, int ended, int main_leg)
{
    int call = static_cast<int>(r.call);
    int group = static_cast<int>(r.account);
    acd_status_cache_clear(r.domain);
    if (ended != main_leg && state_is(r, ACD_STATE_CONNECTED)) {
        str method = get_account_setting(group, S("rate_method"));
        if (!string_is_empty(method)) {
            // The method "#" keeps the caller for a survey. The prompt loops and so reports no
            // end, which is why a timer is armed to finish the survey if no rating comes.
            if (equals_cstr(method, "#")) {
                acd_answer_and_play(r, S("$a/pb_survey.wav space50"), true);
                schedule_call_callback(call, 20000, S(ACD_TIMER_END_SURVEY), str(), false);
                acd_set_state(r, S(ACD_STATE_SUV1));
                return;
            }
            // Another method sends the caller straight to "rate_redirect". Without that
            // destination the code falls through to the ordinary hang-up below.
            str redirect = get_account_setting(group, S("rate_redirect"));
            if (!string_is_empty(redirect)) {
                acd_redirect(r, redirect, str());
                return;
            }
        }
    }
    bool agent_left = state_is(r, ACD_STATE_CONNECTED) && ended != 0 &&
                      to_int(get(legs, ended, legs_ext)) == to_int(get(cobjs, call, cobjs_ia));
    if (ended == main_leg || agent_left) {
        acd_mark_missed_agents(r);
        // The reason is taken from the state before anything is torn down. States not named here,
        // such as "connected" or the survey, keep "hc", which the event reports as "normal" while
        // "tr" stores the code.
        const char* reason = ACD_REASON_HUNG_OTHER;
        if (state_is(r, ACD_STATE_WAITING) || state_is(r, ACD_STATE_NEXT) || state_is(r, ACD_STATE_INIT))
            reason = ACD_REASON_HUNG_WAITING;
        else if (state_is(r, ACD_STATE_RINGING))
            reason = ACD_REASON_HUNG_RINGING;
        else if (state_is(r, ACD_STATE_REJECTING))
            reason = ACD_REASON_HUNG_REJECTING;
        else if (state_is(r, ACD_STATE_CBREQ))
            reason = ACD_REASON_HUNG_CALLBACK;
        set(cobjs, call, cobjs_tr, S(reason), true, false);
        acd_send_event(group, call, S("terminated"),
                       equals_cstr(S(reason), ACD_REASON_HUNG_OTHER) ? S("normal") : S(reason));
        // A connected call reached its customer, so only a call that ends in another state is
        // judged as a failed attempt.
        if (!state_is(r, ACD_STATE_CONNECTED))
            acd_outbound_attempt_failed(r, S("P"));
        acd_say(r, 7, S("Regular disconnect"));
        int code = 486;
        // The code tells the phones still ringing how the call ended. Policy "never" gives 1487
        // and "always" gives 486. With another value the number of agents decides: 17 and 23
        // ringing give 1487, 17 alone gives 486.
        if (state_is(r, ACD_STATE_RINGING)) {
            str policy = get_account_setting(group, S("hangup_policy"));
            if (equals_cstr(policy, "never"))
                code = 1487;
            else if (!equals_cstr(policy, "always") && acd_ringing_agent_count(r) > 1)
                code = 1487;
        }
        // Clearing the record's call keeps acd_leg_destroy from writing over the row after the
        // hang-up. It has to follow the agent count, which looks up the legs through r.call; the
        // local copy still names the call for hangup_call.
        r.call = 0;
        hangup_call(call, code, code == 1487 ? S("Call Completed Elsewhere") : S("Busy Here"), false);
        return;
    }
    // Reached only when a leg other than the main one ended. The prompt does not loop, so its end
    // is reported and can move the call on from "obp".
    if (state_is(r, ACD_STATE_OBC)) {
        acd_say(r, 7, S("Calling next outbound"));
        acd_answer_and_play(r, S("$a/pb_call_next.wav"), false);
        acd_set_state(r, S(ACD_STATE_OBP));
        return;
    }
    acd_say(r, 7, S("Hangup has no impact"));
}

// --- call control's form -----------------------------------------------------

namespace {

// Joins call control's view and the group's record in one allocation, so both live exactly as long
// as the event's view.
struct acd_view : call_view {
    acd_leg record;
};

// The downcast holds because view_create is what this service registers for making views, and it
// makes an acd_view.
acd_leg& of(call_view* view) { return static_cast<acd_view*>(view)->record; }

call_view* view_create(int call, int leg)
{
    auto* v = new acd_view();
    v->call = call;
    v->leg = leg;
    acd_leg_create(v->record, call, leg);
    return v;
}

// The record is written back before its memory goes. Deleting through acd_view destroys the
// record's members as well.
void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    acd_leg_destroy(of(view));
    delete static_cast<acd_view*>(view);
}

void on_dial(call_view* view, int, int, int, const str&) { acd_on_dial(of(view), 0); }
void on_hangup(call_view* view, int leg, int main_leg) { acd_on_hangup(of(view), leg, main_leg); }
void on_play_end(call_view* view) { acd_on_play_end(of(view)); }
void on_other_leg_play_end(call_view* view, int, const play_end_event& e) { acd_on_other_leg_play_end(of(view), e.leg); }
void on_dtmf(call_view* view, const str& key, int leg) { acd_on_dtmf(of(view), key, leg); }
// Digits carried in the event take precedence; the separate key is used only when the event has
// none.
void on_other_leg_dtmf(call_view* view, const dtmf_event& e, const str& key)
{
    acd_on_other_leg_dtmf(of(view), e.leg, string_is_empty(e.digits) ? key : e.digits);
}
void on_timeout(call_view* view, const str& type, const str& argument, int) { acd_on_timeout(of(view), type, argument); }
void on_ringing(call_view* view, const leg_response&) { acd_on_ringing(of(view)); }
bool on_answered(call_view* view, const leg_response& r) { return acd_on_answered(of(view), r.leg, r.internal != 0); }
void on_failed(call_view* view, const leg_response& r) { acd_on_failed(of(view), r.code, r.leg, r.contact); }
bool on_hold(call_view* view, bool) { return acd_on_hold(of(view)); }
void hold_music(call_view* view, int, int, str& file, str& seek, int& volume, int& source)
{
    acd_hold_music(of(view), file, seek, volume, source);
}
void call_update(call_view* view) { acd_on_call_update(of(view)); }
void change_callerid(call_view* view) { acd_change_callerid(of(view)); }

} // namespace

// Registers the handlers for the "acd" call type. The adapters above reduce call control's
// arguments to what the acd functions take, and the two callbacks at the end go into
// call_service_hooks instead of the service record.
void acd_install_calls()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_hangup = on_hangup;
    s.on_play_end = on_play_end;
    s.on_other_leg_play_end = on_other_leg_play_end;
    s.on_dtmf = on_dtmf;
    s.on_other_leg_dtmf = on_other_leg_dtmf;
    s.on_timeout = on_timeout;
    s.on_ringing = on_ringing;
    s.on_answered = on_answered;
    s.on_failed = on_failed;
    s.on_hold = on_hold;
    s.hold_music = hold_music;
    register_call_service(CALL_TYPE_ACD, s);
    call_service_hooks.acd_on_call_update = call_update;
    call_service_hooks.acd_change_callerid = change_callerid;
}
