// The read-only lists of a domain's service objects (service flags, paging
// groups, calling cards, park orbits, agent groups, hunt groups,
// conference rooms, attendants, IVR nodes, lines) and a user's view of the
// park orbits. One skeleton walks the domain's accounts of the type; each
// list adds its own members through its row of list_kinds.
#include "web/rest/rest_handlers.h"

#include <set>
#include <vector>

#include "calls/presence/presence_hooks.h"
#include "calls/presence/watch_permissions.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The members after "name" and "display" (after "id" for paging): from the
// account, its type-table row and the domain; "" adds none.
typedef str (*member_writer)(int account, int row, int domain);

// The %j format adds the quotes and escapes, so the result is a complete JSON string that can be
// placed in an array as it is.
str quoted(const str& text)
{
    str out;
    str_format1(out, "%j", format_arg_string(text));
    return out;
}

// Counts the cobjs rows whose cobjs_iu column holds the account. Nothing is cached, so each call
// searches the table again.
int call_count(int account)
{
    int n = 0;
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(account))) {
        (void)call;
        n++;
    }
    return n;
}

// The text starts with a comma because list_object appends it right after "display"; the other
// member writers follow the same rule.
str calls_number(int account, int, int)
{
    str out;
    str_format1(out, ",\"calls\":%d", format_arg_int(call_count(account)));
    return out;
}

str srvflag_members(int account, int row, int)
{
    // Without the hook, or with an answer other than "true", the flag is reported as false.
    bool on = presence_hooks.service_flag_state != nullptr &&
              equals_cstr(presence_hooks.service_flag_state(account), "true");
    str out;
    // The state goes through %s and so becomes a bare JSON boolean, whereas the mode is quoted by
    // %j.
    str_format2(out, ",\"mode\":%j,\"state\":%s", format_arg_string(get(srvflags, row, srvflags_mode)),
                format_arg_cstr(on ? "true" : "false"));
    return out;
}

// The row is the account's users_id value, which here selects the row in hoots.
str paging_members(int, int row, int)
{
    str out;
    str_format1(out, ",\"mode\":%j", format_arg_string(get(hoots, row, hoots_mode)));
    return out;
}

// Here "calls" is an array with the cobjs_from text of each call, not a number as in the other
// lists; an orbit without calls gives an empty array.
str orbit_members(int account, int, int)
{
    std::vector<str> from;
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(account)))
        from.push_back(get(cobjs, call, cobjs_from));
    return str_from_cstr(",\"calls\":") + rest_string_array(from);
}

// Splits the group's agent names into two arrays, both in the order of the setting. With "401 402
// 900", where 900 is no extension and only 401 is logged in, "agents" is ["401"] and "all_agents"
// is ["401","402"].
str acd_members(int account, int row, int domain)
{
    std::vector<str> agents, all;
    for (const str& name : split(get(acds, row, acds_all_agents), ' ')) {
        // Two blanks in a row yield an empty word, which must not be looked up as a name.
        if (string_is_empty(name))
            continue;
        int agent = find_account(domain, name);
        if (!is_extension(agent))
            continue;
        all.push_back(name);
        // Without the hook nobody counts as logged in: "agents" stays empty while "all_agents" is
        // still filled.
        if (web_service_hooks.acd_agent_logged_in != nullptr && web_service_hooks.acd_agent_logged_in(agent, account))
            agents.push_back(name);
    }
    str out;
    str_format3(out, ",\"agents\":%s,\"all_agents\":%s,\"calls\":%d", format_arg_string(rest_string_array(agents)),
                format_arg_string(rest_string_array(all)), format_arg_int(call_count(account)));
    return out;
}

// Merges the extensions of the three stages into one set, so a name used in several stages appears
// once: "402 401" in the first and "402" in the third give ["401","402"].
str hunt_members(int account, int row, int)
{
    // Sorted by the quoted text, as the list is compared by clients.
    std::set<str> members;
    for (const table_column* stage : { &hunts_st1_ext, &hunts_st2_ext, &hunts_st3_ext })
        for (const str& name : split(get(hunts, row, *stage), ' '))
            if (!string_is_empty(name))
                members.insert(quoted(name));
    // The members are already quoted, so the array is joined by hand and later inserted with %s;
    // formatting them with %j again would escape their quotes.
    str list = str_from_cstr("[");
    for (const str& one : members) {
        // A length above 1 means that something follows the opening bracket, so the first member
        // gets no comma before it.
        if (string_length(list) > 1)
            append_char(list, ',');
        append(list, one);
    }
    append_char(list, ']');
    str out;
    str_format2(out, ",\"agents\":%s,\"calls\":%d", format_arg_string(list), format_arg_int(call_count(account)));
    return out;
}

str conference_members(int account, int row, int)
{
    str out;
    str_format2(out, ",\"type\":%j,\"calls\":%d", format_arg_string(get(conferences, row, conferences_type)),
                format_arg_int(call_count(account)));
    return out;
}

// A line shows its trunk and type before the display name.
str coline_leading(int, int row, int)
{
    // A line with user 0 belongs to no account and shows an empty "user" text, without a name
    // lookup.
    int user = to_int(get(colines, row, colines_user));
    str out;
    str_format3(out, ",\"trunk\":%j,\"type\":%j,\"user\":%j", format_arg_string(get(colines, row, colines_trunk)),
                format_arg_string(get(colines, row, colines_type)),
                format_arg_string(user != 0 ? account_name(user) : str()));
    return out;
}

// The count comes from the line's own colines_leg column and not from cobjs: a nonzero leg is 1
// call, zero is none.
str coline_members(int, int row, int)
{
    str out;
    str_format1(out, ",\"calls\":%d", format_arg_int(to_int(get(colines, row, colines_leg)) != 0 ? 1 : 0));
    return out;
}

// One row describes one list completely. A null writer adds no members, and a writer's text must
// bring its own leading comma, since list_object puts nothing between the parts.
struct list_kind {
    const char* type;        // the accounts' "type"
    bool with_id;            // "id" first, as a number
    member_writer leading;   // between "name" and "display"
    member_writer trailing;  // after "display"
    const char* words;       // of the unsupported-method line
};

// These values are indexes into list_kinds, so both must keep the same order: LIST_ACDS is 4 and
// selects the "acds" row. A new kind goes to the same position in both.
enum {
    LIST_SRVFLAGS, LIST_PAGING, LIST_CALLINGCARDS, LIST_ORBITS, LIST_ACDS, LIST_HUNTS,
    LIST_CONFERENCES, LIST_ATTENDANTS, LIST_IVRNODES, LIST_COLINES,
};

const list_kind list_kinds[] = {
    { "srvflags", false, nullptr, srvflag_members, "service flags" },
    { "hoots", true, nullptr, paging_members, "paging" },
    { "callingcards", false, nullptr, nullptr, "calling cards" },
    { "orbits", false, nullptr, orbit_members, "park orbits" },
    { "acds", false, nullptr, acd_members, "agent groups" },
    { "hunts", false, nullptr, hunt_members, "hunt groups" },
    { "conferences", false, nullptr, conference_members, "conferences" },
    { "attendants", false, nullptr, calls_number, "attendants" },
    { "ivrnodes", false, nullptr, nullptr, "IVR nodes" },
    { "colines", false, coline_leading, coline_members, "colines" },
};

// Builds one object in a fixed member order. A paging group with account 12 comes out as
// {"id":12,"name":...,"display":...,"mode":...}; a kind without writers ends after "display".
str list_object(const list_kind& kind, int account, int domain)
{
    // The account's users_id gives its row in the table of its type; the writers need both this
    // row and the account number.
    int row = to_int(get(users, account, users_id));
    str out = str_from_cstr("{");
    // This is the one part that ends in a comma instead of starting with one, because it stands
    // before "name".
    if (kind.with_id) {
        str id;
        str_format1(id, "\"id\":%d,", format_arg_int(account));
        append(out, id);
    }
    str name;
    str_format1(name, "\"name\":%j", format_arg_string(account_name(account)));
    append(out, name);
    if (kind.leading != nullptr)
        append(out, kind.leading(account, row, domain));
    str display;
    str_format1(display, ",\"display\":%j", format_arg_string(account_display_name(account)));
    append(out, display);
    if (kind.trailing != nullptr)
        append(out, kind.trailing(account, row, domain));
    append_char(out, '}');
    return out;
}

// The list's words complete the line, for example "REST: Unsupported call for park orbits".
void unsupported(connection& c, const list_kind& kind)
{
    str line = str_from_cstr("REST: Unsupported call for ");
    append_cstr(line, kind.words);
    rest_unsupported(c, line);
}

// The caller's index must be one of the LIST_ values, as it is used without a range check. Rights
// are checked before the method, so a caller who is not a domain admin is denied whatever the
// method.
void serve_list(connection& c, int which, int domain, const str& method)
{
    const list_kind& kind = list_kinds[which];
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        unsupported(c, kind);
        return;
    }
    str out = str_from_cstr("[");
    // Both columns must match, the domain number as text and the type name. A domain with no such
    // accounts still gets an answer, the empty array "[]".
    for (int account : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name,
                                  str_from_cstr(kind.type))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, list_object(kind, account, domain));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// An orbit's calls as the user sees them: parties, start and who parked.
str user_orbit_calls(int orbit)
{
    str out = str_from_cstr("[");
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(orbit))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        str one;
        // The start time is parsed from cobjs_ss and written as a bare number of milliseconds. The
        // owner is stored as an account number in cobjs_ia and shown by name.
        str_format4(one, "{\"from\":%j,\"to\":%j,\"start\":%s,\"owner\":%j}",
                    format_arg_string(get(cobjs, call, cobjs_from)), format_arg_string(get(cobjs, call, cobjs_to)),
                    format_arg_string(str_from_ulong(parse_sec_ms(get(cobjs, call, cobjs_ss)))),
                    format_arg_string(account_name(to_int(get(cobjs, call, cobjs_ia)))));
        append(out, one);
    }
    append_char(out, ']');
    return out;
}

} // namespace

// Like the handlers after it, this one just picks its row of list_kinds; rights, method check and
// reply are left to serve_list. The unnamed last parameter is ignored.
void rest_domain_srvflags(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_SRVFLAGS, domain, method);
}

void rest_domain_paging(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_PAGING, domain, method);
}

// Calling cards have no writers, so each entry holds just "name" and "display".
void rest_domain_callingcards(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_CALLINGCARDS, domain, method);
}

void rest_domain_orbits(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_ORBITS, domain, method);
}

void rest_domain_acds(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_ACDS, domain, method);
}

void rest_domain_hunts(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_HUNTS, domain, method);
}

void rest_domain_conferences(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_CONFERENCES, domain, method);
}

void rest_domain_attendants(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_ATTENDANTS, domain, method);
}

void rest_domain_ivrnodes(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_IVRNODES, domain, method);
}

// The one list that uses a leading writer: trunk, type and user come between "name" and "display".
void rest_domain_colines(connection& c, int domain, const str& method, const str&)
{
    serve_list(c, LIST_COLINES, domain, method);
}

// Needs access to the user's account rather than domain admin rights, and so does not go through
// serve_list.
void rest_user_orbits(connection& c, int user, const str& method, const str&)
{
    // Only the type and the words of this row are used; the members are built below, with more
    // detail per call than orbit_members gives.
    const list_kind& kind = list_kinds[LIST_ORBITS];
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        unsupported(c, kind);
        return;
    }
    // The domain stays text because find_rows2 is given text to match, so it needs no conversion
    // to a number and back.
    str domain = get(users, user, users_domain);
    str out = str_from_cstr("[");
    for (int orbit : find_rows2(users, users_domain.name, domain, users_type.name, str_from_cstr(kind.type))) {
        // The right tested is that of the user in the request, not of whoever is logged in, so an
        // admin sees the orbits this user may watch. Skipping before the comma is added keeps the
        // array well formed.
        if (!dialog_subscribe_allowed(user, orbit))
            continue;
        if (string_length(out) > 1)
            append_char(out, ',');
        str one;
        // The calls are finished JSON and go in with %s; %j would turn the array into a string.
        str_format3(one, "{\"name\":%j,\"display\":%j,\"calls\":%s}", format_arg_string(account_name(orbit)),
                    format_arg_string(account_display_name(orbit)), format_arg_string(user_orbit_calls(orbit)));
        append(out, one);
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
