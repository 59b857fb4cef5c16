// /rest/domain/<d>/config (a domain's names, administrators and limits, for
// system administrators) and /rest/domain/<d>/admin (a domain
// administrator's own record). A request is checked whole before anything
// is stored: a member of the wrong JSON kind is 400 and changes nothing.
#include "web/rest/rest_handlers.h"

#include <map>
#include <set>
#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

// The columns of the configuration document, in its order.
const struct config_column {
    const table_column* column;
    const char* name;
} config_columns[] = {
    { &domains_country_code, "country_code" },
    { &domains_max_extensions, "max_extensions" },
    { &domains_max_attendants, "max_attendants" },
    { &domains_max_callingcards, "max_callingcards" },
    { &domains_max_hunts, "max_hunts" },
    { &domains_max_hoots, "max_hoots" },
    { &domains_max_srvflags, "max_srvflags" },
    { &domains_max_ivrnodes, "max_ivrnodes" },
    { &domains_max_alerts, "max_alerts" },
    { &domains_max_acds, "max_acds" },
    { &domains_max_conferences, "max_conferences" },
    { &domains_max_colines, "max_colines" },
    { &domains_max_calls, "max_calls" },
    { &domains_max_trunk_calls, "max_trunk_calls" },
    { &domains_max_trunk_notify, "max_trunk_notify" },
    { &domains_max_call_duration, "max_call_duration" },
    { &domains_max_regs, "max_regs" },
    { &domains_parm1, "parm1" },
    { &domains_parm2, "parm2" },
    { &domains_parm3, "parm3" },
    { &domains_billing_start, "billing_start" },
    { &domains_bill_customer, "bill_customer" },
    { &domains_bill_admin, "bill_admin" },
    { &domains_bill_data, "bill_data" },
    { &domains_bill_plan, "bill_plan" },
    { &domains_voice2text, "voice2text" },
    { &domains_spamreject, "spamreject" },
    { &domains_sms_enabled, "sms_enabled" },
    { &domains_rec_enabled, "rec_enabled" },
    { &domains_lastdigits, "lastdigits" },
    { &domains_cdr_keep, "cdr_keep" },
    { &domains_rec_keep, "rec_keep" },
    { &domains_visible, "visible" },
};

str admin_object(int row)
{
    str out;
    str_format4(out, "{\"name\":%j,\"email\":%j,\"phone\":%j,\"adr\":%j}",
                format_arg_string(get(admins, row, admins_name)), format_arg_string(get(admins, row, admins_email)),
                format_arg_string(get(admins, row, admins_phone)), format_arg_string(get(admins, row, admins_adr)));
    return out;
}

str config_document(int domain)
{
    str id = str_from_int(domain);
    std::vector<str> aliases;
    for (int a : find_rows(domain_alias, domain_alias_domain.name, id)) {
        str one;
        str_format1(one, "%j", format_arg_string(get(domain_alias, a, domain_alias_name)));
        aliases.push_back(one);
    }
    std::vector<str> admin_list;
    for (int row : find_rows(admins, admins_domain.name, id))
        admin_list.push_back(admin_object(row));
    std::vector<str> columns;
    for (const config_column& k : config_columns) {
        const table_column* column = k.column;
        str value = get(domains, domain, *column);
        if (column == &domains_voice2text) {
            if (string_is_empty(ctrl_read_registry(SETTING_GOOGLE_VOICE2TEXT_KEY)))
                value = str_from_cstr("false");
            else if (string_is_empty(value))
                value = ctrl_read_registry(SETTING_GOOGLE_VOICE2TEXT_DEFAULT);
        }
        columns.push_back(rest_column_member(column->name, value));
    }
    str out;
    str_format4(out, "{\"primary\":%j,\"alias\":[%s],\"admins\":[%s],%s}", format_arg_string(domain_name(domain)),
                format_arg_string(join(aliases, ',')), format_arg_string(join(admin_list, ',')),
                format_arg_string(join(columns, ',')));
    return out;
}

// Every member this resource stores has its kind, so a wrong one never
// empties a column.
bool config_members_typed(connection& c, const json_value& body)
{
    static std::vector<rest_member> members;
    if (members.empty()) {
        for (const config_column& k : config_columns)
            members.push_back({ k.name, JSON_STRING });
        members.push_back({ "alias", JSON_ARRAY });
        members.push_back({ "admins", JSON_ARRAY });
    }
    if (!rest_json_members_typed(c, body, members.data(), static_cast<int>(members.size())))
        return false;
    // Administrators: objects whose members are texts.
    if (json_has_array(body, S("admins"))) {
        const json_value& list = json_get_array(body, S("admins"));
        for (uint32_t i = 0; i < json_array_size(list); i++) {
            const json_value& e = json_array_at(list, i);
            static const rest_member fields[] = { { "name", JSON_STRING },  { "password", JSON_STRING },
                                                  { "email", JSON_STRING }, { "phone", JSON_STRING },
                                                  { "adr", JSON_STRING } };
            if (e.kind != JSON_OBJECT) {
                send_rest_bad_request(c);
                return false;
            }
            if (!rest_json_members_typed(c, e, fields, 5))
                return false;
        }
    }
    return true;
}

void set_contact(int row, const json_value& e)
{
    set(admins, row, admins_email, json_get_string(e, S("email")), false, false);
    set(admins, row, admins_phone, json_get_string(e, S("phone")), false, false);
    set(admins, row, admins_adr, json_get_string(e, S("adr")), false, false);
}

void sync_admins(int domain, const json_value& list)
{
    str id = str_from_int(domain);
    std::set<str> left;
    for (int row : find_rows(admins, admins_domain.name, id))
        left.insert(get(admins, row, admins_name));
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& e = json_array_at(list, i);
        str name = json_get_string(e, S("name"));
        if (string_is_empty(name))
            continue;
        bool has_password = json_has_string(e, S("password"));
        str password = json_get_string(e, S("password"));
        int row = find_row2(admins, admins_domain.name, id, admins_name.name, name);
        if (row != 0) {
            // A weak password is not taken; the stored one stays.
            if (has_password && password_is_strong(password) && !string_is_empty(password))
                set(admins, row, admins_password, password, false, false);
            set_contact(row, e);
            write_row(admins, row, true);
            left.erase(name);
        } else if (has_password && !string_is_empty(password) && password_is_strong(password)) {
            row = create_row(admins, false);
            set(admins, row, admins_domain, id, false, false);
            set(admins, row, admins_name, name, false, false);
            set(admins, row, admins_password, password, false, false);
            set_contact(row, e);
            write_row(admins, row, true);
        }
    }
    for (const str& name : left)
        delete_rows2(admins, admins_domain.name, id, admins_name.name, name);
}

void store_config(connection& c, int domain, const str& body)
{
    if (!rest_settings_body_fits(c, body))
        return;
    json_value v;
    if (!rest_json_body_object(c, body, v) || !config_members_typed(c, v))
        return;
    str result = str_from_cstr("ok");
    if (json_has_array(v, S("alias"))) {
        const json_value& list = json_get_array(v, S("alias"));
        std::vector<str> names;
        for (uint32_t i = 0; i < json_array_size(list); i++)
            if (json_array_at(list, i).kind == JSON_STRING)
                names.push_back(json_string(json_array_at(list, i)));
        result = replace_domain_aliases(domain, names);
    }
    if (equals_cstr(result, "ok")) {
        bool country = false;
        for (const config_column& k : config_columns) {
            const table_column* column = k.column;
            if (!json_has_string(v, column->name))
                continue;
            set(domains, domain, *column, json_get_string(v, column->name), false, false);
            country = country || column == &domains_country_code;
        }
        if (country)
            update_domain_address_book(domain);
        if (json_has_array(v, S("admins")))
            sync_admins(domain, json_get_array(v, S("admins")));
        write_row(domains, domain, true);
    }
    str answer;
    str_format1(answer, "%j", format_arg_string(result));
    send_rest_json(c, answer);
}

// The administrator a domain session logged in as: "[name@domain]".
str session_admin_name(connection& c)
{
    if (!http_session_exists(c))
        return str();
    str login = session_variable(find_http_session(c), S("login_name"));
    str before = field(login, 0, '@');
    return string_length(before) > 1 ? substr_from(before, 1) : str();
}

void store_admin(connection& c, int domain, const str& body)
{
    if (!rest_settings_body_fits(c, body))
        return;
    json_value v;
    if (!rest_json_body_object(c, body, v))
        return;
    str result;
    const json_value& e = json_get_object(v, S("admin"));
    str name = json_get_string(e, S("name"));
    int row = string_is_empty(name)
                  ? 0
                  : find_row2(admins, admins_domain.name, str_from_int(domain), admins_name.name, name);
    // A domain administrator changes its own record; another one's only a
    // system administrator may.
    bool allowed = row != 0 && (equals(name, session_admin_name(c)) || rest_is_system_admin(c));
    bool has_password = json_has_string(e, S("password"));
    str password = json_get_string(e, S("password"));
    bool password_ok = !has_password || (!string_is_empty(password) && password_is_strong(password));
    if (allowed && password_ok) {
        if (has_password)
            set(admins, row, admins_password, password, false, false);
        set_contact(row, e);
        write_row(admins, row, true);
        result = str_from_cstr("ok");
    }
    str answer;
    str_format1(answer, "%j", format_arg_string(result));
    send_rest_json(c, answer);
}

} // namespace

void rest_domain_config(connection& c, int domain, const str& method, const str& body)
{
    bool hidden = equals_cstr(get(domains, domain, domains_visible), "false");
    if (!rest_is_super_admin(c, false) && (hidden || !rest_is_system_admin(c))) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, config_document(domain));
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        store_config(c, domain, body);
    else
        rest_unsupported(c);
}

void rest_domain_admin(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        str name = session_admin_name(c);
        str object = str_from_cstr("{}");
        int row = string_is_empty(name)
                      ? 0
                      : find_row2(admins, admins_domain.name, str_from_int(domain), admins_name.name, name);
        if (row != 0)
            object = admin_object(row);
        str answer;
        str_format1(answer, "{\"admin\":%s}", format_arg_string(object));
        send_rest_json(c, answer);
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        store_admin(c, domain, body);
    } else {
        rest_unsupported(c);
    }
}
