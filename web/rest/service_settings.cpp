// /rest/attendant/<a>/settings, /rest/ivrnode/<a>/settings: the service's
// settings row by column name; /rest/conference/<a>/list: the room's
// scheduled sessions.
#include <cstring>
#include <map>

#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "web/rest/announcements.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_cstr(str_left(text, n), prefix);
}

// Columns the services play as files: a value must stay inside the media
// folders and off other tenants' messages.
bool is_audio_column(const str& name)
{
    if (starts_with(name, "wavfile") || equals_cstr(name, "def_file"))
        return true;
    if (string_length(name) < 3 || !starts_with(name, "wf"))
        return false;
    for (int i = 2; i < string_length(name); i++)
        if (string_char_at(name, i) < '0' || string_char_at(name, i) > '9')
            return false;
    return true;
}

void service_settings(connection& c, int account, bool of_type, table& t, const str& method, const str& body,
                      const char* unsupported)
{
    if (!of_type || !rest_is_domain_admin(c, account_domain(account))) {
        rest_deny(c);
        return;
    }
    int row = to_int(get(users, account, users_id));
    if (equals_cstr(method, "GET")) {
        std::map<str, str> values;
        get_row(t, row, values);
        values[S("primary")] = account_name(account);
        str out = S("{");
        for (const auto& [name, value] : values)
            rest_append_column(out, name, value);
        append_char(out, '}');
        send_rest_json(c, out);
        return;
    }
    json_value object;
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        json_parse(object, body);
    if (object.kind != JSON_OBJECT) {
        rest_unsupported(c, str_from_cstr(unsupported));
        return;
    }
    int domain = account_domain(account);
    std::map<str, const json_value*> members;
    for (uint32_t i = 0; i < json_object_size(object); i++) {
        const json_member& m = json_object_members(object)[i];
        members[json_member_name(m)] = &m.value;
    }
    for (const auto& [name, value] : members) {
        if (column_index(t, name) < 0)
            continue;
        str text = value->kind == JSON_STRING ? json_string(*value) : str();
        if (is_audio_column(name) && !announcement_path_ok(text, domain))
            continue;
        set(t, row, name, text, false, true);
    }
    write_row(t, row, true);
    send_rest_json(c, S("{}"));
}

} // namespace

void rest_attendant_settings(connection& c, int object, const str& method, const str& body)
{
    service_settings(c, object, is_attendant(object), attendants, method, body,
                     "REST: Unsupported call for attendant settings");
}

void rest_ivrnode_settings(connection& c, int object, const str& method, const str& body)
{
    service_settings(c, object, is_ivrnode(object), ivrnodes, method, body,
                     "REST: Unsupported call for IVR node settings");
}

void rest_conference_list(connection& c, int object, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, account_domain(object))) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for conference"));
        return;
    }
    str out = S("[");
    bool first = true;
    for (int32_t row : find_rows(schedules, schedules_id.name, str_from_int(object))) {
        str o;
        str_format6(o, "{\"name\":%j,\"mod\":%j,\"start\":%s,\"end\":%s,\"status\":%j,\"rec\":%j}",
                    format_arg_string(get(schedules, row, schedules_name)),
                    format_arg_string(account_name(to_int(get(schedules, row, schedules_moderator)))),
                    format_arg_string(str_from_long(to_unsigned(get(schedules, row, schedules_start)))),
                    format_arg_string(str_from_long(to_unsigned(get(schedules, row, schedules_end)))),
                    format_arg_string(get(schedules, row, schedules_status)),
                    format_arg_string(get(schedules, row, schedules_record)));
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, o);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
