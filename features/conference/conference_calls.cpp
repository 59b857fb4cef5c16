/*
 * Leads a caller into a conference room, through language choice, PIN, name recording and
 * announcements. Call control reaches it through the functions that conference_install registers:
 * a view is created from the call's row, the event handlers work on it, and destroying it stores
 * the changes. The state in cobjs_is steers the dialogue: keys, the end of a prompt and the
 * timeout look at it, and most moves go through conference_set_state, which queues the new state's
 * prompts in cobjs_if. conference_play_next takes one file at a time from that queue.
 */
#include "features/conference/conference_leg.h"

#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/teardown.h"
#include "calls/control/wrong_pins.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/wipers.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// --- the view ----------------------------------------------------------------

void conference_leg_create(conference_leg& v, int call, int leg)
{
    call_view_load(v, call, leg);
    v.leg_name = v.leg != 0 ? get(legs, v.leg, legs_id) : str();
    v.room = to_int(call_view_get(v, cobjs_iu));
    // The room account's users row points to its conferences row. 0 means there is none, and
    // conference_room_column then gives an empty text.
    v.room_row = to_int(get(users, v.room, users_id));
    v.domain = to_int(call_view_get(v, cobjs_domain));
    // i3 packs the role and the schedule row, as in "chair 7"; without a blank it is the role
    // alone. An empty role with schedule 7 is stored as " 7" and reads back the same, the blank
    // then being at position 0.
    str i3 = call_view_get(v, cobjs_i3);
    int blank = find_char(i3, ' ');
    v.role = blank < 0 ? i3 : str_left(i3, blank);
    v.schedule = blank < 0 ? 0 : to_int(substr_from(i3, blank + 1));
    // Kept so that conference_leg_destroy can tell whether role or schedule changed in between.
    v.loaded_role = v.role;
    v.loaded_schedule = v.schedule;
}

void conference_leg_destroy(conference_leg& v)
{
    if (!equals(v.role, v.loaded_role) || v.schedule != v.loaded_schedule) {
        str i3 = v.role;
        if (v.schedule != 0) {
            append_char(i3, ' ');
            append(i3, str_from_int(v.schedule));
        }
        call_view_set(v, cobjs_i3, i3);
    }
    // Comes last, so that an i3 set just above is stored with the rest.
    call_view_store(v);
}

str conference_state(const conference_leg& v) { return call_view_get(v, cobjs_is); }
str conference_key(const conference_leg& v) { return call_view_get(v, cobjs_i4); }

void conference_set_key(conference_leg& v, const str& key)
{
    // The key goes into the view and at once into the row, because conference_member_count
    // searches the rows by it.
    call_view_set(v, cobjs_i4, key);
    if (v.call != 0)
        set(cobjs, v.call, cobjs_i4, key, false, false);
}

// Keeps the mixer numbers of scheduled conferences apart from room account numbers below it. With
// a schedule row under 2^30 the sum is at most 2^31 - 1 and still fits an int.
constexpr int SCHEDULED_MIXER_BASE = 1 << 30;

str conference_mixer_id(const conference_leg& v)
{
    // Without a key there is no mixer number yet. The room key "-12" gives 12, and schedule row 7
    // with a PIN as key gives 1073741831.
    str key = conference_key(v);
    if (string_is_empty(key))
        return str();
    if (string_char_at(key, 0) == '-')
        return str_from_int(to_int(substr_from(key, 1)));
    // A scheduled conference's PIN: its row names room and PIN text at
    // once; an unknown row keeps the members together by room.
    if (v.schedule > 0 && v.schedule < SCHEDULED_MIXER_BASE)
        return str_from_int(SCHEDULED_MIXER_BASE + v.schedule);
    return str_from_int(v.room);
}

str conference_room_column(const conference_leg& v, const table_column& column)
{
    return v.room_row != 0 ? get(conferences, v.room_row, column) : str();
}

str conference_policy(const conference_leg& v, const table_column& schedule_column,
                      const table_column& room_column, const char* fallback)
{
    // The scheduled conference's value wins, then the room's, then the fallback. An empty column
    // counts as not set.
    if (v.schedule != 0) {
        str value = get(schedules, v.schedule, schedule_column);
        if (!string_is_empty(value))
            return value;
    }
    str value = conference_room_column(v, room_column);
    return string_is_empty(value) ? S(fallback) : value;
}

bool conference_log_wanted(int domain, int level)
{
    return log_wanted(LOG_APP, level, domain);
}

void conference_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

str conference_recording_path(const str& key)
{
    // The key goes into the name as it stands: "-12" gives recordings/conference-12.wav.
    str out;
    str_format2(out, "%s/conference%s.wav", format_arg_cstr("recordings"), format_arg_string(key));
    return out;
}

// --- helpers -----------------------------------------------------------------

namespace {

str digits(const conference_leg& v) { return call_view_get(v, cobjs_i1); }
void set_digits(conference_leg& v, const str& d) { call_view_set(v, cobjs_i1, d); }
void clear_command_keys(conference_leg& v) { call_view_set(v, cobjs_i2, str()); }

void set_room_key(conference_leg& v, int account)
{
    // The leading minus sign tells a room key from a scheduled conference's PIN;
    // conference_mixer_id relies on it.
    str key = S("-");
    append(key, str_from_int(account));
    conference_set_key(v, key);
}

// Stops the playing prompt without an end event.
void stop_prompt(conference_leg& v)
{
    post_dialog_state_set(v.leg, v.leg_name, str(), false, false, false, str(), 200, S("Ok"), false,
                          str());
}

void set_language(conference_leg& v, const str& language)
{
    call_view_set(v, cobjs_lang, language);
    if (v.call != 0)
        set(cobjs, v.call, cobjs_lang, language, false, false);
}

// Counts up with each name recording, so callers within one run of the process get different
// files.
int name_counter = 1;

} // namespace

// --- room settings and counts ------------------------------------------------

bool conference_needs_pin(const conference_leg& v)
{
    // One of three is enough: a room of type "scheduled", a participant PIN (upin) or a chair PIN
    // (pin).
    return equals_cstr(conference_room_column(v, conferences_type), "scheduled") ||
           !string_is_empty(conference_room_column(v, conferences_upin)) ||
           !string_is_empty(conference_room_column(v, conferences_pin));
}

int conference_member_count(const conference_leg& v, bool only_in_room)
{
    // With a key only calls of the same conference count, which matters where several scheduled
    // ones share a room. Without one, all calls of the room do.
    str room = call_view_get(v, cobjs_iu);
    str key = conference_key(v);
    resultset rows = string_is_empty(key) ? find_rows(cobjs, S("iu"), room)
                                          : find_rows2(cobjs, S("iu"), room, S("i4"), key);
    int n = 0;
    for (int id : rows) {
        if (!only_in_room) {
            ++n;
            continue;
        }
        // The own call's state comes from the view in hand, the others' from their rows.
        str state = id == v.call ? conference_state(v) : get(cobjs, id, cobjs_is);
        if (equals_cstr(state, CONF_STATE_CONFERENCE))
            ++n;
    }
    return n;
}

std::vector<str> conference_languages(int call)
{
    std::vector<str> out;
    int room = to_int(get(cobjs, call, cobjs_iu));
    int row = to_int(get(users, room, users_id));
    str offered = row != 0 ? get(conferences, row, conferences_conflangs) : str();
    std::list<str> audio = split_list(ctrl_read_registry(SETTING_LANGUAGES_AUDIO), ' ');
    // The room's order is kept, because the position is the number the caller presses: an offer of
    // "de en fr" with audio for "en de" gives de as 1 and en as 2. The break keeps a language
    // listed twice in the audio setting from being added twice.
    for (const str& language : split_list(offered, ' '))
        for (const str& a : audio)
            if (equals(a, language)) {
                out.push_back(language);
                break;
            }
    return out;
}

bool conference_record_enabled(const conference_leg& v)
{
    // The schedule decides alone here: unlike in conference_policy, an empty value does not fall
    // back to the room's.
    if (v.schedule != 0)
        return equals_cstr(get(schedules, v.schedule, schedules_record), "true");
    return equals_cstr(conference_room_column(v, conferences_record), "true");
}

str conference_initial_state(const conference_leg& v)
{
    // A limit that is not a number sets no bound. Calls still in the dialogue count too, and the
    // count must exceed the limit: with 5, a count of 5 passes and 6 is turned away.
    str limit = conference_room_column(v, conferences_limit);
    if (is_number(limit) && conference_member_count(v, false) > to_int(limit))
        return S(CONF_STATE_LATER);
    // Callers whose own account is used as "hotel" or "resident" are turned away as well; a leg
    // without an extension skips this check.
    int ext = v.leg != 0 ? to_int(get(legs, v.leg, legs_ext)) : 0;
    if (ext != 0) {
        str use = get_account_setting(ext, S("euse"));
        if (equals_cstr(use, "hotel") || equals_cstr(use, "resident"))
            return S(CONF_STATE_LATER);
    }
    return string_is_empty(conference_room_column(v, conferences_conflangs)) ? S(CONF_STATE_WELCOME)
                                                                             : S(CONF_STATE_SELLANG);
}

// --- prompts -----------------------------------------------------------------

str conference_state_prompts(conference_leg& v)
{
    // Gives the state's prompts as one blank-separated list, empty for a state that has none. The
    // welcome state may change the call's state on the way, so callers compare it afterwards.
    str state = conference_state(v);
    std::vector<str> files;
    if (equals_cstr(state, CONF_STATE_SELLANG)) {
        int i = 1;
        str out;
        // The spoken numbers follow conference_languages from 1 on. language_key asks for the same
        // list again to turn the number back into a language, so both need the same order.
        for (const str& language : conference_languages(v.call)) {
            str part;
            str_format3(part, "audio_%s/bi_for_language.wav audio_%s/bi_press_%d.wav ",
                        format_arg_string(language), format_arg_string(language), format_arg_int(i));
            append(out, part);
            str menu;
            str_format1(menu, "audio_%s/mb_record_menu4b.wav ", format_arg_string(language));
            append(out, menu);
            ++i;
        }
        return out;
    }
    if (equals_cstr(state, CONF_STATE_WELCOME)) {
        // Without an intro or a PIN there is nothing to play or ask, so the call enters the room
        // from here by a nested conference_set_state. The key must be set first, as the room is
        // entered within that call.
        if (equals_cstr(conference_room_column(v, conferences_intro), "none") && !conference_needs_pin(v)) {
            set_room_key(v, v.room);
            conference_set_state(v, S(CONF_STATE_CONFERENCE));
            return str();
        }
        return S("space10 $a/co_welcome_conference.wav");
    }
    if (equals_cstr(state, CONF_STATE_ENTERPIN))
        return S("$a/co_enter_pin.wav");
    if (equals_cstr(state, CONF_STATE_WRONGPIN) || equals_cstr(state, CONF_STATE_REFUSED))
        return S("$a/co_wrong_pin.wav");
    if (equals_cstr(state, CONF_STATE_LATER))
        return S("$a/aa_try_later.wav");
    if (equals_cstr(state, CONF_STATE_ASK))
        return S("$a/co_say_name.wav $m/mb_beep.wav");
    if (equals_cstr(state, CONF_STATE_ENTCONF)) {
        // The caller is in the announcement state, not yet in the room, so n counts the others
        // only. Only from two on is the number itself spoken.
        int n = conference_member_count(v, true);
        str out = S("$a/co_right_pin.wav");
        if (n == 0) {
            append_cstr(out, " $a/co_only_one.wav");
        } else if (n == 1) {
            append_cstr(out, " $a/co_there_is.wav");
        } else {
            append_cstr(out, " $a/co_there_are.wav ");
            append(out, trim(prompt_number(n, call_view_get(v, cobjs_lang)), S(" \t\r\n")));
            append_cstr(out, " $a/co_more_participants.wav");
        }
        if (conference_record_enabled(v))
            append_cstr(out, " $a/co_record.wav");
        return out;
    }
    return str();
}

bool conference_play_next(conference_leg& v)
{
    // From "a.wav b.wav" the first is played and "b.wav" stays queued until conference_on_play_end
    // calls again. False means that nothing was left to play.
    str queue = trim(call_view_get(v, cobjs_if), S(" \t\r\n"));
    if (string_is_empty(queue)) {
        call_view_set(v, cobjs_if, str());
        return false;
    }
    int blank = find_char(queue, ' ');
    str file = blank < 0 ? queue : str_left(queue, blank);
    str rest = blank < 0 ? str() : trim(substr_from(queue, blank + 1), S(" \t\r\n"));
    call_view_set(v, cobjs_if, rest);
    post_dialog_state_set(v.leg, v.leg_name, file, false, true, false, str(), 200, S("Ok"), false, str());
    return true;
}

// --- states ------------------------------------------------------------------

void conference_set_state(conference_leg& v, const str& state)
{
    str current = conference_state(v);
    // Setting the current state again does nothing, so prompts do not restart and the room is not
    // entered twice.
    if (equals(state, current))
        return;
    bool entering = equals_cstr(state, CONF_STATE_CONFERENCE);
    update_call_times(v.call, S(entering ? "dt" : "dw"));
    // Whatever state follows, leaving the name recording ends it here, by the same call with an
    // empty file name.
    if (equals_cstr(current, CONF_STATE_REC))
        post_set_recording(v.leg_name, S("recname"), str(), str(), false, str());
    if (equals_cstr(state, CONF_STATE_REC)) {
        str file;
        str_format2(file, "%s/conf%d.wav", format_arg_cstr("recordings"), format_arg_int(name_counter));
        ++name_counter;
        call_view_set(v, cobjs_i6, file);
        // For the room key "-12" the context is "c:-12". The file is registered before the
        // recording into it begins.
        str context = S("c:");
        append(context, conference_key(v));
        register_wiper(v.domain, context, file);
        post_dialog_state_set(v.leg, v.leg_name, str(), false, false, false, str(), 200, S("Ok"), false,
                              str());
        post_set_recording(v.leg_name, S("recname"), file, S("ulaw"), false, str());
    }
    // The row gets the state at once too, because other calls' conference_member_count reads it
    // there.
    call_view_set(v, cobjs_is, state);
    if (v.call != 0)
        set(cobjs, v.call, cobjs_is, state, false, false);
    if (entering) {
        conference_enter_room(v);
        return;
    }
    call_view_set(v, cobjs_if, conference_state_prompts(v));
    // The prompt list of "welcome" may have led straight into the room.
    if (!equals(conference_state(v), state))
        return;
    if (!string_is_empty(call_view_get(v, cobjs_if)))
        conference_play_next(v);
}

void conference_after_pin(conference_leg& v)
{
    // Reached once the caller is admitted, with or without a PIN. An intro that is neither
    // "ask_name" nor "none", an empty one included, leads to the announcement.
    str intro = conference_room_column(v, conferences_intro);
    if (equals_cstr(intro, "ask_name"))
        conference_set_state(v, S(CONF_STATE_ASK));
    else if (equals_cstr(intro, "none"))
        conference_set_state(v, S(CONF_STATE_CONFERENCE));
    else
        conference_set_state(v, S(CONF_STATE_ENTCONF));
}

// --- events ------------------------------------------------------------------

void conference_on_dial(conference_leg& v)
{
    update_call_times(v.call, str());
    disconnect_other_legs(v.call, v.leg, 486, S("Busy Here"));
    set_call_state(v.call, S(CALL_STATE_CONNECTED));
    set(cobjs, v.call, cobjs_sc, S("200"), false, false);
    // Whatever these held before must not count in this dialogue: old digits would become part of
    // the PIN, and an old i7 would use up the tolerated tries.
    set_digits(v, str());
    clear_command_keys(v);
    call_view_set(v, cobjs_i7, str());
    v.role = str();
    v.schedule = 0;
    // The room's language is only the start; a choice in language_key replaces it.
    str language = conference_room_column(v, conferences_language);
    if (!string_is_empty(language))
        set_language(v, language);
    str state = conference_initial_state(v);
    // Written directly, because conference_set_state would return without queueing prompts if the
    // call already held this state.
    call_view_set(v, cobjs_is, state);
    if (v.call != 0)
        set(cobjs, v.call, cobjs_is, state, false, false);
    call_view_set(v, cobjs_if, conference_state_prompts(v));
    // A changed state means the call has gone straight into the room, with no greeting left to
    // play.
    if (equals(conference_state(v), state))
        conference_play_next(v);
    // Set once for the whole dialogue; conference_set_state does not extend it.
    schedule_call_callback(v.call, CONF_DIALOGUE_TIMEOUT_MS, str(), str(), false);
}

void conference_on_play_end(conference_leg& v)
{
    // The state moves on only when the queue is empty. Those not named below, such as
    // CONF_STATE_ENTERPIN and CONF_STATE_SELLANG, keep waiting for keys.
    if (conference_play_next(v))
        return;
    str state = conference_state(v);
    if (equals_cstr(state, CONF_STATE_WELCOME)) {
        if (!conference_needs_pin(v)) {
            // The key comes before conference_after_pin, which may enter the room or count its
            // members by key.
            set_room_key(v, v.room);
            conference_after_pin(v);
        } else {
            conference_set_state(v, S(CONF_STATE_ENTERPIN));
        }
    } else if (equals_cstr(state, CONF_STATE_WRONGPIN)) {
        conference_set_state(v, S(CONF_STATE_ENTERPIN));
    } else if (equals_cstr(state, CONF_STATE_ENTCONF)) {
        clear_command_keys(v);
        conference_set_state(v, S(CONF_STATE_CONFERENCE));
    } else if (equals_cstr(state, CONF_STATE_ASK)) {
        conference_set_state(v, S(CONF_STATE_REC));
    } else if (equals_cstr(state, CONF_STATE_LATER) || equals_cstr(state, CONF_STATE_REFUSED)) {
        // Nobody is let in: the caller heard why.
        int call = v.call;
        // The call number is copied above because the view is detached before the hangup.
        call_view_detach(v);
        hangup_call(call, 486, S("Busy Here"), false);
    }
}

namespace {

// One wrong PIN: counted against the caller's address; past the
// tolerated number the caller hears the prompt once more and is let go.
void wrong_pin(conference_leg& v)
{
    // Emptied first, so that the next try does not begin with the refused digits.
    set_digits(v, str());
    str address = v.leg != 0 ? count_wrong_pin_of_leg(v.leg) : str();
    // i7 counts within this call and admit resets it. With 3 tolerated, failures 1 to 3 allow
    // another try and the 4th leads to CONF_STATE_REFUSED.
    int failures = to_int(call_view_get(v, cobjs_i7)) + 1;
    call_view_set(v, cobjs_i7, str_from_int(failures));
    if (failures <= tolerated_wrong_pins(v.domain)) {
        conference_set_state(v, S(CONF_STATE_WRONGPIN));
        return;
    }
    if (conference_log_wanted(v.domain, 4)) {
        str line;
        str_format3(line, "Conference: %d wrong PINs for room %s from %s, hanging up",
                    format_arg_int(failures), format_arg_string(account_name(v.room)),
                    format_arg_string(address));
        conference_log(v.domain, 4, line);
    }
    conference_set_state(v, S(CONF_STATE_REFUSED));
}

void admit(conference_leg& v, const char* role, int schedule, const str& key)
{
    // Role, schedule and key must be set before conference_after_pin: the announcement counts
    // members by key and asks the schedule whether the conference is recorded.
    v.role = S(role);
    v.schedule = schedule;
    conference_set_key(v, key);
    call_view_set(v, cobjs_i7, str());
    conference_after_pin(v);
}

void scheduled_pin(conference_leg& v, bool terminator, const str& key)
{
    str d = digits(v);
    // With a terminator, "#" completes the PIN and is not part of d. Otherwise the room's
    // configured length does.
    bool complete = terminator ? equals_cstr(key, "#")
                               : string_length(d) == to_int(conference_room_column(v, conferences_length));
    if (!complete)
        return;
    // A lone "#" is a failed try and is not looked up, since an empty text could match a schedule
    // whose PIN column is empty.
    if (string_is_empty(d)) {
        wrong_pin(v);
        return;
    }
    str room = str_from_int(v.room);
    // The participant PIN is tried first, so digits that fit both columns give that role. Both
    // roles get mpin as key, which brings them together: with upin 1111 and mpin 9999, a caller
    // who enters 1111 is a participant with the key 9999.
    int row = find_row2(schedules, S("id"), room, S("upin"), d);
    if (row != 0) {
        admit(v, "participant", row, get(schedules, row, schedules_mpin));
        return;
    }
    row = find_row2(schedules, S("id"), room, S("mpin"), d);
    if (row != 0) {
        admit(v, "chair", row, get(schedules, row, schedules_mpin));
        return;
    }
    wrong_pin(v);
}

bool begins_with(const str& text, const str& prefix)
{
    return string_length(prefix) <= string_length(text) && equals(str_left(text, string_length(prefix)), prefix);
}

void room_pin(conference_leg& v, bool terminator, const str& key)
{
    str d = digits(v);
    str pin = conference_room_column(v, conferences_pin);
    str upin = conference_room_column(v, conferences_upin);
    bool hash = equals_cstr(key, "#");
    // In length mode the "#" was taken as a digit; as a confirmation it
    // is not part of the PIN.
    str bare = !terminator && hash ? str_left(d, string_length(d) - 1) : d;
    str room_key = S("-");
    append(room_key, str_from_int(v.room));
    bool is_pin = !string_is_empty(pin) && equals(bare, pin);
    bool is_upin = !string_is_empty(upin) && equals(bare, upin);
    // Digits that equal one PIN and begin the other, longer one wait for
    // the next key; "#" confirms the shorter.
    bool prefix_of_pin = string_length(bare) < string_length(pin) && begins_with(pin, bare);
    bool prefix_of_upin = string_length(bare) < string_length(upin) && begins_with(upin, bare);
    // With pin 12 and upin 1234, the digits 12 are the chair's PIN but also begin the other, so
    // they wait: "#" then admits a chair, while 3 and 4 complete 1234 and admit a participant. If
    // both PINs are equal, this test comes first and the caller is chair.
    if (is_pin && (!prefix_of_upin || hash)) {
        admit(v, "chair", 0, room_key);
        return;
    }
    if (is_upin && (!prefix_of_pin || hash)) {
        admit(v, "participant", 0, room_key);
        return;
    }
    // A match that waits for its next key must not reach the length test below and count as wrong.
    if (is_pin || is_upin)
        return;
    // With a terminator only "#" brings a verdict. Otherwise reaching the length of either PIN
    // does, unless the digits begin a longer one: with pin 12 and upin 3456, 13 fails at once and
    // 34 goes on.
    bool a = string_length(d) == string_length(pin);
    bool b = string_length(d) == string_length(upin);
    if (terminator ? hash : (a || b) && !prefix_of_pin && !prefix_of_upin)
        wrong_pin(v);
}

void pin_key(conference_leg& v, const str& key)
{
    // Only the first key of a try stops the prompt, so this test must come before the key is
    // added.
    if (string_is_empty(digits(v)))
        stop_prompt(v);
    // The value "false" is what turns the terminating "#" on. Then only the digits 0 to 9 are
    // collected; otherwise each key is, "#" included, which room_pin takes off again.
    bool terminator = equals_cstr(ctrl_read_registry(SETTING_TERMINATE_DTMF), "false");
    int c = string_char_at(key, 0);
    if (!terminator || (c >= '0' && c <= '9')) {
        str d = digits(v);
        append(d, key);
        set_digits(v, d);
    }
    if (equals_cstr(conference_room_column(v, conferences_type), "scheduled"))
        scheduled_pin(v, terminator, key);
    else
        room_pin(v, terminator, key);
}

void language_key(conference_leg& v, const str& key)
{
    str d = digits(v);
    append(d, key);
    set_digits(v, d);
    if (string_length(d) == 0 || string_char_at(d, string_length(d) - 1) != '#')
        return;
    // "2#" gives index 1, the second language of the menu. "0#" or a number beyond the offer
    // leaves the language as it is, and the dialogue still moves on.
    int n = to_int(str_left(d, string_length(d) - 1)) - 1;
    std::vector<str> offered = conference_languages(v.call);
    if (n >= 0 && n <= 20 && n < static_cast<int>(offered.size()) && !string_is_empty(offered[n]))
        set_language(v, offered[n]);
    // Emptied before the welcome state, where pin_key would add the next keys to them.
    set_digits(v, str());
    conference_set_state(v, S(CONF_STATE_WELCOME));
}

} // namespace

void conference_on_dtmf(conference_leg& v, const str& key)
{
    // The state decides who gets the key. Those not listed, such as CONF_STATE_ASK and
    // CONF_STATE_ENTCONF, ignore it.
    str state = conference_state(v);
    if (equals_cstr(state, CONF_STATE_CONFERENCE)) {
        conference_room_dtmf(v, key);
    } else if (equals_cstr(state, CONF_STATE_REC)) {
        // Leaving this state through conference_set_state also stops the name recording.
        if (string_char_at(key, 0) == '#')
            conference_set_state(v, S(CONF_STATE_ENTCONF));
    } else if (equals_cstr(state, CONF_STATE_WRONGPIN)) {
        // A key pressed during the wrong-PIN prompt is kept for the next try but not compared yet;
        // pin_key takes over from the following key.
        str d = digits(v);
        append(d, key);
        set_digits(v, d);
        conference_set_state(v, S(CONF_STATE_ENTERPIN));
    } else if (equals_cstr(state, CONF_STATE_SELLANG)) {
        language_key(v, key);
    } else if (equals_cstr(state, CONF_STATE_WELCOME) || equals_cstr(state, CONF_STATE_ENTERPIN)) {
        pin_key(v, key);
    }
}

void conference_on_timeout(conference_leg& v)
{
    str state = conference_state(v);
    // A call in the room is not ended here, nor one in CONF_STATE_ENTCONF or CONF_STATE_LATER,
    // where the end of the last prompt moves it on.
    for (const char* s : { CONF_STATE_SELLANG, CONF_STATE_WELCOME, CONF_STATE_ENTERPIN,
                           CONF_STATE_WRONGPIN, CONF_STATE_ASK, CONF_STATE_REC, CONF_STATE_REFUSED })
        if (equals_cstr(state, s)) {
            int call = v.call;
            call_view_detach(v);
            hangup_call(call, 486, S("Busy Here"), false);
            return;
        }
}

void conference_add_call(conference_leg& v, int account)
{
    // Joins the call without asking for a PIN and with an empty role. The event is sent last, when
    // key and state are set.
    set_call_state(v.call, S(CALL_STATE_CONNECTED));
    set_digits(v, str());
    clear_command_keys(v);
    v.role = str();
    v.schedule = 0;
    set_room_key(v, account);
    conference_after_pin(v);
    conference_send_event(v.call, "conf-add-id");
}

void conference_join_dialout(conference_leg& v, int account, const str& number, int schedule)
{
    set_call_state(v.call, S(CALL_STATE_CONNECTED));
    set_digits(v, str());
    clear_command_keys(v);
    // The chair is the one dialled under the moderator's alias; other numbers join as
    // participants. Without a moderator the role stays as it was loaded.
    int moderator = schedule != 0 ? to_int(get(schedules, schedule, schedules_moderator)) : 0;
    if (moderator != 0) {
        int alias = to_int(get(users, moderator, users_alias));
        v.role = S(equals(get(user_alias, alias, user_alias_name), number) ? "chair" : "participant");
    }
    // Needed before conference_after_pin, whose announcement asks the schedule whether the
    // conference is recorded.
    v.schedule = schedule;
    set_room_key(v, account);
    conference_after_pin(v);
}

// --- call control's form -----------------------------------------------------

namespace {

// Valid only for views made by view_create, which allocates a conference_leg and hands it out as a
// call_view.
conference_leg& of(call_view* view) { return *static_cast<conference_leg*>(view); }

call_view* view_create(int call, int leg)
{
    auto* v = new conference_leg();
    conference_leg_create(*v, call, leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    // Role, schedule and the view's other changes are stored before the memory goes.
    conference_leg_destroy(of(view));
    delete static_cast<conference_leg*>(view);
}

void on_dial(call_view* view, int, int, int, const str&) { conference_on_dial(of(view)); }
void on_hangup(call_view* view, int, int) { conference_on_hangup(of(view)); }
void on_play_end(call_view* view) { conference_on_play_end(of(view)); }
void on_dtmf(call_view* view, const str& key, int) { conference_on_dtmf(of(view), key); }
void on_timeout(call_view* view, const str&, const str&, int) { conference_on_timeout(of(view)); }

bool keys_are_secret(int call)
{
    static const char* const pin_states[] = { CONF_STATE_ENTERPIN, CONF_STATE_WRONGPIN, nullptr };
    return call_state_is_any(call, pin_states);
}

} // namespace

void conference_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_hangup = on_hangup;
    s.on_play_end = on_play_end;
    s.on_dtmf = on_dtmf;
    s.on_timeout = on_timeout;
    s.keys_are_secret = keys_are_secret;
    register_call_service(CALL_TYPE_CONFERENCE, s);
}

void conference_take_dialout(int call, int account, const str& number, int schedule)
{
    set_leg_extension(call, account, S("conference"), 0);
    // Cleared before conference_leg_create loads the row: an old i3 would be read as role and
    // schedule, and an old state equal to the new one would make conference_set_state return
    // early.
    for (const table_column* c : { &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3, &cobjs_i4,
                                   &cobjs_i5, &cobjs_i6, &cobjs_i7 })
        set(cobjs, call, *c, str(), false, false);
    // A view on the stack needs the same order by hand: create, change, destroy. Without the last
    // step the role and schedule would not be written back.
    conference_leg v;
    conference_leg_create(v, call, 0);
    conference_join_dialout(v, account, number, schedule);
    conference_leg_destroy(v);
}
