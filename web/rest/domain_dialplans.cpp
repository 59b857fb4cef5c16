// /rest/domain/<d>/dialplans and /rest/domain/<d>/edit_dialplan?dialplan=<p>:
// the dial plans a domain may use (or the area-code groups), a plan made
// by name or deleted while nothing uses it, and one plan's settings and
// entries read and replaced. Entries may only send calls to the domain's
// own or global trunks; a global plan is the system administrator's.
#include "web/rest/rest_handlers.h"

#include <cstdint>
#include <map>
#include <set>

#include "calls/control/call_wide.h"
#include "calls/trunks/area_codes.h"
#include "calls/trunks/dial_plan.h"
#include "config/web_forms.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/web_log.h"

namespace {

// The words serve both as bare JSON values, put in with %s and no quotes, and as the text stored
// in boolean columns.
const char* flag(bool b) { return b ? "true" : "false"; }

// One plan as the list shows it. The row id goes out as text under "value". "local" compares the
// owner with the asking domain, so a domain's own plan that is also global has both "local" and
// "global" true. "inuse" is true as soon as dial_plan_usage returns any text, the same test that
// stops delete_plan.
str list_entry(int plan, int domain)
{
    bool global = equals_cstr(get(dial_plan, plan, dial_plan_global), "true");
    str out;
    str_format6(out, "{\"name\":%j,\"value\":\"%d\",\"global\":%s,\"local\":%s,\"indomain\":%s,\"inuse\":%s}",
                format_arg_string(get(dial_plan, plan, dial_plan_name)), format_arg_int(plan),
                format_arg_cstr(flag(global)),
                format_arg_cstr(flag(to_int(get(dial_plan, plan, dial_plan_domain)) == domain)),
                format_arg_cstr(flag(global)), format_arg_cstr(flag(!string_is_empty(dial_plan_usage(plan)))));
    return out;
}

// With area=true the reply is the table of area codes and has nothing to do with the domain;
// otherwise it is the domain's own plans together with the global ones.
void list_plans(connection& c, int domain, const str& query)
{
    str area;
    query_args1(query, S("area"), area);
    str out = str_from_cstr("[");
    if (equals_cstr(area, "true")) {
        for (const auto& [name, description] : area_code_descriptions_table()) {
            // The text starts as "[", which has length 1, so anything longer already holds an item
            // and needs a comma first.
            if (string_length(out) > 1)
                append_char(out, ',');
            str item;
            str_format2(item, "{\"name\":%j,\"description\":%j}", format_arg_string(name),
                        format_arg_string(description));
            append(out, item);
        }
    } else {
        // A plan that is both the domain's own and global is found by both searches. The set keeps
        // it once and also puts the list in order of row id.
        std::set<int> ids;
        for (int p : find_rows(dial_plan, dial_plan_domain.name, str_from_int(domain)))
            ids.insert(p);
        for (int p : find_rows(dial_plan, dial_plan_global.name, S("true")))
            ids.insert(p);
        for (int p : ids) {
            if (string_length(out) > 1)
                append_char(out, ',');
            append(out, list_entry(p, domain));
        }
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

void unsupported_settings(connection& c)
{
    rest_unsupported(c, S("REST: Unsupported call for domain settings"));
}

// A plan that cannot be made: still "Not Found" as before, now with why.
void refuse_plan(connection& c, const char* why)
{
    web_log(LOG_WEBSERVER, 4, c.domain_id, S("REST: Dial plan not created"), empty_str);
    str out;
    str_format1(out, "{\"error\":%j}", format_arg_string(str_from_cstr(why)));
    send_rest_response(c, 404, S("Not Found"), rest_json_type, out);
}

// Makes an empty plan that has only an owner and a name; its entries come later through
// replace_plan. The reply is the new row id as a bare number, which the client then passes as
// dialplan=.
void create_plan(connection& c, int domain, const str& body)
{
    json_value value;
    // Both checks are given the connection, and nothing more is sent here once one of them fails.
    if (!rest_settings_body_fits(c, body) || !rest_json_body_object(c, body, value))
        return;
    str name = json_get_string(value, S("name"));
    if (string_is_empty(name)) {
        refuse_plan(c, "name missing");
        return;
    }
    // Names are unique within one domain only. The same name under another domain, even on a
    // global plan, is no clash.
    if (find_row2(dial_plan, dial_plan_domain.name, str_from_int(domain), dial_plan_name.name, name) != 0) {
        refuse_plan(c, "name taken");
        return;
    }
    int plan = create_row(dial_plan, false);
    // Row 0 means that no row could be made, so nothing may be set on it.
    if (plan == 0) {
        unsupported_settings(c);
        return;
    }
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    set(dial_plan, plan, dial_plan_name, name, true, true);
    send_rest_json(c, str_from_int(plan));
}

void delete_plan(connection& c, int domain, const str& query)
{
    str id;
    query_args1(query, S("id"), id);
    int plan = to_int(id);
    // The row is checked before its columns are read, so an id that is zero, negative or already
    // deleted ends as neither own nor global.
    bool exists = plan > 0 && row_exists(dial_plan, plan);
    bool own = exists && to_int(get(dial_plan, plan, dial_plan_domain)) == domain;
    // A global plan can be deleted through any domain's path, but only by the system
    // administrator. Everyone else gets the same reply as for a plan that does not exist.
    bool global = exists && equals_cstr(get(dial_plan, plan, dial_plan_global), "true") && rest_is_system_admin(c);
    if (!own && !global) {
        unsupported_settings(c);
        return;
    }
    // The usage is a text naming what still uses the plan; empty means free. A plan in use is kept
    // and the client just gets false, while the text itself goes to the log.
    str usage = dial_plan_usage(plan);
    if (string_is_empty(usage)) {
        delete_dial_plan(plan);
        send_rest_json(c, S("true"));
        return;
    }
    str line;
    str_format1(line, "REST: Cannot delete dial plan because it is still in use: %s", format_arg_string(usage));
    web_log(LOG_WEBSERVER, 1, domain, line, empty_str);
    send_rest_json(c, S("false"));
}

// The plan with its entries, in the form replace_plan reads back. Each entry carries its row id as
// text, and sending that id again is what makes replace_plan update the row instead of making a
// new one.
str plan_document(int plan)
{
    str entries;
    for (int e : find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan))) {
        if (!string_is_empty(entries))
            append_char(entries, ',');
        str item;
        str_format8(item,
                    "{\"id\":\"%d\",\"preference\":%j,\"trunk\":%j,\"pattern\":%j,\"replacement\":%j,\"cmc\":%j,"
                    "\"sf\":%j,\"dis\":%j}",
                    format_arg_int(e), format_arg_string(get(dial_plan_entry, e, dial_plan_entry_preference)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_trunk)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_pattern)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_replacement)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_cmc)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_sf)),
                    format_arg_string(get(dial_plan_entry, e, dial_plan_entry_dis)));
        append(entries, item);
    }
    str out;
    // The two flags treat an unset column differently: "global" is true only for the stored text
    // "true", while "dnc" is true for everything except "false". The entries are JSON already and
    // go in with %s, so they are not quoted a second time.
    str_format5(out, "{\"name\":%j,\"global\":%s,\"glob\":%j,\"dnc\":%s,\"dps\":[%s]}",
                format_arg_string(get(dial_plan, plan, dial_plan_name)),
                format_arg_cstr(flag(equals_cstr(get(dial_plan, plan, dial_plan_global), "true"))),
                format_arg_string(get(dial_plan, plan, dial_plan_glob)),
                format_arg_cstr(flag(!equals_cstr(get(dial_plan, plan, dial_plan_dnc), "false"))),
                format_arg_string(entries));
    return out;
}

// Where an entry may send calls: "-" (refused), "+" (an extension), "*"
// (this system), nothing, or a trunk the domain owns or every domain has.
bool entry_trunk_allowed(const str& trunk, int domain)
{
    // These marks are not trunk rows, so they are let through before the ownership lookup.
    if (equals_cstr(trunk, "-") || equals_cstr(trunk, "+") || equals_cstr(trunk, "*"))
        return true;
    return owned_or_global(trunks, trunk, domain);
}

// The columns a client may set. Each column's name is also the JSON member it is read from, so
// these names have to agree with the ones plan_document writes. The column that ties an entry to
// its plan is left out, so a body cannot move an entry elsewhere.
const table_column* const entry_columns[] = {
    &dial_plan_entry_preference, &dial_plan_entry_trunk, &dial_plan_entry_pattern, &dial_plan_entry_replacement,
    &dial_plan_entry_cmc,        &dial_plan_entry_sf,    &dial_plan_entry_dis,
};

// The list sent becomes the plan's whole list. With entries 5 and 6 stored and a body naming 6 and
// one item without a known id, 6 is updated, a new row is made and 5 is deleted. The name, glob
// and flags, in contrast, change only when the body holds them.
void replace_plan(connection& c, int domain, int plan, const str& body)
{
    if (!rest_check_dialplan_access(c, domain))
        return;
    json_value value;
    if (!rest_settings_body_fits(c, body) || !rest_json_body_object(c, body, value))
        return;
    if (json_has_string(value, S("name")))
        set(dial_plan, plan, dial_plan_name, json_get_string(value, S("name")), true, true);
    if (json_has_string(value, S("glob")))
        set(dial_plan, plan, dial_plan_glob, json_get_string(value, S("glob")), true, true);
    // The members are walked one by one so that a flag sent as false can be told from one not
    // sent. Only JSON booleans count; the text "true" is passed over.
    const json_member* m = json_object_members(value);
    for (uint32_t i = 0; i < json_object_size(value); i++) {
        str name = json_member_name(m[i]);
        if (m[i].value.kind != JSON_BOOLEAN)
            continue;
        const char* text = flag(m[i].value.boolean);
        // A global plan is offered to every tenant.
        if (equals_cstr(name, "global") && rest_is_system_admin(c))
            set(dial_plan, plan, dial_plan_global, S(text), true, true);
        else if (equals_cstr(name, "dnc"))
            set(dial_plan, plan, dial_plan_dnc, S(text), true, true);
    }
    // Starts with all the plan's entries. Each one the body names is taken out, and what remains
    // at the end is deleted.
    std::set<int> current;
    for (int e : find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan)))
        current.insert(e);
    const json_value& list = json_get_array(value, S("dps"));
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& item = json_array_at(list, i);
        // An item with a refused trunk is skipped before its id is taken out of current, so a
        // stored entry it names is deleted below and not kept with its old trunk.
        if (!entry_trunk_allowed(json_get_string(item, S("trunk")), domain))
            continue;
        int entry = to_int(json_get_string(item, S("id")));
        // erase gives 0 when the id is not one of this plan's entries, which keeps a body from
        // writing into another plan's entry. The same id sent twice matches only the first time;
        // the second item gets a row of its own.
        if (current.erase(entry) == 0) {
            entry = create_row(dial_plan_entry, false);
            if (entry == 0)
                continue;
            set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
        }
        // All columns are set first and the row is written once afterwards, not once per column.
        for (const table_column* column : entry_columns)
            set(dial_plan_entry, entry, *column, json_get_string(item, column->name), false, false);
        write_row(dial_plan_entry, entry, true);
    }
    for (int e : current)
        delete_row(dial_plan_entry, e);
    send_rest_json(c, S("true"));
}

// Which entry a number takes, as a call of no particular caller would:
// the page's "try a number". Nothing is dialled and no line is taken.
str try_document(int plan, int domain, const str& number)
{
    // Starting values for what evaluate_dial_plan fills in. The preference starts at the lowest
    // integer, so no real preference can be below it.
    int trunk = 0, preference = INT32_MIN, entry = 0;
    bool loopback = false;
    str destination, line;
    int result = evaluate_dial_plan(plan, domain, 0, number, 0, trunk, destination, preference, INT32_MIN,
                                    loopback, line, nullptr, 0, &entry);
    const char* kind = result == DIAL_PLAN_TRUNK       ? "trunk"
                       : result == DIAL_PLAN_EXTENSION ? "extension"
                       : result == DIAL_PLAN_FORBIDDEN ? "forbidden"
                                                       : "none";
    // The entry is reported only for a match. A forbidden number does match, so its reply still
    // names the entry that refused it, with "trunk" left empty.
    if (result == DIAL_PLAN_NO_MATCH)
        entry = 0;
    str out;
    str_format4(out, "{\"result\":%j,\"entry\":%j,\"trunk\":%j,\"destination\":%j}",
                format_arg_string(str_from_cstr(kind)),
                format_arg_string(entry > 0 ? str_from_int(entry) : empty_str),
                format_arg_string(result == DIAL_PLAN_TRUNK && trunk > 0 ? str_from_int(trunk) : empty_str),
                format_arg_string(result == DIAL_PLAN_NO_MATCH ? empty_str : destination));
    return out;
}

} // namespace

void rest_domain_dialplans(connection& c, int domain, const str& method, const str& body, const str& query)
{
    // Reading needs only the domain's administrator; the methods that change plans must also pass
    // rest_check_dialplan_access below.
    if (equals_cstr(method, "GET")) {
        if (!rest_is_domain_admin(c, domain)) {
            rest_deny(c);
            return;
        }
        list_plans(c, domain, query);
        return;
    }
    if (!rest_check_dialplan_access(c, domain))
        return;
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        create_plan(c, domain, body);
    else if (equals_cstr(method, "DELETE"))
        delete_plan(c, domain, query);
    else
        unsupported_settings(c);
}

void rest_domain_edit_dialplan(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    str id;
    query_args1(query, S("dialplan"), id);
    int plan = to_int(id);
    // Only the domain's own plan can be opened here. A global plan owned by another domain appears
    // in the list, but asking for it ends in the unsupported reply, even for GET.
    bool own = plan > 0 && row_exists(dial_plan, plan) && to_int(get(dial_plan, plan, dial_plan_domain)) == domain;
    str number;
    query_args1(query, S("try"), number);
    // A number to try counts only with GET; with an empty one the plan itself is sent. POST and
    // PUT ignore it and go on to replace_plan, which makes its own further access check.
    if (own && equals_cstr(method, "GET") && !string_is_empty(number))
        send_rest_json(c, try_document(plan, domain, number));
    else if (own && equals_cstr(method, "GET"))
        send_rest_json(c, plan_document(plan));
    else if (own && (equals_cstr(method, "POST") || equals_cstr(method, "PUT")))
        replace_plan(c, domain, plan, body);
    else
        rest_unsupported(c, S("REST: Unsupported call for domain userlist"));
}
