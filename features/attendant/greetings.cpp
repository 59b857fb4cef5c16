/*
 * Turns greeting column names into recording paths and picks the music for an attendant or a held
 * call. attendant_wave_path chooses between the two path builders, while both music functions read
 * a row id from a settings column and let moh_row_source judge it. Results go into the caller's
 * own variables, so their presets must be set beforehand.
 */
#include "features/attendant/greetings.h"

#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/format.h"
#include "features/attendant/attendant_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"

str attendant_recording_path(int account)
{
    str out;
    str_format1(out, "recordings/att%d.wav", format_arg_int(account));
    return out;
}

str attendant_greeting_path(int account, const str& digits)
{
    str out;
    str_format2(out, "recordings/att%s_%d.wav", format_arg_string(digits), format_arg_int(account));
    return out;
}

str attendant_wave_path(int account, const str& column)
{
    if (equals_cstr(column, "wavfile"))
        return attendant_recording_path(account);
    // Longer than 2 leaves at least one character for is_number: "wf12" on account 17 gives
    // "recordings/att12_17.wav", with the digits before the account.
    if (string_length(column) > 2 && equals_cstr(str_left(column, 2), "wf")) {
        str digits = substr_from(column, 2);
        if (is_number(digits))
            return attendant_greeting_path(account, digits);
    }
    return str();
}

void attendant_music_source(const attendant_leg& r, str& source, str& seek, int& volume)
{
    if (r.attendant_row == 0)
        return;
    int row = to_int(get(attendants, r.attendant_row, attendants_moh));
    int unused = 0;
    moh_row_source(row, r.domain, source, seek, volume, unused);
}

void attendant_hold_music(int holding_leg, int domain, str& source, str& seek, int& volume,
                          int& source_row)
{
    int account = to_int(get(legs, holding_leg, legs_ext));
    if (is_extension(account)) {
        int row = to_int(get_account_setting(account, str_from_cstr("moh")));
        if (moh_row_source(row, domain, source, seek, volume, source_row))
            return;
    }
    music_on_hold_source(domain, source, seek, volume, source_row);
}
