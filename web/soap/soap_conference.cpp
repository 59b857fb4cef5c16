#include "web/soap/soap_conference.h"

#include "calls/call_records.h"
#include "calls/control/transfer.h"
#include "calls/messaging/soap_envelope.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/soap/soap_params.h"

namespace {

// The parameters of the three conference operations, read in one pass.
enum {
    P_DOMAIN,
    P_EXTENSION,
    P_ID,
    P_ROOM,
    P_DATE,
    P_START,
    P_END,
    P_PARTICIPANTS,
    P_NUMBERS,
    P_INITIATE,
    P_RECORD,
    P_NAME,
    P_COUNT
};

struct conference_request {
    soap_param p[P_COUNT];
    const str& operator[](int i) const { return p[i].value; }
};

void read_conference(conference_request& r, const str& content)
{
    static const char* const names[P_COUNT] = { "Domain",    "Extension",    "Id",      "Room",
                                                "Date",      "StartTime",    "EndTime", "Participants",
                                                "Numbers",   "Initiate",     "Record",  "Name" };
    for (int i = 0; i < P_COUNT; ++i)
        r.p[i].name = names[i];
    soap_reader reader;
    reader.params = r.p;
    reader.count = P_COUNT;
    soap_read(reader, content);
}

void log_soap(const str& line, const str& attachment)
{
    log_add_message_global(LOG_SOAP, 5, 0, line, attachment);
}

void log_soap1(const char* format, const str& a)
{
    if (!log_enabled(LOG_SOAP, 5))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    log_soap(line, empty_str);
}

void log_soap2(const char* format, const str& a, const str& b)
{
    if (!log_enabled(LOG_SOAP, 5))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    log_soap(line, empty_str);
}

void log_missing_booking(const char* format, int id, const str& domain)
{
    if (!log_enabled(LOG_SOAP, 5))
        return;
    str line;
    str_format2(line, format, format_arg_int(id), format_arg_string(domain));
    log_soap(line, empty_str);
}

str index_answer(const char* operation, int index)
{
    str body;
    str_format3(body, "<sns:%s><Index>%d</Index></sns:%s>", format_arg_cstr(operation), format_arg_int(index),
                format_arg_cstr(operation));
    return soap_envelope(body);
}

// The "user_alias" row of the domain whose name is the alias exactly:
// aliases are stored in lower case, so "Extension" must be given so too.
int alias_row(int domain, const str& alias)
{
    return find_row2(user_alias, S("domain"), str_from_int(domain), S("name"), alias);
}

int alias_account(int row) { return row != 0 ? to_int(get(user_alias, row, user_alias_user)) : 0; }

uint32_t conference_time(const str& zone, const str& date, const str& time)
{
    if (web_service_hooks.parse_conference_time == nullptr)
        return 0;
    return web_service_hooks.parse_conference_time(zone, date, time);
}

void cancel_dialout(int moderator, int booking)
{
    if (web_service_hooks.cancel_scheduled_calls != nullptr)
        web_service_hooks.cancel_scheduled_calls(moderator, S("conf_join"), booking);
}

void queue_dialout(int moderator, int domain, int booking, const str& numbers, uint32_t start)
{
    if (web_service_hooks.queue_conference_calls != nullptr)
        web_service_hooks.queue_conference_calls(moderator, domain, booking, numbers,
                                                 static_cast<uint64_t>(start) * 1000);
}

void set_now(int row, const table_column& column, const str& value)
{
    set(schedules, row, column, value, true, false);
}

// Steps 7 to 9 of a change by the booking's own moderator.
void modify_booking(const conference_request& r, int domain, int booking)
{
    int moderator = to_int(get(schedules, booking, schedules_moderator));
    uint32_t old_start = to_unsigned(get(schedules, booking, schedules_start));
    uint32_t old_end = to_unsigned(get(schedules, booking, schedules_end));
    str zone = get_user_timezone(moderator);
    uint32_t start = old_start;
    uint32_t end = old_end;
    bool unparsed = false;
    if (!string_is_empty(r[P_START])) {
        start = conference_time(zone, r[P_DATE], r[P_START]);
        unparsed = start == 0;
    }
    if (!string_is_empty(r[P_END])) {
        end = conference_time(zone, r[P_DATE], r[P_END]);
        unparsed = unparsed || end == 0;
    }
    // A time that does not parse is refused as a new booking would be:
    // storing 0 would make the dial-out due at once.
    if (unparsed) {
        if (log_enabled(LOG_SOAP, 5))
            log_soap(S("Setup conference: Time specification not okay"), empty_str);
        return;
    }
    bool times_changed = start != old_start || end != old_end;

    bool was_on = equals_cstr(get(schedules, booking, schedules_initiate_call), "true");
    const str& initiate = r[P_INITIATE];
    bool cancelled = false;
    if (was_on && (times_changed || equals_cstr(initiate, "false"))) {
        cancel_dialout(moderator, booking);
        cancelled = true;
    }
    bool dial = (equals_cstr(initiate, "true") && (!was_on || cancelled)) ||
                (string_is_empty(initiate) && cancelled);
    if (dial) {
        const str& numbers =
            string_is_empty(r[P_NUMBERS]) ? get(schedules, booking, schedules_numbers) : r[P_NUMBERS];
        queue_dialout(moderator, domain, booking, numbers, start);
    }

    if (!string_is_empty(r[P_NAME]))
        set_now(booking, schedules_name, r[P_NAME]);
    if (!string_is_empty(r[P_ROOM])) {
        int room = find_account(domain, r[P_ROOM]);
        if (room != 0)
            set_now(booking, schedules_id, str_from_int(room));
    }
    if (times_changed) {
        set_now(booking, schedules_start, str_from_unsigned(start));
        set_now(booking, schedules_end, str_from_unsigned(end));
    }
    if (!string_is_empty(r[P_RECORD]))
        set_now(booking, schedules_record, r[P_RECORD]);
    if (!string_is_empty(initiate))
        set_now(booking, schedules_initiate_call, initiate);
    if (!string_is_empty(r[P_PARTICIPANTS])) {
        set_now(booking, schedules_emails, r[P_PARTICIPANTS]);
        if (web_service_hooks.send_conference_invitation != nullptr)
            web_service_hooks.send_conference_invitation(booking);
    }
}

// Steps 2 to 5 that ModifyConference and DeleteConference share: the
// account of "Extension" when the booking "Id" exists (domain set), or 0
// when the operation ends, logged. no_account: the line for an alias row
// without an account; no_booking: the line for a missing booking.
int checked_account(const conference_request& r, const str& content, const char* no_account,
                    const char* no_booking, int& domain)
{
    int id = to_int(r[P_ID]);
    if (id == 0 || string_is_empty(r[P_DOMAIN]) || string_is_empty(r[P_EXTENSION])) {
        if (log_enabled(LOG_SOAP, 5))
            log_soap(S("Invalid SOAP message or wrong schedule id"), soap_masked_text(content));
        return 0;
    }
    domain = find_domain(r[P_DOMAIN]);
    if (domain == 0) {
        log_soap1("Wrong domain %s", r[P_DOMAIN]);
        return 0;
    }
    int row = alias_row(domain, r[P_EXTENSION]);
    int account = alias_account(row);
    if (account == 0) {
        log_soap2(row == 0 ? "Schedule Conf: Could not find %s@%s" : no_account, r[P_EXTENSION], r[P_DOMAIN]);
        return 0;
    }
    if (id < 0 || !row_exists(schedules, id)) {
        log_missing_booking(no_booking, id, r[P_DOMAIN]);
        return 0;
    }
    return account;
}

} // namespace

str ScheduleConference(const str& content)
{
    conference_request r;
    read_conference(r, content);
    static const int required[] = { P_DOMAIN, P_EXTENSION, P_ROOM, P_START, P_END, P_PARTICIPANTS };
    for (int i : required)
        if (string_is_empty(r[i])) {
            soap_log_invalid_message(content);
            return index_answer("ScheduleConferenceResponse", 0);
        }
    int domain = find_domain(r[P_DOMAIN]);
    if (domain == 0) {
        log_soap1("Wrong domain %s", r[P_DOMAIN]);
        return index_answer("ScheduleConferenceResponse", 0);
    }
    int moderator = alias_account(alias_row(domain, r[P_EXTENSION]));
    if (moderator == 0) {
        log_soap2("Schedule Conf: Could not find %s@%s", r[P_EXTENSION], r[P_DOMAIN]);
        return index_answer("ScheduleConferenceResponse", 0);
    }
    int booking = 0;
    if (web_service_hooks.create_scheduled_conference != nullptr)
        booking = web_service_hooks.create_scheduled_conference(
            str_from_int(moderator), r[P_ROOM], r[P_DATE], r[P_START], r[P_END], r[P_NAME], r[P_PARTICIPANTS],
            r[P_NUMBERS], r[P_RECORD], S("no_mod"), S("no_change"), r[P_INITIATE]);
    return index_answer("ScheduleConferenceResponse", booking);
}

str ModifyConference(const str& content)
{
    conference_request r;
    read_conference(r, content);
    int id = to_int(r[P_ID]);
    int domain = 0;
    int account = checked_account(r, content, "Schedule Conf: Could not find extension %s in domain %s",
                                  "Schedule Conf: Could not find id %d in domain %s", domain);
    if (account != 0 && to_int(get(schedules, id, schedules_moderator)) == account)
        modify_booking(r, domain, id);
    return index_answer("ModifyConferenceResponse", id);
}

str DeleteConference(const str& content)
{
    conference_request r;
    read_conference(r, content);
    int id = to_int(r[P_ID]);
    int domain = 0;
    int account = checked_account(r, content, "Schedule Conf: Could not find %s@%s",
                                  "Schedule Conf: Could not find %d at domain %s", domain);
    if (account != 0 && to_int(get(schedules, id, schedules_moderator)) == account &&
        web_service_hooks.delete_scheduled_conference != nullptr)
        web_service_hooks.delete_scheduled_conference(id);
    return index_answer("DeleteConferenceResponse", id);
}

str ReferCallRequest(const str& content)
{
    soap_param p[2];
    p[0].name = "User";
    p[1].name = "Destination";
    soap_reader reader;
    reader.params = p;
    reader.count = 2;
    reader.flags = SOAP_READ_EXACT;
    soap_read(reader, content);
    int account = string_is_empty(p[0].value) ? 0 : find_account_by_address(p[0].value);
    // find_row gives the lowest id: the account's oldest leg.
    int leg = account != 0 ? find_row(legs, S("ext"), str_from_int(account)) : 0;
    if (leg != 0 && !string_is_empty(p[1].value)) {
        refer_request request;
        request.leg = get(legs, leg, legs_id);
        request.refer_to = p[1].value;
        on_refer(request);
    }
    return soap_envelope(S("<sns:ReferCallResponse></sns:ReferCallResponse>"));
}
