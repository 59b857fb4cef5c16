// Domain settings, and the system administrator's domain selection and
// alias removal, from the classic pages.
#include "web/pages/form_posts.h"

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/domain_admin.h"
#include "config/settings.h"
#include "core/http_session.h"
#include "core/setting_reader.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/pages/form_helpers.h"

namespace {

// Set only from the domain's own limits page of the system administrator.
const char* const limit_columns[] = { "max_accounts", "max_extensions", "max_calls", "max_regs" };
template <size_t N> bool listed(const str& name, const char* const (&list)[N])
{
    for (const char* entry : list)
        if (equals_cstr(name, entry))
            return true;
    return false;
}

// "prefix:column:rest" names column; a name without text after its first
// ':' is taken whole.
str field_column(const str& name)
{
    int colon = find_char(name, ':');
    if (colon < 0 || colon + 1 >= string_length(name))
        return name;
    return field(substr_from(name, colon + 1), 0, ':');
}

bool ani_allowed(const http_session& session)
{
    if (session_is_system_admin(session))
        return true;
    int setting = setting_index_by_name(str_from_cstr("ani_dom_admin"));
    return setting < SETTING_COUNT && equals_cstr(ctrl_read_registry(setting), "true");
}

void choose_domain(connection& c, http_session& session, int domain)
{
    static const str domain_key = str_from_cstr("domain");
    session.variables[domain_key] = str_from_int(domain);
    c.domain_id = domain;
    c.account_id = 0;
}

} // namespace

void save_domain_form(connection& c, http_session& session)
{
    int domain = c.domain_id;
    // set() would create a missing row.
    if (!session_can_admin_domain(session, domain) || !row_exists(domains, domain))
        return;
    bool changed = false;
    bool country_changed = false;
    for (const auto& [name, value] : c.variables) {
        str column = field_column(name);
        if (listed(column, limit_columns) || !column_exists(domains, column))
            continue;
        if (!session_is_system_admin(session) && domain_column_needs_system_admin(column))
            continue;
        if (equals_cstr(column, "ani") && !ani_allowed(session))
            continue;
        str old = get(domains, domain, column);
        if (equals(old, value))
            continue;
        if (equals_cstr(column, "country_code"))
            country_changed = true;
        set(domains, domain, column, value, false, false);
        changed = true;
    }
    if (changed)
        write_row(domains, domain, true);
    if (country_changed)
        update_domain_address_book(domain);
    form_handler_stub();
}

bool go_to_domain(connection& c, http_session& session, const str& value)
{
    int domain = to_int(value);
    if (domain <= 0 || !is_number(value) || !row_exists(domains, domain)) {
        domain = find_domain(value);
        if (domain <= 0 || !row_exists(domains, domain))
            return false;
    }
    choose_domain(c, session, domain);
    session.variables[str_from_cstr("id")] = str();
    return true;
}

void edit_domain_selection(connection& c, http_session& session, const str& value)
{
    int domain = to_int(value);
    choose_domain(c, session, domain);
    session.variables[str_from_cstr("primary_name")] = get(domains, domain, domains_name);
    str primary = get(domains, domain, domains_name);
    str others;
    for (int alias : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain))) {
        str name = get(domain_alias, alias, domain_alias_name);
        if (equals(name, primary))
            continue;
        if (!string_is_empty(others))
            append_cstr(others, " ");
        append(others, name);
    }
    session.variables[str_from_cstr("alias_name")] = others;
    form_handler_stub();
}

void delete_domain_name(const str& value)
{
    int alias = is_number(value) ? to_int(value) : find_row(domain_alias, domain_alias_name.name, to_lower(value));
    if (alias > 0)
        delete_domain_alias(alias);
    form_handler_stub();
}
