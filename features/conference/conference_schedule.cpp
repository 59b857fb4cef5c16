/*
 * Keeps conference bookings as rows of the schedules table, from the drawing of their PINs to
 * their removal. Creation does every check before it makes the row, then sends the invitation and
 * queues the calls from the stored columns. The row id goes along as the argument of each queued
 * call, and deletion uses it to cancel them. Start-up queues the calls again from the rows, while
 * a repeated pass moves the status by comparing the stored window with the clock.
 */
#include "features/conference/conference_schedule.h"

#include <cstring>
#include <vector>

#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/conference/conference_leg.h"
#include "features/schedules/scheduled_calls.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void log_line(int domain, int level, const str& line)
{
    conference_log(domain, level, line);
}

// A null format logs the value as it stands, without formatting; otherwise the format takes it at
// its one %s.
void log_text(int domain, int level, const char* format, const str& value)
{
    if (!conference_log_wanted(domain, level))
        return;
    str line;
    if (format == nullptr) {
        log_line(domain, level, value);
        return;
    }
    str_format1(line, format, format_arg_string(value));
    log_line(domain, level, line);
}

bool ends_with_nocase(const str& text, const char* suffix)
{
    int n = static_cast<int>(strlen(suffix));
    // The length is tested first, so a text shorter than the suffix never reaches str_right.
    return string_length(text) >= n && equals_nocase_cstr(str_right(text, n), suffix);
}

uint32_t now_seconds() { return static_cast<uint32_t>(call_time_now() / 1000); }

// A digit from the kernel's source, without the bias of a plain modulo.
char random_digit()
{
    for (;;) {
        int32_t r = random_number();
        // 2147483640 is the largest multiple of ten within 31 bits. The eight values from there up
        // would favour the digits 0 to 7, so they are drawn again.
        if (r < 2147483640)
            return static_cast<char>('0' + r % 10);
    }
}

// Both columns are searched for either kind of PIN, so one conference's participant PIN can't
// equal another's moderator PIN.
bool pin_taken(const str& pin)
{
    return find_row(schedules, S("upin"), pin) != 0 || find_row(schedules, S("mpin"), pin) != 0;
}

str room_type(int room)
{
    // The room account's users_id column holds its conferences row; without one the type is empty.
    int row = to_int(get(users, room, users_id));
    return row != 0 ? get(conferences, row, conferences_type) : str();
}

void queue_dialout(int row)
{
    int moderator = to_int(get(schedules, row, schedules_moderator));
    // The start is widened to 64 bits before the multiplication, since 1620374400 s is
    // 1620374400000 ms, far beyond 32 bits.
    uint64_t due = static_cast<uint64_t>(to_unsigned(get(schedules, row, schedules_start))) * 1000;
    queue_conference_calls(moderator, account_domain(moderator), row, get(schedules, row, schedules_numbers),
                           due);
}

} // namespace

uint32_t parse_conference_time(const str& zone, const str& date_text, const str& time)
{
    str date = date_text;
    // The current time is taken in the given zone, because "today" and a left-out year can differ
    // from UTC near midnight.
    local_time now = get_localtime3(static_cast<int64_t>(call_time_now() / 1000), zone);
    if (string_is_empty(date))
        str_format3(date, "%d/%d/%d", format_arg_int(now.month), format_arg_int(now.day),
                    format_arg_int(now.year));
    if (string_is_empty(time)) {
        if (log_enabled(LOG_APP, 5)) {
            str line;
            str_format2(line, "Invalid time %s %s", format_arg_string(date_text), format_arg_string(time));
            log_add_message_global(LOG_APP, 5, 0, line, empty_str);
        }
        return 0;
    }
    std::vector<str> d;
    for (const str& part : split_list(date, '/'))
        d.push_back(part);
    // A missing or zero year becomes the current one and 1 to 99 count from 2000, so "5/7/21" is
    // 2021. Larger years stay as written.
    int year = d.size() > 2 ? to_int(d[2]) : 0;
    if (year == 0)
        year = now.year;
    else if (year >= 1 && year <= 99)
        year += 2000;
    // Without a slash, as in "2021", month and day stay 0 and the date comes out as invalid.
    int month = 0, day = 0;
    if (d.size() > 1 && !string_is_empty(d[1])) {
        month = to_int(d[0]);
        day = to_int(d[1]);
    }
    std::vector<str> t;
    for (const str& part : split_list(time, ':'))
        t.push_back(part);
    // The AM or PM mark stays attached to the last part, as in "30 pm", and to_int reads just the
    // number. "10" alone is the full hour.
    int hour = t.size() > 0 ? to_int(t[0]) : 0;
    int minute = t.size() > 1 ? to_int(t[1]) : 0;
    int second = t.size() > 2 ? to_int(t[2]) : 0;
    // 12 PM is noon and 12 AM midnight.
    if (ends_with_nocase(time, "PM") || ends_with_nocase(time, "P")) {
        // "10:30 PM" becomes hour 22, while 12 and hours already in 24-hour form such as "22:30
        // PM" stay as they are.
        if (hour >= 1 && hour < 12)
            hour += 12;
    } else if ((ends_with_nocase(time, "AM") || ends_with_nocase(time, "A")) && hour == 12) {
        hour = 0;
    }
    int64_t utc = get_time(zone, year, month, day, hour, minute, second);
    // Only a second count that fits 32 bits is returned, since 0 is the mark for an invalid time.
    return utc > 0 && utc <= 0xFFFFFFFFll ? static_cast<uint32_t>(utc) : 0;
}

// Five lengths with 20 draws each make at most 100 candidates. The second parameter is unused, as
// PINs are checked across all rooms. The result is not reserved: until a row stores it, another
// call can return the same one.
str random_conference_pin(int length, int)
{
    if (length < 1)
        length = 1;
    for (int extra = 0; extra <= 4; ++extra)
        for (int attempt = 0; attempt < 20; ++attempt) {
            str pin;
            for (int i = 0; i < length + extra; ++i)
                append_char(pin, static_cast<uint8_t>(random_digit()));
            if (!pin_taken(pin))
                return pin;
        }
    return str();
}

int create_scheduled_conference(const str& moderator_text, const str& room_alias, const str& date,
                                const str& start_time, const str& end_time, const str& name,
                                const str& emails, const str& numbers, const str& record,
                                const str& mod_enter, const str& mod_exit, const str& initiate_call)
{
    int moderator = to_int(moderator_text);
    int domain = moderator != 0 ? account_domain(moderator) : 0;
    if (moderator == 0) {
        log_text(domain, 5, nullptr, S("Creating conference: User not found"));
        return 0;
    }
    int room = find_account(domain, room_alias);
    if (room == 0) {
        log_text(domain, 5, "Conference room %s not found", room_alias);
        return 0;
    }
    if (!equals_cstr(get(users, room, users_type), "conferences")) {
        log_text(domain, 5, "Account %s is not a conference", room_alias);
        return 0;
    }
    int conf_row = to_int(get(users, room, users_id));
    int length = conf_row != 0 ? to_int(get(conferences, conf_row, conferences_length)) : 0;
    // A length of 3 or less, or a room without a conferences row, gives 6 digits.
    if (length <= 3)
        length = 6;
    str mpin = random_conference_pin(length, room);
    str upin = string_is_empty(mpin) ? str() : random_conference_pin(length, room);
    // The second draw must not take the first one's PIN either.
    for (int i = 0; i < 20 && !string_is_empty(upin) && equals(upin, mpin); ++i)
        upin = random_conference_pin(length, room);
    // The draws may have run out with the two PINs still equal, and one PIN for both roles could
    // not tell the moderator from a participant.
    if (string_is_empty(mpin) || string_is_empty(upin) || equals(upin, mpin)) {
        log_text(domain, 5, nullptr, S("Setup conference: No free PIN"));
        return 0;
    }
    str zone = get_user_timezone(moderator);
    // The one date serves both times, and both are read in the moderator's zone.
    uint32_t start = parse_conference_time(zone, date, start_time);
    uint32_t end = parse_conference_time(zone, date, end_time);
    if (start == 0 || end == 0) {
        log_text(domain, 5, nullptr, S("Setup conference: Time specification not okay"));
        return 0;
    }
    int row = create_row(schedules, false);
    set(schedules, row, schedules_id, str_from_int(room), false, false);
    set(schedules, row, schedules_name, name, false, false);
    set(schedules, row, schedules_upin, upin, false, false);
    set(schedules, row, schedules_mpin, mpin, false, false);
    set(schedules, row, schedules_start, str_from_unsigned(start), false, false);
    set(schedules, row, schedules_end, str_from_unsigned(end), false, false);
    set(schedules, row, schedules_moderator, str_from_int(moderator), false, false);
    set(schedules, row, schedules_emails, emails, false, false);
    set(schedules, row, schedules_numbers, numbers, false, false);
    set(schedules, row, schedules_record, record, false, false);
    set(schedules, row, schedules_mod_enter, mod_enter, false, false);
    set(schedules, row, schedules_mod_exit, mod_exit, false, false);
    set(schedules, row, schedules_initiate_call, initiate_call, false, false);
    set(schedules, row, schedules_status, S("pending"), true, false);
    // The invitation gets nothing but the row id, so the columns must be filled before this.
    send_conference_invitation(row);
    // A "call" room dials its numbers itself when the first member enters, so nothing is queued
    // for it.
    if (equals_cstr(initiate_call, "true") && !equals_cstr(room_type(room), "call"))
        queue_dialout(row);
    return row;
}

void queue_conference_calls(int moderator, int domain, int booking, const str& numbers, uint64_t due_ms)
{
    // The booking forms write the numbers blank-separated, the SOAP change
    // ";"-separated: either separator splits, so "201 202" never dials
    // "201202".
    for (const str& word : split_list(replace_all(numbers, S(";"), S(" ")), ' ')) {
        str number = normalize_phone_number(domain, trim(word, S(" \t\r\n")));
        if (!string_is_empty(number))
            schedule_call(due_ms, moderator, S("conf_join"), number, str_from_int(booking));
    }
}

void schedule_conference_dialout()
{
    uint32_t now = now_seconds();
    for (int row : find_rows(schedules, S("initiate_call"), S("true"))) {
        int room = to_int(get(schedules, row, schedules_id));
        if (equals_cstr(room_type(room), "call"))
            continue;
        // A conference that is over is not called again after a restart.
        str end = get(schedules, row, schedules_end);
        // A row without an end counts as not over. One already under way is queued with a due time
        // in the past.
        if (!string_is_empty(end) && to_unsigned(end) < now)
            continue;
        queue_dialout(row);
    }
}

// The PIN, the moderator and the call flag are read from the row, so the row itself goes last.
void delete_scheduled_conference(int row)
{
    str mpin = get(schedules, row, schedules_mpin);
    if (!string_is_empty(mpin))
        remove_file(conference_recording_path(mpin), true);
    if (equals_cstr(get(schedules, row, schedules_initiate_call), "true"))
        cancel_scheduled_calls(to_int(get(schedules, row, schedules_moderator)), S("conf_join"), row);
    delete_row(schedules, row);
}

void update_conference_status()
{
    uint32_t now = now_seconds();
    // The ids are collected first, so that writing a status does not disturb the walk over the
    // table.
    std::vector<int> rows;
    for (int row : all_rows(schedules))
        rows.push_back(row);
    for (int row : rows) {
        str start_text = get(schedules, row, schedules_start);
        str end_text = get(schedules, row, schedules_end);
        if (string_is_empty(start_text) || string_is_empty(end_text))
            continue;
        uint32_t start = to_unsigned(start_text);
        uint32_t end = to_unsigned(end_text);
        const char* status = nullptr;
        if (start > now)
            continue;
        // At the exact second of the start or of the end neither test holds and the status waits
        // for the next pass. A window whose end lies before its start goes straight to "expired".
        if (start < now && now < end)
            status = "underway";
        else if (end < now)
            status = "expired";
        if (status != nullptr && !equals_cstr(get(schedules, row, schedules_status), status))
            set(schedules, row, schedules_status, S(status), true, false);
    }
}
