// The hunt call's events: admission (caller screening, night service),
// the members' responses, hang-ups, the stage timer, hold, the cell-phone
// confirmation and click-to-hunt. The stages themselves are in
// hunt_stages.cpp.
#include "features/hunt/hunt_leg.h"

#include <list>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/leg_responses.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/teardown.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "features/schedules/service_flags.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {


// The line is formatted only after hunt_log_wanted agrees, so unwanted levels cost no string work.
void log_text(int domain, int level, const char* format, const str& value)
{
    if (!hunt_log_wanted(domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    hunt_log(domain, level, line);
}

// An empty name gives 0 without a table search; callers take 0 as "no such leg".
int leg_by_name(const str& name) { return string_is_empty(name) ? 0 : find_row(legs, legs_id.name, name); }

// Another owner takes the call: the view must not write over it.
void hand_on(hunt_leg& v, const str& destination)
{
    // The call number is copied before the detach, so the dialling below does not depend on what
    // the view still holds afterwards.
    int call = v.call;
    call_view_detach(v);
    dial_number(v.group, account_dial_plan(v.group), call, destination);
}

// Tests one night condition, already in lower case from hunt_night_destination. "#t" holds at
// once, "#r" when no member is registered, "#a" when the caller is in the domain's address book.
// Anything else must name a service flag account, whose state decides. The destination is used for
// the log text only.
bool night_condition_holds(hunt_leg& v, const str& condition, const str& destination)
{
    if (equals_cstr(condition, "#t"))
        return true;
    if (equals_cstr(condition, "#r")) {
        if (!hunt_members_unregistered(v))
            return false;
        log_text(v.domain, 8, "Hunt: All agents are unregistered. Send calls to %s", destination);
        return true;
    }
    if (equals_cstr(condition, "#a")) {
        if (find_address_book_entry(v.domain, 0, hunt_caller_number(v)) == 0)
            return false;
        log_text(v.domain, 8, "Hunt: Caller in domain address book. Send calls to %s", destination);
        return true;
    }
    int flag = find_account(v.domain, condition);
    // The test for 0 comes first, so the type is read only from an account that was found.
    if (flag == 0 || !equals_cstr(get(users, flag, users_type), "srvflags")) {
        // Not the service flags' own lower-case line: this one names the
        // group's setting that is wrong.
        log_text(v.domain, 3, "Account %s is not a Service Flag", condition);
        return false;
    }
    return equals_cstr(service_flag_state(flag), "true");
}

// Picks the ring melody by precedence: the group's own setting replaces whatever the call has, a
// melody already on the call is kept next, and only then does the default for internal or external
// callers apply.
void default_melody(hunt_leg& v)
{
    int call = v.call;
    str melody = hunt_column(v, hunts_melody);
    if (!string_is_empty(melody)) {
        set(cobjs, call, cobjs_melody, melody, false, false);
        return;
    }
    if (!string_is_empty(get(cobjs, call, cobjs_melody)))
        return;
    // A call without a caller leg, as click_to_hunt starts it, counts as external, just like a
    // caller leg without an extension.
    bool external = v.leg == 0 || string_is_empty(get(legs, v.leg, legs_ext));
    set(cobjs, call, cobjs_melody, default_ring_melody(!external), false, false);
}

// Counts the legs of the whole call, not just the members, so the caller's leg is part of the
// number that hunt_on_failed compares.
int live_leg_count(int call)
{
    int n = 0;
    for (int leg : call_legs(call))
        if (!equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            n++;
    return n;
}

// A failed trunk member leg tried again on the next dial-plan entries.
bool fail_over(hunt_leg& v, int leg, int code)
{
    int trunk = to_int(get(legs, leg, legs_trunk));
    str number = get(legs, leg, legs_number);
    // A leg without a trunk has no other route to try. True is returned only when a replacement
    // leg was started; on false hunt_on_failed goes on with its redirect and stage checks.
    if (trunk == 0 || !trunk_failure_mail(trunk, code, number))
        return false;
    int new_leg = 0;
    bool cell = !string_is_empty(get(legs, leg, legs_cell_leg));
    // The replacement keeps the number, priority and cell-phone mark of the failed leg, and is
    // given that leg's dial-plan entry as the place to go on from.
    int result = make_external_call(new_leg, v.call, v.leg, v.group, number, to_int(get(legs, leg, legs_prio)),
                                    cell, trunk_leg_entry(leg));
    if (result != EXTERNAL_CALL_STARTED || new_leg == 0)
        return false;
    set(legs, new_leg, legs_party, get(legs, leg, legs_party), false, false);
    // The new leg must carry the member's extension, because hunt_on_answered reads it to tell who
    // answered. The dialog state is calculated after the extension is set.
    int member = to_int(get(legs, leg, legs_ext));
    if (is_extension(member)) {
        set(legs, new_leg, legs_ext, str_from_int(member), false, false);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(member);
        calculate_dialog_state(member);
    }
    return true;
}

} // namespace

// Sends the caller early media or ringing with the given file. Without a caller leg there is
// nobody to tell, so click-to-hunt calls pass through here without effect.
void hunt_send_ringing(hunt_leg& v, const str& file)
{
    if (v.leg == 0)
        return;
    int code = ringing_response_code(v.leg);
    post_dialog_state_set(v.leg, v.leg_name, file, true, false, false, str(), code,
                          S(code == 180 ? "Ringing" : "Session Progress"), false, str());
}

// Ends the whole call as busy. The view's leg is cleared afterwards, so a later hunt_send_ringing
// on the same view does nothing.
void hunt_hangup_busy(hunt_leg& v)
{
    hangup_call(v.call, 486, S("Busy Here"), false);
    v.leg = 0;
    str_clear(v.leg_name);
}

// Gathers the members of all three stages in a set, so an extension listed in several stages is
// checked once. Names that are not extensions are left out.
bool hunt_members_unregistered(hunt_leg& v)
{
    std::set<int> members;
    for (const table_column* stage : { &hunts_st1_ext, &hunts_st2_ext, &hunts_st3_ext }) {
        str list = trim(hunt_column(v, *stage), S(" \t\r\n"));
        for (const str& name : split_list(list, ' ')) {
            int member = find_account(v.domain, name);
            if (is_extension(member))
                members.insert(member);
        }
    }
    // A group without a single extension does not count as unregistered, so "#r" does not send its
    // calls away.
    if (members.empty())
        return false;
    for (int member : members)
        if (!resultset_empty(account_contacts(registration_target_account(member)).sip))
            return false;
    return true;
}

// Pairs the two settings by position and returns the destination of the first condition that
// holds. With flags "#a sf1" and nights "100 200", a caller in the address book goes to 100;
// otherwise 200 is used if sf1 is on. An empty result means no night service.
str hunt_night_destination(hunt_leg& v)
{
    std::vector<str> flags = split(hunt_column(v, hunts_flag), ' ');
    std::vector<str> nights = split(hunt_column(v, hunts_night), ' ');
    // The shorter list sets the limit: a condition without a destination at the same position is
    // not looked at.
    for (size_t i = 0; i < flags.size() && i < nights.size(); i++) {
        str condition = to_lower(flags[i]);
        str destination = normalize_phone_number(v.domain, nights[i]);
        if (string_is_empty(condition) || string_is_empty(destination))
            continue;
        if (night_condition_holds(v, condition, destination))
            return destination;
    }
    return str();
}

// Starts the hunt in a fixed order: caller screening, reset of the call's state, night service,
// then the first ring stage. Screening and night service can hand the call to another owner, after
// which the view must not be used here, hence the returns.
void hunt_on_dial(hunt_leg& v, const str& number)
{
    int call = v.call;
    int caller_ext = v.leg != 0 ? to_int(get(legs, v.leg, legs_ext)) : 0;
    // Only callers without an extension are screened. A listed caller goes to the group's
    // destination for such calls, or is dropped with a mail to the domain if none is set.
    if (caller_ext == 0 && check_caller_lists(call, v.group, v.domain)) {
        str destination = normalize_phone_number(v.domain, hunt_column(v, hunts_hunt_anonymous_dest));
        if (string_is_empty(destination)) {
            str caller = hunt_caller_number(v);
            log_text(v.domain, 5, "Hunt: Caller %s is on black list, dropping the call", caller);
            email_domain_blacklisted_call(call, caller, v.domain);
            set_call_state(call, S(CALL_STATE_IDLE));
            hangup_call(call, 486, S("Number Blacklisted"), false);
            return;
        }
        log_text(v.domain, 7, "Hunt group call being redirected to %s because of SPAM detection", destination);
        hand_on(v, destination);
        return;
    }
    // hunt_on_answered reads this number back; if it is not empty, the member who answers is sent
    // on to it instead of being connected to a caller.
    call_view_set(v, cobjs_i2, number);
    update_call_times(call, str());
    set(cobjs, call, cobjs_sc, S("487"), false, false);
    // Legs and callbacks left from an earlier owner of the call are cleared, so that the ring
    // stages start with the caller's leg alone.
    if (v.leg != 0) {
        disconnect_other_legs(call, v.leg, 486, S("Busy Here"));
        cancel_call_callbacks(call, false);
        hunt_send_ringing(v, S("$m/noise.wav"));
    }
    set_call_state(call, S(CALL_STATE_IDLE));
    set(cobjs, call, cobjs_dialplan, str_from_int(account_dial_plan(v.group)), false, false);
    set(cobjs, call, cobjs_ia, str(), false, false);

    str night = hunt_night_destination(v);
    if (!string_is_empty(night)) {
        if (hunt_log_wanted(v.domain, 8))
            hunt_log(v.domain, 8, S("Hunt group: Night service"));
        hand_on(v, normalize_phone_number(v.domain, night));
        return;
    }
    default_melody(v);
    hunt_set_state(v, HUNT_STAGE0);
    hunt_next_stage(v);
    // Starting the stage may already have ended the call, so the caller is announced only while
    // the row still exists.
    if (call_exists(call))
        announce_caller(call, hunt_column(v, hunts_announce));
}

// Runs for each member that rings; the caller hears the group's ringback, whichever phone reported
// it.
void hunt_on_ringing(hunt_leg& v, const leg_response&)
{
    set_call_state(v.call, S(CALL_STATE_ALERTING));
    hunt_send_ringing(v, account_ringback(v.group));
    update_call_times(v.call, S("dr"));
}

// Returns true only when the answer connects the group. It returns false for a second answer, for
// a cell phone that must confirm first, and when click-to-hunt hands the call on.
bool hunt_on_answered(hunt_leg& v, const leg_response& r)
{
    int call = v.call;
    if (equals_cstr(hunt_state(v), HUNT_CONNECTED)) {
        log_text(v.domain, 3, "Hunt: Call %s already connected", r.leg);
        return false;
    }
    int leg = leg_by_name(r.leg);
    int member = leg != 0 ? to_int(get(legs, leg, legs_ext)) : 0;
    // A member reached over a trunk with "cell_conn" set hears the prompt first, which keeps a
    // cell phone's voicemail from taking the call. The response that hunt_confirm_answer makes has
    // internal set and so passes this test; without that, pressing "1" would only play the prompt
    // again.
    if (leg != 0 && !r.internal && to_int(get(legs, leg, legs_trunk)) != 0 && member != 0 &&
        !string_is_empty(get_account_setting(member, S("cell_conn")))) {
        hunt_play_confirm_prompt(v, leg, hunt_confirm_prompt());
        return false;
    }
    if (leg != 0) {
        send_agent_connect_info(call, member);
        set(cobjs, call, cobjs_ia, get(legs, leg, legs_ext), false, false);
    }
    str number = call_view_get(v, cobjs_i2);
    if (!string_is_empty(number)) {
        // Click-to-hunt: the member who answered calls the number.
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        hand_on(v, number);
        return false;
    }
    // Pending callbacks go before the state changes, so none of them acts on a connected group.
    // hunt_on_timeout checks the state as well.
    cancel_call_callbacks(call, false);
    hunt_set_state(v, HUNT_CONNECTED);
    set_call_state(call, S(CALL_STATE_CONNECTED));
    update_call_times(call, S("dt"));
    set(cobjs, call, cobjs_sc, S("200"), false, false);
    // Only the exact text "false" switches the action URL off; an empty setting still sends it.
    if (!equals_cstr(hunt_column(v, hunts_connect), "false"))
        send_group_action_url(call, v.domain, v.group, member);
    return true;
}

// Tries three things in order: another trunk route for the same member, a redirect by the member,
// and last the next stage if nobody else is ringing.
void hunt_on_failed(hunt_leg& v, const leg_response& r)
{
    int leg = leg_by_name(r.leg);
    if (leg == 0)
        return;
    if (fail_over(v, leg, r.code))
        return;
    // A member's redirect moves the whole call, not just that member's leg, so it needs the
    // group's explicit "true".
    if (r.code >= 300 && r.code <= 399 && !string_is_empty(r.contact) &&
        equals_cstr(hunt_column(v, hunts_allow_redirect), "true")) {
        str user = name_addr_user_part(r.contact);
        hand_on(v, normalize_phone_number(v.domain, user));
        return;
    }
    // The failed leg is still live here; a terminated leg waiting for its
    // row to go rings nobody, so it does not hold the stage.
    int count = live_leg_count(v.call);
    if (hunt_log_wanted(v.domain, 6)) {
        str line;
        str_format1(line, "Hunt member returns error code (%d members)", format_arg_int(count));
        hunt_log(v.domain, 6, line);
    }
    // With a caller leg, the failing leg and one more ringing member the count is 3 and the stage
    // goes on. Without that other member it is 2, and the next stage starts at once instead of
    // waiting for the timer.
    if (count <= 2 && hunt_in_stage(v))
        hunt_next_stage(v);
}

void hunt_on_hangup(hunt_leg& v, int leg, int main_leg)
{
    // While members ring, only the main leg's hang-up ends the call; once connected, either side
    // does. The check for 0 keeps an unknown leg from matching a call that has no main leg.
    if ((leg != 0 && leg == main_leg) || equals_cstr(hunt_state(v), HUNT_CONNECTED))
        hunt_hangup_busy(v);
}

void hunt_on_timeout(hunt_leg& v, const str& type)
{
    // A stage timer that fires after the answer is ignored, since it would otherwise start ringing
    // members in a connected call.
    if (equals_cstr(type, HUNT_TIMER_NEXT) && !equals_cstr(hunt_state(v), HUNT_CONNECTED))
        hunt_next_stage(v);
}

// Hold is accepted only after a member has answered, not while the stages ring.
bool hunt_on_hold(hunt_leg& v) { return equals_cstr(hunt_state(v), HUNT_CONNECTED); }

// Prefers the group's own music source and fills all four results from it; otherwise the domain's
// music on hold decides.
void hunt_hold_music(hunt_leg& v, int domain, str& source, str& seek, int& volume, int& music)
{
    int row = to_int(hunt_column(v, hunts_moh));
    if (row > 0 && row_exists(mohs, row)) {
        str owner = get(mohs, row, mohs_domain);
        // A source without an owner may be used by every domain; one with an owner only by its own
        // domain.
        if (string_is_empty(owner) || to_int(owner) == v.domain) {
            source = moh_source_id(get(mohs, row, mohs_type), get(mohs, row, mohs_file));
            seek = get(mohs, row, mohs_seek);
            str level = get(mohs, row, mohs_volume);
            // An empty volume leaves the value the caller passed in.
            if (!string_is_empty(level))
                volume = to_int(level);
            music = row;
            return;
        }
    }
    music_on_hold_source(domain, source, seek, volume, music);
}

str hunt_confirm_prompt() { return S(" $a/aa_connect_call.wav space50"); }

// Posts the prompt on the member's leg alone with code 200. The group's state is not touched, so
// the other phones keep ringing.
void hunt_play_confirm_prompt(hunt_leg&, int leg, const str& prompt)
{
    post_dialog_state_set(leg, get(legs, leg, legs_id), prompt, false, true, false, str(), 200, S("Ok"), false,
                          str());
}

// Plays the prompt again each time it ends, until the member confirms or the group leaves its ring
// stages.
void hunt_on_other_leg_play_end(hunt_leg& v, const str& leg_name)
{
    int leg = leg_by_name(leg_name);
    if (leg != 0 && hunt_in_stage(v))
        hunt_play_confirm_prompt(v, leg, hunt_confirm_prompt());
}

// A key other than "1" from a cell phone that waits for confirmation is
// ignored: the member can still confirm, and the other phones ring on.
void hunt_on_other_leg_dtmf(hunt_leg& v, const str& leg_name, const str& digits)
{
    int leg = leg_by_name(leg_name);
    if (leg == 0)
        return;
    // Exactly one key is expected per event; an empty or longer string is logged and dropped.
    if (string_length(digits) != 1) {
        log_text(v.domain, 0, "Hunt: Received unknown DTMF %s", digits);
        return;
    }
    // The leg must still be marked "alerting". The mark changes to "confirmed" below, so a second
    // "1" does not run the answer twice.
    if (!equals_cstr(digits, "1") || !hunt_in_stage(v) ||
        !equals_cstr(get(legs, leg, legs_cell_leg), "alerting"))
        return;
    set(legs, leg, legs_cell_leg, S("confirmed"), false, false);
    // The other member phones stop before the answer is passed on, with the confirmed leg as the
    // one that is kept.
    disconnect_other_legs(v.call, leg, 1487, S("Call Completed Elsewhere"));
    hunt_confirm_answer(v, leg, 200);
}

void hunt_confirm_answer(hunt_leg& v, int leg, int code)
{
    // on_leg_response builds its own view of the call; ours must be
    // written first so that it sees the current state.
    call_view_store(v);
    // Builds the response the leg would have given by answering and sends it through the usual
    // path, so that hunt_on_answered does the connecting. The internal mark stops it from asking
    // for confirmation again.
    leg_response r;
    r.leg = get(legs, leg, legs_id);
    r.code = code;
    r.reason = S("Internally Generated");
    r.internal = 1;
    on_leg_response(r);
    // The answer may have changed the columns this view holds.
    if (v.call != 0)
        call_view_load(v, v.call, v.leg);
}

// Starts a call that has no caller leg: the group's members ring first, and the one who answers is
// then connected to the number. Returns false only when no call row could be created; true does
// not mean that anybody was reached.
bool click_to_hunt(int group, const str& number)
{
    int domain = account_domain(group);
    log_text(domain, 7, "Hunt: Click to hunt %s", number);
    int account = find_account(domain, number);
    str party;
    // The number stands in as the caller: a known account is shown with its own data, any other
    // number as a SIP address in the group's domain.
    if (account != 0) {
        party = account_json(account, str());
    } else {
        str_format2(party, "<sip:%s@%s>", format_arg_string(number), format_arg_string(domain_name(domain)));
    }
    int call = create_row(cobjs, false);
    if (call == 0)
        return false;
    set(cobjs, call, cobjs_id, new_call_tag(), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    set(cobjs, call, cobjs_lang, get(domains, domain, domains_lang_audio), false, false);
    set(cobjs, call, cobjs_ofrom, party, false, false);
    set(cobjs, call, cobjs_from, party, false, false);
    str group_party = account_json(group, str());
    set(cobjs, call, cobjs_oto, group_party, false, false);
    set(cobjs, call, cobjs_to, group_party, true, false);
    set_leg_extension(call, group, S("hunt"), 0);
    set_call_state(call, S(CALL_STATE_IDLE));
    // This view is a local variable, so it is released with hunt_leg_destroy; view_destroy would
    // also delete it.
    hunt_leg v;
    hunt_leg_create(v, call, 0);
    v.leg = 0;
    hunt_on_dial(v, number);
    hunt_leg_destroy(v);
    return true;
}

// --- call control's form -------------------------------------------------

namespace {

// The cast is not checked. It holds because the views registered for this service come from
// view_create, which makes a hunt_leg.
hunt_leg& of(call_view* view) { return *static_cast<hunt_leg*>(view); }

// The view is allocated here and belongs to call control until it is given to view_destroy.
call_view* view_create(int call, int leg)
{
    auto* v = new hunt_leg();
    hunt_leg_create(*v, call, leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    hunt_leg_destroy(of(view));
    // Deleted as a hunt_leg, the type it was created with, after hunt_leg_destroy has finished
    // with the call.
    delete static_cast<hunt_leg*>(view);
}

// These adapters fit the hunt functions to call control's signatures and drop the arguments a hunt
// group does not use.
void on_dial(call_view* view, int, int, int, const str& number) { hunt_on_dial(of(view), number); }
void on_hangup(call_view* view, int leg, int main_leg) { hunt_on_hangup(of(view), leg, main_leg); }
void on_timeout(call_view* view, const str& type, const str&, int) { hunt_on_timeout(of(view), type); }
void on_ringing(call_view* view, const leg_response& r) { hunt_on_ringing(of(view), r); }
bool on_answered(call_view* view, const leg_response& r) { return hunt_on_answered(of(view), r); }
void on_failed(call_view* view, const leg_response& r) { hunt_on_failed(of(view), r); }
bool on_hold(call_view* view, bool) { return hunt_on_hold(of(view)); }
// The names differ from hunt_hold_music: file receives the source id, and source the row number of
// the music.
void hold_music(call_view* view, int, int domain, str& file, str& seek, int& volume, int& source)
{
    hunt_hold_music(of(view), domain, file, seek, volume, source);
}
void on_other_leg_dtmf(call_view* view, const dtmf_event& e, const str& key)
{
    // The digits in the event come first; the separate key is used only when they are empty.
    hunt_on_other_leg_dtmf(of(view), e.leg, string_is_empty(e.digits) ? key : e.digits);
}
void on_other_leg_play_end(call_view* view, int, const play_end_event& e)
{
    hunt_on_other_leg_play_end(of(view), e.leg);
}

} // namespace

// Ties the adapters to the hunt call type. click_to_hunt goes to the web hooks instead, because it
// starts a call and does not answer an event of one.
void hunt_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_hangup = on_hangup;
    s.on_timeout = on_timeout;
    s.on_ringing = on_ringing;
    s.on_answered = on_answered;
    s.on_failed = on_failed;
    s.on_hold = on_hold;
    s.hold_music = hold_music;
    s.on_other_leg_dtmf = on_other_leg_dtmf;
    s.on_other_leg_play_end = on_other_leg_play_end;
    register_call_service(CALL_TYPE_HUNT, s);
    web_service_hooks.click_to_hunt = click_to_hunt;
}
