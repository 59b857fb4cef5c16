#include "integrations/hotel/pms_uhll.h"

#include <map>

#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "integrations/hotel/pms_guests.h"
#include "integrations/hotel/pms_link.h"
#include "runtime/log.h"

namespace {

int transaction_counter = 0;

const struct {
    int id;
    const char* label;
} field_labels[] = {
    { 1, " TextString=" },       { 8, " FullName=" },          { 18, " BusinessName=" },
    { 23, " ZipCode=" },         { 89, " RestrictionLimit=" }, { 106, " AccountNumber=" },
    { 144, " GenericStatus=" },  { 163, " GuestId=" },         { 164, " Language=" },
    { 165, " NewstationNumber=" }, { 166, " VoiceDid=" },      { 167, " DataDid=" },
    { 168, " Resync=" },         { 169, " NewRoomNumber=" },   { 171, " UnreadMessageCount=" },
    { 174, " StationNumber=" },  { 175, " RoomNumber=" },      { 177, " Inhibit=" },
    { 178, " Dmm=" },            { 182, " Password=" },        { 183, " AccessLevel=" },
    { 200, " Rate=" },           { 201, " VendorSpecificField=" },
};

const char* const pms_language_names[] = { "en", "sp", "fr", "it", "jp", "de" };
const char* const pms_access_level_names[] = { "All Allowed", "All Restricted", "Toll Restricted", "Local Only",
                                           "Internal Only" };
const char* const pms_dnd_names[] = { "false", "true" };
const char* const pms_inhibit_names[] = { "allowed", "disallowed" };
const char* const pms_vip_names[] = { "Not a VIP", "VIP" };

template <size_t N>
const char* table_name(const char* const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : names[0];
}

using field_map = std::map<int, str>;

field_map read_fields(const str& body)
{
    field_map fields;
    str rest = body;
    int id = 0;
    str value;
    while (pms_uhll_take_field(rest, id, value))
        fields[id] = value;
    return fields;
}

str raw(const field_map& fields, int id)
{
    auto it = fields.find(id);
    return it == fields.end() ? str() : it->second;
}

str text(const field_map& fields, int id)
{
    return trim(raw(fields, id), S(" \t\r\n"));
}

int number(const field_map& fields, int id)
{
    return to_int(text(fields, id));
}

void log_line(int domain, int level, const char* format, std::initializer_list<str> args)
{
    if (!pms_log_wanted(domain, level))
        return;
    int slots[8] = {};
    int n = 0;
    for (const str& a : args)
        slots[n++] = format_arg_string(a);
    str line;
    str_format_slots(line, format, slots, n);
    pms_log(domain, level, line);
}

void write_station_setting(int domain, const str& station, const char* column, const str& value)
{
    int account = find_account(domain, station);
    if (account != 0)
        set_account_setting(account, S(column), value);
}

const struct {
    int type;
    void (*handle)(int domain, const str& body);
} handlers[] = {
    { 14, pms_uhll_check_in },    { 15, pms_uhll_check_out },   { 18, pms_room_move },
    { 19, pms_uhll_dnd },         { 47, pms_directed_message }, { 48, pms_guest_check_in },
    { 49, pms_guest_check_out },  { 52, pms_guest_swap },       { 54, pms_credit_limit },
    { 60, pms_access_level },     { 63, pms_language },         { 64, pms_station_status },
};

// Header numbers have a fixed width; a received number that does not fit
// is written as 0 rather than stretch the header.
str fixed_digits(int value, int digits)
{
    int limit = digits == 2 ? 99 : 9999;
    return str_from_int(value < 0 || value > limit ? 0 : value, digits);
}

} // namespace

const char* pms_language_name(int value) { return table_name(pms_language_names, value); }
const char* pms_access_level_name(int value) { return table_name(pms_access_level_names, value); }
const char* pms_dnd_name(int value) { return table_name(pms_dnd_names, value); }
const char* pms_inhibit_name(int value) { return table_name(pms_inhibit_names, value); }
const char* pms_vip_name(int value) { return table_name(pms_vip_names, value); }

str pms_uhll_header(const pms_connection& link, int type, int transaction, int sequence)
{
    str dmm = link.dmm;
    if (string_length(dmm) != 3) {
        log_line(link.domain, 8, "PMS: DMM should be three characters. DMM = %s. Assigning 'orv'.", { link.dmm });
        dmm = S("orv");
    }
    return fixed_digits(type, 2) + dmm + S("00") + fixed_digits(transaction, 4) + fixed_digits(sequence, 4);
}

str pms_uhll_field(int id, const str& value)
{
    str v = value;
    if (string_length(v) > PMS_UHLL_VALUE_MAX) {
        if (log_enabled(LOG_BILL, 4)) {
            str line;
            str_format2(line, "PMS: Field %d is %d bytes long, cut to 999", format_arg_int(id),
                        format_arg_int(string_length(v)));
            log_add_message_both(LOG_BILL, 4, 0, line);
        }
        v = str_left(v, PMS_UHLL_VALUE_MAX);
    }
    return str_from_int(id < 0 || id > 999 ? 0 : id, 3) + str_from_int(string_length(v), 3) + v;
}

bool pms_uhll_take_field(str& body, int& id, str& value)
{
    int length = string_length(body);
    if (length == 0)
        return false;
    id = to_int(substr(body, 0, 3));
    int size = to_int(substr(body, 3, 3));
    if (size < 0) {
        body = str();
        return false;
    }
    int start = length < 6 ? length : 6;
    value = substr(body, start, size);
    int after = start + size;
    body = after >= length ? str() : substr_from(body, after);
    return true;
}

str parse_uhll_fields(const str& body)
{
    str out;
    int at = 0, length = string_length(body);
    while (length - at >= 6) {
        int id = to_int(substr(body, at, 3));
        int size = to_int(substr(body, at + 3, 3));
        if (size < 0 || length - at < size + 6)
            break;
        const char* label = nullptr;
        for (const auto& f : field_labels)
            if (f.id == id)
                label = f.label;
        if (label != nullptr) {
            append_cstr(out, label);
        } else {
            str numbered;
            str_format1(numbered, " %d=", format_arg_int(id));
            append(out, numbered);
        }
        append(out, id == 182 ? S("***") : substr(body, at + 6, size));
        append_cstr(out, "\r\n");
        at += size + 6;
    }
    return out;
}

int pms_next_transaction()
{
    transaction_counter = transaction_counter >= 9999 ? 1 : transaction_counter + 1;
    return transaction_counter;
}

void pms_reset_transaction(int value)
{
    transaction_counter = value;
}

void pms_receive_uhll(pms_connection& link, const str& message)
{
    int type = to_int(substr(message, 0, 2));
    if (type == 45 || type == 46)
        return;
    int transaction = to_int(substr(message, 7, 4));
    int sequence = to_int(substr(message, 11, 4));
    str body = string_length(message) > 15 ? substr_from(message, 15) : str();
    int domain = link.domain;
    pms_send_uhll(link, pms_uhll_header(link, 45, transaction, sequence));
    if (pms_log_wanted(domain, 8)) {
        str line;
        str_format4(line, "PMS: Receive Type=%d Transaction=%d Sequence=%d%s", format_arg_int(type),
                    format_arg_int(transaction), format_arg_int(sequence), format_arg_string(parse_uhll_fields(body)));
        pms_log(domain, 8, line);
    }
    for (const auto& h : handlers) {
        if (h.type == type) {
            h.handle(domain, body);
            return;
        }
    }
    if (pms_log_wanted(domain, 5)) {
        str line;
        str_format1(line, "PMS: Unknown message type %d", format_arg_int(type));
        pms_log(domain, 5, line);
    }
}

void pms_uhll_check_in(int domain, const str& body)
{
    field_map f = read_fields(body);
    str station = text(f, 174);
    pms_check_in_station(domain, text(f, 8), station);
    pms_set_access_level(domain, station, text(f, 183));
}

void pms_uhll_check_out(int domain, const str& body)
{
    field_map f = read_fields(body);
    pms_check_out_station(domain, text(f, 174), text(f, 175));
}

void pms_room_move(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 6, "PMS: room_move. Name=%s, account=%s, new station=%s, new room=%s, old station=%s, old room=%s",
             { text(f, 8), text(f, 106), text(f, 165), text(f, 169), text(f, 174), text(f, 175) });
    pms_move_guest(domain, text(f, 8), text(f, 175), text(f, 169));
}

void pms_uhll_dnd(int domain, const str& body)
{
    field_map f = read_fields(body);
    int status = number(f, 144);
    str station = text(f, 174);
    log_line(domain, 6, "PMS: dnd %s on station %s", { S(pms_dnd_name(status)), station });
    write_station_setting(domain, station, "dnd", S(status == 1 ? "true" : "false"));
}

void pms_directed_message(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 3, "PMS: Directed Message Text=%s, DMM=%s", { text(f, 1), text(f, 178) });
}

void pms_guest_check_in(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 3, "PMS: Checking in guest %s account=%s to room %s station=%s",
             { text(f, 8), text(f, 106), text(f, 175), text(f, 174) });
}

void pms_guest_check_out(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 3, "PMS: Checking out guest %s from room %s station=%s", { text(f, 8), text(f, 175), text(f, 174) });
}

void pms_guest_swap(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 3, "PMS: swapped guest from room %s station=%s to room %s station %s",
             { text(f, 175), text(f, 174), text(f, 169), text(f, 165) });
}

void pms_credit_limit(int domain, const str& body)
{
    field_map f = read_fields(body);
    str station = text(f, 174);
    str limit = raw(f, 89);
    log_line(domain, 3, "PMS: station %s has %s as credit limit, inhibit = %s",
             { station, limit, S(pms_inhibit_name(number(f, 177))) });
    pms_set_credit(domain, station, limit);
}

// The log line says the level has been set, so it is: the received value
// goes into `access_level` as a check-in's does.
void pms_access_level(int domain, const str& body)
{
    field_map f = read_fields(body);
    str station = text(f, 174);
    log_line(domain, 3, "PMS: Access level %s has been set on extension %s",
             { S(pms_access_level_name(number(f, 183))), station });
    pms_set_access_level(domain, station, text(f, 183));
}

void pms_language(int domain, const str& body)
{
    field_map f = read_fields(body);
    str station = text(f, 174);
    int language = number(f, 164);
    const char* audio = language == 1 || language == 2 || language == 3 || language == 5 ? pms_language_name(language)
                                                                                          : "en";
    write_station_setting(domain, station, "lang_audio", S(audio));
    log_line(domain, 3, "PMS: station %s is set to use language %s", { station, S(pms_language_name(language)) });
}

void pms_station_status(int domain, const str& body)
{
    field_map f = read_fields(body);
    log_line(domain, 3, "PMS: station %s is set to %s status", { text(f, 174), S(pms_vip_name(number(f, 144))) });
}
