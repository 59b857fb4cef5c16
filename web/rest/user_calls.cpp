// /rest/user/<u>/calls: the calls an extension is in (or, where "appcalls"
// allows it, those of its domain), and the client matter code a user
// gives one of them. /rest/user/<u>/ani: the caller-ID numbers the
// extension may present under its domain's "anipolicy", and the choice of
// one.
#include "web/rest/user_directory.h"

#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/web_log.h"

namespace {

// %j writes a quoted JSON string, so the times and the state also reach the client as strings, not
// as numbers.
str call_object_json(int call)
{
    str out;
    str_format7(out, "{\"id\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"cmc\":%j,\"state\":%j}",
                format_arg_string(get(cobjs, call, cobjs_id)), format_arg_string(get(cobjs, call, cobjs_from)),
                format_arg_string(get(cobjs, call, cobjs_to)), format_arg_string(get(cobjs, call, cobjs_t0)),
                format_arg_string(get(cobjs, call, cobjs_t1)), format_arg_string(get(cobjs, call, cobjs_cmc)),
                format_arg_string(get(cobjs, call, cobjs_state)));
    return out;
}

// Collects cobjs rows in a set, so a user with two legs in one call still sees that call once, and
// the output is ordered by row number. Any type other than "domain", a missing one included, lists
// just the calls the user has a leg in.
void list_calls(connection& c, int user, const str& query)
{
    str type;
    query_args1(query, S("type"), type);
    int domain = account_domain(user);
    std::set<int> calls;
    if (equals_cstr(type, "domain")) {
        // The first non-empty value wins: the account's own, then the domain's, then the global
        // setting. An account therefore can't override a domain value with an empty one.
        str appcalls = get_account_setting(user, S("appcalls"));
        if (string_is_empty(appcalls))
            appcalls = get(domains, domain, domains_appcalls);
        if (string_is_empty(appcalls))
            appcalls = ctrl_read_registry(SETTING_APPCALLS);
        for (int call : find_rows(cobjs, S("domain"), str_from_int(domain)))
            if (call_list_includes(call, user, appcalls))
                calls.insert(call);
    } else {
        for (int leg : find_rows(legs, S("ext"), str_from_int(user))) {
            // legs_ref holds the row of the leg's call. Zero means no call, and the row test skips
            // a leg whose call row is gone, which would otherwise be listed as an object of empty
            // fields.
            int call = to_int(get(legs, leg, legs_ref));
            if (call != 0 && row_exists(cobjs, call))
                calls.insert(call);
        }
    }
    str out = S("[");
    for (int call : calls) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, call_object_json(call));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// Ties a call to a user through a leg carrying both the call's row and the user's row.
// set_client_matter_code relies on it before it writes to a live call.
bool has_leg_in(int call, int user)
{
    return count_matching2(legs, S("ref"), str_from_int(call), S("ext"), str_from_int(user)) > 0;
}

// The client matter code of a call; false when the request names no call
// of the user.
bool set_client_matter_code(int user, const json_value& body)
{
    str code = json_get_string(body, S("cmc"));
    // "id" comes in two forms: as a string it is matched against the call's id column, as a number
    // it is the cobjs row itself. {"id":"abc","cmc":"12"} takes the first path,
    // {"id":7,"cmc":"12"} the second, and an empty string falls through to the second as well.
    str key = S("id");
    if (json_has_string(body, key) && !string_is_empty(json_get_string(body, key))) {
        str id = json_get_string(body, key);
        int call = find_row(cobjs, S("id"), id);
        if (call != 0 && has_leg_in(call, user)) {
            set(cobjs, call, cobjs_cmc, code, true, false);
            return true;
        }
        // The call is over (or not the user's): its records of the user.
        for (int row : paged_find_rows3(cdre, S("cid"), id, S("u"), str_from_int(user), S("dl"), str()))
            paged_set(cdre, row, S("cmc"), code, true);
        return true;
    }
    // A row number can name a call of anyone, so the leg test is what keeps a user from marking
    // calls of other accounts.
    int call = json_get_int(body, key);
    if (call <= 0 || !row_exists(cobjs, call) || !has_leg_in(call, user))
        return false;
    set(cobjs, call, cobjs_cmc, code, true, false);
    return true;
}

void log_unsupported_user(connection& c, int user)
{
    rest_unsupported(c, S("REST: Unsupported call for user"), account_domain(user));
}

// Both list_ani and ani_allowed take their accounts from here, so the numbers offered and the
// numbers accepted under "domain" rest on the same set. Change the filter for one and the other
// must follow.
resultset domain_extensions(int domain)
{
    return find_active_accounts2(S("domain"), str_from_int(domain), S("type"), S("extensions"));
}

// Under "domain" the domain's own numbers come first, then those of its extensions. Nothing
// removes duplicates, so a number held in two lists appears twice.
void list_ani(connection& c, int user)
{
    int domain = account_domain(user);
    str policy = get(domains, domain, domains_anipolicy);
    std::vector<str> numbers;
    if (equals_cstr(policy, "domain")) {
        append_ani_numbers(numbers, domain, get(domains, domain, domains_ani));
        for (int a : domain_extensions(domain))
            append_ani_numbers(numbers, domain, get(users, a, users_ani));
    } else if (equals_cstr(policy, "own")) {
        append_ani_numbers(numbers, domain, get(users, user, users_ani));
    }
    str out;
    // These two policies choose from a fixed list, so "list" is sent even when no number was
    // found. For other policies the key is left out, and the client has just the policy name to go
    // by.
    if (equals_cstr(policy, "domain") || equals_cstr(policy, "own"))
        str_format2(out, "{\"policy\":%j,\"list\":%s}", format_arg_string(policy),
                    format_arg_string(rest_string_array(numbers)));
    else
        str_format1(out, "{\"policy\":%j}", format_arg_string(policy));
    send_rest_json(c, out);
}

bool in_ani_list(int domain, const str& list, const str& number)
{
    return web_service_hooks.ani_list_contains != nullptr &&
           web_service_hooks.ani_list_contains(domain, list, number);
}

// Whether the domain's policy lets the account present the canonical
// number.
bool ani_allowed(const str& policy, int domain, int user, const str& number)
{
    // number must already be canonical: the "nanpa" test below counts 12 characters, "+1" and ten
    // more, and a number in national form would fail it.
    if (equals_cstr(policy, "ani"))
        return true;
    if (equals_cstr(policy, "nanpa"))
        return string_length(number) == 12 && equals_cstr(str_left(number, 2), "+1");
    if (equals_cstr(policy, "own"))
        return in_ani_list(domain, get(users, user, users_ani), number);
    if (!equals_cstr(policy, "domain"))
        return false;
    // The domain's own list is tried first, as a match there saves going through the extensions.
    if (in_ani_list(domain, get(domains, domain, domains_ani), number))
        return true;
    for (int a : domain_extensions(domain))
        if (in_ani_list(domain, get(users, a, users_ani), number))
            return true;
    return false;
}

// The body is a bare JSON string such as "+15550100001", quotes included, not an object. Other
// kinds and an empty string are refused before any policy is read.
bool choose_ani(int user, const str& body)
{
    json_value value;
    json_parse(value, body);
    if (value.kind != JSON_STRING || string_is_empty(json_string(value)))
        return false;
    int domain = account_domain(user);
    str number = canonical_number(domain, json_string(value));
    str policy = get(domains, domain, domains_anipolicy);
    if (!ani_allowed(policy, domain, user, number))
        return false;
    // The canonical form serves the check, the national display form is what gets stored. The
    // conversion has to come after ani_allowed, which expects the canonical number.
    str display = national_number_display(domain, number);
    // Under "ani" and "nanpa" the choice replaces the whole column. Under "own" and "domain" the
    // column is also the list that ani_allowed reads, so overwriting it would drop the account's
    // other permitted numbers; there the choice goes to the hook instead.
    if (equals_cstr(policy, "ani") || equals_cstr(policy, "nanpa"))
        set(users, user, users_ani, display, true, false);
    else if (web_service_hooks.ani_move_to_front != nullptr)
        web_service_hooks.ani_move_to_front(domain, user, display);
    return true;
}

} // namespace

bool call_list_includes(int, int, const str& appcalls) { return string_is_empty(appcalls); }

// Adds to the list without clearing it, so a caller can gather several columns in one vector.
// "home:+15550100001 +4930123" adds two numbers, the label dropped from the first; an item with
// two or more colons is skipped.
void append_ani_numbers(std::vector<str>& list, int domain, const str& text)
{
    for (const str& entry : split(text, ' ')) {
        std::vector<str> parts = split(entry, ':');
        if (parts.size() == 1)
            list.push_back(national_number_display(domain, parts[0]));
        else if (parts.size() == 2)
            list.push_back(national_number_display(domain, parts[1]));
    }
}

void rest_user_calls(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        list_calls(c, user, query);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        log_unsupported_user(c, user);
        return;
    }
    json_value value;
    json_parse(value, body);
    // "cmc" has to be present as a string; a number there is refused before any call is looked up.
    if (!json_has_string(value, S("cmc")) || !set_client_matter_code(user, value)) {
        log_unsupported_user(c, user);
        return;
    }
    send_rest_json(c, S("true"));
}

void rest_user_ani(connection& c, int user, const str& method, const str& body)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        list_ani(c, user);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"));
        return;
    }
    // A number the policy refuses is still answered as a normal reply holding false, so the client
    // must read the body to learn the outcome.
    send_rest_json(c, choose_ani(user, body) ? S("true") : S("false"));
}
