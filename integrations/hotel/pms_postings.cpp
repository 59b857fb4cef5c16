/*
 * Turns call charges, room status changes and do-not-disturb changes into messages for a domain's
 * hotel link. The hooks set by pms_install_hooks name a link by its domain id; each looks the
 * record up and does nothing without one. The posting functions then stop if the domain has
 * switched that kind of posting off, and otherwise build a tagged record for "gcpabx" links or a
 * numbered-field message for UHLL links. Sending, and reopening a closed link, is left to
 * pms_send_record and pms_send_uhll.
 */
#include "integrations/hotel/pms_postings.h"

#include <map>

#include "calls/feature_services.h"
#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "integrations/hotel/pms_link.h"
#include "integrations/hotel/pms_records.h"
#include "integrations/hotel/pms_uhll.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Code, name, RS free, RS occupied.
const struct {
    const char* code;
    const char* name;
    int free_value;
    int occupied_value;
} pms_room_status_names[] = {
    { "0", "Unknown", 3, 4 },
    { "1", "room_cleaned", 3, 4 },
    { "2", "cleaning_required", 1, 2 },
    { "3", "cleaning_in_progress", 1, 2 },
    { "4", "inspection_required", 1, 2 },
    { "5", "maintenance_required", 1, 2 },
    { "6", "out_of_order", 1, 2 },
    { "7", "pick_up", 3, 4 },
    { "8", "passed_inspection", 5, 6 },
    { "9", "failed_inspection", 1, 2 },
    { "10", "cleaning_skipped", 3, 4 },
};

// The postings built here all carry this one sequence number; pms_next_transaction supplies their
// transaction number.
constexpr int POSTING_SEQUENCE = 9999;

bool switched_off(int domain, const table_column& column)
{
    // Just the exact text "false" switches a posting off. An empty setting or any other value
    // leaves it on.
    return equals_cstr(get(domains, domain, column), "false");
}

void civil_from_local_seconds(int64_t seconds, int& year, int& month, int& day, int& hours, int& minutes,
                              int& secs)
{
    // Rounds down for times before 1970 too. For -1 second this gives day -1 and a rest of 86399,
    // which is 23:59:59; plain division would give day 0 and a negative rest.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    hours = static_cast<int>(rest / 3600);
    minutes = static_cast<int>(rest % 3600 / 60);
    secs = static_cast<int>(rest % 60);
    // Days since 1970-01-01 to a proleptic Gregorian date.
    int64_t z = days + 719468;
    // Works in 400-year eras of 146097 days, with years that start on 1 March so that a leap day
    // comes last. Day 0 gives z 719468, era 4 and day 135080 of that era, which ends up as 1
    // January 1970.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

str uhll_header_for_posting(pms_connection& link, int type)
{
    return pms_uhll_header(link, type, pms_next_transaction(), POSTING_SEQUENCE);
}

// The hook entries name a link by its domain.
int link_of_domain(int domain)
{
    // The id returned here is what hook_room_status and hook_dnd later take as `link`; 0 means the
    // domain has no link.
    return pms_find_connection(domain) != nullptr ? domain : 0;
}

void hook_room_status(int link, const str& room, const str& code)
{
    pms_connection* c = pms_find_connection(link);
    if (c != nullptr)
        pms_send_room_status(*c, room, code);
}

void hook_dnd(int link, const str& station, const str& state)
{
    pms_connection* c = pms_find_connection(link);
    if (c != nullptr)
        pms_send_dnd(*c, station, state);
}

void hook_call_charge(int domain, const str& called, const str& charge, const str& station, int64_t local_start,
                      int64_t duration_s)
{
    pms_connection* c = pms_find_connection(domain);
    if (c != nullptr)
        pms_post_call_charge(*c, called, charge, station, local_start, duration_s);
}

} // namespace

const char* pms_room_status_name(const str& code)
{
    for (const auto& r : pms_room_status_names)
        if (equals_cstr(code, r.code))
            return r.name;
    return pms_room_status_names[0].name;
}

int pms_room_status_value(const str& code, bool occupied)
{
    for (const auto& r : pms_room_status_names)
        if (equals_cstr(code, r.code))
            return occupied ? r.occupied_value : r.free_value;
    // A code that is not in the table gets the values of code 1: 3 for a free room, 4 for an
    // occupied one.
    return occupied ? pms_room_status_names[1].occupied_value : pms_room_status_names[1].free_value;
}

str pms_call_type(int domain, const str& called)
{
    str country = S("+") + get(domains, domain, domains_country_code);
    str area = get(domains, domain, domains_area_code);
    auto starts = [&](const str& prefix) { return equals(str_left(called, string_length(prefix)), prefix); };
    // The longer prefix is tried first, as it also matches the shorter one. With country 1 and
    // area 212, +12125550100 is L, +13125550100 is LD and +442079460000 is F. A number without the
    // plus is F as well.
    if (string_char_at(called, 0) == '+' && starts(country + area))
        return S("L");
    if (string_char_at(called, 0) == '+' && starts(country))
        return S("LD");
    return S("F");
}

void pms_post_call_charge(pms_connection& link, const str& called, const str& charge, const str& station,
                          int64_t local_start, int64_t duration_s)
{
    int domain = link.domain;
    if (switched_off(domain, domains_uhll_call_charge))
        return;
    // Used for the number shown to the hotel. pms_call_type still gets `called` itself, because it
    // looks for the plus and the country code.
    str dialled = national_number_display(domain, called);
    int year, month, day, hours, minutes, seconds;
    civil_from_local_seconds(local_start, year, month, day, hours, minutes, seconds);
    str date, time;
    pms_date_time(link, year, month, day, hours, minutes, seconds, date, time);
    int64_t d = duration_s < 0 ? 0 : duration_s;
    if (pms_is_record_link(link)) {
        // Hours, minutes and seconds, two digits each: 3725 seconds become 010205.
        str duration = str_from_long(d / 3600, 2) + str_from_long(d % 3600 / 60, 2) + str_from_long(d % 60, 2);
        std::map<str, str> fields = { { S("DD"), dialled },  { S("TA"), charge }, { S("PT"), S("C") },
                                      { S("RN"), station },  { S("DA"), date },   { S("TI"), time },
                                      { S("DU"), duration }, { S("PC"), pms_call_type(domain, called) } };
        pms_send_record(link, pms_build_record(link, S("PS"), fields));
        return;
    }
    // Minutes are not carried into hours here: 3725 seconds become 62:05.
    str duration = str_from_long(d / 60, 2) + S(":") + str_from_long(d % 60, 2);
    str message = uhll_header_for_posting(link, 67);
    append(message, pms_uhll_field(25, dialled));
    // An empty charge leaves the field out, whereas the record form above sends TA even when it is
    // empty.
    if (!string_is_empty(charge))
        append(message, pms_uhll_field(149, charge));
    append(message, pms_uhll_field(174, station));
    append(message, pms_uhll_field(196, date));
    append(message, pms_uhll_field(197, time));
    append(message, pms_uhll_field(198, duration));
    pms_send_uhll(link, message);
}

void pms_send_room_status(pms_connection& link, const str& room, const str& code)
{
    int domain = link.domain;
    if (switched_off(domain, domains_uhll_maid_code))
        return;
    if (pms_is_record_link(link)) {
        // An unknown room counts as free.
        int account = find_account(domain, room);
        bool occupied = account != 0 && equals_cstr(get_account_setting(account, S("checked_in")), "true");
        std::map<str, str> fields = { { S("RN"), room },
                                      { S("RS"), str_from_int(pms_room_status_value(code, occupied)) } };
        pms_send_record(link, pms_build_record(link, S("RE"), fields));
        return;
    }
    // The UHLL message carries the code unchanged and no occupancy. Code 8 for an occupied room
    // goes out as 8 here and as RS 6 in the record form.
    str message = uhll_header_for_posting(link, 17);
    append(message, pms_uhll_field(174, room));
    append(message, pms_uhll_field(144, code));
    pms_send_uhll(link, message);
}

void pms_send_dnd(pms_connection& link, const str& station, const str& state)
{
    int domain = link.domain;
    if (switched_off(domain, domains_uhll_dnd))
        return;
    if (pms_is_record_link(link)) {
        // "1" becomes Y and any other state N, while the UHLL message below passes the state
        // through as it is.
        std::map<str, str> fields = { { S("RN"), station }, { S("DN"), S(equals_cstr(state, "1") ? "Y" : "N") } };
        pms_send_record(link, pms_build_record(link, S("RE"), fields));
        return;
    }
    str message = uhll_header_for_posting(link, 19);
    append(message, pms_uhll_field(174, station));
    append(message, pms_uhll_field(175, station));
    append(message, pms_uhll_field(144, state));
    pms_send_uhll(link, message);
}

void pms_install_hooks()
{
    feature_hooks.pms_link = link_of_domain;
    feature_hooks.pms_send_room_status = hook_room_status;
    feature_hooks.pms_send_dnd = hook_dnd;
    feature_hooks.pms_post_call_charge = hook_call_charge;
    // Installed without a wrapper, so pms_connect itself has to turn away domain 0, and
    // pms_disconnect a domain without a record.
    web_service_hooks.pms_connect = pms_connect;
    web_service_hooks.pms_disconnect = pms_disconnect;
}
