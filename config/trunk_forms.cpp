// The trunk forms of the web pages: a new trunk from the new-trunk form,
// the form's fields stored for an existing trunk, and the trunk edit
// form's settings text applied to a trunk. A trunk
// never moves to another domain from a form, and the columns that reach
// beyond the tenant stay the system administrator's.
#include "config/web_forms.h"

#include <utility>
#include <vector>

#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "core/uuid.h"
#include "formats/json_value.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"

namespace {

// A global trunk is offered to every tenant, a trusted or interoffice one
// is believed without a login, and a capture records whatever crosses it.
bool system_only_column(const str& name)
{
    static const char* const names[] = { "global", "trusted", "interoffice", "pcap" };
    for (const char* n : names)
        if (equals_cstr(name, n))
            return true;
    return false;
}

// Whether a form may write the column at all, and this session in
// particular.
bool form_may_write(const http_session& session, const str& name)
{
    if (equals_cstr(name, "domain") || equals_cstr(name, "id") || equals_cstr(name, "uuid") ||
        !column_exists(trunks, name))
        return false;
    return !system_only_column(name) || session.level <= SESSION_ADMIN;
}

} // namespace

void add_trunk(http_session& session, const std::map<str, str>& form)
{
    static const str yes = S("true");
    int domain = to_int(session_variable(session, S("domain")));
    auto it = form.find(S("name"));
    str name = it == form.end() ? str() : it->second;
    if (!shown_name_is_valid(name)) {
        session.variables[S("dom_name")] = yes;
        session.variables[S("tname")] = name;
        return;
    }
    str domain_text = str_from_int(domain);
    if (find_row2(trunks, trunks_domain.name, domain_text, trunks_name.name, name) != 0) {
        session.variables[S("dom_exists")] = yes;
        if (log_wanted(LOG_WEBSERVER, 3, domain)) {
            str line;
            str_format2(line, "Trunk %s in domain %s already exists", format_arg_string(name),
                        format_arg_string(domain_name(domain)));
            log_add_message_both(LOG_WEBSERVER, 3, domain, line);
        }
        return;
    }
    int trunk = create_row(trunks, false);
    if (trunk == 0)
        return;
    set(trunks, trunk, trunks_domain, domain_text, false, false);
    set(trunks, trunk, trunks_uuid, random_uuid4(), false, false);
    // The header templates a trunk gets at start, so that it carries calls
    // before the next restart; the form's own templates override them.
    set_default_trunk_headers(trunk);
    for (const auto& [field, value] : form)
        if (form_may_write(session, field))
            set(trunks, trunk, field, value, false, false);
    write_row(trunks, trunk, true);
    ensure_default_dial_plan(domain, trunk);
    if (log_wanted(LOG_WEBSERVER, 4, domain)) {
        str line;
        str_format4(line, "Adding new trunk %s (id=%d, type=%s) in domain %s", format_arg_string(name),
                    format_arg_int(trunk), format_arg_string(get(trunks, trunk, trunks_type)),
                    format_arg_string(domain_name(domain)));
        log_add_message_both(LOG_WEBSERVER, 4, domain, line);
    }
}

bool trunk_form_json(int trunk, const str& text, const http_session& session)
{
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return false;
    json_value value;
    json_parse(value, text);
    int domain = to_int(get(trunks, trunk, trunks_domain));
    if (value.kind != JSON_OBJECT) {
        if (log_wanted(LOG_WEBSERVER, 3, domain))
            log_add_message_both(LOG_WEBSERVER, 3, domain,
                                 S("Trunk form: the settings text is not a JSON object, nothing changed"));
        return false;
    }
    // Checked whole first: a member of another kind would erase its column.
    std::vector<std::pair<str, str>> columns;
    const json_member* m = json_object_members(value);
    for (uint32_t i = 0; i < json_object_size(value); i++) {
        str name = json_member_name(m[i]);
        if (!form_may_write(session, name))
            continue;
        if (m[i].value.kind != JSON_STRING) {
            if (log_wanted(LOG_WEBSERVER, 3, domain))
                log_add_message_both(LOG_WEBSERVER, 3, domain,
                                     S("Trunk form: a setting is not a text, nothing changed"));
            return false;
        }
        columns.emplace_back(name, json_string(m[i].value));
    }
    for (const auto& [name, v] : columns)
        set(trunks, trunk, name, v, false, false);
    write_row(trunks, trunk, true);
    return true;
}

void post_trunk_form(http_session& session, const str& trunk_text, const std::map<str, str>& form)
{
    int trunk = to_int(trunk_text);
    str domain_text = session_variable(session, S("domain"));
    int domain = to_int(domain_text);
    if (trunk <= 0 || !row_exists(trunks, trunk) || !equals(get(trunks, trunk, trunks_domain), domain_text)) {
        if (log_wanted(LOG_WEBSERVER, 2, domain))
            log_add_message_both(LOG_WEBSERVER, 2, domain, S("Could not save trunk because it affects another domain"));
        return;
    }
    // The form's "name" went to add_trunk first, which made a trunk of it
    // when the domain had none of that name: this trunk keeps its own.
    for (const auto& [field, value] : form)
        if (form_may_write(session, field) && !equals_cstr(field, "name"))
            set(trunks, trunk, field, value, false, false);
    write_row(trunks, trunk, true);
}
