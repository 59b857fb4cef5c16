// The SOAP operations that create and delete extensions, paging groups and
// dial plans.
#include "web/soap/soap_admin.h"

#include <map>
#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/web_forms.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/soap/soap_admin_util.h"
#include "web/soap/soap_params.h"

namespace {

// What differs between the extension and the paging-group operations.
struct account_family {
    const char* alias_param;  // "Extension", "Name"
    const char* type;         // the account type and its table's name
    const char* create_response;
    const char* delete_response;
    const char* exists_text;  // "User already exists %s", ...
    const char* change_text;  // the change log of an extension setting
    bool trace_extras;        // "Other parameter %s, %s" per extra
};

// The values are matched to the fields by position, and all but the last are plain strings, so two
// swapped entries would still compile.
const account_family extension_family = {
    "Extension", "extensions", "CreateExtensionResponse", "DeleteExtensionResponse",
    "User already exists %s", "SOAP: Create extension value %s to %s", false,
};
const account_family paging_family = {
    "Name", "hoots", "CreatePagingResponse", "DeletePagingResponse",
    "Paging already exists %s", "SOAP: Create extension value %s to %s", true,
};

// The creation session: a system administrator of the domain, from "soap".
void creation_session(http_session& session, int domain)
{
    session.level = SESSION_ADMINISTRATOR;
    // Session variables are strings, so the id is stored as text.
    session.variables[S("domain")] = str_from_int(domain);
    session.variables[S("ip")] = S("soap");
}

// Splits one parameter into the names of a single account: "40 sales" yields one account known as
// both 40 and sales.
std::vector<str> names_of(const str& text)
{
    std::vector<str> names;
    for (const str& name : split_list(text, ' '))
        names.push_back(name);
    return names;
}

// Shared by CreateExtension and CreatePaging. An account consists of two rows, one in users and
// one in the table of its type; this makes the first, then the second, links them, and applies the
// remaining elements of the request as settings.
str create_account(const account_family& f, const str& content)
{
    soap_param p[2];
    p[0].name = f.alias_param;
    p[1].name = "Domain";
    std::map<str, str> extras;
    soap_read_named(content, p, 2, &extras);
    if (f.trace_extras)
        for (const auto& [column, value] : extras)
            soap_log_parameter("Other parameter %s, %s", column, value);
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_log_invalid_message(content);
        return soap_index_answer(f.create_response, 0);
    }
    int domain = soap_find_domain(p[1].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain %s", p[1].value);
        return soap_index_answer(f.create_response, 0);
    }
    http_session session;
    creation_session(session, domain);
    str type = str_from_cstr(f.type);
    // The login names are checked and the users row made in one call; zero or less is reported as
    // a name already in use.
    int account = create_user_from_request(session, names_of(p[0].value), type);
    if (account <= 0) {
        soap_log(5, f.exists_text, p[0].value);
        return soap_index_answer(f.create_response, 0);
    }
    // The result is dereferenced untested, so the type of each family must be one that
    // soap_type_table knows.
    table& own = *soap_type_table(type);
    // The users row points at the type's row through users_id. The link is set before the extras
    // are applied, so that a setting kept in the type's table has a row to go to.
    int row = create_row(own, false);
    set(users, account, users_id, str_from_int(row), true, false);
    for (const auto& [column, value] : extras)
        soap_apply_account_setting(account, type, column, value, f.change_text);
    // The row must reach its file even when no setting wrote it.
    if (row > 0 && row_exists(own, row))
        write_row(own, row, false);
    // The index is the id of the users row, not of the type's row.
    return soap_index_answer(f.create_response, account);
}

str delete_account(const account_family& f, const str& content)
{
    soap_param p[2];
    p[0].name = f.alias_param;
    p[1].name = "domain";
    soap_read_named(content, p, 2, nullptr, SOAP_READ_STOP_WHEN_SEEN);
    // seen tells a missing element from an empty one. Only a missing one is rejected as invalid;
    // an empty name goes on to the lookups.
    if (!p[0].seen || !p[1].seen) {
        soap_log_invalid_message(content);
        return soap_ok_answer(f.delete_response, false);
    }
    int domain = soap_find_domain_exact(p[1].value);
    int account = domain > 0 ? find_account(domain, p[0].value) : 0;
    // Names are shared by all account types of a domain, so the type must match too: DeletePaging
    // with the name of an extension deletes nothing and answers false.
    if (account > 0 && equals_cstr(get(users, account, users_type), f.type)) {
        delete_user(account);
        return soap_ok_answer(f.delete_response, true);
    }
    if (log_enabled(LOG_SOAP, 5))
        log_add_message_global(LOG_SOAP, 5, 0, S("User does not exist"), p[0].value);
    return soap_ok_answer(f.delete_response, false);
}

// A new entry of the plan from the cells, trunk names resolved in the
// domain; written once.
void add_entry(int domain, int plan, const std::map<str, str>& cells)
{
    // The row is filled in memory first: the calls to set pass false, and write_row at the end
    // saves the finished entry.
    int entry = create_row(dial_plan_entry, false);
    if (entry == 0)
        return;
    set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
    for (const auto& [column, value] : cells) {
        if (!column_exists(dial_plan_entry, column) || equals_cstr(column, "id")) {
            // "id" ties the entry to its plan.
            soap_log(5, "Unknown parameter %s", column);
            continue;
        }
        // A copy, because the cells are const and a trunk name is replaced by an id before
        // storing.
        str stored = value;
        if (equals_cstr(column, "trunk")) {
            // The entry refers to its trunk by id, so the name of a trunk with id 12 is stored as
            // "12". The signs "-", "+" and "*" are kept as they are unless a trunk has that very
            // name, since the lookup comes first. Any other unknown name is logged and stored
            // empty, and the entry is still created.
            int trunk = find_row2(trunks, trunks_domain.name, str_from_int(domain), trunks_name.name, value);
            if (trunk > 0) {
                stored = str_from_int(trunk);
            } else if (!equals_cstr(value, "-") && !equals_cstr(value, "+") && !equals_cstr(value, "*")) {
                soap_log(5, "Could not find the trunk %s. Dialplan will not be setup right", value);
                stored = str();
            }
        }
        set(dial_plan_entry, entry, column, stored, false, false);
    }
    write_row(dial_plan_entry, entry, true);
}

} // namespace

// The four operations differ only in the family they pass, so a change to create_account or
// delete_account affects extensions and paging groups alike.
str CreateExtension(const str& content) { return create_account(extension_family, content); }
str CreatePaging(const str& content) { return create_account(paging_family, content); }
str DeleteExtension(const str& content) { return delete_account(extension_family, content); }
str DeletePaging(const str& content) { return delete_account(paging_family, content); }

// Plan names are looked up within one domain. CreateDialplan takes a result of 0 to mean that
// there is no such plan.
int soap_find_dialplan(int domain, const str& name)
{
    return find_row2(dial_plan, dial_plan_domain.name, str_from_int(domain), dial_plan_name.name, name);
}

bool soap_dialplan_has_pattern(int plan, const str& pattern)
{
    if (plan <= 0)
        return false;
    // The id column of an entry holds the id of its plan, not its own, so the search covers the
    // entries of this plan alone.
    return find_row2(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan), dial_plan_entry_pattern.name,
                     pattern) > 0;
}

// Creates a plan, with a first entry if the request has one, or adds an entry to a plan that
// already exists. The columns of the entry are nested inside Entry, so a soap_reader is set up by
// hand to collect those containers, and their cells are read in a second step.
str CreateDialplan(const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "Domain";
    std::vector<str> entries;
    soap_reader r;
    // The reader keeps pointers to p and entries, so both must live until soap_read has returned.
    r.params = p;
    r.count = 2;
    r.container = "Entry";
    r.containers = &entries;
    soap_read(r, content);
    // The cells of all Entry elements go into this one map, so a request creates at most one
    // entry.
    std::map<str, str> cells;
    for (const str& entry : entries)
        soap_read_cells(entry, cells);
    for (const auto& [column, value] : cells)
        soap_log_parameter("Other parameter %s, %s", column, value);
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_log_invalid_message(content);
        return soap_index_answer("CreateDialplanResponse", 0);
    }
    int domain = soap_find_domain(p[1].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain %s", p[1].value);
        return soap_index_answer("CreateDialplanResponse", 0);
    }
    int plan = soap_find_dialplan(domain, p[0].value);
    if (plan == 0) {
        plan = create_row(dial_plan, false);
        if (plan == 0)
            return soap_index_answer("CreateDialplanResponse", 0);
        set(dial_plan, plan, dial_plan_name, p[0].value, false, false);
        set(dial_plan, plan, dial_plan_domain, str_from_int(domain), true, true);
        // A new plan may stay without entries. Its row has to exist by now, because add_entry
        // stores the plan's id in the entry.
        if (!cells.empty())
            add_entry(domain, plan, cells);
        // This is the one path that answers a nonzero index: the id of a plan that has just been
        // created.
        return soap_index_answer("CreateDialplanResponse", plan);
    }
    // The lookup with [] inserts an empty "pattern" when the request has none. Such a request is
    // then compared, and stored, as one with an empty pattern.
    str pattern = cells[S("pattern")];
    // The pattern acts as the key of an entry within its plan: an entry with the same pattern is
    // left unchanged, not overwritten.
    if (soap_dialplan_has_pattern(plan, pattern))
        soap_log(5, "dialplan pattern already exists %s", pattern);
    else
        add_entry(domain, plan, cells);
    return soap_index_answer("CreateDialplanResponse", 0);
}

str DeleteDialplan(const str& content)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "Domain";
    soap_read_named(content, p, 2);
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_log_invalid_message(content);
        return soap_ok_answer("DeleteDialplanResponse", false);
    }
    int domain = soap_find_domain_exact(p[1].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain %s", p[1].value);
        return soap_ok_answer("DeleteDialplanResponse", false);
    }
    // The ids first: each deletion changes the set being walked.
    std::vector<int> plans;
    for (int plan : find_rows(dial_plan, dial_plan_domain.name, str_from_int(domain)))
        plans.push_back(plan);
    // Doubles as the record of success. Each deleted plan adds one OK, so two plans of the same
    // name give two, and text that is still empty after the loop means nothing matched.
    str inner;
    for (int plan : plans) {
        // An earlier deletion may have removed this row, so its name is read only after the
        // existence test.
        if (!row_exists(dial_plan, plan) || !equals(get(dial_plan, plan, dial_plan_name), p[0].value))
            continue;
        delete_dial_plan(plan);
        soap_append_ok(inner, true);
    }
    if (string_is_empty(inner)) {
        soap_log(5, "dialplan(%s) does not exists", p[0].value);
        soap_append_ok(inner, false);
    }
    return soap_answer("DeleteDialplanResponse", inner);
}
