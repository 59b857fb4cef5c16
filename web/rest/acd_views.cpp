// The agent-group views of REST: an agent's login state and history with
// the login forms (/rest/domain/<d>/account/<a>/acd_login), the wallboards
// (/rest/user/<u>/wallboard[/<list>], /rest/acd/<g>/wallboard), the
// script's queue information (acdinfo), the queued calls (acdcalls) and the
// stored queue records (acdcdr). The status document and the login
// operations are the agent-group service's; these choose and format.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Held in a static so that the returned reference stays valid after the call.
const str& acd_info_unsupported()
{
    static const str text = str_from_cstr("REST: Unsupported call for ACD info");
    return text;
}

// The hooks are filled in by the agent-group service. While this one is unset nobody is a manager,
// so the checks built on it refuse rather than crash.
bool is_manager(int account, int group)
{
    return web_service_hooks.acd_is_manager != nullptr && web_service_hooks.acd_is_manager(account, group);
}

// As with managers, an unset hook means no. In the login history this hides the rows from everyone
// but managers.
bool is_agent(int account, int group)
{
    return web_service_hooks.acd_is_agent_member != nullptr && web_service_hooks.acd_is_agent_member(account, group);
}

// The account the request speaks for: the bound session's, else the one
// its Authorization header names (rest_can_access_account then tests the
// password).
int caller_account(connection& c, int domain)
{
    // This order lets a bound session win over whatever the header says. The result is only a
    // claim of identity when it comes from the header, so it must not be used as permission.
    if (c.account_id > 0)
        return c.account_id;
    str user = rest_header_user(c);
    if (string_is_empty(user))
        return 0;
    // The name is tried as a full address first; only if that finds nothing is it looked up as an
    // account of the request's domain.
    int a = find_account_by_address(user);
    return a > 0 ? a : find_account(domain, user);
}

// "[41,42]": the names of the ids in the text that are extensions. A name
// that is no JSON number goes in quotes, so the list stays JSON.
str missed_list(const str& ids)
{
    str out = S("[");
    const uint8_t* p = str_data(ids);
    int n = string_length(ids);
    int start = 0;
    // Runs one step past the end so that the last id is closed without a trailing blank. For "41
    // 42" the blank at 2 closes the first piece and i = 5 the second. The test i < n comes first,
    // so p is not read at n.
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != ' ')
            continue;
        int id = to_int(substr(ids, start, i - start));
        start = i + 1;
        if (!is_extension(id))
            continue;
        // A length over 1 means something follows the opening bracket. The test stands after the
        // extension check, so a dropped id leaves no stray comma.
        if (string_length(out) > 1)
            append_char(out, ',');
        rest_append_number_or_string(out, account_name(id));
    }
    append_char(out, ']');
    return out;
}

// Builds the answer for one account. With an agent group, loggedin and times speak of that group;
// without one, loggedin means logged in to any group and times covers the account's rows in all of
// them.
str login_object(int account, int group, bool manager)
{
    bool grouped = is_acd(group);
    bool in = false;
    if (grouped)
        in = web_service_hooks.acd_agent_logged_in != nullptr && web_service_hooks.acd_agent_logged_in(account, group);
    else
        in = web_service_hooks.acd_agent_logged_in_any != nullptr && web_service_hooks.acd_agent_logged_in_any(account);
    str times = S("[");
    if (is_extension(account)) {
        resultset rows = grouped ? paged_find_rows2(login, login_e.name, str_from_int(account), login_g.name,
                                                    str_from_int(group))
                                 : paged_find_rows(login, login_e.name, str_from_int(account));
        for (int row : rows) {
            int g = to_int(paged_get(login, row, login_g.name));
            // Without manager rights the history shows only groups the account is an agent of now,
            // so rows of a group it has since left disappear.
            if (!manager && !is_agent(account, g))
                continue;
            if (string_length(times) > 1)
                append_char(times, ',');
            str event;
            str_format4(event, "{\"time\":%j,\"active\":%j,\"acd\":%j,\"reason\":%j}",
                        format_arg_string(paged_get(login, row, login_t.name)),
                        format_arg_string(paged_get(login, row, login_a.name)), format_arg_string(account_name(g)),
                        format_arg_string(paged_get(login, row, login_r.name)));
            append(times, event);
        }
    }
    append_char(times, ']');
    str out;
    // times is finished JSON and goes in through %s; the other values use %j, which writes them as
    // JSON values with quotes where needed.
    str_format4(out, "{\"loggedin\":%j,\"account\":%j,\"name\":%j,\"times\":%s}", format_arg_bool(in),
                format_arg_string(account_name(account)), format_arg_string(account_display_name(account)),
                format_arg_string(times));
    return out;
}

// Carries out a login or logout asked for by the body. False means the body had no boolean login
// or the account is no extension, and then nothing was changed. True says the request was
// understood, not that a hook was there to act on it.
bool change_login(int domain, int account, int group, bool manager, const str& body)
{
    json_value v;
    // A body that is no JSON leaves v in its initial state, so the test for login below turns it
    // away without a separate error path.
    if (json_text_is_valid(body))
        json_parse(v, body);
    if (!json_has_bool(v, S("login")) || !is_extension(account))
        return false;
    bool on = json_get_bool(v, S("login"));
    // The change applies to the account of the path unless the body names another extension. That
    // one is taken only if the path's account manages the group; otherwise target stays as it is.
    int target = account;
    if (json_has_string(v, S("extension"))) {
        int other = find_account(domain, json_get_string(v, S("extension")));
        if (is_extension(other) && is_manager(account, group))
            target = other;
    }
    // The hooks get 1 when the caller has no manager rights. Logging in to all groups is the one
    // operation here that has no such argument.
    int restricted = manager ? 0 : 1;
    if (is_acd(group)) {
        auto op = on ? web_service_hooks.acd_login_agent : web_service_hooks.acd_logout_agent;
        if (op != nullptr)
            op(target, group, restricted);
    } else if (on) {
        if (web_service_hooks.acd_login_agent_all != nullptr)
            web_service_hooks.acd_login_agent_all(target);
    } else if (web_service_hooks.acd_logout_agent_all != nullptr) {
        web_service_hooks.acd_logout_agent_all(target, restricted);
    }
    return true;
}

// The status document of the groups for the local day of now in zone.
str status_document(int domain, const resultset& groups, const str& zone)
{
    // The clock is read once, so the date, the start of the day and the time handed on all belong
    // to the same moment, even around midnight. It is in milliseconds, while the time zone
    // functions work in seconds, hence the division here and the factor 1000 below.
    uint64_t now = rest_now_ms();
    local_time t = get_localtime3(static_cast<int64_t>(now / 1000), zone);
    str date;
    // Zero padding keeps the date at eight digits: 5 January 2024 gives 20240105.
    str_format3(date, "%04d%02d%02d", format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day));
    uint64_t begin = static_cast<uint64_t>(get_time(zone, t.year, t.month, t.day, 0, 0, 0)) * 1000;
    if (web_service_hooks.acd_status_json == nullptr)
        return str();
    return web_service_hooks.acd_status_json(domain, groups, date, now, begin, begin + 86400000ULL);
}

// Lists the agent groups of the domain in which the account is an agent or a manager. The caller
// must have checked access to the account, as nothing here looks at the connection.
str watched_groups(int domain, int account)
{
    str out = S("[");
    for (int g : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name, S("acds"))) {
        if (!is_agent(account, g) && !is_manager(account, g))
            continue;
        if (string_length(out) > 1)
            append_char(out, ',');
        str item;
        // The display text lives in the acds table, reached through the id column of the group's
        // users row, while the name comes from the account itself.
        str_format2(item, "{\"display\":%j,\"name\":%j}",
                    format_arg_string(get(acds, to_int(get(users, g, users_id)), acds_display)),
                    format_arg_string(account_name(g)));
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

int group_of_query(int account, const str& query)
{
    str name;
    query_args1(query, S("acd"), name);
    if (string_is_empty(name))
        return 0;
    // The name is looked up in the account's own domain, so a query can't reach a group elsewhere
    // by its bare name.
    return find_account(account_domain(account), name);
}

// The queue views' shape: the group of "?acd=" with the account among its
// agents or managers, then GET only. False once the refusal is sent.
bool queue_view_allowed(connection& c, int user, const str& method, const str& query, int& group)
{
    group = group_of_query(user, query);
    // Membership is tested before the method, so an outsider's POST is answered as denied and not
    // as unsupported. On false the reply has already gone out and the caller must return without
    // sending another.
    if (!rest_account_in_acd(c, user, group)) {
        rest_deny(c, REST_DENY_PLAIN);
        return false;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, acd_info_unsupported());
        return false;
    }
    return true;
}

str queued_calls(int group)
{
    str out = S("[");
    for (int row : find_rows(cobjs, cobjs_iu.name, str_from_int(group))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        str item;
        // The text leaves the object open: the members below are appended to it, some of them only
        // when they have a value, and the closing brace comes last.
        str_format5(item, "{\"id\":%j,\"from\":%j,\"to\":%j,\"state\":%j,\"language\":%j",
                    format_arg_string(get(cobjs, row, cobjs_id)), format_arg_string(get(cobjs, row, cobjs_from)),
                    format_arg_string(get(cobjs, row, cobjs_to)), format_arg_string(get(cobjs, row, cobjs_state)),
                    format_arg_string(get(cobjs, row, cobjs_lang)));
        append(out, item);
        str since = get(cobjs, row, cobjs_ss);
        if (!string_is_empty(since)) {
            append_cstr(out, ",\"start\":");
            rest_append_number_or_string(out, since);
        }
        // 0 means that no agent is set for the call, and then the reply has no extension member at
        // all, rather than an empty one.
        int agent = to_int(get(cobjs, row, cobjs_ia));
        if (agent != 0)
            rest_append_member(out, "extension", account_name(agent));
        rest_append_member(out, "stage", get(cobjs, row, cobjs_is));
        append_cstr(out, ",\"missed\":");
        append(out, missed_list(get(cobjs, row, cobjs_missed)));
        append_char(out, '}');
    }
    append_char(out, ']');
    return out;
}

str queue_record(int row)
{
    str call_id = paged_get(cdri, row, cdri_cid.name);
    // The rating is kept in the cdr table, joined by call id. A row number of 0 means no such
    // record, and the rating is then empty.
    int record = paged_find_row(cdr, cdr_i.name, call_id);
    str out;
    // The order of the arguments must match the order of the placeholders. Durations go out as
    // stored, in milliseconds: a dt of 62000 is not turned into 62 as in the group's own cdr list.
    // The missed list is JSON already and so takes %s.
    str_format16(out,
                 "{\"id\":%j,\"extension\":%j,\"from\":%j,\"to\":%j,\"language\":%j,\"code\":%j,\"start\":%j,"
                 "\"ivr\":%j,\"ring\":%j,\"talk\":%j,\"hold\":%j,\"idle\":%j,\"reason\":%j,\"codec\":%j,"
                 "\"rating\":%j,\"missed\":%s}",
                 format_arg_string(call_id),
                 format_arg_string(account_name(to_int(paged_get(cdri, row, cdri_e.name)))),
                 format_arg_string(paged_get(cdri, row, cdri_f.name)),
                 format_arg_string(paged_get(cdri, row, cdri_t.name)),
                 format_arg_string(paged_get(cdri, row, cdri_l.name)),
                 format_arg_string(paged_get(cdri, row, cdri_c.name)),
                 format_arg_string(paged_get(cdri, row, cdri_s.name)),
                 format_arg_string(paged_get(cdri, row, cdri_di.name)),
                 format_arg_string(paged_get(cdri, row, cdri_dr.name)),
                 format_arg_string(paged_get(cdri, row, cdri_dt.name)),
                 format_arg_string(paged_get(cdri, row, cdri_dh.name)),
                 format_arg_string(paged_get(cdri, row, cdri_dl.name)),
                 format_arg_string(paged_get(cdri, row, cdri_r.name)),
                 format_arg_string(paged_get(cdri, row, cdri_ic.name)),
                 format_arg_string(record != 0 ? paged_get(cdr, record, cdr_r.name) : str()),
                 format_arg_string(missed_list(paged_get(cdri, row, cdri_im.name))));
    return out;
}

} // namespace

void rest_account_acd_login(connection& c, int domain, int account, const str& method, const str& body,
                            const str& query)
{
    str group_name;
    query_args1(query, S("group"), group_name);
    int group = string_is_empty(group_name) ? 0 : find_account(domain, group_name);
    // This only finds out who is asking. The branches below do the proving: an extension must pass
    // rest_can_access_account for itself, and any other caller must be an administrator of the
    // domain.
    int caller = caller_account(c, domain);
    bool manager = false;
    bool allowed = false;
    if (is_extension(caller)) {
        // Managing the group is not enough: the managed account must be in the caller's domain as
        // well. An extension without this right may still see and change its own login.
        manager = is_manager(caller, group) && account_domain(caller) == account_domain(account);
        allowed = rest_can_access_account(c, caller) && (caller == account || manager);
    } else {
        allowed = rest_is_domain_admin(c, domain);
        // Set even for a caller who is then refused, which has no effect, because manager is not
        // used until allowed has been tested.
        manager = true;
    }
    if (!allowed) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, login_object(account, group, manager));
        return;
    }
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        // A body that can't be used is answered with false as the JSON result, not through the
        // refusal functions.
        send_rest_json(c, change_login(domain, account, group, manager, body) ? S("true") : S("false"));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for login/logout"));
}

void rest_user_wallboard(connection& c, int user, const str& method, const str& item, const str& body)
{
    (void)body;
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    int domain = account_domain(user);
    // Without a list the reply names the groups the user may watch; with one it is the status
    // document of the groups listed.
    if (string_is_empty(item)) {
        send_rest_json(c, watched_groups(domain, user));
        return;
    }
    resultset groups;
    for (const str& part : split_set(item, ',')) {
        int g = find_account(domain, part);
        // Names that are unknown, are no agent group or belong to a group the user has no part in
        // are dropped silently. Asking for "45,99" with a right to 45 alone shows 45; the request
        // is refused only when nothing is left.
        if (is_acd(g) && (is_agent(user, g) || is_manager(user, g)))
            resultset_insert(groups, g);
    }
    if (resultset_empty(groups)) {
        rest_unsupported(c);
        return;
    }
    // The day shown is that of the user's time zone, whereas the group's own wallboard takes the
    // zone of the group.
    send_rest_json(c, status_document(domain, groups, domain_account_timezone(domain, user)));
}

// The wallboard of a single group for administrators of its domain. Agents and managers get theirs
// through the user's wallboard, which checks their part in each group.
void rest_acd_wallboard(connection& c, int object, const str& method)
{
    int domain = account_domain(object);
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    resultset groups;
    resultset_insert(groups, object);
    send_rest_json(c, status_document(domain, groups, domain_account_timezone(domain, object)));
}

void rest_user_acdinfo(connection& c, int user, const str& method, const str& body, const str& query)
{
    (void)body;
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, acd_info_unsupported());
        return;
    }
    // The script answers through restApiCallback; without a script host
    // nobody would, so the client hears it now.
    if (web_service_hooks.js_get_acd_info == nullptr) {
        send_rest_response(c, 404, S("Not Found"), empty_str, empty_str);
        return;
    }
    // The request is handed over by connection id and no reply is sent here. Adding one would
    // answer the client twice once the script responds.
    web_service_hooks.js_get_acd_info(c.id, user, account_domain(user), query);
}

void rest_user_acdcalls(connection& c, int user, const str& method, const str& body, const str& query)
{
    (void)body;
    int group = 0;
    if (!queue_view_allowed(c, user, method, query, group))
        return;
    send_rest_json(c, queued_calls(group));
}

void rest_user_acdcdr(connection& c, int user, const str& method, const str& body, const str& query)
{
    (void)body;
    int group = 0;
    if (!queue_view_allowed(c, user, method, query, group))
        return;
    str page, size, acd, day;
    query_args4(query, S("page"), page, S("size"), size, S("acd"), acd, S("day"), day);
    // The day is compared as text with the ds column, so it must be written the way the records
    // hold it, such as 20240105.
    resultset rows = string_is_empty(day) ? paged_find_rows(cdri, cdri_u.name, str_from_int(group))
                                          : paged_find_rows2(cdri, cdri_u.name, str_from_int(group), cdri_ds.name, day);
    if (string_is_empty(page)) {
        send_rest_json(c, str_from_long(static_cast<int64_t>(resultset_size(rows))));
        return;
    }
    // Pages count from 1 in the query and from 0 here. Page 0 or a negative page shows the first
    // page, and a size below 1 becomes 50. The 64-bit type keeps the product of page and size from
    // overflowing.
    int64_t p = to_int(page) - 1;
    if (p < 0)
        p = 0;
    int64_t s = to_int(size);
    if (s < 1)
        s = 50;
    // The rows are copied so that they can be walked from the back, which puts the latest rows
    // first.
    std::vector<int> ids;
    for (int row : rows)
        ids.push_back(row);
    str out = S("[");
    int64_t i = 0;
    // i counts rows from the newest. Page 2 of size 10 has p = 1: rows 0 to 9 are passed over, 10
    // to 19 are written and the loop ends at 20. A page past the end gives an empty list.
    for (auto it = ids.rbegin(); it != ids.rend() && i < (p + 1) * s; ++it, ++i) {
        if (i < p * s)
            continue;
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, queue_record(*it));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
