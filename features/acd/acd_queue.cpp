// The caller's side of a queued call: admission, the entry announcement,
// the waiting cycle of music and announcements, and the call's timers.
#include "features/acd/acd_calls.h"

#include <vector>

#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/caller_adrbook.h"
#include "calls/control/dialling.h"
#include "calls/control/recording_control.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/acd_availability.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_status.h"
#include "features/acd/service_leg.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_selection.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "features/paging/paging_leg.h"
#include "features/schedules/service_flags.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

int group_of(const acd_leg& r) { return static_cast<int>(r.account); }
int call_of(const acd_leg& r) { return static_cast<int>(r.call); }

// Reduces the From header to its user part before it is made canonical for the domain, so that
// admission, the address book rule and the callback offer all compare the same form of the number.
str caller_number(const acd_leg& r)
{
    return canonical_number(r.domain, name_addr_user_part(get(cobjs, call_of(r), cobjs_from)));
}

// Adds the pause only when something is already in the list, so a list built with it neither
// starts with a pause nor gets two between items.
void separator(str& list)
{
    if (!string_is_empty(list))
        append_cstr(list, " space10 ");
}

// In the ringing state announcements need "ringback" to be exactly "false"; an empty or other
// value blocks them. Every other state passes.
bool announcements_allowed(const acd_leg& r)
{
    return !equals_cstr(r.state, ACD_STATE_RINGING) || equals_cstr(acd_setting(r, "ringback"), "false");
}

void music_to(const acd_leg& r, bool full, int step)
{
    str source, seek;
    // The volume must be preset, because acd_hold_music leaves it alone when the chosen music row
    // has no volume of its own.
    int volume = 100, row = 0;
    acd_hold_music(r, source, seek, volume, row);
    int level = full ? acd_full_level(volume) : acd_announcement_level(volume, acd_setting(r, "muting"));
    post_play_music(r.leg_call_id, source, seek, level, step);
}

// "gap_time" is "<gap> [<first gap>]".
int first_gap(const acd_leg& r)
{
    // "40 8" gives 8 seconds. "40" has no second word, so half the gap, 20, is used. An empty
    // setting, or "1" with its integer half of 0, ends at the default of 15.
    str gap = acd_setting(r, "gap_time");
    int first = service_leg_word_int(gap, 1);
    if (first == 0)
        first = service_leg_word_int(gap, 0) / 2;
    return first != 0 ? first : 15;
}

int gap(const acd_leg& r)
{
    // Zero and negative gaps become 30 seconds, which keeps the waiting cycle from arming its
    // timer with no delay.
    int g = service_leg_word_int(acd_setting(r, "gap_time"), 0);
    return g > 0 ? g : 30;
}

// The position is the number of callers ahead, not the caller's own rank, so 1 selects the fixed
// "one caller ahead" recording. Every other value, 0 included, is read as a number in the call's
// language.
str position_prompt(const acd_leg& r, int position)
{
    if (position == 1)
        return S("$a/pb_one_caller_ahead.wav");
    str out;
    str_format1(out, "$a/pb_there_are.wav %s $a/pb_callers_ahead.wav",
                format_arg_string(prompt_number(position, get(cobjs, call_of(r), cobjs_lang))));
    return out;
}

bool reads_position(const acd_leg& r)
{
    str readpos = acd_setting(r, "readpos");
    return equals_cstr(readpos, "true") || equals_cstr(readpos, "always");
}

// The night rules of admission; the destination of the first that holds.
str admission_night_destination(acd_leg& r)
{
    // Rules and destinations pair up by index, and entries beyond the shorter list are ignored.
    // With flag "#b 500" and night "200 300", busy agents send the call to 200 even if flag 500 is
    // also active, because the first rule that holds ends the search.
    std::vector<str> rules = split(acd_setting(r, "flag"), ' ');
    std::vector<str> places = split(acd_setting(r, "night"), ' ');
    for (size_t i = 0; i < rules.size() && i < places.size(); i++) {
        str rule = to_lower(rules[i]);
        str destination = normalize_phone_number(r.domain, places[i]);
        if (string_is_empty(rule) || string_is_empty(destination))
            continue;
        // Serves both as the log text and as the mark that the rule holds: while it stays null the
        // loop goes on to the next pair.
        const char* line = nullptr;
        if (equals_cstr(rule, "#l")) {
            if (acd_primary_agents_logged_out(r))
                line = "Primary agents are logged out. Send calls to %s";
        } else if (equals_cstr(rule, "#r")) {
            if (acd_all_agents_unregistered(r))
                line = "All agents are unregistered. Send calls to %s";
        } else if (equals_cstr(rule, "#b")) {
            if (acd_all_agents_busy(r))
                line = "All agents are busy. Send calls to %s";
        } else if (equals_cstr(rule, "#t")) {
            line = "Night service always is set. Send calls to %s";
        } else if (equals_cstr(rule, "#a")) {
            // The caller's number is the user part of From: a host name
            // never matches a number of the address book.
            if (find_address_book_entry(r.domain, 0, caller_number(r)) != 0)
                line = "Caller in domain address book. Send calls to %s";
        } else {
            // A rule without a known "#" code names an account. One that is missing or of another
            // type is logged and skipped, so a mistyped flag does not stop the rules after it from
            // being tried.
            int flag = find_account(r.domain, rule);
            if (flag == 0 || !equals_cstr(get(users, flag, users_type), "srvflags"))
                acd_say1(r, 3, "Account %s is not a Service Flag", rule);
            else if (equals_cstr(service_flag_state(flag), "true"))
                line = "Night service is active. Send calls to %s";
        }
        if (line != nullptr) {
            acd_say1(r, 8, line, destination);
            return destination;
        }
    }
    return str();
}

// Counts every call row that carries the group, whatever its type or state. acd_waiting_position
// is stricter and looks only at calls still waiting.
int group_call_count(int group)
{
    return static_cast<int>(resultset_size(find_rows(cobjs, cobjs_iu.name, str_from_int(group))));
}

} // namespace

// --- music levels ------------------------------------------------------------

int acd_full_level(int volume) { return volume * 65536 / 100; }

// Levels are scaled so that 65536 is volume 100. "muting" is a percentage of the music volume:
// muting 25 at volume 80 gives 25 * 65536 * 80 / 10000 = 13107. Without it the music drops to an
// eighth of full level, 8192 at volume 100.
int acd_announcement_level(int volume, const str& muting)
{
    if (!string_is_empty(muting))
        return static_cast<int>(static_cast<int64_t>(to_int(muting)) * 65536 * volume / 10000);
    return volume * 8192 / 100;
}

// Takes the group's own "moh" row when it can be used and otherwise falls back to the general
// music on hold choice. Callers set volume and music_row beforehand, as not every path writes
// them.
void acd_hold_music(const acd_leg& r, str& source, str& seek, int& volume, int& music_row)
{
    int row = to_int(acd_setting(r, "moh"));
    if (row > 0 && row_exists(mohs, row)) {
        str owner = get(mohs, row, mohs_domain);
        // A row without an owner may be used by any domain. A row owned by another domain is
        // passed over, so a group cannot play that domain's music by naming its row number.
        if (string_is_empty(owner) || to_int(owner) == r.domain) {
            source = moh_source_id(get(mohs, row, mohs_type), get(mohs, row, mohs_file));
            seek = get(mohs, row, mohs_seek);
            str level = get(mohs, row, mohs_volume);
            if (!string_is_empty(level))
                volume = to_int(level);
            music_row = row;
            return;
        }
    }
    music_on_hold_source(r.domain, source, seek, volume, music_row);
}

// --- admission -----------------------------------------------------------------

str acd_wave_file(int domain, int row, const str& n)
{
    // Without a settings row there are no wave files, and callers treat the empty result as
    // nothing to play.
    if (row <= 0)
        return str();
    str name = str_from_cstr("wavfile");
    append(name, n);
    str file = get(acds, row, name);
    if (string_is_empty(file))
        return file;
    // The number n picks a pair of columns: "3" reads wavfile3 and its switch flag3.
    str flag_column = str_from_cstr("flag");
    append(flag_column, n);
    str flag = get(acds, row, flag_column);
    if (string_is_empty(flag))
        return file;
    // An active service flag silences the file. If the flag names no account, or its state is not
    // "true", the file is still played.
    int account = find_account(domain, flag);
    if (account != 0 && equals_cstr(service_flag_state(account), "true"))
        return str();
    return file;
}

// Returns false, with the call and the record untouched, when the destination is empty or cannot
// be normalized. On true the call has left this record, so callers must not use r.call afterwards.
bool acd_redirect(acd_leg& r, const str& destination, const str& reason)
{
    if (string_is_empty(destination))
        return false;
    str target = normalize_phone_number(r.domain, destination);
    if (string_is_empty(target))
        return false;
    // Both numbers are copied first because r.call is cleared before dialling and dial_number
    // still needs them.
    int call = call_of(r);
    int group = group_of(r);
    set(cobjs, call, cobjs_tr, reason, false, false);
    acd_change_callerid(r);
    // The record lets go of the call before it is dialled elsewhere. The caller ID change comes
    // earlier because it works through the record.
    r.call = 0;
    dial_number(group, account_dial_plan(group), call, target);
    return true;
}

// Admission runs in a fixed order: caller lists, queue limit, night rules, address book and matter
// code, timers, then the welcome. Each refusal or redirect returns at once, so later steps see
// only admitted calls. A non-zero entry is the outbounds row the call belongs to.
void acd_on_dial(acd_leg& r, int entry)
{
    int call = call_of(r);
    int group = group_of(r);
    // Clears what an earlier destination left on the call. Callbacks must be cancelled here,
    // before admission arms its own timers, or the new ones would be removed as well.
    update_call_times(call, str());
    disconnect_other_legs(call, static_cast<int>(r.leg), 486, S("Busy Here"));
    cancel_call_callbacks(call, false);
    set_call_state(call, S(CALL_STATE_IDLE));
    acd_status_cache_clear(r.domain);
    r.outbound_row = static_cast<uint32_t>(entry);
    int row = acd_settings_row(group);

    // A caller leg tied to an extension skips the list check altogether; the check applies only
    // when no extension is found.
    int caller_ext = r.leg != 0 ? to_int(get(legs, static_cast<int>(r.leg), legs_ext)) : 0;
    if (caller_ext == 0 && check_caller_lists(call, group, r.domain)) {
        str destination = normalize_phone_number(r.domain, acd_setting(r, "acd_anonymous_dest"));
        // Without a usable "acd_anonymous_dest" the listed caller is dropped and the domain is
        // told by email. With one, the call is sent there instead.
        if (string_is_empty(destination)) {
            str number = caller_number(r);
            acd_say1(r, 5, "Caller %s is on black list, dropping the call", number);
            email_domain_blacklisted_call(call, number, r.domain);
            r.call = 0;
            hangup_call(call, 486, S("Number Blacklisted"), false);
            return;
        }
        acd_say1(r, 7, "Call being redirected to %s because of SPAM detection", destination);
        // Reported before the redirect, while the record still holds the call and its queue state.
        acd_send_event(group, call, r.state, S(ACD_REASON_ANONYMOUS));
        acd_redirect(r, destination, S(ACD_REASON_ANONYMOUS));
        return;
    }
    set(cobjs, call, cobjs_dialplan, str_from_int(account_dial_plan(group)), false, false);
    set(cobjs, call, cobjs_ia, str(), false, false);
    set(cobjs, call, cobjs_sc, S("487"), false, false);

    str action = acd_setting(r, "max_call_action");
    str maxcall = acd_setting(r, "maxcall");
    // The limit needs both settings; a maximum without an action has no effect.
    if (!string_is_empty(action) && !string_is_empty(maxcall)) {
        int limit = to_int(maxcall);
        // The comparison is strict: with a limit of 5, a count of 5 still passes and a count of 6
        // is refused.
        if (limit < group_call_count(group)) {
            if (log_wanted(LOG_APP, 7, r.domain)) {
                str line;
                str_format1(line, "Maximum calls %d reached, rejecting call", format_arg_int(limit));
                acd_log(r, 7, line);
            }
            if (equals_cstr(action, "play_audio")) {
                set(cobjs, call, cobjs_tr, S(ACD_REASON_MAX), false, false);
                // The refusal is spoken first. The rejecting state makes acd_on_play_end hang up
                // once the prompt is over, so nothing here ends the call.
                acd_answer_and_play(r, S("$a/pb_busy_callback.wav"), false);
                acd_set_state(r, S(ACD_STATE_REJECTING));
                return;
            }
            if (equals_cstr(action, "redirect")) {
                acd_say(r, 8, S("Queue overflow redirect"));
                acd_change_callerid(r);
                // Keeps the state for the event, which is sent only after the call has been
                // dialled away.
                str state = r.state;
                r.call = 0;
                dial_number(group, account_dial_plan(group), call,
                            normalize_phone_number(r.domain, acd_setting(r, "max_call_dest")));
                acd_send_event(group, call, state, S(ACD_REASON_MAX));
                return;
            }
            // "reject", and any value the group does not know: a call left
            // unanswered with its timers gone would wait for ever.
            if (!equals_cstr(action, "reject"))
                acd_say1(r, 3, "Unknown max_call_action %s, rejecting the call", action);
            set(cobjs, call, cobjs_tr, S(ACD_REASON_MAX), false, false);
            hangup_leg(call, static_cast<int>(r.leg), 486, S("Busy Here"));
            return;
        }
    }
    // An empty "contyp" or "always" marks the call connected on admission. With "ivr" this waits
    // for acd_mark_ivr_connected, when prompts or queue music begin.
    str contyp = acd_setting(r, "contyp");
    if (string_is_empty(contyp) || equals_cstr(contyp, "always"))
        set_call_state(call, S(CALL_STATE_CONNECTED));
    // The cycle holds "<last file index> <last position>". Clearing it makes the announcements
    // start again from file 1 for this admission.
    str_clear(r.announce_cycle);
    str_clear(r.pending_prompt);
    // Priorities start at 1, so a zero or negative setting is raised to it.
    int priority = to_int(acd_setting(r, "prio"));
    if (priority < 1)
        priority = 1;
    set(cobjs, call, cobjs_priority, str_from_int(priority), false, false);
    acd_say1(r, 6, "Set priority to %s", str_from_int(priority));

    // The night rules come after the limit, so a full queue applies its own action even when a
    // night destination is set.
    str night = admission_night_destination(r);
    if (!string_is_empty(night)) {
        acd_say(r, 8, S("Night service"));
        str state = r.state;
        r.call = 0;
        dial_number(group, account_dial_plan(group), call, normalize_phone_number(r.domain, night));
        acd_send_event(group, call, state, S("redirected"));
        return;
    }

    str add_adr = acd_setting(r, "add_adr");
    str code;
    int entry_row = 0;
    if (!string_is_empty(add_adr) && is_number(add_adr)) {
        str today = purge_expired_adrbook_entries(group, r.domain);
        if (row > 0)
            set(acds, row, acds_last_adr, today, true, false);
        // The stored entry may already carry a matter code from an earlier call, and that code is
        // preferred to generating a new one.
        entry_row = caller_adrbook_entry(call, group, r.domain, to_int(add_adr));
        if (entry_row > 0) {
            code = get(adrbook, entry_row, adrbook_cmc);
            // Kept for the policy "same": the waiting call's entry.
            r.spare_number = static_cast<uint32_t>(entry_row);
        }
    }
    if (string_is_empty(code) && !string_is_empty(acd_setting(r, "add_cmc"))) {
        str generated = generate_client_matter_code(call, r.domain, acd_setting(r, "add_cmc"));
        // Saved in the caller's entry so that the next call from the same number finds this code.
        if (entry_row > 0 && !string_is_empty(generated))
            set(adrbook, entry_row, adrbook_cmc, generated, true, false);
    } else if (!string_is_empty(code)) {
        set_client_matter_code(call, code);
    }

    // The start time decides the place in the queue: a smaller value counts as ahead.
    r.wait_start.value = call_time_now();
    str wait_time = acd_setting(r, "wait_time");
    if (!string_is_empty(wait_time)) {
        int seconds = to_int(wait_time);
        // Values below one second are raised to one, so "0" fires after 1000 ms. The timer acts
        // only if the call is still waiting when it fires.
        schedule_call_callback(call, (seconds < 1 ? 1 : seconds) * 1000, S(ACD_TIMER_WAIT), str(), false);
    }
    // For an outbound entry the hang-out timer limits the stay in the WC state; in other states it
    // does nothing. A start time stored in the entry replaces the present one, so the caller keeps
    // the earlier place in the queue.
    if (r.outbound_row != 0) {
        int cuto = to_int(acd_setting(r, "cuto"));
        if (cuto > 0)
            schedule_call_callback(call, cuto * 1000, S(ACD_TIMER_HANGOUT), str(), false);
        int ob = static_cast<int>(r.outbound_row);
        str pos = paged_row_exists(outbounds, ob) ? paged_get(outbounds, ob, outbounds_pos.name) : str();
        if (!string_is_empty(pos))
            r.wait_start.value = parse_sec_ms(pos);
    }
    // Published as text in the call row because the position count of other calls reads it from
    // there.
    if (row_exists(cobjs, call))
        set(cobjs, call, cobjs_i7, format_sec_ms(r.wait_start.value), false, false);

    str welcome = acd_wave_file(r.domain, row, S("0"));
    bool placed_by_system = r.leg != 0 && equals_cstr(get(legs, static_cast<int>(r.leg), legs_inbound), "false");
    // A call placed by the system stops in the WC state after the welcome, if "cuco" is set and
    // file 0 is available. All other calls go straight into the queue, with the welcome as the
    // first prompt.
    if (!string_is_empty(welcome) && !string_is_empty(acd_setting(r, "cuco")) && placed_by_system) {
        acd_answer_and_play(r, welcome, false);
        acd_set_state(r, S(ACD_STATE_WC));
        return;
    }
    acd_enter_queue(r, welcome);
}

// --- waiting ---------------------------------------------------------------------

str acd_wait_time_prompt(int minutes, const str& language)
{
    str out = S("$a/pb_wait_time1.wav ");
    append(out, prompt_number(minutes, language));
    // One minute takes a closing recording of its own; all other numbers share the second.
    append_cstr(out, minutes == 1 ? " $a/pb_wait_time3.wav" : " $a/pb_wait_time2.wav");
    return out;
}

// Counts the other ACD calls of the group that are waiting and have an earlier start time; 0 means
// nobody is ahead. Ringing calls are left out, equal start times do not count, and priority plays
// no part. Starting at 100 s, against waiting calls from 90 s and 100 s and a ringing one from 80
// s, the result is 1.
int acd_waiting_position(const acd_leg& r)
{
    int call = call_of(r);
    if (log_wanted(LOG_APP, 9, r.domain))
        acd_say1(r, 9, "Calculating waiting position for %s", get(cobjs, call, cobjs_id));
    int ahead = 0;
    uint64_t mine = r.wait_start.value;
    for (int c : find_rows(cobjs, cobjs_iu.name, str_from_int(group_of(r)))) {
        if (c == call || !equals_cstr(get(cobjs, c, cobjs_type), "acd"))
            continue;
        str s = get(cobjs, c, cobjs_is);
        if (!equals_cstr(s, ACD_STATE_WAITING) && !equals_cstr(s, ACD_STATE_NEXT) && !equals_cstr(s, ACD_STATE_INIT))
            continue;
        uint64_t theirs = parse_sec_ms(get(cobjs, c, cobjs_i7));
        if (theirs >= mine)
            continue;
        ahead++;
        if (log_wanted(LOG_APP, 9, r.domain)) {
            str line;
            str_format3(line, "%s is ahead of %s (%dms)", format_arg_string(get(cobjs, c, cobjs_from)),
                        format_arg_string(get(cobjs, call, cobjs_from)),
                        format_arg_long_as_int(static_cast<int64_t>(mine - theirs)));
            acd_log(r, 9, line);
        }
    }
    return ahead;
}

void acd_mark_ivr_connected(acd_leg& r)
{
    if (equals_cstr(acd_setting(r, "contyp"), "ivr"))
        set_call_state(call_of(r), S(CALL_STATE_CONNECTED));
}

// Collects the entry prompts in playing order: welcome, recording notice, expected wait, callback
// offer, position. Playback then leads through the INIT state to acd_on_play_end, which starts the
// waiting.
void acd_enter_queue(acd_leg& r, const str& welcome)
{
    int call = call_of(r);
    int group = group_of(r);
    str list = welcome;
    str readrec = acd_setting(r, "readrec");
    // "always" and "never" in "readrec" override the recording flag; any other value follows
    // whether the account or domain records queue calls.
    bool recorded = account_domain_flag(group, S("rec"), r.domain, S("rec_acd"));
    if (equals_cstr(readrec, "always") || (!equals_cstr(readrec, "never") && recorded)) {
        separator(list);
        append_cstr(list, "$a/bi_recording2.wav space10 $a/bi_recording3.wav");
    }
    str readwait = acd_setting(r, "readwait");
    if (!string_is_empty(readwait) && is_number(readwait)) {
        int minutes = acd_expected_wait_minutes(group, r.wait_start.value);
        // With "readwait" 3, an expected wait of 5 minutes is announced and one of 2 is not. The
        // test for at least one minute keeps a threshold of 0 from announcing no wait at all.
        if (minutes >= 1 && minutes >= to_int(readwait)) {
            separator(list);
            append(list, acd_wait_time_prompt(minutes, get(cobjs, call, cobjs_lang)));
        }
    }
    str offer = acd_setting(r, "offer_callback");
    // The offer is left out for calls that come from an outbound entry. The number must match the
    // allow patterns and no deny pattern, and the group must hold more than one call.
    if (!string_is_empty(acd_setting(r, "announce_callback")) && r.outbound_row == 0 && !string_is_empty(offer)) {
        str display = national_number_display(r.domain, caller_number(r));
        if (match_any_pattern(display, acd_setting(r, "allow_callback")) &&
            !match_any_pattern(display, acd_setting(r, "deny_callback")) && group_call_count(group) > 1) {
            append_cstr(list, " $a/aa_recv_cb.wav ");
            append(list, prompt_digits(offer, get(cobjs, call, cobjs_lang)));
        }
    }
    if (reads_position(r)) {
        int position = acd_waiting_position(r);
        if (position >= to_int(acd_setting(r, "posthres"))) {
            separator(list);
            append(list, position_prompt(r, position));
        }
    }
    announce_caller(call, acd_setting(r, "announce"));
    // The row is checked again after the caller announcement, since playing to the call or setting
    // its state makes no sense once it is gone.
    if (!row_exists(cobjs, call))
        return;
    if (!string_is_empty(list)) {
        acd_mark_ivr_connected(r);
        // Music is lowered before the prompts are queued, and the leading pause gives it a moment
        // before the first one speaks.
        music_to(r, false, -128);
        str prompts = S("space10 ");
        append(prompts, list);
        acd_answer_and_play(r, prompts, false);
        acd_set_state(r, S(ACD_STATE_INIT));
        return;
    }
    acd_answer_and_play(r, str(), false);
    acd_set_state(r, S(ACD_STATE_INIT));
    // With nothing to play there is no prompt whose end could move the call on, so the end-of-play
    // step is run directly from the INIT state.
    acd_on_play_end(r);
}

// Starts the cycle: full music until the mute timer fires, then a prompt, then acd_on_play_end
// restores the music and arms the timer again. The first round uses its own, usually shorter, gap.
void acd_start_waiting(acd_leg& r)
{
    acd_say(r, 7, S("Entering queue"));
    int first = first_gap(r);
    acd_mark_ivr_connected(r);
    music_to(r, true, 4);
    schedule_call_callback(call_of(r), first * 1000, S(ACD_TIMER_MUTE), str(), false);
    acd_set_state(r, S(ACD_STATE_WAITING));
    acd_send_event(group_of(r), call_of(r), r.state, str());
}

void acd_serve_next(int group, int call)
{
    int next = acd_next_waiting_call(group, call);
    if (next == 0)
        return;
    // The waiting call is handled through a temporary record without a leg, which must be
    // destroyed once the stage has been advanced.
    acd_leg record;
    acd_leg_create(record, next, 0);
    acd_next_stage(record);
    acd_leg_destroy(record);
}

void acd_on_play_end(acd_leg& r)
{
    int call = call_of(r);
    // A reference, not a copy: it shows the new state as soon as acd_set_state changes it. Each
    // branch is therefore chosen before the state is altered.
    const str& s = r.state;
    if (equals_cstr(s, ACD_STATE_INIT)) {
        acd_set_state(r, S(ACD_STATE_WAITING));
        acd_start_waiting(r);
        // Only the call that is next in line goes on to the agents; the others stay with the
        // music. The record is tested first because it may no longer hold the call.
        if (r.call != 0 && acd_next_waiting_call(group_of(r), 0) == call)
            acd_next_stage(r);
    } else if (equals_cstr(s, ACD_STATE_WAITING) || equals_cstr(s, ACD_STATE_NEXT) ||
               (equals_cstr(s, ACD_STATE_RINGING) && equals_cstr(acd_setting(r, "ringback"), "false"))) {
        // The gap counts from the end of a prompt, not from its start. With "30 10" the first mute
        // comes after 10 seconds and later ones 30 seconds after each prompt.
        music_to(r, true, 4);
        schedule_call_callback(call, gap(r) * 1000, S(ACD_TIMER_MUTE), str(), false);
    } else if (equals_cstr(s, ACD_STATE_REJECTING) || equals_cstr(s, ACD_STATE_CBREQ)) {
        // The refusal or callback message has been heard in full, so the call can now be ended.
        hangup_leg(call, static_cast<int>(r.leg), 486, S("Busy Here"));
    } else if (equals_cstr(s, ACD_STATE_OBP)) {
        acd_set_state(r, S(ACD_STATE_OBC));
    } else if (equals_cstr(s, ACD_STATE_SUV2)) {
        r.call = 0;
        hangup_call(call, 486, S("Busy Here"), false);
    }
}

void acd_on_timeout(acd_leg& r, const str& type, const str& argument)
{
    int call = call_of(r);
    int group = group_of(r);
    const str& s = r.state;
    if (equals_cstr(type, ACD_TIMER_MUTE)) {
        if (!announcements_allowed(r))
            return;
        // Word 0 of the cycle is the last file index and word 1 the last position. An empty cycle
        // reads as index 0, so file 1 is tried first.
        int index = service_leg_word_int(r.announce_cycle, 0);
        int position = 0;
        str_clear(r.pending_prompt);
        str readpos = acd_setting(r, "readpos");
        if (reads_position(r)) {
            position = acd_waiting_position(r);
            // A position is read when it reaches the threshold and differs from the last one;
            // "always" skips both tests. With threshold 2 and cycle "3 4", position 4 is not
            // repeated, while position 3 is read and stored as "3 3". The file index stays, so the
            // files later resume where they stopped.
            if ((position >= to_int(acd_setting(r, "posthres")) &&
                 position != service_leg_word_int(r.announce_cycle, 1)) ||
                equals_cstr(readpos, "always")) {
                str_format2(r.announce_cycle, "%d %d", format_arg_int(index), format_arg_int(position));
                r.pending_prompt = position_prompt(r, position);
            }
        }
        if (string_is_empty(r.pending_prompt)) {
            int row = acd_settings_row(group);
            // The index runs from 1 to 9 and wraps from 9 to 1. Ten tries cover all nine files
            // from any start, so a single usable file is found again, and the search ends even if
            // all are empty or silenced.
            for (int tries = 0; tries < 10; tries++) {
                index = index > 8 ? 1 : index + 1;
                str file = acd_wave_file(r.domain, row, str_from_int(index));
                if (!string_is_empty(file)) {
                    str_format2(r.announce_cycle, "%d %d", format_arg_int(index), format_arg_int(position));
                    r.pending_prompt = file;
                    break;
                }
            }
        }
        // Groups that read positions still get a general hold message when the position is
        // unchanged and no file is available.
        if (reads_position(r) && string_is_empty(r.pending_prompt))
            r.pending_prompt = S("$a/pb_hold_wait.wav");
        if (!string_is_empty(r.pending_prompt)) {
            // The music is lowered first and the prompt follows two seconds later, from the prompt
            // timer. It waits in pending_prompt meanwhile.
            music_to(r, false, -4);
            schedule_call_callback(call, 2000, S(ACD_TIMER_PROMPT), str(), false);
        }
    } else if (equals_cstr(type, ACD_TIMER_PROMPT)) {
        // Checked a second time because an agent may have started ringing during those two
        // seconds.
        if (announcements_allowed(r) && !string_is_empty(r.pending_prompt))
            acd_answer_and_play(r, r.pending_prompt, false);
    } else if (equals_cstr(type, ACD_TIMER_USER)) {
        // Automatic logout is on unless set to "false", and it happens even when no redirect
        // destination is configured.
        if (!equals_cstr(acd_setting(r, "autologout"), "false"))
            acd_logout_unanswered_agents(r);
        str destination = normalize_phone_number(r.domain, acd_setting(r, "redirect"));
        int target = string_is_empty(destination) ? 0 : find_account(r.domain, destination);
        // A redirect that names this same group puts the call back in the queue instead of
        // dialling the group from within itself.
        if (target == group && (equals_cstr(s, ACD_STATE_RINGING) || equals_cstr(s, ACD_STATE_NEXT))) {
            acd_send_back_to_queue(r);
        } else if (!string_is_empty(destination)) {
            acd_mark_missed_agents(r);
            acd_send_event(group, call, r.state, S(ACD_REASON_RING));
            acd_redirect(r, destination, S(ACD_REASON_RING));
        }
    } else if (equals_cstr(type, ACD_TIMER_NEXT_STAGE)) {
        // A late stage timer is ignored once the call is neither ringing nor next in line.
        if (equals_cstr(s, ACD_STATE_RINGING) || equals_cstr(s, ACD_STATE_NEXT))
            acd_next_stage(r);
    } else if (equals_cstr(type, ACD_TIMER_WAIT)) {
        // A ringing call is left alone even when its maximum wait is over, because agents are
        // already being offered it.
        if (!equals_cstr(s, ACD_STATE_WAITING) && !equals_cstr(s, ACD_STATE_INIT) && !equals_cstr(s, ACD_STATE_NEXT))
            return;
        str destination = normalize_phone_number(r.domain, acd_setting(r, "wait_dest"));
        // Without a usable destination the time limit has no effect and the caller keeps waiting.
        if (string_is_empty(destination))
            return;
        acd_say1(r, 7, "Caller waited too long, redirecting to %s", destination);
        acd_send_event(group, call, r.state, S(ACD_REASON_WAIT));
        acd_redirect(r, destination, S(ACD_REASON_WAIT));
    } else if (equals_cstr(type, ACD_TIMER_HANGOUT)) {
        // Once the call has left the WC state this timer must not end it.
        if (!equals_cstr(s, ACD_STATE_WC))
            return;
        // The failed attempt is recorded while the record still holds the call; only then is the
        // call released and hung up.
        acd_outbound_attempt_failed(r, S("P"));
        r.call = 0;
        hangup_call(call, 486, S("Busy Here"), false);
    } else if (equals_cstr(type, ACD_TIMER_END_SURVEY)) {
        // Ends the call whatever its state, unlike the timers above that test it first.
        r.call = 0;
        hangup_call(call, 486, S("Busy Here"), false);
    } else if (equals_cstr(type, ACD_TIMER_COLOR)) {
        acd_set_call_color(call, r.domain, argument);
    }
}
