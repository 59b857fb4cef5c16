// The mailbox call flow: answering, the entry state, entering states,
// playing their prompts, and what end of playback, timers and hang-up do.
#include "features/mailbox/mailbox_leg.h"

#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "calls/trunks/header_templates.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/feature_seams.h"
#include "features/mailbox/message_store.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Runs a mailbox call as a state machine whose current state is the text in r.state. An entry
// function takes over the call, picks the first state, builds its prompt list and starts playback.
// The end of playback, a timer or a hang-up then comes back through its handler, which chooses the
// next state and usually enters it through mailbox_enter_state. The call number in the record is
// shared by all of them: once it is 0, the call has been handed away and playback and timer events
// are ignored.
static bool is(const str& state, const char* name) { return equals_cstr(state, name); }

// All three are milliseconds: five minutes without activity, thirty seconds after the longest
// recording, and five seconds to begin typing a PIN.
static const int INACTIVE_MS = 300000;
static const int AFTER_MAXIMUM_MS = 30000;
static const int NOPIN_MS = 5000;

// --- small steps -------------------------------------------------------------

void mailbox_arm_inactivity(mailbox_leg& r, int extra_seconds)
{
    // The extra time is in seconds and is added to the five minutes: 60 gives 360000 ms. Callers
    // pass the length of a message so that a long one does not end the call halfway.
    schedule_call_callback(r.call, INACTIVE_MS + extra_seconds * 1000, S("inactive"), str(), false);
}

// The one path by which prompt lists reach the leg. An empty list with code 200 stops the current
// prompt and keeps the call going, while end_with_prompts_done sends an empty list with a failure
// code to end it.
static void dialog_state(mailbox_leg& r, const str& list, int code, const char* reason)
{
    post_dialog_state_set(r.leg, r.leg_id_text, list, false, true, false, str(), code, S(reason),
                          false, str());
}

void mailbox_stop_prompt(mailbox_leg& r) { dialog_state(r, str(), 200, "Ok"); }

// Names the column that update_call_times uses for the phase: recording is counted in "dt", every
// other state in "dw". Anything else that times a mailbox phase should ask here.
const char* mailbox_time_column(const str& state) { return is(state, "record") ? "dt" : "dw"; }

static void set_phase(mailbox_leg& r, const str& state)
{
    update_call_times(r.call, S(mailbox_time_column(state)));
}

// The call is ours from here on: what rang elsewhere stops.
static void take_call(mailbox_leg& r, bool leg_state)
{
    update_call_times(r.call, str());
    // Only this leg survives; the others ringing for the same call are ended as busy. The leg's
    // own state is left alone when leg_state is false, as start_dialogue requests.
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
    set_call_state(r.call, S(CALL_STATE_CONNECTED));
    if (leg_state)
        set_leg_state(r.leg, S(CALL_STATE_CONNECTED));
}

static void end_with_prompts_done(mailbox_leg& r)
{
    update_call_times(r.call, str());
    // 487 rather than 480: carriers reroute a 480 elsewhere.
    dialog_state(r, str(), 487, "Temporarily Unavailable");
}

static void start_recording_call_of_owner(mailbox_leg& r)
{
    // Nothing is recorded unless the flag is on for the account or its domain. Both entry paths
    // call this after choosing their state, and a voicemail call only when it begins with the
    // announcement.
    if (account_domain_flag(r.account, S("rec_extension"), r.domain, S("rec_extension")))
        start_call_recording(r.call, r.leg, r.account, S("i"), r.account, true);
}

// The list holds entries separated by spaces, each beginning with a row id before a colon: "57:a
// 61:b" gives 57. Callers treat 0 as no message.
static int first_message_row(const str& list) { return to_int(field(field(list, 0, ' '), 0, ':')); }

// --- entry -----------------------------------------------------------------------

str mailbox_main_state(mailbox_leg& r)
{
    // The counts must be loaded first, because message_list is filled by that call and decides
    // between the menu and reading.
    load_mailbox_counts(r);
    return S(string_is_empty(r.message_list) ? "menu" : "read_messages");
}

str mailbox_entry_state(mailbox_leg& r, bool owner)
{
    if (owner) {
        str enter_pin = get(domains, r.domain, domains_mb_enter_pin);
        // A leg that is explicitly not inbound skips both the PIN question and the request to
        // record a name, and so does a hotel room.
        bool inbound_off = equals_cstr(get(legs, r.leg, legs_inbound), "false");
        bool hotel = owner_is_hotel_room(r);
        apply_mailbox_policy(r, 0);
        bool has_pin = !string_is_empty(get_account_setting(r.account, S("mb_pin")));
        // "always" asks even an owner without a PIN (who is then locked
        // out until one is set): the domain wants no access without one.
        bool ask = !hotel && !inbound_off &&
                   (is(enter_pin, "always") || (!is(enter_pin, "false") && has_pin));
        if (ask) {
            // Digits typed earlier in the call would otherwise become the start of the PIN.
            str_clear(r.digits);
            return S("ask_pin");
        }
        if (string_is_empty(get_account_setting(r.account, S("name_use"))) && !hotel && !inbound_off)
            return S("name_greet");
        return mailbox_main_state(r);
    }
    int limit = mailbox_size_limit(r);
    int count = count_account_messages(r.account);
    // The number asks for room for one more message: 10 stored with a limit of 10 gives 1, and 12
    // stored gives 3. Below the limit it is 0.
    apply_mailbox_policy(r, count < limit ? 0 : count - limit + 1);
    // Counted again since the policy may have removed messages. If it could not free enough, the
    // caller hears the "full" announcement and the owner is mailed.
    count = count_account_messages(r.account);
    // A limit of zero or less means that no message can be left at all, so this is tested before
    // "full", which would otherwise match even an empty mailbox.
    if (limit <= 0)
        return S("anorec");
    if (count >= limit) {
        email_mailbox_full(r.account, r.call, count);
        return S("full");
    }
    return S("announcement");
}

void mailbox_on_dial(mailbox_leg& r, bool own, int greeting)
{
    if (r.call == 0)
        return;
    update_last_call(r.account);
    str external = get(domains, r.domain, domains_voicemail);
    // Checked before take_call, so that a call going to an outside voicemail is not first answered
    // by this mailbox.
    if (!string_is_empty(external)) {
        mailbox_redirect_external(r, external);
        return;
    }
    take_call(r, true);
    // Messages already marked as deleted go before the entry state is chosen, because they would
    // count against the limit and could make the mailbox seem full.
    purge_deleted_messages(r.account);
    // Has to come before the inactivity timer is armed, which would otherwise be cancelled with
    // the timers left from ringing. The other entry functions keep the same order.
    cancel_call_callbacks(r.call, false);
    mailbox_arm_inactivity(r, 0);
    set(cobjs, r.call, cobjs_sc, S("487"), true, false);
    // The caller counts as the owner when told so, or when the leg's extension is the same as the
    // call's cobjs_iu. This choice separates listening to messages from leaving one.
    bool owner = own || equals(get(legs, r.leg, legs_ext), get(cobjs, r.call, cobjs_iu));
    post_fax_detection(r.leg_id_text, true);
    r.state = mailbox_entry_state(r, owner);
    set_phase(r, r.state);
    if (is(r.state, "announcement"))
        start_recording_call_of_owner(r);
    r.playlist = mailbox_playlist(r, greeting);
    mailbox_play_next(r);
}

// For callers that may have no mailbox record; a null pointer is ignored.
void mailbox_on_dial(mailbox_leg* record, bool own, int greeting)
{
    if (record != nullptr)
        mailbox_on_dial(*record, own, greeting);
}

void mailbox_on_dial_fax(mailbox_leg& r)
{
    if (r.call == 0)
        return;
    update_last_call(r.account);
    str external = get(domains, r.domain, domains_voicemail);
    if (!string_is_empty(external)) {
        mailbox_redirect_external(r, external);
        return;
    }
    take_call(r, true);
    cancel_call_callbacks(r.call, false);
    mailbox_arm_inactivity(r, 0);
    apply_mailbox_policy(r, 0);
    post_fax_detection(r.leg_id_text, true);
    r.state = S("annfax");
    update_call_times(r.call, S("dw"));
    // A positive delay arms a timer that forces the change to fax if the "annfax" prompt is still
    // playing by then. With 0 the change waits for the prompt to end.
    int delay = mailbox_t38_switch_delay(r);
    if (delay > 0)
        schedule_call_callback(r.call, delay, S("force_t38"), str(), false);
    start_recording_call_of_owner(r);
    r.playlist = mailbox_playlist(r, 0);
    mailbox_play_next(r);
}

void mailbox_play_message(mailbox_leg& r, const str& message)
{
    if (r.call == 0)
        return;
    take_call(r, true);
    cancel_call_callbacks(r.call, false);
    mailbox_arm_inactivity(r, 0);
    // Text that gives row 0 cannot pass the test below, so such a request ends in the normal
    // dialogue.
    int row = to_int(message);
    str own = get(cobjs, r.call, cobjs_iu);
    str enter_pin = get(domains, r.domain, domains_mb_enter_pin);
    // The same rule as on entry: "false" never asks, "always" asks even without a PIN, and any
    // other value asks only if one is set.
    bool without_pin =
        is(enter_pin, "false") ||
        (!is(enter_pin, "always") && string_is_empty(get_account_setting(r.account, S("mb_pin"))));
    // Direct playback needs the owner's own leg, a message that belongs to that owner and a
    // mailbox that asks no PIN. If one of them fails, the call takes the normal way in, where the
    // PIN is asked.
    bool free = equals(get(legs, r.leg, legs_ext), own) && row != 0 &&
                equals(get(messages, row, messages_user), own) && without_pin;
    if (!free) {
        mailbox_on_dial(r, false, 0);
        return;
    }
    r.state = S("read_short");
    update_call_times(r.call, S("dw"));
    // The list holds just this one message, so the usual end-of-playback steps work on it without
    // a special case.
    r.message_list = message;
    r.playlist = mailbox_playlist(r, 0);
    mailbox_play_next(r);
}

void mailbox_read_message(mailbox_leg* record, int message)
{
    if (record != nullptr)
        mailbox_play_message(*record, str_from_int(message));
}

static void start_dialogue(mailbox_leg& r, const char* state)
{
    if (r.call == 0)
        return;
    // The common start of the three recording dialogues. The leg state is not touched here, and
    // neither the PIN nor the mailbox limit is checked, so the caller must have settled both.
    take_call(r, false);
    update_call_times(r.call, S("dw"));
    cancel_call_callbacks(r.call, false);
    mailbox_arm_inactivity(r, 0);
    r.state = S(state);
    r.playlist = mailbox_playlist(r, 0);
    mailbox_play_next(r);
}

void mailbox_start_greeting_recording(mailbox_leg& r) { start_dialogue(r, "greet_prerec"); }
void mailbox_start_name_recording(mailbox_leg& r) { start_dialogue(r, "name_prerec"); }
void mailbox_start_message_recording(mailbox_leg& r) { start_dialogue(r, "rec1"); }

bool mailbox_replay_announcement(mailbox_leg& r)
{
    static const char* const greetings[] = { "announcement", "announcement2", "announcement3",
                                             "anorec", "annfax", "full" };
    bool greeting = false;
    for (const char* g : greetings)
        greeting = greeting || is(r.state, g);
    // Refuses outside the greeting states, where starting again would disturb a recording or a
    // menu. The false result tells the caller that nothing was played.
    if (!greeting || r.call == 0)
        return false;
    // The list is built afresh because mailbox_play_next empties it once sent. "space2" goes in
    // front of the first prompt.
    r.playlist = S("space2 ") + mailbox_playlist(r, 0);
    return mailbox_play_next(r);
}

// --- states ------------------------------------------------------------------------

static bool is_recording_state(const str& state)
{
    return is(state, "record") || is(state, "name_rec") || is(state, "greet_rec") ||
           is(state, "rec2") || is(state, "move_rec2");
}

static bool is_reading(const str& state) { return is(state, "read_short") || is(state, "read_env"); }

void mailbox_enter_state(mailbox_leg& r, const str& next)
{
    // r.state is still the old state here, so the longer wait is armed on leaving a reading state
    // and on entering "record". A maximum of 60 seconds gives 360 seconds in total; without a
    // maximum 3300 is added, one hour in all.
    if (is_reading(r.state) || is(next, "record")) {
        int length = mailbox_max_message_seconds(r.domain);
        mailbox_arm_inactivity(r, length >= 1 ? length : 3300);
    }
    if (is(next, "record"))
        mark_missed_call_read(r);
    if (is(next, "menu"))
        delete_temporary_messages(r.account);
    set_phase(r, next);
    // The recording is closed while r.state still says "record", and with a minimum of 0, so even
    // a very short one is kept. Entering "record" again from itself does not close it.
    if (!equals(next, r.state) && is(r.state, "record"))
        finish_mailbox_recording(r, 0);
    // Kept because the steps below need to know what was left: playback speed is reset after
    // reading and a running recording is stopped.
    str old = r.state;
    r.state = next;
    if (is_reading(next))
        r.speed = S("1");
    // The timer is not cancelled when digits arrive; mailbox_on_timeout checks the state instead
    // when it fires.
    if (is(next, "wait_pin"))
        schedule_call_callback(r.call, NOPIN_MS, S("nopin"), str(), false);
    if (is_reading(old))
        post_set_playback_speed(r.leg_id_text, 1);
    r.playlist = mailbox_playlist(r, 0);
    if (!string_is_empty(r.playlist)) {
        // The recording has to stop before the prompt starts, or the prompt could end up in it.
        if (is_recording_state(old))
            mailbox_stop_recording(r);
        mailbox_play_next(r);
        return;
    }
    // Reached only when the state has no prompts, so recording can begin at once.
    if (is_recording_state(next))
        mailbox_start_state_recording(r);
}

bool mailbox_play_next(mailbox_leg& r)
{
    if (string_is_empty(r.playlist))
        return false;
    // While reading, files are sent one at a time so that a changed speed applies from the next
    // file. The end of each file brings control back here until the list is empty.
    if (is_reading(r.state) && !string_is_empty(r.speed)) {
        str file = field(r.playlist, 0, ' ');
        r.playlist = trim(words_from(r.playlist, 1, ' '), S(" \t\r\n"));
        post_play_file(r.leg_id_text, file, false, false, r.speed);
        return true;
    }
    // Outside reading, the whole list is handed over in one go and then cleared. The next end of
    // playback therefore finds it empty and moves to the following state.
    dialog_state(r, r.playlist, 200, "Ok");
    str_clear(r.playlist);
    return true;
}

static void enter(mailbox_leg& r, const char* state) { mailbox_enter_state(r, S(state)); }

static void enter_after_comment(mailbox_leg& r)
{
    // The move-to-mailbox prompt is optional: where its sound file is missing, the dialogue goes
    // straight to the confirmation.
    enter(r, mailbox_prompt_exists(r.call, "$a/mb_to_move2.wav") ? "move_mb2" : "move_confirm");
}

void mailbox_on_play_end(mailbox_leg& r)
{
    // An end of playback is first used to send what is left of the list. The transitions below
    // apply only when nothing was left.
    if (r.call == 0 || mailbox_play_next(r))
        return;
    const str& s = r.state;
    if (is(s, "menu") || is(s, "name_greet") || is(s, "name_postrec") || is(s, "greet_postrec") ||
        is(s, "after_recording") || is(s, "move_mb2")) {
        // These states repeat their prompts until a key or the inactivity timer ends them. The
        // copy is needed because s refers to r.state, which mailbox_enter_state assigns.
        mailbox_enter_state(r, str(s));
    } else if (is(s, "full") || is(s, "thanks") || is(s, "thanks2") || is(s, "anorec") ||
               is(s, "annfax")) {
        end_with_prompts_done(r);
    } else if (is(s, "announcement") || is(s, "announcement2") || is(s, "announcement3")) {
        // A mailbox enabled for fax only plays its announcement and ends the call, without going
        // on to record.
        if (equals_cstr(get_account_setting(r.account, S("mb_enable")), "fax"))
            end_with_prompts_done(r);
        else
            enter(r, "record");
    } else if (is(s, "record")) {
        enter(r, "thanks");
    } else if (is(s, "read_messages") || is(s, "message_deleted") || is(s, "move_confirm")) {
        mailbox_next_message(r, false);
    } else if (is_reading(s)) {
        enter(r, "next_message");
    } else if (is(s, "next_message")) {
        // Read before mailbox_next_message moves on through the list, since the row just heard is
        // the one to mark. The row may have been deleted meanwhile, so it is looked up again
        // before the write.
        int row = first_message_row(r.message_list);
        mailbox_next_message(r, true);
        if (row != 0 && row_exists(messages, row))
            set(messages, row, messages_new, S("false"), true, false);
    } else if (is(s, "rec1")) {
        enter(r, "rec2");
    } else if (is(s, "name_prerec")) {
        enter(r, "name_rec");
    } else if (is(s, "greet_prerec")) {
        enter(r, "greet_rec");
    } else if (is(s, "name_rec") || is(s, "name_play")) {
        enter(r, "name_postrec");
    } else if (is(s, "greet_rec") || is(s, "greet_play")) {
        enter(r, "greet_postrec");
    } else if (is(s, "wrong_pin")) {
        enter(r, "ask_pin");
    } else if (is(s, "move_rec1")) {
        enter(r, "move_rec2");
    } else if (is(s, "move_rec2")) {
        enter_after_comment(r);
    } else if (is(s, "mm1")) {
        enter(r, "mm3");
    } else if (is(s, "mm2") || is(s, "cc2")) {
        // An empty list means there was no stored message to move, so the dialogue returns to the
        // menu.
        enter(r, string_is_empty(r.message_list) ? "menu" : "move_mb2");
    } else if (is(s, "mm3")) {
        // A row of type "msg" leads back to the menu; for other types, or when the row is gone,
        // reading goes on with the next message.
        int row = r.current_message;
        if (row != 0 && row_exists(messages, row) &&
            equals_cstr(get(messages, row, messages_type), "msg"))
            enter(r, "menu");
        else
            mailbox_next_message(r, false);
    } else if (is(s, "fax")) {
        mailbox_start_fax(r, false);
    }
    // Any other state waits for keys until the inactivity timer.
}

void mailbox_on_timeout(mailbox_leg& r, const str& reason, const str&)
{
    if (r.call == 0)
        return;
    const str& s = r.state;
    if (equals_cstr(reason, "stop")) {
        if (!is(s, "record"))
            return;
        // The longest recording time is over. The caller has thirty seconds to act before the call
        // ends, instead of the usual five minutes.
        schedule_call_callback(r.call, AFTER_MAXIMUM_MS, S("inactive"), str(), false);
        enter(r, "after_recording");
    } else if (equals_cstr(reason, "comment")) {
        if (is(s, "move_rec2"))
            enter_after_comment(r);
    } else if (equals_cstr(reason, "nopin")) {
        // Also accepted in "ask_pin", but ignored once the caller has moved on. After the
        // "wrong_pin" prompt the question is asked again.
        if (is(s, "wait_pin") || is(s, "ask_pin"))
            enter(r, "wrong_pin");
    } else if (equals_cstr(reason, "inactive")) {
        // Listening never times out.
        if (is_reading(s) || is(s, "next_message")) {
            // The timer fires once, so it is armed again here; without that, a later state would
            // have no limit.
            mailbox_arm_inactivity(r, 0);
            return;
        }
        int call = r.call;
        // The clean-up runs before the call is ended, while the state still says what was going
        // on, so a recording cut off by silence is still deposited. The call number is saved first
        // and does not depend on the record afterwards.
        mailbox_on_hangup(r);
        hangup_call(call, 486, S("Busy Here"), false);
    } else if (equals_cstr(reason, "force_t38")) {
        if (is(s, "annfax"))
            mailbox_start_fax(r, true);
    }
    // A timer of an earlier state that fired late: nothing to undo.
}

static int minimum_on_hangup(int domain)
{
    str value = get(domains, domain, domains_mb_min_dur);
    // A value that is not a number falls back to one second; "3" gives 3. Blanks around it are
    // trimmed before conversion.
    return is_number(value) ? to_int(trim(value, S(" \t"))) : 1;
}

void mailbox_on_hangup(mailbox_leg& r)
{
    const str& s = r.state;
    if (is(s, "record")) {
        // Here the minimum applies, unlike in mailbox_enter_state, so that a caller who hangs up
        // at once does not leave an empty message. Closing comes before depositing, which works on
        // the finished row.
        finish_mailbox_recording(r, minimum_on_hangup(r.domain));
        if (r.call != 0)
            set(cobjs, r.call, cobjs_sc, S("200"), true, false);
        mailbox_message_deposited(r, r.current_message);
    } else if (is(s, "announcement") || is(s, "announcement2") || is(s, "announcement3") ||
               is(s, "anorec") || is(s, "full")) {
        if (r.call != 0 && mailbox_log_wanted(r.domain, 5)) {
            str line;
            str_format2(line, "Voicemail from %s to %s: hung up before the recording, no message",
                        format_arg_string(get(cobjs, r.call, cobjs_from)),
                        format_arg_string(account_name(r.account)));
            mailbox_log(r.domain, 5, line);
        }
        // The caller left before recording anything, so the owner is told of a missed call and no
        // message is deposited.
        email_missed_call(r.account, r.call);
    } else if (is(s, "after_recording")) {
        if (r.call != 0)
            set(cobjs, r.call, cobjs_sc, S("200"), true, false);
        // The recording was already closed on leaving "record", so only the deposit remains.
        mailbox_message_deposited(r, r.current_message);
    }
    // The account clean-up runs in every state, even when the call was handed away. Purging comes
    // before the waiting indicator is updated, so that deleted messages are no longer there for
    // it.
    purge_deleted_messages(r.account);
    update_mwi_state(r.account);
    delete_temporary_messages(r.account);
    if (r.call != 0)
        update_call_times(r.call, str());
}

// --- external voicemail ---------------------------------------------------------------

// "$$" a dollar sign, "$a"/"$A" the account's number, "$u"/"$U" its name,
// "$1" its "param1"; other codes stay as written.
static str expand_account_pattern(const str& pattern, int account)
{
    if (account == 0)
        return str();
    str out;
    int n = string_length(pattern);
    const char* p = str_peek(pattern);
    for (int i = 0; i < n; i++) {
        // A dollar sign at the very end has no code after it and is copied as it is.
        if (p[i] != '$' || i + 1 >= n) {
            append_char(out, static_cast<uint8_t>(p[i]));
            continue;
        }
        // Moves past the code, so its character is not read again: "$$a" gives "$a" and not a
        // dollar sign with the account number. For account 40, "9$a" gives "940".
        char code = p[++i];
        if (code == '$') {
            append_char(out, '$');
        } else if (code == 'a' || code == 'A' || code == 'u' || code == 'U') {
            append(out, account_name(account));
        } else if (code == '1') {
            append(out, get(users, account, users_param1));
        } else {
            append_char(out, '$');
            append_char(out, static_cast<uint8_t>(code));
        }
    }
    return out;
}

void mailbox_redirect_external(mailbox_leg& r, const str& pattern)
{
    str destination = expand_account_pattern(pattern, r.account);
    str text = number_to_uri_text(destination, r.domain);
    // Fax detection was for this mailbox and is switched off before the call goes elsewhere.
    post_fax_detection(r.leg_id_text, false);
    if (mailbox_log_wanted(r.domain, 6)) {
        str line;
        str_format2(line, "Redirecting to external voicemail account %s destination %s",
                    format_arg_string(account_name(r.account)), format_arg_string(text));
        mailbox_log(r.domain, 6, line);
    }
    set_leg_extension(r.call, r.account, S("extcall"), 0);
    extcall record;
    // The record is only a local helper for starting the outside call on the same leg, and it is
    // destroyed as soon as dialling has begun.
    extcall_leg_create(record, r.call, r.leg);
    extcall_on_dial(record, text);
    extcall_leg_destroy(record);
    // Gives up the call. Later playback and timer events for this record return at once, and a
    // hang-up only cleans up the account.
    r.call = 0;
}
