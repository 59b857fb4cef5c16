// A leg entering the room: the mixer, the entry tone, the chair's
// recording, the moderator-entry policy, music while alone, the call-out
// of a "call" room.
#include "features/conference/conference_leg.h"

#include "calls/control/call_clock.h"
#include "calls/control/recording_control.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/schedules/scheduled_calls.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The role is the first word of the i3 text: "chair x" compares as "chair", and a text without a
// blank is compared whole.
bool stored_role_is(int call, const char* role)
{
    str i3 = get(cobjs, call, cobjs_i3);
    int blank = find_char(i3, ' ');
    return equals_cstr(blank < 0 ? i3 : str_left(i3, blank), role);
}

// The format must hold exactly one %s, which takes the conference key. The level test comes first
// so that no line is built when nobody wants it.
void log_key(const conference_leg& v, const char* format)
{
    if (!conference_log_wanted(v.domain, 8))
        return;
    str line;
    str_format1(line, format, format_arg_string(conference_key(v)));
    conference_log(v.domain, 8, line);
}

// Another member of the key holds the chair (stored role).
bool other_chair(const conference_leg& v)
{
    str key = conference_key(v);
    // The leg's own row is passed over, since a chair that is entering may already be stored as
    // one and would block its own recording.
    for (int id : find_rows2(cobjs, S("iu"), call_view_get(v, cobjs_iu), S("i4"), key))
        if (id != v.call && stored_role_is(id, "chair"))
            return true;
    return false;
}

str recording_format(const conference_leg& v)
{
    str format = get_account_setting(v.room, S("compress"));
    return string_is_empty(format) ? S("gsm") : format;
}

// The recorder and the recording entry must get the same tag, file and format; the format is read
// once and handed to both.
void start_recording(const conference_leg& v, const str& tag, const str& file)
{
    str format = recording_format(v);
    post_set_recording(v.leg_name, tag, file, format, true, str());
    int ext = to_int(get(legs, v.leg, legs_ext));
    add_recording_entry(v.leg, v.room, ext, tag, file, format, true);
}

// One recorder per conference: two chairs would write one file twice.
void chair_recording(const conference_leg& v)
{
    if (other_chair(v))
        return;
    // A booking decides by its own record column. The return stands outside the inner test, so a
    // booking that is not recorded never falls through to the room's setting.
    if (v.schedule != 0) {
        if (equals_cstr(get(schedules, v.schedule, schedules_record), "true"))
            start_recording(v, str_from_int(v.schedule), conference_recording_path(conference_key(v)));
        return;
    }
    if (!equals_cstr(conference_room_column(v, conferences_record), "true"))
        return;
    str file;
    // The start second and the room make the name: 1611841507123 ms in room 12 gives
    // "recordings/conf-1611841507-12.wav".
    str_format3(file, "%s/conf-%u-%d.wav", format_arg_cstr("recordings"),
                format_arg_unsigned(static_cast<uint32_t>(call_time_now() / 1000)),
                format_arg_int(v.room));
    start_recording(v, conference_key(v), file);
}

// A count of 1 gives music to this leg; any other count silences the others and leaves this leg as
// it is.
void music_rule(conference_leg& v)
{
    if (conference_member_count(v, true) == 1)
        conference_play_music(v);
    else
        conference_stop_music_others(v, v.call);
}

// The member count must be 1, so the numbers are called when the first member arrives and not
// again for the members who join it. The calls are due at once and carry an empty argument, as
// there is no booking.
void call_out(conference_leg& v)
{
    if (!equals_cstr(conference_room_column(v, conferences_type), "call") ||
        conference_member_count(v, true) != 1)
        return;
    int domain = account_domain(v.room);
    for (const str& word : split_list(conference_room_column(v, conferences_numbers), ' ')) {
        str number = normalize_phone_number(domain, trim(word, S(" \t\r\n")));
        if (!string_is_empty(number))
            schedule_call(call_time_now(), v.room, S("conf_join"), number, str());
    }
}

} // namespace

str conference_mod_enter_policy(const conference_leg& v)
{
    return conference_policy(v, schedules_mod_enter, conferences_mod_enter, "no_mod");
}

// Unlike other_chair, this counts the leg's own row too. Without a key there is nothing to search
// by, and the answer is no.
bool conference_has_moderator(const conference_leg& v)
{
    str key = conference_key(v);
    if (string_is_empty(key))
        return false;
    for (int id : find_rows2(cobjs, S("iu"), call_view_get(v, cobjs_iu), S("i4"), key))
        if (stored_role_is(id, "chair"))
            return true;
    return false;
}

// The leg is tied to the mixer first, because the tone, the mute and the music that follow address
// that leg or mixer. The chair's arrival, the first arrival and a booking are then handled in that
// order.
void conference_enter_room(conference_leg& v)
{
    bool chair = equals_cstr(v.role, "chair");
    str mixer = conference_mixer_id(v);
    post_dialog_state_set(v.leg, v.leg_name, str(), false, false, false, mixer, 200, S("Ok"), chair, str());
    str entered = format_sec_ms(call_time_now());
    call_view_set(v, cobjs_i5, entered);
    // A leg without a call row keeps its entry time in the view only.
    if (v.call != 0)
        set(cobjs, v.call, cobjs_i5, entered, false, false);

    str name = call_view_get(v, cobjs_i6);
    str tone = S("$m/dingdong.wav");
    // Three cases: an i6 text is played after the tone, "false" gives the tone alone, and an empty
    // i6 leaves the choice to the room's intro column, where "none" means silence.
    if (!string_is_empty(name)) {
        if (!equals_cstr(name, "false")) {
            append_char(tone, ' ');
            append(tone, name);
        }
        post_play_conference_announcement(v.leg_name, mixer, tone);
    } else if (!equals_cstr(conference_room_column(v, conferences_intro), "none")) {
        post_play_conference_announcement(v.leg_name, mixer, tone);
    }

    str policy = conference_mod_enter_policy(v);
    if (chair) {
        chair_recording(v);
        if (equals_cstr(policy, "unmute_enter")) {
            log_key(v, "Conference %s is configured to unmute when the moderator enters");
            post_conf_mute(mixer, false);
        } else if (equals_cstr(policy, "unmute_explicit")) {
            log_key(v, "Conference %s is configured to unmute explicitily by the moderator");
            post_conf_mute(mixer, true);
        }
        music_rule(v);
    } else if (!conference_has_moderator(v)) {
        // Under both unmute policies the members wait muted for a chair, so this leg gets music
        // however many are waiting. Otherwise only the member count matters.
        if (equals_cstr(policy, "unmute_enter") || equals_cstr(policy, "unmute_explicit")) {
            log_key(v, "No moderator present in conference %s yet");
            post_conf_mute(mixer, true);
            conference_play_music(v);
        } else {
            music_rule(v);
        }
    } else if (!equals_cstr(policy, "unmute_explicit")) {
        conference_stop_music_others(v, v.call);
    }
    // A booking applies the count rule after whichever branch ran, also where that branch left the
    // music alone.
    if (v.schedule != 0)
        music_rule(v);
    call_out(v);
}

// The three outputs are written only when the result is true. A source without a domain serves
// every domain, one with a domain only calls of that domain.
bool conference_moh_source(const conference_leg& v, str& source, str& seek, int& volume)
{
    int row = to_int(conference_room_column(v, conferences_moh));
    if (row == 0 || !row_exists(mohs, row))
        return false;
    str domain = get(mohs, row, mohs_domain);
    if (!string_is_empty(domain) && !equals(domain, call_view_get(v, cobjs_domain)))
        return false;
    source = moh_source_id(get(mohs, row, mohs_type), get(mohs, row, mohs_file));
    seek = get(mohs, row, mohs_seek);
    str percent = get(mohs, row, mohs_volume);
    volume = string_is_empty(percent) ? 100 : to_int(percent);
    // Beyond 1000 % the gain would overflow 32 bits.
    volume = volume < 0 ? 0 : volume > 1000 ? 1000 : volume;
    return true;
}

void conference_play_music(conference_leg& v)
{
    str source, seek;
    int volume = 100;
    if (!conference_moh_source(v, source, seek, volume))
        return;
    // The percentage becomes a gain with 16 fraction bits: 100 gives 65536 and 50 gives 32768.
    // Multiplying before dividing keeps the fraction.
    post_play_music(v.leg_name, source, seek, volume * 65536 / 100, 4);
    // Marked, so that a join stops only the music that plays.
    call_view_set(v, cobjs_i8, S("music"));
    if (v.call != 0)
        set(cobjs, v.call, cobjs_i8, S("music"), false, false);
}

void conference_stop_music_others(const conference_leg& v, int call)
{
    str key = conference_key(v);
    if (string_is_empty(key))
        return;
    // Only this room's members: another room's key text may be equal.
    for (int id : find_rows2(cobjs, S("iu"), call_view_get(v, cobjs_iu), S("i4"), key)) {
        // Members without the mark are left alone, and the mark is cleared before the stop is
        // posted, so the next join does not stop them again.
        if (id == call || !equals_cstr(get(cobjs, id, cobjs_i8), "music"))
            continue;
        set(cobjs, id, cobjs_i8, str(), false, false);
        str leg = get(legs, to_int(get(cobjs, id, cobjs_leg)), legs_id);
        post_play_music(leg, str(), str(), 0, -512);
    }
}
