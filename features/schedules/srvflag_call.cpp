/*
 * Runs a call to a service flag's number as a state machine whose state, collected keys and
 * wrong-PIN count live in the call object. The dial picks the first state from the caller's rights
 * and the flag's PIN; after that each key or prompt end may move it. A state has to be set before
 * play_state runs, because the prompt list is built from it and posted to the caller's leg. Manual
 * flags are changed directly, while clock flags only get an override for the current day written
 * to their row. Views carry the call's columns between call control and the handlers, which are
 * registered once by srvflag_install.
 */
#include "features/schedules/srvflag_call.h"

#include "calls/control/call_callbacks.h"
#include "calls/control/wrong_pins.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/dial_pattern.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/timezone.h"
#include "features/schedules/service_flags.h"
#include "features/schedules/time_ranges.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// In milliseconds, started at the dial and anew by each key: a key after 59 s moves the end of the
// call to 119 s.
constexpr int SILENCE_MS = 60000;

int flag_of(call_view* view) { return to_int(call_view_get(*view, cobjs_iu)); }
// Two numbers identify a flag. Its columns are addressed by this row, while time zone, paging,
// do-not-disturb and address take the account number from flag_of.
int row_of(call_view* view) { return to_int(get(users, flag_of(view), users_id)); }
str flag_column(call_view* view, const table_column& c) { return get(srvflags, row_of(view), c); }
str state_of(call_view* view) { return call_view_get(*view, cobjs_is); }
bool in_state(call_view* view, const char* state) { return equals_cstr(state_of(view), state); }

// Today's date and weekday must be those of the flag's own zone, which can differ from the
// server's around midnight. The fifth blank-separated field of the text is the weekday number that
// on_time_key reads.
str flag_local_now(int flag)
{
    return format_local_time(static_cast<int64_t>(call_time_now() / 1000), account_timezone(flag));
}

void log_app(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

// With a null value the format is copied as it stands, without formatting. The level check comes
// first so that no line is built when neither the general log nor the domain's takes level 3.
void log_text(call_view* view, const char* format, const str* value)
{
    int domain = account_domain(flag_of(view));
    if (!log_enabled(LOG_APP, 3) && !(domain != 0 && log_enabled_domain(LOG_APP, 3, domain)))
        return;
    str line;
    if (value != nullptr)
        str_format1(line, format, format_arg_string(*value));
    else
        line = str_from_cstr(format);
    log_app(domain, 3, line);
}

// The hour and the minute of "h:mm" spoken as numbers.
str spoken_time(const str& time, const str& language)
{
    str out = prompt_number(to_int(field(time, 0, ':')), language);
    str minutes = prompt_number(to_int(field(time, 1, ':')), language);
    // If the minutes yield no prompt, the hour stands alone, without a trailing blank.
    if (!string_is_empty(minutes)) {
        append_char(out, ' ');
        append(out, minutes);
    }
    return out;
}

// States without a branch of their own fall through to the end and are announced as "on" or "off".
// A new state therefore needs a branch here, or the caller hears the sound for "off".
str state_prompt(call_view* view)
{
    str state = state_of(view);
    if (equals_cstr(state, "invalid"))
        return str_from_cstr("$a/ex_permission.wav");
    if (equals_cstr(state, "pin"))
        return str_from_cstr("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (equals_cstr(state, "wrong"))
        return str_from_cstr("$a/ex_wrong_pin_try_again.wav space20");
    if (equals_cstr(state, "menu")) {
        int flag = flag_of(view);
        str out = str_from_cstr("$a/ex_set_end_of_day.wav $a/bi_press_1.wav space5 "
                                "$a/ex_set_start_of_day.wav $a/bi_press_2.wav space5 ");
        // Both the holiday pattern and today's override count, so right after key 4 the menu
        // offers to turn the holiday off.
        bool holiday = parse_holiday_pattern(flag, flag_local_now(flag),
                                             flag_column(view, srvflags_holiday),
                                             flag_column(view, srvflags_today));
        append_cstr(out, holiday ? "$a/ex_holiday_turn_off.wav $a/bi_press_3.wav space20"
                                 : "$a/ex_holiday_turn_on.wav $a/bi_press_4.wav space20");
        return out;
    }
    if (equals_cstr(state, "holiday_on"))
        return str_from_cstr("$a/ex_holiday_is_on.wav space50");
    if (equals_cstr(state, "holiday_off"))
        return str_from_cstr("$a/ex_holiday_is_off.wav space50");
    if (equals_cstr(state, "eod1") || equals_cstr(state, "sod1"))
        return str_from_cstr("$a/ex_enter_time.wav space50");
    if (equals_cstr(state, "eod2") || equals_cstr(state, "sod2")) {
        str out = str_from_cstr(equals_cstr(state, "eod2") ? "$a/ex_eod_set_to.wav " : "$a/ex_sod_set_to.wav ");
        // on_time_key has already replaced the keyed digits in "i1" with "h:mm", the form
        // spoken_time splits at the colon.
        append(out, spoken_time(call_view_get(*view, cobjs_i1), call_view_get(*view, cobjs_lang)));
        append_cstr(out, " space50");
        return out;
    }
    bool on = equals_cstr(state, "on");
    str sound = flag_column(view, srvflags_sound);
    if (equals_cstr(sound, "night"))
        return str_from_cstr(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (equals_cstr(sound, "service"))
        return str_from_cstr(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str_from_cstr(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

// An empty list stops the prompt that is playing. With report_end the end of the list comes back
// to srvflag_on_play_end, which drives the next step of the call.
void post_prompt(call_view* view, const str& list, bool report_end)
{
    int leg = view->leg;
    post_dialog_state_set(leg, get(legs, leg, legs_id), list, false, report_end, false, str(), 200,
                          str_from_cstr("Ok"), false, str());
}

// The list is stored even when it is empty, but only a non-empty one is posted.
void play_state(call_view* view)
{
    str list = state_prompt(view);
    call_view_set(*view, cobjs_if, list);
    if (!string_is_empty(list))
        post_prompt(view, list, true);
}

// No end is reported here. In the state "pin" such a report would make srvflag_on_play_end hang up
// just as the caller starts to key.
void stop_prompt(call_view* view) { post_prompt(view, str(), false); }

void enter_state(call_view* view, const char* state)
{
    call_view_set(*view, cobjs_is, str_from_cstr(state));
    play_state(view);
}

// Changes the state without playing anything, for callers that play the prompt themselves
// afterwards; enter_state does both.
void set_state(call_view* view, const char* state) { call_view_set(*view, cobjs_is, str_from_cstr(state)); }

void write_flag(call_view* view, const table_column& c, const str& value)
{
    set(srvflags, row_of(view), c, value, true, false);
}

// A manual flag changes and says so; a clock flag offers its menu.
void toggle(call_view* view)
{
    int flag = flag_of(view);
    // A clock flag's stored state is not what readers get, so flipping it would do nothing for
    // them. The menu writes an override instead.
    if (equals_cstr(flag_column(view, srvflags_mode), "clock")) {
        set_state(view, "menu");
        return;
    }
    // Anything but "true" counts as off, so a flag whose state is still empty turns on at its
    // first toggle.
    bool on = !equals_cstr(flag_column(view, srvflags_state), "true");
    write_flag(view, srvflags_state, str_from_cstr(on ? "true" : "false"));
    set_state(view, on ? "on" : "off");
    // The timer only runs clock flags, so the paging and the do-not-disturb of a manual flag have
    // to be triggered here, after the new state is written.
    srvflag_page_audio(flag, on ? "audio1" : "audio2");
    srvflag_sync_dnd(flag, on);
}

void restart_silence(int call)
{
    // This type is the key by which the pending callback is found again. srvflag_on_dial schedules
    // with the same "true"; if the two differed, the first minute would keep running despite keys.
    static const str type = str_from_cstr("true");
    cancel_call_callback_type(call, type);
    schedule_call_callback(call, SILENCE_MS, type, str(), false);
}

// One more wrong PIN, counted towards the source's blacklisting; true once
// the domain's tolerance is used up (logged then).
bool wrong_pin_ends_call(call_view* view)
{
    int wrong = to_int(call_view_get(*view, cobjs_i2)) + 1;
    call_view_set(*view, cobjs_i2, str_from_int(wrong));
    // Runs for every wrong PIN, also the tolerated ones, and returns the source that the log line
    // names.
    str host = count_wrong_pin_of_leg(view->leg);
    int flag = flag_of(view);
    int domain = account_domain(flag);
    // With a tolerance of 2 the first and second wrong PIN return false here, and the third goes
    // on to the log line and true.
    if (wrong <= tolerated_wrong_pins(domain))
        return false;
    if (log_enabled(LOG_APP, 4) || (domain != 0 && log_enabled_domain(LOG_APP, 4, domain))) {
        str line;
        str_format2(line, "Service flag %s: too many wrong PINs from %s, call ended",
                    format_arg_string(account_address(flag)), format_arg_string(host));
        log_app(domain, 4, line);
    }
    return true;
}

// Asks the stored count again, with the same limit as wrong_pin_ends_call, because later keys and
// the prompt's end arrive as separate events.
bool pin_tries_used_up(call_view* view)
{
    return to_int(call_view_get(*view, cobjs_i2)) > tolerated_wrong_pins(account_domain(flag_of(view)));
}

// The wake-up time rule: three or four digits, tens of minutes 0-5, a
// four-digit hour 0-23, and a three-digit entry starting 0-2 only with "#".
bool time_entry_complete(const str& digits, bool pound)
{
    // "830" is complete at once, as no hour starts with 83. "130" waits, since it may become
    // "1300", and only "#" ends it as 1:30. "2460" fails on the tens of minutes and "2500" on the
    // hour.
    int n = string_length(digits);
    if (n != 3 && n != 4)
        return false;
    int tens = string_char_at(digits, n - 2);
    if (tens < '0' || tens > '5')
        return false;
    if (n == 4)
        return to_int(str_left(digits, 2)) <= 23;
    int first = string_char_at(digits, 0);
    return pound || first > '2';
}

void on_time_key(call_view* view, const str& key, bool start)
{
    str digits = call_view_get(*view, cobjs_i1);
    // Only the first key has a prompt to interrupt; later ones find digits already collected.
    if (string_is_empty(digits))
        stop_prompt(view);
    int c = string_char_at(key, 0);
    // "*" starts the entry over and "#" adds nothing, but "#" can complete a short entry below.
    // Other keys leave the digits alone.
    if (c == '*')
        str_clear(digits);
    else if (c >= '0' && c <= '9')
        append_char(digits, static_cast<uint8_t>(c));
    // Stored before the check, so an incomplete entry is still there at the next key.
    call_view_set(*view, cobjs_i1, digits);
    if (!time_entry_complete(digits, c == '#'))
        return;
    int n = string_length(digits);
    // The last two digits are the minutes: "830" becomes "8:30" and "1600" becomes "16:00".
    int split = n == 3 ? 1 : 2;
    str time = str_left(digits, split) + str_from_cstr(":") + substr_from(digits, split);
    call_view_set(*view, cobjs_i1, time);
    int flag = flag_of(view);
    const char* column = weekday_column(to_int(field(flag_local_now(flag), 4, ' ')));
    // An empty column name gives empty hours, as does a weekday without any. The missing side is
    // then filled in: start 8:30 gives "8:30-24:00", end 16:00 gives "00:00-16:00".
    str hours = *column != 0 ? get(srvflags, row_of(view), str_from_cstr(column)) : str();
    str today = today_date_text(flag);
    append_char(today, ' ');
    if (start) {
        log_text(view, "Start of day has been set to %s", &time);
        append(today, set_day_start(hours, time));
    } else {
        log_text(view, "End of day has been set to %s", &time);
        append(today, set_day_end(hours, time));
    }
    // The override is the date, a blank and the hours, such as "2026 03 02 8:30-17:00". The date
    // limits it to this day, so the weekday's column stays untouched.
    write_flag(view, srvflags_today, today);
    enter_state(view, start ? "sod2" : "eod2");
}

void on_menu_key(call_view* view, const str& key)
{
    int c = string_char_at(key, 0);
    if (c == '1' || c == '2') {
        // After a PIN entry "i1" still holds the PIN, which would otherwise become the first
        // digits of the time.
        call_view_set(*view, cobjs_i1, str());
        enter_state(view, c == '1' ? "eod1" : "sod1");
    } else if (c == '3' || c == '4') {
        // Both keys are accepted whichever one the menu announced; repeating the current setting
        // writes the same override again.
        bool on = c == '4';
        log_text(view, on ? "Holiday has been turned on" : "Holiday has been turned off", nullptr);
        str today = today_date_text(flag_of(view));
        append_cstr(today, on ? " true" : " false");
        write_flag(view, srvflags_today, today);
        enter_state(view, on ? "holiday_on" : "holiday_off");
    }
}

// Every key belongs to the PIN, "*" and "#" included, and no end key is needed. With the PIN
// "6669", "666" waits, the last 9 toggles, and "1235" is judged wrong at its fourth key.
void on_pin_key(call_view* view, const str& key)
{
    str keys = call_view_get(*view, cobjs_i1);
    if (string_is_empty(keys))
        stop_prompt(view);
    append(keys, key);
    str pin = flag_column(view, srvflags_pin);
    // Has to come before the length check, because the right PIN also has the full length.
    if (equals(keys, pin)) {
        call_view_set(*view, cobjs_i1, keys);
        toggle(view);
        play_state(view);
        return;
    }
    if (string_length(keys) >= string_length(pin)) {
        call_view_set(*view, cobjs_i1, str());
        // The result is not needed: the wrong prompt plays either way, and srvflag_on_play_end
        // then decides from the stored count whether the call goes on.
        wrong_pin_ends_call(view);
        enter_state(view, "wrong");
        return;
    }
    call_view_set(*view, cobjs_i1, keys);
}

// --- call control's form -------------------------------------------------

struct srvflag_view : call_view {};

call_view* view_create(int call, int leg)
{
    auto* v = new srvflag_view();
    call_view_load(*v, call, leg);
    return v;
}

// Counterpart of view_create: what the handlers set is stored back first, then the view is freed
// with the type it was allocated as. The view must not be used afterwards.
void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    call_view_store(*view);
    delete static_cast<srvflag_view*>(view);
}

void on_dial(call_view* view, int, int, int, const str&) { srvflag_on_dial(view); }
void on_dtmf(call_view* view, const str& key, int) { srvflag_on_dtmf(view, key); }
void on_timeout(call_view* view, const str&, const str&, int) { srvflag_on_timeout(view); }

} // namespace

bool srvflag_caller_allowed(call_view* view)
{
    str allow = flag_column(view, srvflags_allow_ext);
    // Checked before anything about the caller, so "**" also admits callers without an extension
    // and hotel rooms.
    if (equals_cstr(allow, "**"))
        return true;
    if (string_is_empty(allow))
        return false;
    int caller = to_int(get(legs, view->leg, legs_ext));
    if (caller == 0)
        return false;
    str use = get_account_setting(caller, str_from_cstr("euse"));
    // Refused even when a pattern in the list matches. Such a caller can still get in with the
    // flag's PIN.
    if (equals_cstr(use, "hotel") || equals_cstr(use, "resident"))
        return false;
    str name = account_name(caller);
    // One matching word is enough: for extension 100, "2* 10$" matches by its second word.
    for (const str& word : split_list(allow, ' '))
        if (match_dial_pattern(name, word))
            return true;
    return false;
}

void srvflag_on_dial(call_view* view)
{
    int call = view->call;
    update_call_times(call, str());
    disconnect_other_legs(call, view->leg, 486, str_from_cstr("Busy Here"));
    set_call_state(call, str_from_cstr(CALL_STATE_CONNECTED));
    call_view_set(*view, cobjs_i1, str());
    call_view_set(*view, cobjs_i2, str());
    // Must come before the schedule call, or it would cancel the silence callback too.
    cancel_call_callbacks(call, false);
    schedule_call_callback(call, SILENCE_MS, str_from_cstr("true"), str(), false);
    if (srvflag_caller_allowed(view))
        toggle(view);
    else
        set_state(view, string_is_empty(flag_column(view, srvflags_pin)) ? "invalid" : "pin");
    update_call_times(call, str_from_cstr("dw"));
    // toggle and set_state play nothing, so this one call plays the prompt of whichever state was
    // chosen.
    play_state(view);
}

void srvflag_on_dtmf(call_view* view, const str& key)
{
    // Comes before any other check, so keys that the current state ignores also keep the call
    // alive.
    restart_silence(view->call);
    if (string_is_empty(key))
        return;
    if (in_state(view, "pin")) {
        on_pin_key(view, key);
    } else if (in_state(view, "wrong")) {
        // Past the tolerance the wrong prompt ends the call; keys no longer
        // start an attempt.
        if (pin_tries_used_up(view))
            return;
        // The key becomes the first of the next attempt. on_pin_key only stops a prompt while "i1"
        // is empty, so it has to be stopped here, and set_state keeps the PIN prompt from playing
        // over the entry.
        stop_prompt(view);
        call_view_set(*view, cobjs_i1, key);
        set_state(view, "pin");
    } else if (in_state(view, "menu")) {
        on_menu_key(view, key);
    } else if (in_state(view, "holiday_on") || in_state(view, "holiday_off")) {
        // Any key just returns to the menu and is not taken as a choice from it.
        enter_state(view, "menu");
    } else if (in_state(view, "sod1") || in_state(view, "eod1")) {
        on_time_key(view, key, in_state(view, "sod1"));
    }
}

void srvflag_on_play_end(call_view* view)
{
    if (in_state(view, "wrong") && !pin_tries_used_up(view)) {
        enter_state(view, "pin");
    } else if (in_state(view, "menu") || in_state(view, "sod1") || in_state(view, "eod1")) {
        // The replay does not restart the silence callback, so an unattended menu still ends after
        // a minute.
        play_state(view);
    } else {
        // Also reached by "pin" when its prompt ends before any key, and by "wrong" once the
        // tolerance is exceeded.
        hangup_call(view->call, 486, str_from_cstr("Busy Here"), false);
    }
}

void srvflag_on_timeout(call_view* view)
{
    hangup_call(view->call, 486, str_from_cstr("Busy Here"), false);
}

// Must run before calls of this type arrive. Dial, key and timeout go through small adapters that
// drop the arguments the handlers do not use.
void srvflag_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_dtmf = on_dtmf;
    s.on_play_end = srvflag_on_play_end;
    s.on_timeout = on_timeout;
    register_call_service(CALL_TYPE_SRVFLAG, s);
}
