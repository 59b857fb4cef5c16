// /rest/domain/<d>/extensions: every extension of a domain with its
// settings, numbers, devices, registrations and which of its secrets are
// weak. The secrets themselves never leave.
#include "web/rest/rest_handlers.h"

#include <cstring>

#include "calls/control/dialling.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "config/domain_admin.h"
#include "core/format.h"
#include "core/resultset.h"
#include "net/connection.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// Returns -1 for anything that is not a hex digit, so the caller can tell bad text from the digit
// 0. For 'b' the result is 1 + 10 = 11.
int hex_digit(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// The plug-and-play window's end: the 8 bytes of a monotonic tick in
// memory order as 16 hex digits; anything else is tick 0.
int64_t window_end_ns(const str& text)
{
    // Checked first, because the loop below reads characters 0 to 15 without looking at the length
    // again.
    if (string_length(text) != 16)
        return 0;
    uint8_t bytes[8];
    for (int i = 0; i < 8; i++) {
        int hi = hex_digit(string_char_at(text, 2 * i)), lo = hex_digit(string_char_at(text, 2 * i + 1));
        if (hi < 0 || lo < 0)
            return 0;
        // Two digits make one byte, the high one first: "1f" gives 1 * 16 + 15 = 31.
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    int64_t tick;
    // The bytes are copied as they lie in memory, so the value depends on the machine's byte
    // order: on a little-endian one "0100000000000000" is tick 1. Text written on a machine of the
    // other order would read as a different tick.
    std::memcpy(&tick, bytes, sizeof tick);
    return tick;
}

// Whole seconds left, rounded; 0 once the window has closed.
int64_t window_seconds_left(const str& text, int64_t now_ns)
{
    if (string_is_empty(text))
        return 0;
    int64_t end = window_end_ns(text);
    // Both values must come from the same monotonic clock. Unreadable text has become tick 0 by
    // now and so counts as closed for any clock value from 0 up.
    if (end <= now_ns)
        return 0;
    // Adding half a second before the division rounds to the nearest second: 1.5 s left gives 2,
    // 1.4 s gives 1, and 0.4 s gives 0 although the window is still open.
    int64_t left = (end - now_ns + 500000000) / 1000000000;
    return left > 0 ? left : 0;
}

// Adds one member whose value is an array holding the given column of each row; no rows give [].
// It starts with a comma, so it must follow another member, and the key is written unescaped, so
// it has to be a plain literal. append_number and append_bool share both rules.
void append_column_array(str& out, const char* key, const table& t, const table_column& column,
                         const resultset& rows)
{
    append_cstr(out, ",\"");
    append_cstr(out, key);
    append_cstr(out, "\":[");
    bool first = true;
    for (int row : rows) {
        if (!first)
            append_char(out, ',');
        first = false;
        rest_append_json(out, get_ref(t, row, column));
    }
    append_char(out, ']');
}

void append_number(str& out, const char* key, int64_t value)
{
    append_cstr(out, ",\"");
    append_cstr(out, key);
    append_cstr(out, "\":");
    append(out, str_from_long(value));
}

void append_bool(str& out, const char* key, bool value)
{
    append_cstr(out, ",\"");
    append_cstr(out, key);
    append_cstr(out, value ? "\":true" : "\":false");
}

bool dnd_active(int account)
{
    // An installed presence hook decides alone; the account's stored "dnd" setting is read only
    // when there is none.
    if (presence_hooks.extension_dnd_active != nullptr)
        return presence_hooks.extension_dnd_active(account, 0);
    static const str dnd = str_from_cstr("dnd");
    return equals_cstr(get_account_setting(account, dnd), "true");
}

void add_string(str& out, const char* key, const str& value)
{
    rest_append_member(out, key, value);
}

// Writes one extension as a JSON object. The data is spread over two rows, the account's in users
// and its settings in extensions, so the index in each get_ref must fit its table: account for
// users, row for extensions.
void append_extension(str& out, int domain, int account, int default_plan, int64_t now_ns)
{
    int row = to_int(get_ref(users, account, users_id));
    str id = str_from_int(account);
    // The id is the one member written without a leading comma, so it has to stay first.
    append_cstr(out, "{\"id\":");
    append(out, id);
    add_string(out, "name", account_name(account));
    add_string(out, "first_name", get_ref(extensions, row, extensions_first_name));
    add_string(out, "display_name", get_ref(extensions, row, extensions_display_name));
    add_string(out, "mb_enable", get_ref(extensions, row, extensions_mb_enable));
    add_string(out, "fax", get_ref(extensions, row, extensions_fax));
    add_string(out, "email_address", get_ref(extensions, row, extensions_email_address));
    add_string(out, "tz", get_ref(extensions, row, extensions_tz));
    add_string(out, "pcap", get_ref(extensions, row, extensions_pcap));
    resultset devices;
    // Devices are not searched by column like the aliases and cells, since one device's user
    // column can hold several account ids. account_devices collects the rows instead.
    account_devices(account, devices);
    append_column_array(out, "alias", user_alias, user_alias_name, find_rows(user_alias, user_alias_user.name, id));
    append_column_array(out, "cells", cells, cells_number, find_rows(cells, cells_user.name, id));
    append_column_array(out, "macs", macs, macs_adr, devices);
    add_string(out, "credit", get_ref(users, account, users_credit));
    add_string(out, "acdani", get_ref(users, account, users_acdani));
    add_string(out, "ani", get_ref(users, account, users_ani));
    add_string(out, "epid", get_ref(users, account, users_epid));
    add_string(out, "dial_plan", get_ref(users, account, users_dial_plan));
    static const str picture = str_from_cstr("picture");
    static const str size = str_from_cstr("150x150");
    // Says only whether a 150x150 picture of this account exists in this domain; the picture
    // itself is not sent.
    append_bool(out, "icon", find_row4(images, images_domain.name, str_from_int(domain), images_user.name, id,
                                       images_category.name, picture, images_resolution.name, size) != 0);
    add_string(out, "disabled", get_ref(users, account, users_disabled));
    append_number(out, "pnp", window_seconds_left(get_ref(extensions, row, extensions_pnp_open), now_ns));
    add_string(out, "position", get_ref(extensions, row, extensions_position));
    add_string(out, "department", get_ref(users, account, users_department));
    add_string(out, "building", get_ref(users, account, users_building));
    const str& euse = get_ref(extensions, row, extensions_euse);
    add_string(out, "euse", euse);
    // The two hotel members are left out for every other kind of use, so a client must cope with
    // their absence.
    if (equals_cstr(euse, "hotel")) {
        add_string(out, "checkedin", get_ref(extensions, row, extensions_checked_in));
        add_string(out, "accesslevel", get_ref(extensions, row, extensions_access_level));
    }
    int plan = account_dial_plan(account);
    // The plan is named only when the account has one that differs from the domain's default. No
    // "dialplan" member therefore means the default or none.
    if (plan != 0 && plan != default_plan)
        add_string(out, "dialplan", get_ref(dial_plan, plan, dial_plan_name));
    append_number(out, "regs",
                  count_matching2(registrations, registrations_tuser.name, id, registrations_event.name, empty_str));
    append_bool(out, "dnd", dnd_active(account));
    add_string(out, "cfa", get_ref(extensions, row, extensions_cfa));
    add_string(out, "last", get_ref(extensions, row, extensions_lastcall));
    add_string(out, "vm", get_ref(extensions, row, extensions_vm_indicator));
    // Only weak secrets are named; a strong one, and an unset PIN, say nothing.
    if (!password_is_strong(get_ref(extensions, row, extensions_password)))
        append_cstr(out, ",\"secure_sip_pass\":false");
    if (!password_is_strong(get_ref(extensions, row, extensions_web_pass)))
        append_cstr(out, ",\"secure_web_pass\":false");
    const str& pin = get_ref(extensions, row, extensions_mb_pin);
    if (!string_is_empty(pin) && !pin_is_strong(pin))
        append_cstr(out, ",\"secure_pin\":false");
    append_char(out, '}');
}

} // namespace

void rest_domain_extensions(connection& c, int domain, const str& method, const str&)
{
    // The rights are checked before the method, so a caller without them is denied whatever the
    // method and learns nothing about which ones are supported.
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    // One instant for every window, so the list is consistent.
    int64_t now_ns = ctrl_timer_queue.clock();
    // Read once for the whole list and handed to append_extension, which compares each account's
    // plan with it.
    int default_plan = to_int(get(domains, domain, domains_default_dialplan));
    static const str type = str_from_cstr("extensions");
    str out = str_from_cstr("[");
    // The type filter keeps the domain's other kinds of account out of the list. An extension's
    // users_id is then used as a row of the extensions table, which fits only this type.
    for (int account : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name, type)) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append_extension(out, domain, account, default_plan, now_ns);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
