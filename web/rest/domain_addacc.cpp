// /rest/domain/<d>/addacc[/<name>]: accounts of any type made in a domain
// within its quotas, and one account deleted by name. The account form of
// the pages does the creating; this resource checks who asks, what the body
// names and the quota first.
#include "web/rest/rest_handlers.h"

#include <map>
#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/database_load.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/account_forms.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

bool may_add_accounts(connection& c, int domain)
{
    if (rest_is_system_admin(c))
        return true;
    return rest_is_domain_admin(c, domain) && !equals_cstr(ctrl_read_registry(SETTING_AC_DOM_ADMIN), "false");
}

// A name becomes a file name (mailbox, greetings) and the user of SIP
// URIs: lower-cased it must be made of [0-9a-z+*#._-] and be neither "."
// nor "..".
bool account_name_is_safe(const str& name)
{
    str lower = to_lower(name);
    int n = string_length(lower);
    if (n == 0 || equals_cstr(lower, ".") || equals_cstr(lower, ".."))
        return false;
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(lower, i);
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '+' || ch == '*' || ch == '#' ||
                  ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Every account type, those without a quota too: a park orbit has none,
// and refusing it left orbits to the pages alone.
bool type_is_known(const str& type)
{
    return string_is_empty(type) || equals_cstr(type, "modify") || is_account_type(type);
}

// The members the form reads; each must be text when it is there.
const char* const form_members[] = {
    "type", "account_ext", "account", "first_name", "last_name", "position", "department", "building",
    "password", "web_pass", "mb_pin", "cell", "email", "mac", "vendor", "model", "pnp", "dialplan",
    "location", "csv", "csv1",
};

bool refuse(connection& c, int status, const char* field, const str& reason)
{
    send_rest_field_error(c, status, str_from_cstr(field), reason);
    return false;
}

// The names of the accounts to make: 400 when missing or not allowed in
// a name, 409 when one is taken in the domain already.
bool check_new_names(connection& c, int domain, const str& text, uint8_t group_separator, const char* field)
{
    bool any = false;
    for (const str& group : split(text, group_separator))
        for (const str& name : split(group, '/')) {
            if (string_is_empty(name))
                continue;
            any = true;
            if (!account_name_is_safe(name))
                return refuse(c, 400, field, str_from_cstr("A name may hold only 0-9, a-z, +, *, #, ., _ and -"));
            if (find_account(domain, name) > 0) {
                str reason;
                str_format1(reason, "The account %s exists already", format_arg_string(name));
                return refuse(c, 409, field, reason);
            }
        }
    if (!any)
        return refuse(c, 400, field, str_from_cstr("The account's name or number is missing"));
    return true;
}

// The body's members as the form takes them; false after 400 (409 for a
// name that is taken) naming the field, for a body that names something
// this domain may not create or refer to.
bool read_form(connection& c, int domain, const json_value& body, account_form_fields& f)
{
    const json_member* members = json_object_members(body);
    for (uint32_t i = 0; i < json_object_size(body); i++)
        for (const char* name : form_members)
            if (equals_cstr(json_member_name(members[i]), name) && members[i].value.kind != JSON_STRING)
                return refuse(c, 400, name, str_from_cstr("The value must be a text"));
    f.type = json_get_string(body, S("type"));
    f.account_ext = json_get_string(body, S("account_ext"));
    f.account = json_get_string(body, S("account"));
    f.first_name = json_get_string(body, S("first_name"));
    f.last_name = json_get_string(body, S("last_name"));
    f.position = json_get_string(body, S("position"));
    f.department = json_get_string(body, S("department"));
    f.building = json_get_string(body, S("building"));
    f.password = json_get_string(body, S("password"));
    f.web_pass = json_get_string(body, S("web_pass"));
    f.mb_pin = json_get_string(body, S("mb_pin"));
    f.cell = json_get_string(body, S("cell"));
    f.email = json_get_string(body, S("email"));
    f.mac = json_get_string(body, S("mac"));
    f.vendor = json_get_string(body, S("vendor"));
    f.model = json_get_string(body, S("model"));
    f.pnp = json_get_string(body, S("pnp"));
    f.dialplan = json_get_string(body, S("dialplan"));
    f.location = json_get_string(body, S("location"));
    f.csv = json_get_string(body, S("csv"));
    f.csv1 = json_get_string(body, S("csv1"));
    if (!type_is_known(f.type))
        return refuse(c, 400, "type", str_from_cstr("This account type is unknown or has no quota"));
    if (!owned_or_global(dial_plan, f.dialplan, domain))
        return refuse(c, 400, "dialplan", str_from_cstr("No such dial plan in this domain"));
    if (!owned_or_global(locations, f.location, domain))
        return refuse(c, 400, "location", str_from_cstr("No such location in this domain"));
    bool extension = equals_cstr(f.type, "extensions");
    bool listed = extension || !(string_is_empty(f.type) || equals_cstr(f.type, "modify"));
    if (extension && !check_new_names(c, domain, f.account_ext, '/', "account_ext"))
        return false;
    if (listed && !extension && !check_new_names(c, domain, f.account, ' ', "account"))
        return false;
    if (!string_is_empty(f.web_pass)) {
        str names = replace_all(f.account_ext, str_from_cstr("/"), str_from_cstr(" "));
        str problem = web_password_problem(names, f.web_pass);
        if (!string_is_empty(problem))
            return refuse(c, 400, "web_pass", problem);
    }
    // Never an empty password: each gets its own fresh one.
    if (string_is_empty(f.password))
        f.password = random_password();
    if (string_is_empty(f.web_pass))
        f.web_pass = random_password();
    return true;
}

void create_accounts(connection& c, int domain, const str& body)
{
    json_value value;
    if (!rest_settings_body_fits(c, body) || !rest_json_body_object(c, body, value))
        return;
    account_form_fields f;
    if (!read_form(c, domain, value, f))
        return;
    // Once per request, before anything is made: a list of several
    // accounts may end above the quota.
    if (!account_quota_allows(domain, f.type)) {
        rest_deny(c);
        return;
    }
    // The account form takes its domain from the connection; a keep-alive
    // connection must not keep this one for its next request.
    int before = c.domain_id;
    c.domain_id = domain;
    save_account_form(c, f);
    c.domain_id = before;
    send_rest_json(c, S("{}"));
}

} // namespace

void rest_domain_addacc(connection& c, int domain, const str& method, const str& body, const str& name)
{
    if (!may_add_accounts(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, S("{}"));
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        create_accounts(c, domain, body);
    } else if (equals_cstr(method, "DELETE")) {
        int account = string_is_empty(name) ? 0 : find_account(domain, name);
        if (account > 0)
            delete_user(account);
        send_rest_json(c, S(account > 0 ? "true" : "false"));
    } else {
        static const str reason = str_from_cstr("Not Found");
        send_rest_response(c, 404, reason, empty_str, empty_str);
    }
}
