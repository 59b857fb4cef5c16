// /rest/domain/<d>/locations, /rest/domain/<d>/location and
// /rest/system/location: a domain's emergency locations (street addresses
// for emergency calls), the location each extension uses, and the start of
// the scripts' synchronisation of the emergency caller numbers. Every change
// is told to the location script (web_service_hooks.js_location_change).
//
// A location or an account is only ever one of the path's domain: an
// extension pointing at another tenant's location would show that address
// and hand it to the emergency script, so a write naming one is refused and
// a stored one shows as no location.
#include "web/rest/rest_handlers.h"

#include "calls/maintenance_services.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The ten address columns a POST may set, by member name.
const table_column* const address_columns[] = {
    &locations_name,  &locations_comment, &locations_street,   &locations_apartment, &locations_city,
    &locations_state, &locations_zip,     &locations_country,  &locations_latitude,  &locations_longitude,
};

void unsupported(connection& c, int domain)
{
    rest_unsupported(c, S("REST: Unsupported call for domain admins"), domain);
}

// The location row that text names in the domain; 0 for anything else.
int domain_location(const str& text, int domain)
{
    if (!is_decimal_number(text))
        return 0;
    int id = to_int(text);
    if (id <= 0 || !row_exists(locations, id) || to_int(get_ref(locations, id, locations_domain)) != domain)
        return 0;
    return id;
}

// The account of the domain whose alias is name (exactly); 0 for none.
int domain_account(const str& name, int domain)
{
    if (string_is_empty(name))
        return 0;
    int alias = find_row2(user_alias, user_alias_domain.name, str_from_int(domain), user_alias_name.name, name);
    if (alias == 0)
        return 0;
    int account = to_int(get_ref(user_alias, alias, user_alias_user));
    return account > 0 && row_exists(users, account) ? account : 0;
}

// A body that is a whole JSON object, else false.
bool read_object(const str& body, json_value& value)
{
    if (!json_text_is_valid(body))
        return false;
    json_parse(value, body);
    return value.kind == JSON_OBJECT;
}

void tell_script(int domain, const char* operation, int id)
{
    if (web_service_hooks.js_location_change != nullptr)
        web_service_hooks.js_location_change(domain, S(operation), id);
}

str location_list(int domain)
{
    std::vector<str> items;
    str default_location = get(domains, domain, domains_default_location);
    for (int id : find_rows(locations, locations_domain.name, str_from_int(domain))) {
        str key = str_from_int(id);
        str user;
        // Only an account that has the location to itself names it.
        if (count(users, users_location.name, key) == 1)
            user = account_name(find_row(users, users_location.name, key));
        str item;
        str_format14(item,
                     "{\"id\":\"%j\",\"name\":%j,\"user\":%j,\"comment\":%j,\"street\":%j,\"apartment\":%j,"
                     "\"city\":%j,\"state\":%j,\"zip\":%j,\"country\":%j,\"latitude\":%j,\"longitude\":%j,"
                     "\"timestamp\":%j,\"active\":%j}",
                     format_arg_int(id), format_arg_string(get(locations, id, locations_name)),
                     format_arg_string(user), format_arg_string(get(locations, id, locations_comment)),
                     format_arg_string(get(locations, id, locations_street)),
                     format_arg_string(get(locations, id, locations_apartment)),
                     format_arg_string(get(locations, id, locations_city)),
                     format_arg_string(get(locations, id, locations_state)),
                     format_arg_string(get(locations, id, locations_zip)),
                     format_arg_string(get(locations, id, locations_country)),
                     format_arg_string(get(locations, id, locations_latitude)),
                     format_arg_string(get(locations, id, locations_longitude)),
                     format_arg_unsigned(to_unsigned(get(locations, id, locations_timestamp))),
                     format_arg_bool(equals(default_location, key)));
        items.push_back(item);
    }
    return S("[") + join(items, ',') + S("]");
}

// POST: create (no "id") or change a location, then tell the script "add".
void save_location(connection& c, int domain, const str& body, const str& query)
{
    json_value v;
    str id_text;
    query_args1(query, S("id"), id_text);
    if (!read_object(body, v)) {
        unsupported(c, domain);
        return;
    }
    int id = 0;
    if (!string_is_empty(id_text)) {
        id = domain_location(id_text, domain);
        if (id == 0) {
            unsupported(c, domain);
            return;
        }
    }
    // The account a "user" member binds: one of this domain, checked before
    // anything is stored.
    int account = 0;
    str user = json_get_string(v, S("user"));
    if (!string_is_empty(user)) {
        account = domain_account(user, domain);
        if (account == 0) {
            unsupported(c, domain);
            return;
        }
    }
    if (id == 0) {
        id = create_row(locations, false);
        set(locations, id, locations_domain, str_from_int(domain), false, false);
    }
    for (const table_column* column : address_columns)
        if (json_has_string(v, column->name))
            set(locations, id, *column, json_get_string(v, column->name), false, false);
    set(locations, id, locations_timestamp, str_from_ulong(time_now() / 1000), true, true);
    if (equals_cstr(json_get_string(v, S("active")), "true"))
        set(domains, domain, domains_default_location, str_from_int(id), true, true);
    if (account != 0)
        set(users, account, users_location, str_from_int(id), true, true);
    tell_script(domain, "add", id);
    if (account != 0)
        tell_script(domain, "assign", account);
    send_rest_json(c, S("true"));
}

// DELETE: the script hears of it while the row still exists. Accounts and
// the default that point at it keep the id.
void delete_location(connection& c, int domain, const str& query)
{
    str id_text;
    query_args1(query, S("id"), id_text);
    int id = domain_location(id_text, domain);
    if (id == 0) {
        unsupported(c, domain);
        return;
    }
    tell_script(domain, "delete", id);
    delete_row(locations, id);
    send_rest_json(c, S("true"));
}

str extension_list(int domain)
{
    str domain_key = str_from_int(domain);
    std::vector<str> options;
    for (int id : find_rows(locations, locations_domain.name, domain_key)) {
        str option;
        str_format2(option, "{\"id\":%j,\"name\":%j}", format_arg_string(str_from_int(id)),
                    format_arg_string(get(locations, id, locations_name)));
        options.push_back(option);
    }
    str option_list = join(options, ',');
    str default_location = get(domains, domain, domains_default_location);
    std::vector<str> items;
    for (int account : find_rows2(users, users_domain.name, domain_key, users_type.name, S("extensions"))) {
        str locid = get(users, account, users_location);
        if (string_is_empty(locid) || equals_cstr(locid, "0"))
            locid = default_location;
        if (string_is_empty(locid))
            locid = S("0");
        int loc = domain_location(locid, domain);
        auto column = [loc](const table_column& k) { return loc == 0 ? str() : get(locations, loc, k); };
        str item;
        str_format13(item,
                     "{\"user\":%j,\"options\":[%s],\"locid\":%j,\"locname\":%j,\"comment\":%j,\"street\":%j,"
                     "\"apartment\":%j,\"city\":%j,\"state\":%j,\"country\":%j,\"latitude\":%j,"
                     "\"longitude\":%j,\"timestamp\":%j}",
                     format_arg_string(account_name(account)), format_arg_string(option_list),
                     format_arg_string(locid), format_arg_string(column(locations_name)),
                     format_arg_string(column(locations_comment)), format_arg_string(column(locations_street)),
                     format_arg_string(column(locations_apartment)), format_arg_string(column(locations_city)),
                     format_arg_string(column(locations_state)), format_arg_string(column(locations_country)),
                     format_arg_string(column(locations_latitude)),
                     format_arg_string(column(locations_longitude)),
                     format_arg_unsigned(to_unsigned(column(locations_timestamp))));
        items.push_back(item);
    }
    return S("[") + join(items, ',') + S("]");
}

// POST or PUT on location: "user" gets location "loc" ("" and "0" mean the
// domain's default).
void assign_location(connection& c, int domain, const str& body)
{
    json_value v;
    if (!read_object(body, v)) {
        unsupported(c, domain);
        return;
    }
    int account = domain_account(json_get_string(v, S("user")), domain);
    str loc = json_get_string(v, S("loc"));
    bool loc_ok = string_is_empty(loc) || equals_cstr(loc, "0") || domain_location(loc, domain) != 0;
    if (account == 0 || !loc_ok) {
        unsupported(c, domain);
        return;
    }
    set(users, account, users_location, loc, true, true);
    send_rest_json(c, S("{}"));
    tell_script(domain, "assign", account);
}

} // namespace

void rest_domain_locations(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, location_list(domain));
    else if (equals_cstr(method, "POST"))
        save_location(c, domain, body, query);
    else if (equals_cstr(method, "DELETE"))
        delete_location(c, domain, query);
    else
        unsupported(c, domain);
}

void rest_domain_location(connection& c, int domain, const str& method, const str& body)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        send_rest_json(c, extension_list(domain));
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        assign_location(c, domain, body);
    else
        unsupported(c, domain);
}

void rest_system_location(connection& c, const str& method, const str&, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    str sync;
    query_args1(query, S("sync"), sync);
    if (!equals_cstr(method, "GET") || string_is_empty(sync)) {
        rest_unsupported(c, S("REST: Unsupported call for system admins"), 0);
        return;
    }
    if (maintenance_hooks.js_sync_eani != nullptr)
        maintenance_hooks.js_sync_eani();
    send_rest_json(c, S("true"));
}
