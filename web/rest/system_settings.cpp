// /rest/system/config, /rest/system/administrators and /rest/system/failover:
// the numbered system settings, the system administrators of "admins" and
// the failover watchdog, for system administrators.
#include "web/rest/rest_handlers.h"

#include <map>
#include <vector>

#include "calls/web_services.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/tcp.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

// Reads and stores the system settings, the list of system administrators and the failover
// configuration, with the permission tested before the method. The caller's identity matters: a
// system administrator is either the built-in login, kept in two settings, or a row of "admins"
// with an empty domain column, and an upload of pw_user or pw_pass changes the one the caller
// logged in with. Uploads are parsed before anything is touched. Callers without rights can read
// the settings named here and nothing else.
const char* const public_settings[] = { "app_link", "app_login_text", "app_copyright", "app_doc", "app_product" };

// Null for a call without a session, such as one that logs in by its header, so callers must test
// the pointer. It points at the session itself, not at a copy.
const http_session* bound_session(connection& c)
{
    return http_session_exists(c) ? &find_http_session(c) : nullptr;
}

str public_config()
{
    str out = str_from_cstr("{");
    // rest_append_column also puts the commas between the members.
    for (const char* name : public_settings)
        rest_append_column(out, str_from_cstr(name), ctrl_read_registry(setting_index_by_name(str_from_cstr(name))));
    append_char(out, '}');
    return out;
}

// Written by appending: the whole object is read often (the web pages load
// it), and a format call per member costs more than the rest together.
str full_config(connection& c)
{
    const http_session* s = bound_session(c);
    // A row administrator sees its own name where the built-in one stands.
    bool row_admin = s != nullptr && s->level == SESSION_ADMIN && row_exists(admins, static_cast<int>(s->admin_id));
    str out;
    // Room for the whole object at once, so appending does not have to move the text again and
    // again.
    reserve(out, 12 * 1024);
    append_char(out, '{');
    for (int i = 0; i < SETTING_COUNT; i++) {
        str name = setting_name_by_index(i);
        if (string_is_empty(name))
            continue; // a free number
        // A length of 1 is the opening brace alone, so the first named setting gets no comma
        // whichever number it has.
        if (string_length(out) > 1)
            append_char(out, ',');
        // Names are lower-case letters, digits and '_': nothing to escape.
        append_char(out, '"');
        append(out, name);
        // Passwords and encrypted settings are given as false and not as text; the name stays in,
        // so a reader sees that the setting exists.
        if (i == SETTING_PW_PASS || is_encrypted_setting(i)) {
            append_cstr(out, "\":false");
            continue;
        }
        append_cstr(out, "\":\"");
        if (i == SETTING_PW_USER && row_admin)
            append(out, json_escape(get(admins, static_cast<int>(s->admin_id), admins_name)));
        else
            append(out, json_escape(ctrl_read_registry(i)));
        append_char(out, '"');
    }
    append_char(out, '}');
    return out;
}

// The three run-time values of the command line that the upload may set.
bool is_run_time_value(const str& name)
{
    return equals_cstr(name, "time_threshold") || equals_cstr(name, "memory_threshold") ||
           equals_cstr(name, "write_location");
}

void set_run_time_value(const str& name, const str& value)
{
    // The last branch takes whatever is left, so the name must have passed is_run_time_value. The
    // memory value is widened to 64 bits before it is multiplied: 3000000 * 1024 would not fit an
    // int.
    if (equals_cstr(name, "time_threshold"))
        log_time_threshold = to_int(value);
    else if (equals_cstr(name, "memory_threshold"))
        log_memory_threshold = static_cast<int64_t>(to_int(value)) * 1024;
    else
        log_location = equals_cstr(value, "true");
}

str client_address(connection& c, const http_session* s)
{
    static const str ipadr = str_from_cstr("ipadr");
    static const str ip = str_from_cstr("ip");
    // The address noted in the session comes first, "ipadr" before "ip"; the socket's peer is used
    // when both are empty or there is no session.
    if (s != nullptr) {
        str a = session_variable(*s, ipadr);
        if (string_is_empty(a))
            a = session_variable(*s, ip);
        if (!string_is_empty(a))
            return a;
    }
    return format_ip_port(tcp_peer_address(c.tcp));
}

void store_config(connection& c, const str& body)
{
    json_value v;
    // On failure the answer has already been sent, so nothing may follow.
    if (!rest_json_body(c, body, v))
        return;
    const http_session* s = bound_session(c);
    // level1 says that the caller is a row administrator and row says which one. Without a level-1
    // session the row can still come from the request's header.
    bool level1 = s != nullptr && s->level == SESSION_ADMIN;
    int row = level1 ? static_cast<int>(s->admin_id) : rest_header_admin_row(c);
    level1 = level1 || row != 0;
    // level1 stays true here, so level1 with row 0 marks an administrator whose row was deleted;
    // without that mark it would be taken for the built-in login below.
    if (row != 0 && !row_exists(admins, row))
        row = 0;
    // Every member is checked before anything is stored: a request is
    // applied whole or not at all.
    std::map<str, str> members;
    if (v.kind == JSON_OBJECT) {
        const json_member* m = json_object_members(v);
        for (uint32_t k = 0; k < json_object_size(v); k++) {
            str name = json_member_name(m[k]);
            bool known = setting_index_by_name(name) < SETTING_COUNT || is_run_time_value(name);
            // Unknown names are passed over before their type is looked at, so {"nosuch":1} does
            // not refuse the request.
            if (!known)
                continue;
            if (m[k].value.kind != JSON_STRING) {
                send_rest_bad_request(c);
                return;
            }
            // With a repeated name the last value stands, and it is this value that the password
            // check below sees.
            members[name] = json_string(m[k].value);
        }
    }
    auto pass = members.find(str_from_cstr("pw_pass"));
    // An empty or weak password would leave the administration open.
    if (pass != members.end() && (string_is_empty(pass->second) || !password_is_strong(pass->second))) {
        send_rest_bad_request(c);
        return;
    }
    for (const auto& [name, value] : members) {
        int i = setting_index_by_name(name);
        // Only known names were collected, so one without a setting number must be a run-time
        // value.
        if (i >= SETTING_COUNT) {
            set_run_time_value(name, value);
        } else if ((i == SETTING_PW_USER || i == SETTING_PW_PASS) && level1 && row == 0) {
            continue; // a row administrator whose row is gone owns no login to change
        } else if (i == SETTING_PW_USER && row != 0) {
            set(admins, row, admins_name, value, true, true);
        } else if (i == SETTING_PW_PASS && row != 0) {
            set(admins, row, admins_password, value, true, true);
        } else if (i == SETTING_PW_PASS) {
            // Reached by the built-in login alone. The setting holds the MD5 text of the password,
            // which is why it does not go through the general branch at the end.
            ctrl_write_registry(i, md5_hex(value), false);
            str line;
            str_format1(line, "Admininistrator password changed from %s", format_arg_string(client_address(c, s)));
            if (log_enabled(LOG_APP, 0))
                log_add_message_global(LOG_APP, 0, 0, line, empty_str);
            // Hooks may be unset, so each is tested before it is called.
            if (web_service_hooks.syslog_message != nullptr)
                web_service_hooks.syslog_message(line);
        } else {
            ctrl_write_registry(i, value, true);
        }
    }
    // Saved once, after the loop, so the file gets the request as a whole.
    save_settings_file();
    send_rest_json(c, str_from_cstr("{}"));
}

bool is_storing(const str& method) { return equals_cstr(method, "POST") || equals_cstr(method, "PUT"); }

resultset system_admin_rows()
{
    return find_rows(admins, admins_domain.name, empty_str);
}

str administrators_json()
{
    str out = str_from_cstr("[");
    resultset rows = system_admin_rows();
    for (int row : rows) {
        // Tested again on the row itself, as in store_administrators, so that a row with a domain
        // can neither be listed nor deleted here.
        if (!string_is_empty(get(admins, row, admins_domain)))
            continue;
        if (string_length(out) > 1)
            append_char(out, ',');
        str item;
        str_format4(item, "{\"name\":%j,\"email\":%j,\"phone\":%j,\"adr\":%j}",
                    format_arg_string(get(admins, row, admins_name)), format_arg_string(get(admins, row, admins_email)),
                    format_arg_string(get(admins, row, admins_phone)), format_arg_string(get(admins, row, admins_adr)));
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

void store_administrators(connection& c, const str& body)
{
    json_value v;
    if (!rest_json_body(c, body, v))
        return;
    // Must not go on as if the list were empty, since that would delete every system
    // administrator.
    if (v.kind != JSON_ARRAY) {
        send_rest_json(c, str_from_cstr("{}"));
        return;
    }
    static const str name_key = str_from_cstr("name");
    static const str password_key = str_from_cstr("password");
    static const str email_key = str_from_cstr("email");
    static const str phone_key = str_from_cstr("phone");
    static const str adr_key = str_from_cstr("adr");
    // The rows that exist before the upload; rows created below are not in it and so cannot be
    // deleted at the end.
    std::vector<int> before;
    resultset rows = system_admin_rows();
    for (int row : rows)
        if (string_is_empty(get(admins, row, admins_domain)))
            before.push_back(row);
    std::vector<int> kept;
    for (uint32_t k = 0; k < json_array_size(v); k++) {
        const json_value& e = json_array_at(v, k);
        str name = json_get_string(e, name_key);
        // Searched with the empty domain as well, so a domain administrator of the same name is
        // not overwritten.
        int row = find_row2(admins, admins_name.name, name, admins_domain.name, empty_str);
        bool has_password = json_has_string(e, password_key);
        // A name with '@' reads as a domain administrator's login.
        if (row == 0 && has_password && !string_is_empty(name) && find_char(name, '@') < 0) {
            row = create_row(admins, false);
            set(admins, row, admins_domain, empty_str, false, false);
            set(admins, row, admins_name, name, false, false);
        }
        // Still 0 for a new name that lacks a password, is empty or contains '@'; such an entry is
        // skipped without an error.
        if (row == 0)
            continue;
        set(admins, row, admins_email, json_get_string(e, email_key), false, false);
        set(admins, row, admins_phone, json_get_string(e, phone_key), false, false);
        set(admins, row, admins_adr, json_get_string(e, adr_key), false, false);
        // Unlike the three columns above, which a missing member empties, the password is kept
        // when the entry has none.
        if (has_password)
            set(admins, row, admins_password, json_get_string(e, password_key), false, false);
        // The columns are set first and the row is written once, complete.
        write_row(admins, row, true);
        // A name listed twice finds the same row again, so the later entry wins and the row is
        // merely noted twice.
        kept.push_back(row);
    }
    // Deletion comes last: with "sys" and "old" stored and "sys" and "new" uploaded, only "old" is
    // in before but not in kept.
    for (int row : before) {
        bool listed = false;
        for (int k : kept)
            listed = listed || k == row;
        if (!listed)
            delete_row(admins, row);
    }
    send_rest_json(c, str_from_cstr("{}"));
}

} // namespace

void rest_system_config(connection& c, const str& method, const str& body)
{
    // The one resource here that still answers a caller without rights, and then for GET only.
    if (!rest_is_system_admin(c)) {
        if (equals_cstr(method, "GET"))
            send_rest_json(c, public_config());
        else
            rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, full_config(c));
    else if (is_storing(method))
        store_config(c, body);
    else
        rest_unsupported(c);
}

void rest_system_administrators(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, administrators_json());
    else if (is_storing(method))
        store_administrators(c, body);
    else
        rest_unsupported(c);
}

void rest_system_failover(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        // Without a failover hook the state is an empty object.
        str state = web_service_hooks.failover_state_json != nullptr ? web_service_hooks.failover_state_json()
                                                                     : str_from_cstr("{}");
        send_rest_json(c, state);
    } else if (is_storing(method)) {
        json_value v;
        // The parsed value is not used further; this refuses a body that is no JSON object before
        // the raw text goes to the hook.
        if (!rest_json_body_object(c, body, v))
            return;
        if (web_service_hooks.failover_set_config != nullptr)
            web_service_hooks.failover_set_config(body);
        send_rest_json(c, str_from_cstr("true"));
    } else {
        rest_unsupported(c);
    }
}
