// The paging call's events: the dial with its admission, the state
// machine's entry actions, the members' responses, the ends of playback,
// the time-outs and the hang-ups. The states are drawn in paging_leg.h.
#include "features/paging/paging_leg.h"

#include <set>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_limits.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/incoming_routing.h"
#include "calls/control/emergency_notice.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/trunks/trunk_hooks.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "features/mailbox/message_store.h"
#include "features/paging/history_info.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void hangup(paging_leg& v, int code, const char* reason)
{
    // A page can lose its call while events still arrive, so call number 0 makes this a no-op and
    // the handlers need not test it first.
    if (v.call != 0)
        hangup_call(v.call, code, S(reason), false);
}

void busy(paging_leg& v) { hangup(v, 486, "Busy Here"); }

// 0 stands for "no such leg" here, and an empty name gives it without a search.
int leg_by_name(const str& name) { return string_is_empty(name) ? 0 : find_row(legs, legs_id.name, name); }

// The caller hears the file in a loop (noise while the phones ring).
void answer_caller_looped(paging_leg& v, const str& file)
{
    post_dialog_state_set(v.leg, v.leg_name, resolve_audio_path(v.leg_name, file), true, false, false, str(),
                          200, S("Ok"), false, str());
}

// The caller hears the file once and its end comes back as an event.
void answer_caller_once(paging_leg& v, const str& file)
{
    post_dialog_state_set(v.leg, v.leg_name, file, false, true, false, str(), 200, S("Ok"), false, str());
}

void play_to(const std::vector<str>& targets, const str& file)
{
    if (!targets.empty())
        post_play_file_plain(targets, file, true, false, true);
}

int caller_account(const paging_leg& v) { return v.leg != 0 ? to_int(get(legs, v.leg, legs_ext)) : 0; }

// The group's address as members see it in From and To.
str group_address(const paging_leg& v)
{
    str address;
    str_format2(address, "<sip:%s@%s>", format_arg_string(account_name(v.group)),
                format_arg_string(domain_name(v.domain)));
    str display = paging_column(v, hoots_display);
    return string_is_empty(display) ? address : name_addr_with_display(address, display);
}

str stream_name(const paging_leg& v)
{
    str display = paging_column(v, hoots_display);
    return string_is_empty(display) ? S("PA") : display;
}

void log_missing_chime(paging_leg& v, const str& file)
{
    if (!file_exists(file))
        paging_log_text(v.domain, 5, "File %s not found for paging", file);
}

} // namespace

// --- the state machine ---------------------------------------------------------

void paging_set_state(paging_leg& v, const char* state)
{
    str code = str_from_cstr(state);
    // Entering the present state again does nothing, so an entry action cannot run twice in a row.
    // Code that wants the state without its action calls paging_put_state instead.
    if (equals(paging_state(v), code))
        return;
    // The new state is stored before its action runs, because an action may move the page on or
    // call a function that tests the state, as the static case does with paging_members_ready.
    paging_put_state(v, state);
    if (equals_cstr(code, PAGING_CHIME)) {
        str chime = paging_start_audio(v, v.leg_name);
        if (paging_audio_available(v, chime)) {
            std::vector<str> targets = paging_member_legs(v);
            // The caller hears the start chime along with the members. When it ends,
            // paging_on_play_end moves the page to speaking.
            if (!string_is_empty(v.leg_name))
                targets.insert(targets.begin(), v.leg_name);
            play_to(targets, chime);
        } else {
            log_missing_chime(v, chime);
            // Without a chime no playback end would come to move the page on, so it speaks at
            // once. Storing the state directly leaves the report to the end of this function; a
            // nested paging_set_state would send the action URL a second time.
            paging_put_state(v, PAGING_SPEAKING);
        }
    } else if (equals_cstr(code, PAGING_ENDING)) {
        str chime = paging_end_audio(v, v.leg_name);
        if (paging_audio_available(v, chime)) {
            play_to(paging_member_legs(v), chime);
        } else {
            log_missing_chime(v, chime);
            // With no end chime there is no playback whose end could drop the members, so the
            // whole call is hung up now.
            busy(v);
        }
    } else if (equals_cstr(code, PAGING_BEEP)) {
        answer_caller_once(v, resolve_audio_path(v.leg_name, S("$m/mb_beep.wav")));
    } else if (equals_cstr(code, PAGING_RECORDING)) {
        // The message row comes first because it supplies the file name to record into. If no
        // message could be made, no recording is started.
        int message = new_recording_message(v.call, v.group, S("page"), S("wav"));
        if (message != 0)
            post_set_recording(v.leg_name, S("page"), get(messages, message, messages_filename), S("ulaw"),
                               false, str());
    } else if (equals_cstr(code, PAGING_STATIC)) {
        // The caller is answered and the group call starts at once, since a static page does not
        // wait for anything from the caller.
        answer_caller_once(v, str());
        paging_members_ready(v);
    } else if (equals_cstr(code, PAGING_TRIGGER)) {
        answer_caller_once(v, paging_start_audio(v, str()));
    }
    // The state is read again because the action above may have changed it, for example from chime
    // to speaking when there is no chime file.
    str now = paging_state(v);
    if (v.call != 0 && (equals_cstr(now, PAGING_SPEAKING) || equals_cstr(now, PAGING_TRIGGER) ||
                        equals_cstr(now, PAGING_STORED)))
        hoot_action_url_body(v);
}

void paging_members_ready(paging_leg& v)
{
    // Reached when no response is outstanding, and directly from the static state. The state
    // decides the step: a live page starts its chime, a static page builds its file list and calls
    // the members, and a page with something to play sends it to those who answered. Any other
    // state is left alone, so a late response does no harm to a page that has moved on.
    str state = paging_state(v);
    if (v.call == 0)
        return;
    if (equals_cstr(state, PAGING_CALLING)) {
        update_call_times(v.call, S("dt"));
        set_call_state(v.call, S(CALL_STATE_CONNECTED));
        paging_set_state(v, PAGING_CHIME);
        return;
    }
    bool playing = equals_cstr(state, PAGING_STORED) || equals_cstr(state, PAGING_STATIC_PLAYING);
    if (!playing && !equals_cstr(state, PAGING_STATIC))
        return;
    update_call_times(v.call, S("dt"));
    set_call_state(v.call, S(CALL_STATE_CONNECTED));
    set(cobjs, v.call, cobjs_sc, S("200"), true, false);
    if (playing) {
        std::vector<str> members = paging_member_legs(v);
        if (!members.empty()) {
            play_to(members, call_view_get(v, cobjs_if));
            return;
        }
        // Everyone has responded but nobody can listen. The stored message's number goes to
        // page_playback_failed before the hangup, while the call still holds it.
        page_playback_failed(v.domain, to_int(call_view_get(v, cobjs_i3)));
        paging_log_line(v.domain, 5, "Paging: No device available for message playback");
        hangup(v, 503, "Service Unavailable");
        return;
    }
    paging_arm_max_duration(v);
    str file = paging_column(v, hoots_wavfile);
    if (string_is_empty(file)) {
        paging_log_text(v.domain, 5, "Paging: no static file associated with the paging group %s",
                 account_address(v.group));
        // 487 as the group's callers have always seen it, not 480.
        hangup(v, 487, "Temporarily Unavailable");
        return;
    }
    // The start audio, the file and the end audio are played as one list. If the start audio is
    // missing, the list is just the file and the end audio; the file itself is always in it.
    std::vector<str> list;
    str begin = paging_start_audio(v, str());
    if (paging_audio_available(v, begin))
        list.push_back(begin);
    list.push_back(file);
    str end = paging_end_audio(v, str());
    if (paging_audio_available(v, end))
        list.push_back(end);
    // The list is kept on the call because it is played later: when the members called below have
    // settled, paging_members_ready runs again in the playing state and reads it back from this
    // column.
    call_view_set(v, cobjs_if, join(list, ' '));
    paging_group_call(v, PAGING_STATIC_PLAYING, 0);
}

// --- the dial ------------------------------------------------------------------

void paging_on_dial(paging_leg& v)
{
    int call = v.call;
    if (call == 0)
        return;
    // This column collects the leg names of the members that answer, so names left from an earlier
    // dial must go before the page starts.
    call_view_set(v, cobjs_i1, str());
    update_call_times(call, str());
    disconnect_other_legs(call, v.leg, 486, S("Busy Here"));
    set_call_state(call, S(CALL_STATE_IDLE));
    update_call_times(call, S("dr"));
    v.pending = 0;

    str mode = paging_column(v, hoots_mode);
    str members = paging_column(v, hoots_ext);
    str perm = paging_column(v, hoots_perm);
    bool multicast = equals_cstr(mode, "multicast");
    // A group without a permission list may be used by its own members. Multicast is left out of
    // this rule, so its empty list goes to the check as it is.
    if (string_is_empty(perm) && !multicast)
        perm = members;
    int caller = caller_account(v);
    if (!paging_caller_allowed(perm, caller)) {
        paging_set_state(v, PAGING_REFUSED);
        hangup(v, 403, "Permission Denied");
        return;
    }
    str address = group_address(v);
    set(cobjs, call, cobjs_to, address, true, false);

    // The record setting is looked at before the multicast mode, so a multicast group set to
    // "true", "static" or "trigger" takes one of these branches and never reaches the live
    // multicast below.
    str record = paging_column(v, hoots_record);
    if (equals_cstr(record, "true")) {
        paging_set_state(v, PAGING_BEEP);
        return;
    }
    if (equals_cstr(record, "static")) {
        paging_set_state(v, PAGING_STATIC);
        return;
    }
    if (equals_cstr(record, "trigger")) {
        str file = paging_column(v, hoots_wavfile);
        if (string_is_empty(file)) {
            paging_log_line(v.domain, 3, "Paging: No file defined for playback");
            hangup(v, 404, "Not Found");
            return;
        }
        // The file is paged by a separate request, made in the caller's name or, without a caller
        // account, in the group's. This call just plays the start audio to the caller and is hung
        // up when that ends.
        hoot_request(caller != 0 ? caller : v.group, v.domain, account_name(v.group), file, true);
        paging_set_state(v, PAGING_TRIGGER);
        return;
    }
    if (multicast) {
        answer_caller_looped(v, S("$m/noise.wav"));
        paging_put_state(v, PAGING_CALLING);
        str tag = new_call_tag();
        // The tag names the dialog, its leg and the entry in the answered list, so the multicast
        // stream stands in for the member legs of an ordinary page.
        call_view_set(v, cobjs_i1, tag);
        // The command puts "ip:" in front of the address.
        post_start_page_dialog(tag, paging_column(v, hoots_ip), stream_name(v), paging_column(v, hoots_codec),
                               v.domain);
        create_leg(false, tag, tag, get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to), call, false);
        post_dialog_state_set(v.leg, v.leg_name, str(), true, false, false, str(), 200, S("Ok"), false, str());
        post_change_rtp_dest(v.leg_name, tag);
        set_call_state(call, S(CALL_STATE_CONNECTED));
        // Nobody has to answer a multicast stream, so the page goes to the chime without waiting
        // for responses.
        paging_set_state(v, PAGING_CHIME);
        return;
    }

    // A set keeps a member listed twice from being rung and counted twice: "201 202 201" gives two
    // members.
    std::set<int> found;
    for (const str& word : split_list(members, ' ')) {
        if (string_is_empty(word))
            continue;
        int member = find_account(v.domain, word);
        // An unknown word is logged and passed over, so one stale entry does not stop the page for
        // the others.
        if (!is_extension(member)) {
            if (paging_log_wanted(v.domain, 5)) {
                str line;
                str_format2(line, "Paging: Extension %s cannot be found in domain %s", format_arg_string(word),
                            format_arg_string(domain_name(v.domain)));
                paging_log(v.domain, 5, line);
            }
            continue;
        }
        // The caller is left out of the page, and a member without contacts would only add to the
        // count checked below.
        if (member != caller && !contact_sets_empty(paging_contacts(member)))
            found.insert(member);
    }
    if (found.empty()) {
        paging_log_line(v.domain, 5, "Paging: No registered destinations at this moment");
        set_call_state(call, S(CALL_STATE_IDLE));
        hangup(v, 404, "Not Found");
        return;
    }
    // The limit is checked for all members at once and before the first is called, so a page is
    // refused as a whole and never cut off halfway through the list.
    if (!check_call_limits(v.domain, static_cast<int>(found.size()), false)) {
        paging_log_line(v.domain, 5, "Paging: Paging would cause too many active calls");
        paging_set_state(v, PAGING_REFUSED);
        hangup(v, 503, "Service Unavailable");
        return;
    }
    answer_caller_looped(v, S("$m/noise.wav"));
    // The state must be set before the members are called, because paging_on_ringing and
    // paging_members_ready act on their responses only in the state that expects them.
    paging_put_state(v, PAGING_CALLING);
    bool secure = v.leg != 0 && equals_cstr(get(legs, v.leg, legs_sec), "true");
    for (int member : found) {
        if (!extension_accepts_call(member, true, true, true))
            continue;
        contact_sets contacts = paging_contacts(member);
        if (contact_sets_empty(contacts))
            continue;
        set(cobjs, call, cobjs_melody, intercom_ring_melody(), false, false);
        resultset made = call_account(contacts, call, v.leg, address, address, member, secure, false);
        // Legs are counted, not members, as each leg sends its own response: a member for whom two
        // legs are made adds 2.
        v.pending += static_cast<int>(resultset_size(made));
    }
    // This limits the wait for slow phones. If the page is still calling when the callback comes,
    // paging_on_timeout starts the chime with the members that have answered.
    if (v.pending > 0 && v.leg != 0)
        schedule_leg_callback(call, v.leg, 3000, str(), str(), false);
}

// --- the members' responses ------------------------------------------------------

void paging_on_ringing(paging_leg& v)
{
    if (v.call != 0 && equals_cstr(paging_state(v), PAGING_CALLING))
        set_call_state(v.call, S(CALL_STATE_ALERTING));
}

static void member_settled(paging_leg& v)
{
    // With two legs outstanding, an answer takes the count from 2 to 1 and a failure from 1 to 0,
    // and only then is the page ready. The count stays at 0 for later responses, where the state
    // test in paging_members_ready decides whether anything happens.
    if (v.pending > 0)
        v.pending--;
    if (v.pending == 0)
        paging_members_ready(v);
}

void paging_on_answered(paging_leg& v, const str& member_leg)
{
    int leg = leg_by_name(member_leg);
    if (leg == 0)
        return;
    if (!string_is_empty(v.leg_name))
        post_change_rtp_dest(v.leg_name, member_leg);
    str list = call_view_get(v, cobjs_i1);
    // Names are separated by tabs and kept in the order of the answers. The name must be in the
    // list before member_settled below, which may start playing to the members at once.
    call_view_set(v, cobjs_i1, string_is_empty(list) ? member_leg : list + S("\t") + member_leg);
    str state = get(legs, leg, legs_state);
    // A leg already connected is skipped, otherwise its previous state would be overwritten with
    // "connected".
    if (!equals_cstr(state, LEG_STATE_CONNECTED)) {
        set(legs, leg, legs_prevstate, state, true, false);
        set(legs, leg, legs_state, S(LEG_STATE_CONNECTED), true, false);
    }
    member_settled(v);
}

void paging_on_failed(paging_leg& v, const str& member_leg)
{
    // A failed leg counts as settled just like an answered one, so a busy phone cannot hold up the
    // page. Its name is not added to the list.
    if (leg_by_name(member_leg) != 0)
        member_settled(v);
}

// --- playback ends, time-outs, hang-ups --------------------------------------------

void paging_on_play_end(paging_leg& v)
{
    str state = paging_state(v);
    if (equals_cstr(state, PAGING_CHIME)) {
        // The duration limit starts once the chime is over, so the chime does not use up speaking
        // time.
        paging_set_state(v, PAGING_SPEAKING);
        paging_arm_max_duration(v);
    } else if (equals_cstr(state, PAGING_BEEP)) {
        paging_set_state(v, PAGING_RECORDING);
        paging_arm_max_duration(v);
    } else if (equals_cstr(state, PAGING_TRIGGER)) {
        busy(v);
    }
}

void paging_on_other_leg_play_end(paging_leg& v, int leg)
{
    str state = paging_state(v);
    if (equals_cstr(state, PAGING_ENDING)) {
        // Each member is dropped when its own end chime is over, so no one's chime is cut short by
        // another's.
        if (v.call != 0 && leg != 0)
            hangup_leg(v.call, leg, 486, S("Busy Here"));
    } else if (equals_cstr(state, PAGING_STORED)) {
        // A stored message has served its purpose once played and is deleted; its number is read
        // from the call before the hangup. A static file belongs to the group and stays.
        int message = to_int(call_view_get(v, cobjs_i3));
        if (message != 0)
            delete_message(message);
        busy(v);
    } else if (equals_cstr(state, PAGING_STATIC_PLAYING)) {
        busy(v);
    }
}

void paging_on_timeout(paging_leg& v, int leg, const str& type, const str& argument)
{
    // The duration limit ends the page in any state, so it is tested before the state is looked
    // at.
    if (equals_cstr(type, PAGING_TIMER_MAX_DURATION)) {
        paging_log_line(v.domain, 6, "Paging max call duration timeout");
        busy(v);
        return;
    }
    str state = paging_state(v);
    if (equals_cstr(state, PAGING_CALLING)) {
        paging_set_state(v, PAGING_CHIME);
        // Each member that has answered is set as a destination of the caller's audio. Members
        // still ringing are not waited for any longer.
        for (const str& member : paging_member_legs(v))
            if (!string_is_empty(v.leg_name))
                post_change_rtp_dest(v.leg_name, member);
        return;
    }
    if (equals_cstr(state, PAGING_STORED) || equals_cstr(state, PAGING_STATIC_PLAYING)) {
        // A connected leg was already counted when it answered. Counting its timer too would, with
        // two legs, bring the count to 0 while the second is still open, and playback would start
        // early.
        if (leg != 0 && leg_exists(leg) && equals_cstr(get(legs, leg, legs_state), LEG_STATE_CONNECTED))
            return;
        paging_log_text(v.domain, 6, "Paging member timeout: Looks like %s is on another call", argument);
        member_settled(v);
    }
}

void paging_on_hangup(paging_leg& v, int leg, int caller_leg)
{
    str state = paging_state(v);
    if (leg != 0 && leg == caller_leg) {
        // Only a page that the caller spoke or recorded is mailed, and this comes before the
        // hangup or the change of state below.
        if (equals_cstr(state, PAGING_SPEAKING) || equals_cstr(state, PAGING_RECORDING))
            send_page_email(v);
        // Outside speaking there is no live page to close with a chime, so the whole call ends
        // here, a finished recording included.
        if (!equals_cstr(state, PAGING_SPEAKING)) {
            busy(v);
            return;
        }
        paging_set_state(v, PAGING_ENDING);
        // Entering the ending state hangs up the call when there is no end chime, so the call may
        // be gone by now.
        if (v.call == 0 || !call_exists(v.call))
            return;
        // Phones still ringing would otherwise go on while the others hear the end chime, and
        // could join a page that is over.
        for (int other : call_legs(v.call)) {
            if (!equals_cstr(get(legs, other, legs_state), LEG_STATE_ALERTING))
                continue;
            paging_log_text(v.domain, 6, "Paging ended. Member %s is still ringing. Disconnecting now...",
                     get(legs, other, legs_to));
            hangup_leg(v.call, other, 486, S("Busy Here"));
        }
        return;
    }
    if (!equals_cstr(state, PAGING_STORED) || v.call == 0)
        return;
    // The leaving leg may still be among the call's legs and is not counted. Any other member leg
    // means someone may still be listening, so the message is kept until the last one goes.
    for (int other : call_legs(v.call))
        if (other != leg && other != caller_leg)
            return;
    int message = to_int(call_view_get(v, cobjs_i3));
    // The end of playback may have deleted the message already, so the row is checked first.
    if (message != 0 && row_exists(messages, message))
        delete_message(message);
}

// --- call control's form ------------------------------------------------------------

namespace {

// The cast holds because view_create, registered for the same call type, makes every view a
// paging_leg.
paging_leg& of(call_view* view) { return *static_cast<paging_leg*>(view); }

call_view* view_create(int call, int leg)
{
    auto* v = new paging_leg();
    paging_leg_create(*v, call, leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    paging_leg_destroy(of(view));
    // The view is deleted as the type it was created with, after paging_leg_destroy has had its
    // turn with the object.
    delete static_cast<paging_leg*>(view);
}

void on_dial(call_view* view, int, int, int, const str&) { paging_on_dial(of(view)); }
void on_hangup(call_view* view, int leg, int main_leg) { paging_on_hangup(of(view), leg, main_leg); }
void on_play_end(call_view* view) { paging_on_play_end(of(view)); }
void on_other_leg_play_end(call_view* view, int leg, const play_end_event&)
{
    paging_on_other_leg_play_end(of(view), leg);
}
void on_timeout(call_view* view, const str& type, const str& argument, int leg)
{
    // The leg comes last in call control's form but first here, so the arguments change places.
    paging_on_timeout(of(view), leg, type, argument);
}
void on_ringing(call_view* view, const leg_response&) { paging_on_ringing(of(view)); }
// False: the members are joined by the page, not by call control.
bool on_answered(call_view* view, const leg_response& r)
{
    paging_on_answered(of(view), r.leg);
    return false;
}
void on_failed(call_view* view, const leg_response& r) { paging_on_failed(of(view), r.leg); }
// A page is never held.
bool on_hold(call_view*, bool) { return false; }

// The emergency notice asks as the group itself; its flag is the urgency.
void hoot_request_from_call_control(int group, int domain, const str& group_name, const str& file, int urgent)
{
    hoot_request(group, domain, group_name, file, urgent != 0);
}

} // namespace

void paging_install()
{
    // Call control reaches a page only through this table, and other parts reach paging through
    // the hooks below, so neither needs to include this code. It has to run before the first
    // paging call or hook use.
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_hangup = on_hangup;
    s.on_play_end = on_play_end;
    s.on_other_leg_play_end = on_other_leg_play_end;
    s.on_timeout = on_timeout;
    s.on_ringing = on_ringing;
    s.on_answered = on_answered;
    s.on_failed = on_failed;
    s.on_hold = on_hold;
    register_call_service(CALL_TYPE_HOOT, s);
    call_service_hooks.queue_paging_message = queue_paging_message;
    emergency_hooks.hoot_request = hoot_request_from_call_control;
    routing_hooks.history_info_add_request_uri = history_info_add_request_uri;
    trunk_hooks.history_info_add_target = history_info_add_target;
    web_service_hooks.hoot_request = hoot_request;
    web_service_hooks.stop_paging_from_web = stop_paging_from_web;
    web_service_hooks.paging_upload_path = paging_upload_path;
}
