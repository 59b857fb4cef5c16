// The SOAP operations that create and delete trunks and domains.
#include "web/soap/soap_admin.h"

#include <map>
#include <vector>

#include "config/domain_admin.h"
#include "config/trunk_admin.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/soap/soap_admin_util.h"
#include "web/soap/soap_params.h"

// Turns SOAP requests to create or delete trunks and domains into calls on the configuration code,
// and answers with an index or an OK flag. Each operation first reads its named parameters and
// refuses a request without the required names before it looks anything up. Creation also collects
// a map of settings: for a trunk the whole map goes to create_trunk, for a domain each setting is
// written to its column once the domain exists. Deletion copies the matching row ids before it
// removes anything, then checks that each row is still there, since one removal can take others
// with it.
str CreateTrunk(const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "Domain";
    std::map<str, str> settings;
    // create_trunk below gets this map and not p, so the trunk's name must be in the map to reach
    // it; the flag asks the reader to put the named parameters there as well.
    soap_read_named(content, p, 2, &settings, SOAP_READ_NAMED_IN_OTHERS);
    for (const auto& [name, value] : settings)
        soap_log_parameter("trunk parameter %s, %s", name, value);
    str inner;
    int trunk = 0;
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_append_ok(inner, false);
        soap_log_invalid_message(content);
    } else if (int domain = soap_find_domain(p[1].value); domain <= 0) {
        soap_append_ok(inner, false);
        soap_log(5, "Wrong domain name (%s)", p[1].value);
    } else {
        // create_trunk has no domain argument and takes its context from a session. This one is
        // built for the single call, with the domain id as text, and is gone when the operation
        // returns.
        http_session session;
        session.level = SESSION_ADMINISTRATOR;
        session.variables[S("domain")] = str_from_int(domain);
        trunk = create_trunk(session, settings);
        if (trunk == 0)
            soap_log(5, "There was a problem in creating the trunk");
    }
    // The index is appended on every path and stays 0 unless a trunk was made. A refused request
    // therefore carries a false OK followed by index 0.
    soap_append_index(inner, trunk);
    return soap_answer("CreateTrunkResponse", inner);
}

str DeleteTrunk(http_session& session, const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "Domain";
    soap_read_named(content, p, 2);
    str inner;
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_append_ok(inner, false);
        soap_log_invalid_message(content);
        return soap_answer("DeleteTrunkResponse", inner);
    }
    int domain = soap_find_domain_exact(p[1].value);
    if (domain <= 0) {
        soap_append_ok(inner, false);
        soap_log(5, "Wrong domain name (%s)", p[1].value);
        return soap_answer("DeleteTrunkResponse", inner);
    }
    // The ids first: each deletion changes the set being walked.
    std::vector<int> ids;
    for (int trunk : find_rows(trunks, trunks_domain.name, str_from_int(domain)))
        ids.push_back(trunk);
    bool deleted = false;
    for (int trunk : ids) {
        // The existence test must come first, so that a row already gone is not read. The loop
        // goes on after a match: every trunk of that name in the domain is deleted.
        if (!row_exists(trunks, trunk) || !equals(get(trunks, trunk, trunks_name), p[0].value))
            continue;
        delete_trunk(session, trunk);
        deleted = true;
    }
    if (!deleted)
        soap_log(5, "trunk(%s) does not exists in domain (%s)", p[0].value, p[1].value);
    soap_append_ok(inner, deleted);
    return soap_answer("DeleteTrunkResponse", inner);
}

str CreateDomain(const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "alias";
    std::map<str, str> settings;
    // Read without the flag that CreateTrunk uses: the name and aliases go to
    // check_new_domain_name, while each entry of settings is tried as a column of domains.
    soap_read_named(content, p, 2, &settings);
    for (const auto& [name, value] : settings)
        soap_log_parameter("Other parameter %s, %s", name, value);
    if (string_is_empty(p[0].value)) {
        soap_log_invalid_message(content);
        return soap_index_answer("CreateDomainResponse", 0);
    }
    // The main name goes first and the aliases follow: Name "a" with alias "b c" gives a, b, c.
    std::vector<str> names{ p[0].value };
    for (const str& alias : split_list(p[1].value, ' '))
        names.push_back(alias);
    // The code relies on this call to make the domain as well as to check the names: nothing else
    // here creates one, and the next step looks it up by name.
    if (!equals_cstr(check_new_domain_name(names), "ok")) {
        soap_log(5, "domain %s creation failed", p[0].value);
        return soap_index_answer("CreateDomainResponse", 0);
    }
    int domain = soap_find_domain_exact(p[0].value);
    for (const auto& [name, value] : settings) {
        // An element that is no column is logged and skipped; the other settings are still stored
        // and the domain's index is still answered.
        if (column_exists(domains, name))
            set(domains, domain, name, value, true, false);
        else
            soap_log(5, "Unknown parameter %s", name);
    }
    return soap_index_answer("CreateDomainResponse", domain);
}

str DeleteDomain(const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "alias";
    soap_read_named(content, p, 2);
    if (string_is_empty(p[0].value)) {
        soap_log_invalid_message(content);
        return soap_index_answer("DeleteDomainResponse", 0);
    }
    // The name is searched among the aliases, so any alias of a domain identifies it. The alias
    // row is kept because the alias-only deletion below needs it.
    int alias = find_row(domain_alias, domain_alias_name.name, p[0].value);
    int domain = alias > 0 ? to_int(get(domain_alias, alias, domain_alias_domain)) : 0;
    if (domain <= 0)
        return soap_index_answer("DeleteDomainResponse", 0);
    // Here "alias" is a switch, not a list of names as in CreateDomain: "true" removes just the
    // alias that was named, anything else removes the whole domain.
    if (equals_cstr(p[1].value, "true")) {
        delete_domain_alias(alias);
        return soap_index_answer("DeleteDomainResponse", domain);
    }
    // The ids first: the last deletion takes the domain and its rows.
    std::vector<int> aliases;
    for (int row : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain)))
        aliases.push_back(row);
    for (int row : aliases)
        if (row_exists(domain_alias, row))
            delete_domain_alias(row);
    // The id is only reported back; by now its row is no longer there to be read.
    return soap_index_answer("DeleteDomainResponse", domain);
}
