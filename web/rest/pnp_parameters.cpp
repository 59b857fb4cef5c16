// /rest/system/parameters, /rest/domain/<d>/parameters and
// /rest/user/<u>/parameters: the provisioning parameters' overrides in
// "pnp_parms" per level, listed against the catalogue of the model list.
#include <map>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// A value is inherited from the account's domain, then from the system, then from the catalogue;
// inherited_value() walks that way.
enum { LEVEL_SYSTEM, LEVEL_DOMAIN, LEVEL_ACCOUNT };

// The level's own rows are those of ("domain" domain_text, "user"
// user_text); an account's row carries its domain too, but is found by
// "user" alone.
struct parameter_scope {
    int level;
    // The domain's number as text, or empty for the system, whose rows have an empty "domain".
    str domain_text;
    // The account's number as text, empty at the other two levels.
    str user_text;
};

// An unset hook and a hook that returns null both end in the same empty map, so callers can
// iterate and search without a check. The hook's map is returned by reference, not copied, and has
// to stay alive while the request is served.
const std::map<str, pnp_parameter>& catalogue()
{
    // Static, so that the reference stays valid after the return.
    static const std::map<str, pnp_parameter> none;
    if (web_service_hooks.pnp_parameter_catalogue == nullptr)
        return none;
    const std::map<str, pnp_parameter>* entries = web_service_hooks.pnp_parameter_catalogue();
    return entries != nullptr ? *entries : none;
}

// Returns 0 when the level has no row for the name. Account rows carry their domain too, so the
// domain lookup also asks for an empty "user"; without that it could return the row of one of the
// domain's accounts.
int own_row(const parameter_scope& s, const str& name)
{
    if (s.level == LEVEL_ACCOUNT)
        return find_row2(pnp_parms, pnp_parms_user.name, s.user_text, pnp_parms_name.name, name);
    return find_row3(pnp_parms, pnp_parms_domain.name, s.domain_text, pnp_parms_user.name, empty_str,
                     pnp_parms_name.name, name);
}

// Finds the row of a domain, or of the system when the domain is empty, that the levels below
// inherit. Returns 0 when there is none.
int shared_row(const str& domain, const str& name)
{
    return find_row3(pnp_parms, pnp_parms_domain.name, domain, pnp_parms_user.name, empty_str, pnp_parms_name.name,
                     name);
}

// What applies when the level has no row of its own.
str inherited_value(const parameter_scope& s, const str& name, const pnp_parameter& entry)
{
    // For an account in domain 3 the search goes to the row with domain "3" and no user, then to
    // the one with neither, then to the catalogue's default.
    if (s.level == LEVEL_ACCOUNT) {
        int row = shared_row(s.domain_text, name);
        if (row != 0)
            return get(pnp_parms, row, pnp_parms_value);
    }
    // Also true for an account whose domain has no row, which is how its search goes on to the
    // system.
    if (s.level != LEVEL_SYSTEM) {
        int row = shared_row(empty_str, name);
        if (row != 0)
            return get(pnp_parms, row, pnp_parms_value);
    }
    return entry.default_value;
}

// Walks the catalogue and not the table, so the items follow the map's key order, and a stored
// name that the catalogue lacks is not listed.
void send_list(connection& c, const parameter_scope& s)
{
    str out = S("[");
    bool first = true;
    for (const auto& [name, entry] : catalogue()) {
        int row = own_row(s, name);
        // Empty when the level has no row; the value that applies then stands in "default".
        str value = row != 0 ? get(pnp_parms, row, pnp_parms_value) : str();
        // A system row equal to the catalogue's default changes nothing and is no override. A
        // domain's or account's row counts even when its value is the same, since it keeps that
        // value when a level above changes.
        bool override = row != 0 && (s.level != LEVEL_SYSTEM || !equals(value, entry.default_value));
        str item;
        str_format7(item,
                    "{\"name\":%j,\"override\":%j,\"value\":%j,\"textarea\":%j,\"display\":%j,\"vendor\":%j,"
                    "\"default\":%j}",
                    format_arg_string(name), format_arg_bool(override), format_arg_string(value),
                    format_arg_bool(entry.textarea), format_arg_string(entry.display),
                    format_arg_string(entry.vendor), format_arg_string(inherited_value(s, name, entry)));
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, item);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// A "name" or "value" that is there but no string would read as "" and
// remove the row: the caller meant something else, so nothing is changed.
bool members_are_strings(const json_value& v)
{
    if (v.kind != JSON_OBJECT)
        return true;
    const json_member* m = json_object_members(v);
    // Goes through the members one by one, so a name given twice is refused if either value is no
    // string. An absent "value" passes and later reads as empty, which removes the row.
    for (uint32_t i = 0; i < json_object_size(v); i++) {
        str key = json_member_name(m[i]);
        if ((equals_cstr(key, "name") || equals_cstr(key, "value")) && m[i].value.kind != JSON_STRING)
            return false;
    }
    return true;
}

// An empty value removes the level's rows of that name, so that the inherited value applies again.
// Any other value goes into the existing row or a new one, which keeps one row per level and name.
void store_value(const parameter_scope& s, const str& name, const str& value)
{
    if (string_is_empty(value)) {
        if (s.level == LEVEL_ACCOUNT)
            delete_rows2(pnp_parms, pnp_parms_user.name, s.user_text, pnp_parms_name.name, name);
        else
            delete_rows3(pnp_parms, pnp_parms_domain.name, s.domain_text, pnp_parms_user.name, empty_str,
                         pnp_parms_name.name, name);
        return;
    }
    int row = own_row(s, name);
    if (row == 0) {
        row = create_row(pnp_parms, false);
        // The columns skipped here stay empty, and the lookups rely on it: a system row is found
        // by its empty domain, a domain's row by its empty user.
        if (s.level != LEVEL_SYSTEM)
            set(pnp_parms, row, pnp_parms_domain, s.domain_text, false, false);
        if (s.level == LEVEL_ACCOUNT)
            set(pnp_parms, row, pnp_parms_user, s.user_text, false, false);
        set(pnp_parms, row, pnp_parms_name, name, false, false);
    }
    set(pnp_parms, row, pnp_parms_value, value, true, false);
}

void unsupported(connection& c)
{
    rest_unsupported(c, S("REST: Unsupported call for admins"));
}

// catalogue_only: the caller may store only names the catalogue knows
// (an account's own user, whose values land in the phone's files).
void serve(connection& c, const parameter_scope& s, const str& method, const str& body, const str& query,
           bool catalogue_only)
{
    if (equals_cstr(method, "GET")) {
        send_list(c, s);
    } else if (equals_cstr(method, "POST")) {
        json_value v;
        json_parse(v, body);
        if (!members_are_strings(v)) {
            send_rest_bad_request(c);
            return;
        }
        str name = json_get_string(v, S("name"));
        str value = json_get_string(v, S("value"));
        auto entry = catalogue().find(name);
        // Checked before anything is stored, so a refused name leaves the table as it was.
        if (catalogue_only && entry == catalogue().end()) {
            send_rest_bad_request(c);
            return;
        }
        // Text areas and names outside the catalogue are stored as sent. Trimming has to come
        // before store_value(): a value of three blanks becomes empty there and removes the row.
        if (entry != catalogue().end() && !entry->second.textarea)
            value = trim(value, S(" \t\r\n"));
        store_value(s, name, value);
        // Also the answer when an empty value found no row to remove.
        send_rest_json(c, S("true"));
    } else if (equals_cstr(method, "DELETE") && s.level != LEVEL_SYSTEM) {
        str name;
        query_args1(query, S("name"), name);
        int row = own_row(s, name);
        // Nothing to delete is answered like an unsupported method, with the same log line.
        if (row == 0) {
            unsupported(c);
            return;
        }
        delete_row(pnp_parms, row);
        send_rest_json(c, S("true"));
    } else {
        unsupported(c);
    }
}

} // namespace

void rest_system_parameters(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    // No query is passed on: only DELETE reads it, and DELETE is not served at this level.
    serve(c, parameter_scope { LEVEL_SYSTEM, str(), str() }, method, body, str(), false);
}

void rest_domain_parameters(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    serve(c, parameter_scope { LEVEL_DOMAIN, str_from_int(domain), str() }, method, body, query, false);
}

void rest_user_parameters(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    // Taken from the account and not from the request; it decides both the caller's rights below
    // and the domain whose values the account inherits.
    int domain = account_domain(user);
    bool own_user_only = !rest_is_domain_admin(c, domain);
    serve(c, parameter_scope { LEVEL_ACCOUNT, str_from_int(domain), str_from_int(user) }, method, body, query,
          own_user_only);
}
