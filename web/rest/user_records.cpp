// /rest/domain/<d>/cdr[/<x>], /rest/user/<u>/log, pwhist and pnp: a
// domain's call records (one, counted, or a page of summaries newest
// first), an account's change log, the password-history test and the
// plug-and-play window of an extension.
#include "web/rest/user_records.h"

#include "web/rest/rest_handlers.h"

#include <set>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/caller_digits.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/pages/bulk_actions.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"

namespace {

// The distinct values of one column over the legs of a call, in the order
// first met.
str leg_list(paged_table& legs, const table_column& by_call, const str& call_id, const table_column& value)
{
    // Only tells whether a value was met before; the order of the result comes from the index
    // walk, not from the set's own sorting.
    std::set<str> seen;
    str out = S("[");
    for (int row = paged_first_match(legs, by_call.name, call_id); row != 0;
         row = paged_next_match(legs, row, by_call.name)) {
        str v = paged_get(legs, row, value.name);
        // insert gives false in second for a value that is already in the set, so legs 41, 41 and
        // bob yield [41,"bob"].
        if (!seen.insert(v).second)
            continue;
        if (string_length(out) > 1)
            append_char(out, ',');
        // Numeric values go in bare and the others as escaped JSON strings, so a list may mix both
        // kinds.
        if (is_number(v))
            append(out, v);
        else
            rest_append_json(out, v);
    }
    append_char(out, ']');
    return out;
}

// Builds one record as a JSON object. The leg lists enter through %s because leg_list already
// returns JSON; %j would quote them as text. Legs are tied to the record by its call id, not by
// its row, and masked_digits 0 leaves both numbers as stored.
str cdr_summary(int domain, int row, int masked_digits)
{
    str call_id = paged_get(cdr, row, cdr_i.name);
    str out;
    str_format11(out,
                 "{\"id\":%j,\"call_id\":%j,\"domain\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                 "\"end\":%j,\"rating\":%j,\"extensions\":%s,\"trunks\":%s}",
                 format_arg_int(row), format_arg_string(call_id), format_arg_int(domain),
                 format_arg_string(mask_caller_digits(paged_get(cdr, row, cdr_f.name), masked_digits)),
                 format_arg_string(mask_caller_digits(paged_get(cdr, row, cdr_t.name), masked_digits)),
                 format_arg_string(paged_get(cdr, row, cdr_t0.name)),
                 format_arg_string(paged_get(cdr, row, cdr_t1.name)),
                 format_arg_string(paged_get(cdr, row, cdr_t2.name)),
                 format_arg_string(paged_get(cdr, row, cdr_r.name)),
                 format_arg_string(leg_list(cdre, cdre_cid, call_id, cdre_u)),
                 format_arg_string(leg_list(cdrt, cdrt_cid, call_id, cdrt_i)));
    return out;
}

} // namespace

// The walk goes down the "d" index from its end and reads only the rows it
// passes, so a page near the top costs the same whatever the table holds.
str cdr_range_json(int domain, const str& range)
{
    int first = to_int(field(range, 0, '-'));
    int end = to_int(field(range, 1, '-'));
    // The domain only switches masking on; how many digits are hidden comes from one system-wide
    // setting.
    int masked = equals_cstr(get(domains, domain, domains_lastdigits), "true")
                     ? to_int(ctrl_read_registry(SETTING_LAST_DIGITS))
                     : 0;
    str out = S("[");
    for (int row = paged_last_match(cdr, cdr_d.name, str_from_int(domain)); row != 0;
         row = paged_prev_match(cdr, row, cdr_d.name)) {
        // Skipping lowers both bounds, so once first is used up, end is the number of records
        // still to write: 2-5 turns into 0-3 after two rows and three summaries follow. With 5-3,
        // end is down to -2 by then and the list stays empty.
        if (first >= 1) {
            first--;
            end--;
            continue;
        }
        // An empty item or one like "x-y" gives 0 for both bounds and stops here at the first
        // record.
        if (end < 1)
            break;
        end--;
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, cdr_summary(domain, row, masked));
    }
    append_char(out, ']');
    return out;
}

namespace {

// Returns the whole log of the account without paging, in the order of the index on the account
// column.
str account_log(int account)
{
    str out = S("[");
    for (int row = paged_first_match(extlog, extlog_u.name, str_from_int(account)); row != 0;
         row = paged_next_match(extlog, row, extlog_u.name)) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append_cstr(out, "{\"time\":");
        // The stored time can be any text. 17 is written bare, while 1,2 is quoted, so the value
        // cannot break the object around it.
        rest_append_number_or_string(out, paged_get(extlog, row, extlog_t.name));
        str rest;
        str_format3(rest, ",\"who\":%j,\"src\":%j,\"msg\":%j}", format_arg_string(paged_get(extlog, row, extlog_w.name)),
                    format_arg_string(paged_get(extlog, row, extlog_a.name)),
                    format_arg_string(paged_get(extlog, row, extlog_m.name)));
        append(out, rest);
    }
    append_char(out, ']');
    return out;
}

// The history is a list of entries separated by spaces, each a hash with an optional "/" and more
// text behind it. Only the part before the slash is compared, exactly and with case:
// "aa11/1700000000.000 bb22" holds aa11 and bb22 but not AA11.
bool history_holds(const str& history, const str& hash)
{
    const uint8_t* p = str_data(history);
    int n = string_length(history);
    int start = 0;
    // Runs one step past the last byte so that the final entry, which has no space after it, is
    // compared too.
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != ' ')
            continue;
        str entry = field(substr(history, start, i - start), 0, '/');
        if (equals(entry, hash))
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace

// Rights are checked before the method, so a caller without them learns nothing but the refusal.
// An id in the query takes precedence over the path item.
void rest_domain_cdr(connection& c, int domain, const str& method, const str& body, const str& item, const str& query)
{
    (void)body;
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    str id;
    query_args1(query, S("id"), id);
    if (!string_is_empty(id)) {
        int row = to_int(id);
        // A record of another domain gets the same 404 as one that does not exist, so the answer
        // does not tell the two apart. The row must be known to exist before its domain column is
        // read.
        if (row <= 0 || !paged_row_exists(cdr, row) || to_int(paged_get(cdr, row, cdr_d.name)) != domain ||
            web_service_hooks.call_cdr_json == nullptr) {
            send_rest_response(c, 404, S("Not Found"), empty_str, empty_str);
            return;
        }
        send_rest_json(c, web_service_hooks.call_cdr_json(domain, row));
        return;
    }
    if (equals_cstr(item, "count")) {
        send_rest_json(c, str_from_int(paged_count(cdr, cdr_d.name, str_from_int(domain))));
        return;
    }
    // Whatever is not "count" is read as a range, the empty item included.
    send_rest_json(c, cdr_range_json(domain, item));
}

void rest_user_log(connection& c, int user, const str& method)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, account_log(user));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        // Removes the log rows of this account only; the answer is true even when there were none.
        paged_delete_rows(extlog, extlog_u.name, str_from_int(user));
        send_rest_json(c, S("true"));
        return;
    }
    rest_unsupported(c);
}

void rest_user_pwhist(connection& c, int user, const str& method, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for password history"));
        return;
    }
    str pool, hash;
    query_args2(query, S("pool"), pool, S("hash"), hash);
    str history;
    // An unknown pool leaves the history empty, so a hash asked for there, such as cc33 in pool
    // ldap, is not found.
    if (equals_cstr(pool, "sip"))
        history = get_account_setting(user, S("sip_hist"));
    else if (equals_cstr(pool, "http"))
        history = get_account_setting(user, S("web_hist"));
    send_rest_json(c, history_holds(history, hash) ? S("true") : S("false"));
}

void rest_user_pnp(connection& c, int user, const str& method, const str& body)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call for user admins"));
        return;
    }
    json_value v;
    // Text that is not valid JSON is never parsed; v then keeps its initial state and the minutes
    // are read from that.
    if (json_text_is_valid(body))
        json_parse(v, body);
    // Only a JSON string counts: {"minutes":30} closes the window.
    int minutes = to_int(json_get_string(v, S("minutes")));
    // The request may come without a web session. An empty one is then passed, as
    // open_plug_and_play takes a session in either case.
    if (http_session_exists(c)) {
        open_plug_and_play(user, minutes, find_http_session(c));
    } else {
        http_session none;
        open_plug_and_play(user, minutes, none);
    }
    send_rest_json(c, S("true"));
}
