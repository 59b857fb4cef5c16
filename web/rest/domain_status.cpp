// /rest/domain/<d>/status[/<what>], /rest/domain/<d>/system_setting/<name>
// and /rest/domain/<d>/domain_action: account counts by department with
// the domain's quota, the two password rules a domain's pages show, and
// the bulk actions of the lists. A bulk action on trunks or dial plans
// follows the same rules as the resources that change them one by one.
#include "web/rest/rest_handlers.h"

#include <map>

#include "calls/control/call_wide.h"
#include "config/account_entry.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/bulk_actions.h"
#include "web/pages/list_actions.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/web_log.h"

namespace {

bool is_storing(const str& method) { return equals_cstr(method, "POST") || equals_cstr(method, "PUT"); }

// The service types whose plain selector answers with their quota.
bool quota_shown(const str& type)
{
    static const char* const types[] = { "attendants", "callingcards", "hunts", "hoots", "srvflags",
                                         "ivrnodes",   "alerts",       "acds",  "conferences", "colines" };
    for (const char* t : types)
        if (equals_cstr(type, t))
            return true;
    return false;
}

str extension_use(int account)
{
    return get(extensions, to_int(get(users, account, users_id)), extensions_euse);
}

str status_document(int domain, const str& what)
{
    if (equals_cstr(what, "registrations")) {
        str out;
        str_format1(out, "{\"registrations\":%d,\"limit\":false}", format_arg_int(count_domain_registrations(domain)));
        return out;
    }
    std::map<str, int> departments;
    str limit;
    if (equals_cstr(what, "total")) {
        for (int a : find_active_accounts(users_domain.name, str_from_int(domain)))
            departments[get(users, a, users_department)]++;
    } else {
        str type = field(what, 0, '-');
        str sub = field(what, 1, '-');
        str quota_column = str_from_cstr("max_");
        append(quota_column, type);
        if (string_is_empty(sub) && quota_shown(type))
            limit = get(domains, domain, quota_column);
        else if (equals_cstr(sub, "full"))
            limit = get(domains, domain, domains_max_extensions);
        for (int a : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, type)) {
            if (!string_is_empty(sub) && !equals(extension_use(a), equals_cstr(sub, "full") ? str() : sub))
                continue;
            departments[get(users, a, users_department)]++;
        }
    }
    // The quota is written bare: only a number may stand there.
    if (!is_number(limit))
        limit = str_from_cstr("false");
    str list;
    for (const auto& [department, count] : departments) {
        if (string_is_empty(department))
            continue;
        if (!string_is_empty(list))
            append_char(list, ',');
        str item;
        str_format2(item, "%j:%d", format_arg_string(department), format_arg_int(count));
        append(list, item);
    }
    auto none = departments.find(str());
    str out;
    str_format4(out, "{%j:%d,\"limit\":%s,\"department\":{%s}}", format_arg_string(what),
                format_arg_int(none == departments.end() ? 0 : none->second), format_arg_string(limit),
                format_arg_string(list));
    return out;
}

// The selected dial plans that may go: the caller may change the
// domain's plans and nothing uses the plan any more.
str deletable_plans(connection& c, int domain, const str& selected, std::map<str, str>& form)
{
    if (!rest_check_dialplan_access(c, domain))
        return str_from_cstr("denied");
    for (const str& item : split(selected, ' ')) {
        if (string_is_empty(item))
            continue;
        str usage = dial_plan_usage(to_int(item));
        if (!string_is_empty(usage)) {
            str line;
            str_format1(line, "REST: Cannot delete dial plan because it is still in use: %s",
                        format_arg_string(usage));
            web_log(LOG_WEBSERVER, 1, domain, line, empty_str);
            continue;
        }
        str key = str_from_cstr("dialplan_");
        append(key, item);
        form[key] = item;
    }
    return str();
}

void domain_action(connection& c, int domain, const str& body)
{
    json_value value;
    if (!rest_settings_body_fits(c, body) || !rest_json_body(c, body, value))
        return;
    str type = json_get_string(value, S("type"));
    str action = json_get_string(value, S("action"));
    str selected = json_get_string(value, S("selected"));
    if (string_is_empty(action)) {
        web_log(LOG_WEBSERVER, 4, c.domain_id, S("REST: domain action. No action found."), empty_str);
        send_rest_json(c, S("{}"));
        return;
    }
    bool per_row = equals_cstr(action, "delete_selected") || equals_cstr(action, "enable_selected") ||
                   equals_cstr(action, "disable_selected");
    std::map<str, str> form;
    if (equals_cstr(type, "accounts")) {
        form[S("accounts")] = selected;
    } else if (equals_cstr(type, "trunks")) {
        if (per_row && !rest_check_trunk_access(c, domain))
            return;
        form[S("trunk")] = selected;
    } else if (equals_cstr(type, "adrbooks")) {
        form[S("adrbook")] = selected;
    } else if (equals_cstr(type, "dialplans") && equals_cstr(action, "delete_selected")) {
        if (!string_is_empty(deletable_plans(c, domain, selected, form)))
            return;
    }
    if (per_row) {
        apply_selected_action(domain, type, action, form);
    } else if (equals_cstr(type, "accounts")) {
        str plan = json_get_string(value, S("set_dialplan"));
        // The plan the accounts get must be one the domain may use.
        bool allowed = !equals_cstr(action, "set_dialplan") || owned_or_global(dial_plan, plan, domain);
        if (allowed) {
            c.variables[S("accounts")] = selected;
            c.variables[S("set_dialplan")] = plan;
            account_bulk_action(c, domain, action);
        }
    }
    send_rest_json(c, S("{}"));
}

} // namespace

void rest_domain_status(connection& c, int domain, const str& method, const str&, const str& what)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, status_document(domain, what));
    else if (is_storing(method))
        send_rest_json(c, S("{}"));
    else
        rest_unsupported(c, S("REST: Unsupported call for domain userlist"));
}

void rest_domain_system_setting(connection& c, int domain, const str& method, const str&, const str& name)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        int setting = equals_cstr(name, "password_policy")         ? SETTING_PASSWORD_POLICY
                      : equals_cstr(name, "allow_empty_passwords") ? SETTING_ALLOW_EMPTY_PASSWORDS
                                                                   : -1;
        str out = str_from_cstr("{}");
        if (setting >= 0) {
            str value = ctrl_read_registry(setting);
            // Only "true" allows empty passwords (the registrar reads it so);
            // the pages get the rule in force, not an empty text.
            if (setting == SETTING_ALLOW_EMPTY_PASSWORDS && !equals_cstr(value, "true"))
                value = str_from_cstr("false");
            out = str();
            str_format2(out, "{\"%s\":%j}", format_arg_string(name), format_arg_string(value));
        }
        send_rest_json(c, out);
    } else if (is_storing(method)) {
        send_rest_json(c, S("{}"));
    } else {
        rest_unsupported(c, S("REST: Unsupported call for domain userlist"));
    }
}

void rest_domain_domain_action(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, S("{}"));
    else if (is_storing(method))
        domain_action(c, domain, body);
    else
        rest_unsupported(c, S("REST: Unsupported call for domain action"));
}
