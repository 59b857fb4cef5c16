// The dial-plan and trunk edit forms. Both refuse, before changing
// anything, an object that is not the posting session's domain's: the
// plan named by the form, the plan the session is editing (whose entries
// the form rewrites) and every trunk an entry sends calls to.
#include "web/pages/form_posts.h"

#include "config/web_forms.h"
#include "core/csv.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A missing field and an empty one both come back as empty text, so code that must tell them apart
// looks in the map itself, as save_rows does to find the end of the rows.
str field_of(const std::map<str, str>& form, const str& name)
{
    auto it = form.find(name);
    return it == form.end() ? str() : it->second;
}
str row_field(const std::map<str, str>& form, const char* prefix, int n)
{
    str name = S(prefix);
    append(name, str_from_int(n));
    return field_of(form, name);
}

void refuse(int domain, const char* text, bool domain_log)
{
    if (domain_log)
        log_add_message_both(LOG_WEBSERVER, 2, domain, S(text));
    else if (log_enabled(LOG_WEBSERVER, 2))
        log_add_message_global(LOG_WEBSERVER, 2, domain, S(text), empty_str);
}

// Markers are stored in the entry as they stand and skip the trunk lookups, as they name no trunk
// row.
bool is_marker(const str& trunk)
{
    return equals_cstr(trunk, "-") || equals_cstr(trunk, "+") || equals_cstr(trunk, "*");
}

// A trunk an entry of the domain may use: its own, or one offered to every
// domain. An empty "global" is the default "false".
bool trunk_usable(int trunk, const str& domain)
{
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return false;
    return equals(get(trunks, trunk, trunks_domain), domain) ||
           equals_cstr(get(trunks, trunk, trunks_global), "true");
}

// The row id of the trunk of that name the domain may use, its own
// before a global one; 0 when there is none.
int usable_trunk_by_name(const str& name, const str& domain)
{
    int global = 0;
    // A global match is only remembered while the search goes on, because the domain's own trunk
    // of that name may come later and must win. Among several global ones the first found is kept.
    for (int t : find_rows(trunks, trunks_name.name, name)) {
        if (equals(get(trunks, t, trunks_domain), domain))
            return t;
        if (global == 0 && trunk_usable(t, domain))
            global = t;
    }
    return global;
}

void write_entry(int entry, const str& preference, const str& trunk, const str& pattern, const str& replacement,
                 const str& cmc, const str& dis, const str& sf)
{
    set(dial_plan_entry, entry, dial_plan_entry_preference, preference, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_trunk, trunk, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_pattern, pattern, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_replacement, replacement, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_cmc, cmc, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_dis, dis, false, false);
    set(dial_plan_entry, entry, dial_plan_entry_sf, sf, true, true);
}

// The column dial_plan_entry_id holds the plan the entry belongs to, not the entry's own row id;
// write_entry does not set it, so a new entry must come through here.
int new_entry(const str& plan)
{
    int entry = create_row(dial_plan_entry, false);
    if (entry > 0)
        set(dial_plan_entry, entry, dial_plan_entry_id, plan, false, false);
    return entry;
}

void save_rows(const std::map<str, str>& form, const str& current, int domain)
{
    str domain_text = str_from_int(domain);
    for (int n = 0;; n++) {
        str name = S("dpz");
        append(name, str_from_int(n));
        // Rows must be numbered without a gap: with dpz0 to dpz5 and dpz7 posted, the loop stops
        // at 6 and never reads row 7.
        if (form.find(name) == form.end())
            return;
        int id = to_int(field_of(form, name));
        str preference = row_field(form, "dpa", n);
        str trunk = row_field(form, "dpb", n);
        str pattern = row_field(form, "dpc", n);
        // The id comes from the form, so the entry's plan is compared with the session's before
        // the row is written or deleted; id 0 means a new entry and has no plan to compare.
        bool foreign_entry = id != 0 && !equals(get(dial_plan_entry, id, dial_plan_entry_id), current);
        // An entry must not send calls over another tenant's trunk.
        bool foreign_trunk = !string_is_empty(trunk) && !is_marker(trunk) && !trunk_usable(to_int(trunk), domain_text);
        if (foreign_entry || foreign_trunk) {
            refuse(domain, "Received inconsistent input for dial plan, not writing it", true);
            continue;
        }
        // Preference, trunk and pattern are all required. A row lacking one of them deletes its
        // existing entry, and is ignored when its id is 0.
        if (!string_is_empty(trunk) && !string_is_empty(preference) && !string_is_empty(pattern)) {
            int entry = id != 0 ? id : new_entry(current);
            if (entry == 0)
                continue;
            // With both dpe and dpf filled, dpe wins and the value is "c".
            str cmc = !string_is_empty(row_field(form, "dpe", n))   ? S("c")
                      : !string_is_empty(row_field(form, "dpf", n)) ? S("p")
                                                                    : str();
            write_entry(entry, preference, trunk, pattern, row_field(form, "dpd", n), cmc, row_field(form, "dph", n),
                        form_choice_value(domain_text, row_field(form, "dpg", n)));
        } else if (id != 0) {
            delete_row(dial_plan_entry, id);
        }
    }
}

// Records "preference;trunk;cmc;pattern;replacement;sf;dis" replace the
// plan's entries; a record whose trunk the domain may not use is dropped.
void save_csv(const str& csv, const str& current, int domain)
{
    str domain_text = str_from_int(domain);
    // The old entries go first, before a record is read, so a list without a usable record leaves
    // the plan empty.
    delete_rows(dial_plan_entry, dial_plan_entry_id.name, current);
    str text = csv;
    while (!string_is_empty(text)) {
        str record = csv_next_line(text);
        str f[7];
        // A short record fills the rest with empty text: "110;-" gives two fields and five empty
        // ones.
        for (str& field : f)
            field = string_is_empty(record) ? str() : csv_next_field(record, ';');
        const str& trunk_name = f[1];
        str trunk = is_marker(trunk_name) ? trunk_name : str_from_int(usable_trunk_by_name(trunk_name, domain_text));
        if (equals_cstr(trunk, "0"))
            continue;
        // The name is tested as well as the row id, since an empty name could match a trunk that
        // has none.
        if (string_is_empty(trunk_name) || string_is_empty(f[0]) || string_is_empty(f[3]))
            continue;
        int entry = new_entry(current);
        // The record's order differs from the parameters': "100;carrier;c;1*;+1;41;x" passes 1*
        // and +1 before c, and x before the account 41.
        if (entry > 0)
            write_entry(entry, f[0], trunk, f[3], f[4], f[2], f[6], form_choice_value(domain_text, f[5]));
    }
}

} // namespace

str form_choice_value(const str& domain, const str& value)
{
    if (!is_number(value) || to_int(value) <= 0)
        return str();
    int account = to_int(value);
    if (!row_exists(users, account) || !equals(get(users, account, users_domain), domain))
        return str();
    return str_from_int(account);
}

void save_dial_plan_form(http_session& session, const std::map<str, str>& form, bool system_admin)
{
    str session_domain = session_variable(session, S("domain"));
    int domain = to_int(session_domain);
    str current = session_variable(session, S("dialplan"));
    int plan = to_int(field_of(form, S("dialplan")));
    if (plan == 0)
        plan = to_int(current);
    if (plan == 0) {
        refuse(domain, "Could not save dial plan because some issue in the session. Please try it later...", false);
        return;
    }
    // The entries written below are the session's plan's, which may not be
    // the one the form names: both must be the domain's.
    bool foreign = !row_exists(dial_plan, plan) || !equals(get(dial_plan, plan, dial_plan_domain), session_domain);
    // The second check is skipped when the session has no plan or the same one, which the check
    // above already covers.
    int editing = to_int(current);
    if (editing != 0 && editing != plan &&
        (!row_exists(dial_plan, editing) || !equals(get(dial_plan, editing, dial_plan_domain), session_domain)))
        foreign = true;
    if (foreign) {
        refuse(domain, "Could not save dial plan because it affects another domain", true);
        return;
    }
    // The name goes to the plan the form names, the entries below to the session's plan. If these
    // are 1 and 2, both of the domain, plan 1 is renamed and plan 2 gets the rows.
    str name = field_of(form, S("name"));
    if (!string_is_empty(name))
        set(dial_plan, plan, dial_plan_name, name, true, true);
    str global = field_of(form, S("global"));
    if (!string_is_empty(global) && system_admin)
        set(dial_plan, plan, dial_plan_global, global, true, true);
    if (string_is_empty(current))
        return;
    // A filled csv field takes precedence, and row fields posted along with it are not read.
    str csv = field_of(form, S("csv"));
    if (string_is_empty(csv))
        save_rows(form, current, domain);
    else
        save_csv(csv, current, domain);
}

void save_trunk_form(http_session& session, const std::map<str, str>& form, bool)
{
    str domain = session_variable(session, S("domain"));
    int trunk = to_int(field_of(form, S("trunk")));
    // Ownership is required here, unlike in trunk_usable: a global trunk of another domain may be
    // used by an entry but not edited.
    if (trunk <= 0 || !row_exists(trunks, trunk) || !equals(get(trunks, trunk, trunks_domain), domain)) {
        refuse(to_int(domain), "Could not save trunk because it affects another domain", to_int(domain) > 0);
        return;
    }
    trunk_form_json(trunk, field_of(form, S("text")), session);
}
