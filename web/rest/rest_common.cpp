// The refusals, row emitters and reference test of the REST handlers.
#include "web/rest/rest_common.h"

#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/http_reply.h"
#include "web/rest/rest_permissions.h"
#include "web/server/web_log.h"

// Sends the fixed error replies of REST handlers, builds the JSON text of listing rows by
// appending to a caller's string, and decides which row ids and writes a domain may use. The
// member, column and array emitters pass their values through rest_append_json for quoting and
// escaping, while rest_pair_member leaves that to the %j format. The size and write checks that
// take a connection have already sent the refusal when they return false, so the caller must
// return without replying again.
void rest_deny(connection& c, int flags)
{
    static const str upper = str_from_cstr("Permission Denied");
    static const str lower = str_from_cstr("Permission denied");
    const str& reason = (flags & REST_DENY_LOWER_D) != 0 ? lower : upper;
    if ((flags & REST_DENY_PLAIN) != 0)
        send_http_response(c, 403, reason, empty_str, empty_str);
    else
        send_rest_response(c, 403, reason, empty_str, empty_str);
}

void rest_unsupported(connection& c, const str& text, int log_domain)
{
    web_log(LOG_WEBSERVER, 4, log_domain, text, empty_str);
    static const str reason = str_from_cstr("Not Found");
    send_rest_response(c, 404, reason, empty_str, empty_str);
}

void rest_unsupported(connection& c, const str& text)
{
    rest_unsupported(c, text, c.domain_id);
}

void rest_unsupported(connection& c)
{
    static const str text = str_from_cstr("REST: Unsupported call for domain admins");
    rest_unsupported(c, text, c.domain_id);
}

bool rest_settings_body_fits(connection& c, const str& body)
{
    if (string_length(body) <= REST_SETTINGS_BODY_MAX)
        return true;
    static const str reason = str_from_cstr("Request Entity Too Large");
    send_rest_response(c, 413, reason, empty_str, empty_str);
    return false;
}

// Lists of a thousand rows are built from these: plain appends, no format
// string to scan per member.
void rest_append_json(str& out, const str& text)
{
    append_char(out, '"');
    append(out, json_escape(text));
    append_char(out, '"');
}

void rest_append_member(str& out, const char* key, const str& value)
{
    append_cstr(out, ",\"");
    append_cstr(out, key);
    append_cstr(out, "\":");
    rest_append_json(out, value);
}

void rest_append_number_or_string(str& out, const str& text)
{
    str t = trim(text, blank_chars);
    const uint8_t* p = str_data(t);
    // The length test comes first so that p[0] is not read from an empty text. The first-byte test
    // keeps out other valid JSON such as true, null or an object, which must be written as
    // strings. So " 12 " is appended as 12, while "true" becomes a quoted string; the quoted form
    // keeps the blanks of the original text.
    bool number = string_length(t) > 0 && (p[0] == '-' || (p[0] >= '0' && p[0] <= '9')) && json_text_is_valid(t);
    if (number)
        append(out, t);
    else
        rest_append_json(out, text);
}

str rest_column_member(const str& name, const str& value)
{
    str out;
    append_char(out, '"');
    append(out, name);
    append_cstr(out, "\":");
    rest_append_json(out, value);
    return out;
}

void rest_append_column(str& out, const str& name, const str& value)
{
    if (string_length(out) > 1)
        append_char(out, ',');
    append(out, rest_column_member(name, value));
}

str rest_pair_member(const str& name, const str& value)
{
    str out;
    str_format2(out, "%j:%j", format_arg_string(name), format_arg_string(value));
    return out;
}

str rest_string_array(const std::vector<str>& items)
{
    str out = str_from_cstr("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        rest_append_json(out, items[i]);
    }
    append_char(out, ']');
    return out;
}

bool owned_or_global(const table& t, const str& row, int domain)
{
    if (string_is_empty(row) || equals_cstr(row, "0"))
        return true;
    // Only plain decimal ids: "12abc" must not pass as row 12.
    for (int i = 0; i < string_length(row); i++)
        if (string_char_at(row, i) < '0' || string_char_at(row, i) > '9')
            return false;
    // The text is all digits by now, but "00" gets past the "0" shortcut above and converts to 0,
    // so the id still has to be tested for being positive.
    int id = to_int(row);
    if (id <= 0 || !row_exists(t, id))
        return false;
    static const str domain_column = str_from_cstr("domain");
    static const str global_column = str_from_cstr("global");
    // The domain > 0 test matters when the caller has no domain: a row whose "domain" column reads
    // as 0 would otherwise count as owned by domain 0.
    if (to_int(get(t, id, domain_column)) == domain && domain > 0)
        return true;
    // The kind is told by the table object's address, so t must be the global table itself and not
    // a copy. In other tables a "global" of "true" has no effect.
    bool shared_kind = &t == &dial_plan || &t == &trunks;
    return shared_kind && equals_cstr(get(t, id, global_column), "true");
}

static bool check_write_rule(connection& c, int domain, int setting)
{
    bool passes = equals_cstr(ctrl_read_registry(setting), "false") ? rest_is_system_admin(c)
                                                                   : rest_is_domain_admin(c, domain);
    if (!passes)
        rest_deny(c);
    return passes;
}

bool rest_check_trunk_access(connection& c, int domain)
{
    return check_write_rule(c, domain, SETTING_TRUNK_DOM_ADMIN);
}

bool rest_check_dialplan_access(connection& c, int domain)
{
    return check_write_rule(c, domain, SETTING_DP_DOM_ADMIN);
}
