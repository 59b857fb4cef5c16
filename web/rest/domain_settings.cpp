// /rest/domain/<d>/settings: the columns of a domain's row for its
// administrators, with the logged-in domain administrator's contact data.
// Limits, billing and identity are the system administrator's; references
// to dial plans and locations must stay inside the domain.
#include "web/rest/rest_handlers.h"

#include <map>

#include "calls/presence/pickup_state.h"
#include "calls/web_services.h"
#include "config/account_removal.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/server/http_reply.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

const char* const billing_columns[] = { "bill_admin", "bill_data", "bill_plan", "billing_start" };
const char* const contact_members[] = { "email", "phone", "adr", "password" };

bool listed(const str& name, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (equals_cstr(name, list[i]))
            return true;
    return false;
}

// The session's domain administrator row; 0 without a web session.
int session_admin_row(connection& c, int domain)
{
    if (!http_session_exists(c))
        return 0;
    str name = session_variable(find_http_session(c), S("login_admin"));
    if (string_is_empty(name))
        return 0;
    return find_row2(admins, admins_domain.name, str_from_int(domain), admins_name.name, name);
}

// A reference names nothing, a row of the domain, or a global dial plan.
bool reference_allowed(const str& column, const str& value, int domain)
{
    if (equals_cstr(column, "default_location"))
        return owned_or_global(locations, value, domain);
    return owned_or_global(dial_plan, value, domain);
}

bool is_reference(const str& column)
{
    return equals_cstr(column, "default_dialplan") || equals_cstr(column, "roomdp0") ||
           equals_cstr(column, "roomdp1") || equals_cstr(column, "default_location");
}

void append_pair(str& out, const str& name, const str& value)
{
    if (string_length(out) > 1)
        append_char(out, ',');
    append(out, rest_pair_member(name, value));
}

str settings_document(connection& c, int domain)
{
    bool system = rest_is_system_admin(c);
    bool show_secrets = system && equals_cstr(ctrl_read_registry(SETTING_REST_SHOW_PASSWORDS), "true");
    std::map<str, str> row;
    for (int i = 0; i < column_count(domains); i++) {
        str name = domains.columns[i].name;
        str value = get(domains, domain, name);
        if (!string_is_empty(value))
            row[name] = value;
    }
    str out = str_from_cstr("{");
    for (const auto& [name, value] : row) {
        if (equals_cstr(name, "prov_pass") || equals_cstr(name, "prov_pin")) {
            // An administrator's own value ("m:") is never shown; a made one is.
            if (string_length(value) > 2 && !equals_cstr(substr(value, 0, 2), "m:"))
                append_pair(out, name, substr_from(value, 2));
            continue;
        }
        if (!show_secrets && is_encrypted(domains, name))
            continue;
        if (!system && listed(name, billing_columns, 4))
            continue;
        append_pair(out, name, value);
    }
    int admin = session_admin_row(c, domain);
    if (admin != 0) {
        append_pair(out, S("email"), get(admins, admin, admins_email));
        append_pair(out, S("phone"), get(admins, admin, admins_phone));
        append_pair(out, S("adr"), get(admins, admin, admins_adr));
    }
    append_pair(out, setting_name_by_index(SETTING_EMAIL_GLOBAL), ctrl_read_registry(SETTING_EMAIL_GLOBAL));
    append_pair(out, setting_name_by_index(SETTING_SPAM_PROVIDER), ctrl_read_registry(SETTING_SPAM_PROVIDER));
    append_char(out, '}');
    return out;
}

void store_settings(connection& c, int domain, const str& body)
{
    if (!rest_settings_body_fits(c, body))
        return;
    json_value v;
    if (!rest_json_body_object(c, body, v))
        return;
    // Every member this resource stores is a text: checked before anything
    // changes, so a number never empties a column.
    std::map<str, str> members;
    const json_member* m = json_object_members(v);
    for (uint32_t k = 0; k < json_object_size(v); k++) {
        str name = json_member_name(m[k]);
        bool stored = column_index(domains, name) >= 0 || listed(name, contact_members, 4) ||
                      equals_cstr(name, "log_level");
        if (!stored)
            continue;
        if (m[k].value.kind != JSON_STRING) {
            send_rest_bad_request(c);
            return;
        }
        members[name] = json_string(m[k].value);
    }
    bool system = rest_is_system_admin(c);
    int admin = session_admin_row(c, domain);
    auto password = members.find(S("password"));
    if (admin != 0 && password != members.end() &&
        (string_is_empty(password->second) || !password_is_strong(password->second))) {
        send_rest_bad_request(c);
        return;
    }
    bool address_book = false;
    bool books = false; // what the built address books show or hold
    bool pickups = false;
    // The hotel link is (re)opened once every member is stored: the
    // request's type and address belong together whatever their order.
    bool link_address_sent = false;
    str old_link_type = get(domains, domain, domains_uhll_type);
    str old_link_dmm = get(domains, domain, domains_uhll_dmm);
    for (const auto& [name, value] : members) {
        if (column_index(domains, name) >= 0) {
            // The name goes with the aliases (/config "alias"), checked there.
            bool allowed = (system || !domain_column_needs_system_admin(name)) &&
                           (!is_reference(name) || reference_allowed(name, value, domain)) &&
                           !equals_cstr(name, "name");
            if (allowed) {
                bool prov = equals_cstr(name, "prov_pass") || equals_cstr(name, "prov_pin");
                set(domains, domain, name, prov ? S("m:") + value : value, false, false);
                address_book = address_book || equals_cstr(name, "country_code") || equals_cstr(name, "area_code");
                books = books || equals_cstr(name, "display_format") || equals_cstr(name, "adrbook_pref") ||
                        equals_cstr(name, "include_local") || equals_cstr(name, "display");
                pickups = pickups || equals_cstr(name, "pickups");
            }
        }
        if (equals_cstr(name, "uhll_adr")) {
            link_address_sent = true;
        } else if (equals_cstr(name, "log_level")) {
            set_log_levels(domain, get(domains, domain, domains_log_level));
        } else if (listed(name, contact_members, 4) && admin != 0) {
            set(admins, admin, name, value, true, true);
        }
    }
    str link_type = get(domains, domain, domains_uhll_type);
    str link_dmm = get(domains, domain, domains_uhll_dmm);
    if (link_address_sent || !equals(link_type, old_link_type) || !equals(link_dmm, old_link_dmm)) {
        str address = get(domains, domain, domains_uhll_adr);
        if (!string_is_empty(address) && web_service_hooks.pms_connect != nullptr)
            web_service_hooks.pms_connect(domain, address, link_dmm, link_type);
        else if (string_is_empty(address) && link_address_sent && web_service_hooks.pms_disconnect != nullptr)
            web_service_hooks.pms_disconnect(domain);
    }
    write_row(domains, domain, true);
    if (address_book)
        update_domain_address_book(domain);
    if (books || address_book)
        mark_domain_adrbooks_changed(domain);
    if (pickups)
        refresh_domain_pickups(domain);
    send_rest_json(c, str_from_cstr("{}"));
}

} // namespace

void rest_domain_settings(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, settings_document(c, domain));
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        store_settings(c, domain, body);
    } else {
        static const str line = str_from_cstr("REST: Unsupported call for domain settings");
        rest_unsupported(c, line);
    }
}
