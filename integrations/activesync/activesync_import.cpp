/*
 * Turns the commands of a Sync answer into address book entries and booked conferences. Both
 * importers take one command at a time off the front of the text, gather its wanted fields into a
 * map through item_fields and skip the command when a required value fails its test. The calendar
 * path also maps e-mail addresses to extensions of the domain and renders UTC times in the
 * domain's zone before it calls activesync_schedule_conference. That function deletes schedules
 * rows itself but books through integration_hooks, whose pointers may be null.
 */
#include "integrations/activesync/activesync_import.h"

#include <map>

#include "calls/integration_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/address_book_entry.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/xml.h"
#include "integrations/activesync/activesync_session.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Serves both as the separator set for word_by_set and words_from_set and as the gap between
// participants.
const str blank = S(" ");

// The decoded text of each wanted child of the command's ApplicationData;
// a later element of a name replaces an earlier one.
std::map<str, str> item_fields(const str& command, const char* const* names, int count)
{
    std::map<str, str> fields;
    xml_node node;
    xml_parse(node, command, XML_ELEMENT);
    str data;
    // With data empty the loop is skipped and the map comes back empty. A contact then fails the
    // name test and an appointment the "PBX" test, so such a command is dropped by the callers.
    xml_child_text1(node, S("ApplicationData"), data);
    while (!string_is_empty(data)) {
        // The loop relies on xml_next_element taking the returned element off the front of data;
        // the command and attendee loops below depend on the same effect.
        str element = xml_next_element(data);
        xml_node child;
        xml_parse(child, element, XML_ELEMENT);
        // count has to match the length of names, because the array arrives as a bare pointer.
        // Children with other names are dropped.
        for (int i = 0; i < count; ++i)
            if (equals_cstr(child.name, names[i])) {
                // Attendees keeps its markup: its Email children are read
                // from it one by one.
                fields[child.name] = equals_cstr(child.name, "Attendees") ? xml_text(child)
                                                                          : xml_text_unescaped(child);
                break;
            }
    }
    return fields;
}

// An absent field and an empty one look the same to the callers. The lookup uses find because
// operator[] would insert and cannot be used on a const map.
str field_of(const std::map<str, str>& fields, const char* name)
{
    auto it = fields.find(str_from_cstr(name));
    return it == fields.end() ? str() : it->second;
}

// Goes from the users row through users_id to the extensions row that holds the address. An id
// that is not positive gives an empty string instead of a table read.
str account_email(int account)
{
    int row = to_int(get(users, account, users_id));
    return row > 0 ? get(extensions, row, extensions_email_address) : str();
}

// " " between names, "name;" for every extension of the domain whose
// e-mail address is the given one.
void add_participants(str& list, const str& domain, const str& email)
{
    // Scans the domain's active extensions anew for each address. Two extensions sharing an
    // address are both added, and an address that belongs to none leaves the list as it was.
    for (int account : find_active_accounts2(users_domain.name, domain, users_type.name, S("extensions"))) {
        if (!equals(account_email(account), email))
            continue;
        // The gap goes before every entry but the first, so accounts "41" and "42" give "41; 42;".
        // The list is built up over several calls, which is why the test looks at the list and not
        // at a loop counter.
        if (!string_is_empty(list))
            append(list, blank);
        str entry;
        str_format1(entry, "%s;", format_arg_string(account_name(account)));
        append(list, entry);
    }
}

// "HH:MM" of the rendered "yyyy mm dd hh:mm:ss w".
str hour_minute(const str& rendered)
{
    // Words count from 0, so word 3 of "2021 05 07 10:30:00 5" is "10:30:00", and its first two
    // fields give "10:30".
    str clock = word_by_set(rendered, 3, blank);
    str out;
    str_format2(out, "%s:%s", format_arg_string(field(clock, 0, ':')), format_arg_string(field(clock, 1, ':')));
    return out;
}

} // namespace

void activesync_import_contacts(const activesync_session& s, const str& commands)
{
    static const char* const names[] = { "FirstName", "LastName", "BusinessPhoneNumber", "Business2PhoneNumber",
                                         "MobilePhoneNumber" };
    str rest = commands;
    while (!string_is_empty(rest)) {
        str command = xml_next_element(rest);
        std::map<str, str> f = item_fields(command, names, 5);
        str first = field_of(f, "FirstName"), last = field_of(f, "LastName");
        // One of the two names is enough. Commands without item data, such as a Delete, also end
        // here.
        if (string_is_empty(first) && string_is_empty(last))
            continue;
        // Numbers the contact lacks are passed as empty strings.
        upsert_address_book_entry(s.domain_id, s.account_id, first, last, field_of(f, "BusinessPhoneNumber"),
                                  field_of(f, "Business2PhoneNumber"), field_of(f, "MobilePhoneNumber"));
    }
}

void activesync_import_calendar(const activesync_session& s, const str& commands)
{
    static const char* const names[] = { "StartTime", "Subject", "OrganizerEmail", "Location", "EndTime",
                                         "Attendees" };
    int account = to_int(s.account_id);
    str rest = commands;
    while (!string_is_empty(rest)) {
        str command = xml_next_element(rest);
        std::map<str, str> f = item_fields(command, names, 6);
        str location = field_of(f, "Location");
        // The whole first word has to match: "PBX AUTOCALL" passes, "PBX-2" does not.
        if (!equals_cstr(word_by_set(location, 0, blank), "PBX"))
            continue;
        str organizer = field_of(f, "OrganizerEmail");
        // Only the organizer's own account books the meeting; an invitation from somebody else
        // would otherwise take this account's room.
        if (!equals(organizer, account_email(account)))
            continue;
        str auto_call = S(equals_cstr(word_by_set(location, 1, blank), "AUTOCALL") ? "true" : "false");
        str subject;
        // The suffix becomes part of the name that activesync_schedule_conference compares with
        // schedules_name, for cancelling as well as for finding duplicates. Changing it here would
        // stop rows stored under the old suffix from matching.
        str_format2(subject, "%s %s", format_arg_string(field_of(f, "Subject")), format_arg_cstr("(Synched)"));

        str participants;
        // The organizer's extensions come first, followed by those of the attendees in the order
        // of the item.
        add_participants(participants, s.domain_id, organizer);
        str attendees = field_of(f, "Attendees");
        while (!string_is_empty(attendees)) {
            xml_node attendee;
            xml_parse(attendee, xml_next_element(attendees), XML_ELEMENT);
            str email;
            xml_child_unescaped1(attendee, S("Email"), email);
            add_participants(participants, s.domain_id, email);
        }

        str start_time = field_of(f, "StartTime"), end_time = field_of(f, "EndTime");
        // For "20210507T100000Z" day is "20210507" and clock "100000Z". The substrings below give
        // 2021, 5, 7, hour 10 and minute 0; the seconds and the "Z" are not read.
        str day = field(start_time, 0, 'T'), clock = field(start_time, 1, 'T'), end_clock = field(end_time, 1, 'T');
        int year = to_int(substr(day, 0, 4)), month = to_int(substr(day, 4, 2)), mday = to_int(substr(day, 6, 2));
        int64_t start_utc = get_time(str(), year, month, mday, to_int(substr(clock, 0, 2)), to_int(substr(clock, 2, 2)), 0);
        int64_t end_utc =
            get_time(str(), year, month, mday, to_int(substr(end_clock, 0, 2)), to_int(substr(end_clock, 2, 2)), 0);
        str zone = get_domain_timezone(activesync_session_domain(s));
        str start_local = format_local_time(start_utc, zone), end_local = format_local_time(end_utc, zone);
        str date;
        // The date is taken from the rendered start, not from the UTC text, because the zone can
        // move it to another day. 20210507T230000Z in a zone two hours ahead renders as 8 May
        // 01:00, giving "05/08/2021" and "01:00".
        str_format3(date, "%s/%s/%s", format_arg_string(word_by_set(start_local, 1, blank)),
                    format_arg_string(word_by_set(start_local, 2, blank)),
                    format_arg_string(word_by_set(start_local, 0, blank)));
        str start = hour_minute(start_local), end = hour_minute(end_local);

        // A "Canceled:" appointment has to pass these tests too before its rows are deleted.
        if (string_is_empty(s.room) || !is_number(s.room) || string_is_empty(start) || string_is_empty(subject) ||
            string_is_empty(participants) || string_is_empty(auto_call))
            continue;
        activesync_schedule_conference(s, s.account_id, s.room, date, start, end, subject, participants, auto_call);
    }
}

void activesync_schedule_conference(const activesync_session& s, const str& account, const str& room,
                                    const str& date, const str& start, const str& end, const str& subject,
                                    const str& participants, const str& auto_call)
{
    if (equals_cstr(word_by_set(subject, 0, blank), "Canceled:")) {
        // "Canceled: Standup (Synched)" leaves "Standup (Synched)", the form in which the booking
        // was named.
        str name = words_from_set(subject, 1, blank);
        // The rows are collected before the first deletion. They are matched by moderator and name
        // alone, so bookings of that name on other dates go as well.
        resultset rows = find_rows(schedules, schedules_moderator.name, account);
        for (int row : rows)
            if (equals(get(schedules, row, schedules_name), name))
                delete_row(schedules, row);
        return;
    }
    int moderator = to_int(account);
    // The room number is resolved within the moderator's own domain. schedules_id is compared with
    // the resulting account row as decimal text, while the booking hook receives the number
    // itself.
    int room_account = find_account(account_domain(moderator), room);
    str room_id = str_from_int(room_account);
    str zone = get_user_timezone(moderator);
    uint32_t (*parse)(const str&, const str&, const str&) = integration_hooks.parse_conference_time;
    // The seconds serve only the comparison with stored rows. Without the parse hook both become
    // "0".
    str start_seconds = str_from_unsigned(parse != nullptr ? parse(zone, date, start) : 0);
    str end_seconds = str_from_unsigned(parse != nullptr ? parse(zone, date, end) : 0);
    // The same appointment can arrive again in a later run, so this test has to come before the
    // booking. A difference in any of the four values lets the booking go ahead.
    for (int row : find_rows(schedules, schedules_moderator.name, account))
        if (equals(get(schedules, row, schedules_id), room_id) && equals(get(schedules, row, schedules_name), subject) &&
            equals(get(schedules, row, schedules_start), start_seconds) &&
            equals(get(schedules, row, schedules_end), end_seconds))
            return; // imported by an earlier run
    // Tested after cancelling and the duplicate search, so both work without the hook and the
    // message concerns only a conference that would really have been booked.
    if (integration_hooks.create_scheduled_conference == nullptr) {
        int domain = activesync_session_domain(s);
        if (log_enabled(LOG_APP, 5))
            log_add_message_global(LOG_APP, 5, domain, S("Activesync: Scheduled conferences are not available"),
                                   empty_str);
        return;
    }
    integration_hooks.create_scheduled_conference(account, room, date, start, end, subject, participants, str(),
                                                  S("false"), S("no_mod"), S("no_change"), auto_call);
}
