/*
 * Walks dialog lists to raise call events at an account's monitors, and handles the playback of a
 * message from the request to its report. Both walks read the monitor rows once, then choose the
 * events entry by entry from state and flags. A PlayMessage posts play commands for the legs it
 * finds and writes the message id into the monitor rows; csta_stop_event later takes that id out
 * again and sends it. The store tables are what links these steps, so a stop report can come out
 * only after a request has marked a monitor.
 */
#include "web/csta/csta_notify.h"

#include "calls/control/call_phases.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_calls.h"
#include "web/csta/csta_events.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"
#include "web/csta/csta_sessions.h"

namespace {

// A user part in the form the domain's users dial.
str device_of(int domain, const str& identity)
{
    return national_number_display(domain, name_addr_user_part(identity));
}

void step_line(int domain, const char* text)
{
    if (csta_log_wanted(LOG_CSTA, 9, domain, true))
        csta_log(LOG_CSTA, 9, domain, S(text), empty_str, true);
}

void summary_line(const char* format, int account, int domain, int monitors, int states)
{
    // Asking for the log level first spares the account name lookup and the formatting when the
    // line is not wanted.
    if (!csta_log_wanted(LOG_CSTA, 8, domain, true))
        return;
    str line;
    str_format3(line, format, format_arg_string(account_name(account)), format_arg_int(monitors),
                format_arg_int(states));
    csta_log(LOG_CSTA, 8, domain, line, empty_str, true);
}

int monitor_count(const resultset& monitors)
{
    return static_cast<int>(resultset_size(monitors));
}

// Needs the call id alone, which is why both walks call it before they work out the calling and
// called device.
void raise_cleared(int domain, const resultset& monitors, const dialog_entry& e, const char* line)
{
    step_line(domain, line);
    csta_connection_cleared_event(monitors, e.call_id);
}

// An initiator gets two events, and OriginatedEvent has to go out before DeliveredEvent. Repeats
// are not filtered here: a second early entry for the same call passes through both calls again,
// and the tests expect just another OriginatedEvent from it, so the repeated delivery is dropped
// behind csta_delivered_event.
void raise_ringing(int domain, const resultset& monitors, const dialog_entry& e, const str& calling,
                   const str& called, const char* initiated, const char* delivered)
{
    if (equals_cstr(e.direction, "initiator")) {
        step_line(domain, initiated);
        csta_originated_event(monitors, calling, called, e.call_id);
    }
    step_line(domain, delivered);
    csta_delivered_event(monitors, calling, called, e.call_id, S("ringing"));
}

} // namespace

void csta_notify_extension(int account, const dialog_list& list)
{
    resultset monitors = csta_monitor_rows(account);
    // Without monitors nothing is sent and the summary line is not written either.
    if (resultset_empty(monitors))
        return;
    int domain = account_domain(account);
    summary_line("Notify extension node %s (%d monitor, %d states)", account, domain, monitor_count(monitors),
                 static_cast<int>(list.entries.size()));
    // Once set it stays set for the rest of the list; entries ahead of the one without a call id
    // have already raised their events.
    bool stopped = false;
    for (const dialog_entry& e : list.entries) {
        if (string_is_empty(e.call_id)) {
            // Do-not-disturb: one entry stands for every call. The calls
            // that end meanwhile still get their clearing.
            stopped = true;
            continue;
        }
        // Has to come before the test of the stop flag. For the list "" confirmed, c2 terminated,
        // c3 confirmed, c2 is cleared and c3 raises nothing.
        if (e.state == DIALOG_TERMINATED) {
            raise_cleared(domain, monitors, e, "Notify extension terminated");
            continue;
        }
        if (stopped)
            continue;
        str calling = device_of(domain, e.remote.identity);
        str called = device_of(domain, e.local.identity);
        // The branches depend on their order. Whatever is neither terminated, trying nor early is
        // handled as a connected call, and rendering is looked at before resume, so an entry that
        // is not rendering counts as held even with resume set.
        if (e.state == DIALOG_TRYING || e.state == DIALOG_EARLY) {
            raise_ringing(domain, monitors, e, calling, called, "Notify extension initiated",
                          "Notify extension delivered");
        } else if (!e.rendering) {
            step_line(domain, "Notify extension held");
            csta_held_event(monitors, e.call_id);
        } else if (e.resume) {
            step_line(domain, "Notify extension retrieved");
            csta_retrieved_event(monitors, e.call_id);
        } else {
            step_line(domain, "Notify extension confirmed");
            csta_established_event(monitors, calling, called, e.call_id);
        }
    }
}

// Unlike the walk of an extension, an empty call id does not stop this one: such an entry is
// raised like the others, with an empty id in the event.
void csta_notify_ivr_node(int account, const dialog_list& list)
{
    resultset monitors = csta_monitor_rows(account);
    if (resultset_empty(monitors))
        return;
    int domain = account_domain(account);
    summary_line("Notify IVR node %s (%d monitor, %d states)", account, domain, monitor_count(monitors),
                 static_cast<int>(list.entries.size()));
    for (const dialog_entry& e : list.entries) {
        if (e.state == DIALOG_TERMINATED) {
            raise_cleared(domain, monitors, e, "Notify IVR node terminated");
            continue;
        }
        str calling = device_of(domain, e.remote.identity);
        str called = device_of(domain, e.local.identity);
        // Rendering and resume play no part for a confirmed entry, so a node never reports held or
        // retrieved. They do count while ringing: an early entry that is not rendering raises
        // nothing.
        if (e.state == DIALOG_CONFIRMED) {
            step_line(domain, "Notify IVR node confirmed");
            csta_established_event(monitors, calling, called, e.call_id);
        } else if ((e.state == DIALOG_TRYING || e.state == DIALOG_EARLY) && e.rendering && !e.resume) {
            raise_ringing(domain, monitors, e, calling, called, "Notify IVR node initiated",
                          "Notify IVR node delivered");
        }
    }
}

// --- PlayMessage ---------------------------------------------------------------------

namespace {

void play_log(int level, int domain, const str& line)
{
    csta_log(LOG_CSTA, level, domain, line, empty_str, true);
}

// Every blank-separated item a relative name inside the audio folders
// (prompt names such as "$a/..." too); an empty text is none.
bool is_playable_audio(const str& audio)
{
    // Stays false when the text is empty or holds blanks alone, so such a request counts as having
    // nothing to play.
    bool any = false;
    for (const str& item : split_list(audio, ' ')) {
        // Doubled, leading or trailing blanks give empty items; they are passed over and do not
        // spoil the list.
        if (string_is_empty(item))
            continue;
        // One bad item rejects the whole text: "$a/hello ../x" does not even play its first part.
        if (!is_safe_file_name(item))
            return false;
        any = true;
    }
    return any;
}

void play_on(int leg, const str& audio)
{
    // The play command names the leg by its legs_id text, not by the row number used here.
    post_play_file(get(legs, leg, legs_id), audio, true, false, str());
}

// Leaves the message id in each monitor row, where stop_monitors looks for it. A row holds one id,
// so a new request replaces one not yet reported. An empty message leaves the row unmarked. The
// format must take two texts and a number, in that order.
void arm_monitors(const resultset& monitors, const char* format, const str& audio, const str& message,
                  int domain)
{
    for (int monitor : monitors) {
        if (csta_log_wanted(LOG_CSTA, 5, domain, true)) {
            str line;
            str_format3(line, format, format_arg_string(audio), format_arg_string(message),
                        format_arg_int(monitor));
            play_log(5, domain, line);
        }
        set(csta_session_table, monitor, csta_session_m, message, false, false);
    }
}

void arm_dtmf(int call, int domain)
{
    // The number comes from a leg's legs_ref, which may be empty and so read as 0, or may name a
    // call that is already gone.
    if (call <= 0 || !row_exists(cobjs, call))
        return;
    if (csta_log_wanted(LOG_CSTA, 8, domain, true)) {
        str line;
        str_format1(line, "Termination for %d set to DTMF", format_arg_int(call));
        play_log(8, domain, line);
    }
    set(cobjs, call, cobjs_dtmf, S("true"), false, false);
}

// A path from outside must not leave the audio folders.
void refuse_audio(int domain, const str& audio)
{
    if (!csta_log_wanted(LOG_CSTA, 5, domain, true))
        return;
    str line;
    str_format1(line, "CSTA PlayMessage: Audio %s refused", format_arg_string(audio));
    play_log(5, domain, line);
}

bool in_domain(int leg, int domain)
{
    return to_int(get(legs, leg, legs_domain)) == domain;
}

} // namespace

// Finds the target account by device, then takes one of two ways: a node plays to the matching
// legs it holds, an extension to the other parties of its call. Each way looks up the leg first,
// asks csta_may_act, checks the audio and then plays and marks the monitors. Paths that do not
// return early end in the positive answer at the bottom, including the one where the audio was
// refused.
void csta_play_message(int domain, int account, const str& header, const str& content, int& status, str& error,
                       str& answer)
{
    csta_params request, over;
    csta_params_read(request, content);
    // The call and device sit one level down in the connection element, so they are read from a
    // second set; audio, message and termination come from the request itself.
    csta_params_nested(over, request, "overconnection");
    str call_id = csta_param_text(over, "callid");
    str device = field(csta_param_text(over, "deviceid"), 0, '@');
    str audio = csta_param_text(request, "extensions.playmessage");
    str message = csta_param_text(request, "messagetobeplayed");
    // Lower-casing the value makes "DTMFDigitDetected" match as well.
    bool dtmf = equals_cstr(to_lower(csta_param_text(request, "termination")), "dtmfdigitdetected");
    if (csta_log_wanted(LOG_CSTA, 8, domain, true)) {
        str line;
        str_format4(line, "CSTA PlayMessage (%s, %s, %s, %s)", format_arg_string(device), format_arg_string(call_id),
                    format_arg_string(audio), format_arg_string(message));
        play_log(8, domain, line);
    }
    int target = find_account(domain, device);
    // Success is the starting value; the branch for a missing call overwrites both before it
    // builds its error reply.
    status = 200;
    error = S("Ok");
    str done;
    str_format2(done, "%s\r\n<PlayMessageResponse xmlns=\"%s\"/>", format_arg_cstr(CSTA_XML_DECL),
                format_arg_cstr(CSTA_NS_ED3));
    if (target > 0 && is_ivrnode(target)) {
        // Only calls of the session's domain that the node holds.
        std::vector<int> found;
        // Several legs can carry the same call id, and each that passes both tests is played to.
        for (int leg : find_rows(legs, legs_cid.name, call_id)) {
            if (!in_domain(leg, domain))
                continue;
            int call = to_int(get(legs, leg, legs_ref));
            if (to_int(get(cobjs, call, cobjs_iu)) != target)
                continue;
            found.push_back(leg);
        }
        // An empty call id is refused even if the search returned rows, since legs without an id
        // of their own could match it.
        if (found.empty() || string_is_empty(call_id)) {
            if (csta_log_wanted(LOG_CSTA, 5, domain, true)) {
                str line;
                str_format2(line, "CSTA PlayMessage: No call %s at IVR node %s", format_arg_string(call_id),
                            format_arg_string(device));
                play_log(5, domain, line);
            }
            status = 500;
            error = S(CSTA_ERR_INVALID_CALL_ID);
            answer = csta_error_reply(header, error);
            return;
        }
        // Comes after the lookup because it is given a leg; the list is known to hold at least one
        // here, so front() is valid.
        if (!csta_may_act(domain, account, target, device, found.front(), status, error, answer, header))
            return;
        if (!is_playable_audio(audio)) {
            refuse_audio(domain, audio);
        } else {
            resultset monitors = csta_monitor_rows(target);
            for (int leg : found) {
                play_on(leg, audio);
                // Runs once for each leg but writes the same id every time, so a call with two
                // legs still leaves one report per monitor.
                arm_monitors(monitors, "CSTA PlayMessage to IVR node: %s %s (%d)", audio, message, domain);
                if (dtmf)
                    arm_dtmf(to_int(get(legs, leg, legs_ref)), domain);
            }
        }
    } else if (target > 0 && is_extension(target)) {
        // 0 stands for no leg from here on; an empty id is not searched for, as it could match an
        // unrelated row.
        int leg = string_is_empty(call_id) ? 0 : find_row(legs, legs_cid.name, call_id);
        if (leg > 0 && !in_domain(leg, domain)) {
            // Another domain's call is no call of this session.
            if (csta_log_wanted(LOG_CSTA, 5, domain, true)) {
                str line;
                str_format2(line, "CSTA PlayMessage: No call %s for %s", format_arg_string(call_id),
                            format_arg_string(device));
                play_log(5, domain, line);
            }
            // Carries on as if no call had been named, instead of answering with an error as the
            // node branch does. The playback and the DTMF mark below are then skipped.
            leg = 0;
        }
        if (!csta_may_act(domain, account, target, device, leg, status, error, answer, header))
            return;
        if (!is_playable_audio(audio)) {
            refuse_audio(domain, audio);
        } else {
            int call = leg > 0 ? to_int(get(legs, leg, legs_ref)) : 0;
            if (leg > 0) {
                // The extension's own leg is left out, so the other parties hear the audio: with
                // legs 7, 8 and 9 and the extension on 7, it goes to 8 and 9.
                for (int other : find_rows(legs, legs_ref.name, str_from_int(call)))
                    if (other != leg)
                        play_on(other, audio);
                int listened = to_int(get(legs, leg, legs_listener));
                // The extension may be barging into another call. legs_listener then names a leg
                // of that call, and all legs of it get the audio, the named one included. The row
                // check covers a leg that has ended meanwhile.
                if (equals_cstr(get(legs, leg, legs_tap), "barge") && listened > 0 && row_exists(legs, listened)) {
                    str far_call = get(legs, listened, legs_ref);
                    for (int far : find_rows(legs, legs_ref.name, far_call))
                        play_on(far, audio);
                }
            }
            arm_monitors(csta_monitor_rows(target), "CSTA PlayMessage to extension: %s %s (%d)", audio, message,
                         domain);
            if (dtmf && leg > 0)
                arm_dtmf(call, domain);
        }
    } else if (target > 0 &&
               !csta_may_act(domain, account, target, device, 0, status, error, answer, header)) {
        // Leaves the answer as csta_may_act set it; falling through would replace it with the
        // positive one.
        return;
    }
    // The invoke id is taken from the request's header, which lets the application match the
    // answer to its request.
    answer = csta_frame_message(csta_invoke_id(header), done);
}

// --- reports -------------------------------------------------------------------------

namespace {

// StopEvent to every monitor of the account that waits for one.
void stop_monitors(int account, const str& call_id)
{
    for (int monitor : csta_monitor_rows(account)) {
        str message = get(csta_session_table, monitor, csta_session_m);
        // An empty text means that nothing is waiting at this monitor.
        if (string_is_empty(message))
            continue;
        if (log_enabled(LOG_CSTA, 5)) {
            str line;
            str_format2(line, "CSTA Stop: %d %s", format_arg_int(monitor), format_arg_string(message));
            log_add_message_global(LOG_CSTA, 5, 0, line, empty_str);
        }
        str document =
            csta_stop_event_xml(monitor, call_id, get(csta_session_table, monitor, csta_session_d), message);
        set(csta_session_table, monitor, csta_session_m, str(), false, false);
        // The mark was cleared before this point, so the next end of playback or digit finds it
        // empty and sends nothing.
        csta_send_to_monitor(monitor, document);
    }
}

} // namespace

// Reports to the monitors of the node that holds the call, then to those of an extension barging
// into it. A call not held by a node is left alone.
void csta_stop_event(int call)
{
    if (call <= 0 || !row_exists(cobjs, call))
        return;
    int node = to_int(get(cobjs, call, cobjs_iu));
    if (node <= 0 || !is_ivrnode(node))
        return;
    // The two reports carry different ids: the node's monitors get the id of the call object, the
    // extension's get the call id of its own leg.
    stop_monitors(node, get(cobjs, call, cobjs_id));
    str main_leg = get(cobjs, call, cobjs_leg);
    if (to_int(main_leg) <= 0)
        return;
    // Finds a barging leg only if it listens to the call's main leg, and takes a single match.
    int barging = find_row(legs, legs_listener.name, main_leg);
    if (barging <= 0)
        return;
    int account = to_int(get(legs, barging, legs_ext));
    if (account > 0)
        stop_monitors(account, get(legs, barging, legs_cid));
}

// Sends the digit whether or not a message is pending and leaves that mark untouched. The log line
// is written even with no monitors, showing 0 in the brackets.
void csta_dtmf_detected_event(int node, int call, const str& digit)
{
    str call_id = get(cobjs, call, cobjs_id);
    resultset monitors = csta_monitor_rows(node);
    int domain = account_domain(node);
    if (csta_log_wanted(LOG_CSTA, 5, domain, true)) {
        str line;
        str_format3(line, "DTMF %s %s (%d)", format_arg_string(call_id), format_arg_string(digit),
                    format_arg_int(monitor_count(monitors)));
        play_log(5, domain, line);
    }
    for (int monitor : monitors)
        csta_send_to_monitor(monitor, csta_dtmf_detected_event_xml(
                                          monitor, call_id, get(csta_session_table, monitor, csta_session_d), digit));
}
