// The login history in "weblogin" and its REST lists.
#include "web/rest/login_history.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// Turns each web login attempt into a new row of weblogin, a higher count on an existing row or a
// replacement of it, and serves the rows as JSON. record_web_login prunes the domain, looks for a
// row to merge with from the newest back, and otherwise ends in create_row; both REST handlers
// check the caller and then share list_page. The domain id as text is the scope key, empty for the
// system. Pruning and paging rely on rows coming back in creation order, so a stamp is written
// only when a row is created.
const str& attribute(const http_session& s, const char* name)
{
    // Static because the function returns a reference: a missing variable needs an empty text that
    // outlives the call. A found value refers into the session itself.
    static const str none;
    auto it = s.variables.find(str_from_cstr(name));
    return it == s.variables.end() ? none : it->second;
}

// Whole seconds from the row's stamp to now; a stamp in the future is 0.
int64_t age_seconds(const str& stamp, uint64_t now_ms)
{
    uint64_t then = parse_sec_ms(stamp);
    // Compared before subtracting because both are unsigned: a stamp ahead of the clock would wrap
    // to a huge age and get its row pruned.
    return now_ms > then ? static_cast<int64_t>(ms_diff_seconds(now_ms, then)) : 0;
}

str login_url(const connection& c, const http_session& s)
{
    // The Host as sent, port included, without an IPv6 literal's brackets.
    static const str host_name = str_from_cstr("Host");
    str host;
    str sent = header_block_value(c.request_headers, host_name, ':', blank_chars);
    for (int i = 0; i < string_length(sent); i++)
        if (string_char_at(sent, i) != '[' && string_char_at(sent, i) != ']')
            append_char(host, string_char_at(sent, i));
    str url;
    str_format3(url, "%s://%s/%s", format_arg_cstr(c.tls ? "https" : "http"), format_arg_string(host),
                format_arg_string(attribute(s, "filename")));
    return url;
}

// Each branch passes true only on its last paged_set, so a further column belongs before that one.
// A failed attempt leaves the success column unset; it reads as empty, which record_web_login
// takes for a failure.
void create_row(const http_session& s, const str& url, const str& ua, uint64_t now_ms,
                int failures, bool success)
{
    int row = paged_create_row(weblogin, false);
    paged_set(weblogin, row, weblogin_account.name, attribute(s, "login_name"), false);
    paged_set(weblogin, row, weblogin_domain.name, attribute(s, "login_domain"), false);
    paged_set(weblogin, row, weblogin_url.name, url, false);
    paged_set(weblogin, row, weblogin_address.name, attribute(s, "ip"), false);
    paged_set(weblogin, row, weblogin_stamp.name, format_sec_ms(now_ms), false);
    paged_set(weblogin, row, weblogin_ua.name, ua, false);
    if (success) {
        paged_set(weblogin, row, weblogin_failures.name, str_from_int(failures), false);
        paged_set(weblogin, row, weblogin_success.name, str_from_cstr("true"), true);
    } else {
        paged_set(weblogin, row, weblogin_failures.name, str_from_int(failures), true);
    }
}

// The rows of one scope, newest first, p x n <= i < (p + 1) x n.
str list_page(const str& domain, const str& query, bool with_domain)
{
    static const str page_name = str_from_cstr("page");
    static const str size_name = str_from_cstr("size");
    str page, size;
    query_args2(query, page_name, page, size_name, size);
    if (string_is_empty(page) && string_is_empty(size))
        return str_from_int(paged_count(weblogin, weblogin_domain.name, domain));
    // Pages count from 1 outside and from 0 here. A missing page gives -1 and is raised to the
    // first page.
    int p = to_int(page) - 1;
    if (p < 0)
        p = 0;
    int n = to_int(size);
    if (n < 1)
        n = 25;
    // 64 bits, as the product can exceed an int. For page=2 and size=10, first is 10 and end is
    // 20: the 11th to 20th newest rows.
    int64_t first = static_cast<int64_t>(p) * n;
    int64_t end = first + n;
    resultset rows = paged_find_rows(weblogin, weblogin_domain.name, domain);
    str out = str_from_cstr("[");
    int64_t i = 0;
    bool any = false;
    // i advances on skipped rows too, because it is counted in the loop header. A page past the
    // last row leaves the list as "[]".
    for (resultset_reverse_iterator it = resultset_rbegin(rows); it != resultset_rend(rows) && i < end; ++it, i++) {
        if (i < first)
            continue;
        int row = *it;
        str item;
        str account = paged_get(weblogin, row, weblogin_account.name);
        str url = paged_get(weblogin, row, weblogin_url.name);
        str address = paged_get(weblogin, row, weblogin_address.name);
        str ua = paged_get(weblogin, row, weblogin_ua.name);
        int stamp = static_cast<int>(parse_sec_ms(paged_get(weblogin, row, weblogin_stamp.name)) / 1000);
        int failures = to_int(paged_get(weblogin, row, weblogin_failures.name));
        str success = paged_get(weblogin, row, weblogin_success.name);
        // %j supplies the quotes itself. A failed row shows "success":"" and not false, since the
        // column's text goes out as it is.
        if (with_domain)
            str_format8(item, "{\"account\":%j,\"domain\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,\"failures\":%d,\"success\":%j}",
                        format_arg_string(account),
                        format_arg_string(domain_name(to_int(paged_get(weblogin, row, weblogin_domain.name)))),
                        format_arg_string(url), format_arg_string(address), format_arg_string(ua),
                        format_arg_int(stamp), format_arg_int(failures), format_arg_string(success));
        else
            str_format7(item, "{\"account\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,\"failures\":%d,\"success\":%j}",
                        format_arg_string(account), format_arg_string(url), format_arg_string(address),
                        format_arg_string(ua), format_arg_int(stamp), format_arg_int(failures),
                        format_arg_string(success));
        if (any)
            append(out, str_from_cstr(","));
        any = true;
        append(out, item);
    }
    append(out, str_from_cstr("]"));
    return out;
}

} // namespace

void prune_web_logins(const str& domain, int64_t age_s, uint64_t now_ms)
{
    resultset rows = paged_find_rows(weblogin, weblogin_domain.name, domain);
    std::vector<int> old;
    // Rows are collected first and deleted afterwards, so the search result is not walked while
    // its table changes. A negative value marks its end.
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it)) {
        // A row exactly age_s old still goes. With age_s 0 no row would count as younger and the
        // whole domain would be cleared; record_web_login returns before that.
        if (age_seconds(paged_get(weblogin, it.value, weblogin_stamp.name), now_ms) < age_s)
            break;
        old.push_back(it.value);
    }
    for (int row : old)
        paged_delete_row(weblogin, row);
}

void record_web_login(connection& c, const http_session& session, bool success)
{
    int64_t keep_s = to_int(ctrl_read_registry(SETTING_LOGIN_STORAGE_DURATION));
    // Switched off means no pruning either: rows already stored stay.
    if (keep_s == 0)
        return;
    // One reading of the clock serves pruning, the age test and the new stamp.
    uint64_t now_ms = rest_now_ms();
    const str& domain = attribute(session, "login_domain");
    const str& account = attribute(session, "login_name");
    prune_web_logins(domain, keep_s, now_ms);
    static const str user_agent = str_from_cstr("User-Agent");
    str ua = header_block_value(c.request_headers, user_agent, ':', blank_chars);
    str url = login_url(c, session);
    resultset rows = paged_find_rows2(weblogin, weblogin_account.name, account, weblogin_domain.name, domain);
    int count = 1;
    // Newest first, so the latest matching attempt decides. Rows of other URLs are passed over and
    // do not end a run: failures at A, B and A again leave A with a count of 2.
    for (resultset_reverse_iterator it = resultset_rbegin(rows); it != resultset_rend(rows); ++it) {
        int row = *it;
        if (!equals(paged_get(weblogin, row, weblogin_url.name), url))
            continue;
        bool was_success = equals_cstr(paged_get(weblogin, row, weblogin_success.name), "true");
        if (success) {
            // Only successes compare the browser. Failures from several browsers share a row,
            // which keeps the User-Agent of the first.
            if (!equals(paged_get(weblogin, row, weblogin_ua.name), ua))
                continue;
            // 86399 whole seconds still merge, 86400 start a new row. The age counts from the
            // latest success, so a chain of daily logins can run on for longer than a day. On a
            // success row the failures column counts the successes.
            if (was_success && age_seconds(paged_get(weblogin, row, weblogin_stamp.name), now_ms) <= 86399) {
                count = to_int(paged_get(weblogin, row, weblogin_failures.name)) + 1;
                // Replaced and not updated, so that the row gets the new stamp and address and
                // moves to the newest end. The loop is left right after, without using the
                // iterator again.
                paged_delete_row(weblogin, row);
            }
            break;
        }
        if (!was_success) {
            int failures = to_int(paged_get(weblogin, row, weblogin_failures.name)) + 1;
            // Updated in place: stamp and address stay those of the first failure, so the row
            // keeps its place in the order and ages from there.
            paged_set(weblogin, row, weblogin_failures.name, str_from_int(failures), true);
            return;
        }
        break;
    }
    create_row(session, url, ua, now_ms, count, success);
}

// The empty scope selects the rows without a domain, not those of all domains. Permission comes
// before the method, so a caller without rights gets the denial for a POST too.
void rest_system_weblogin(connection& c, const str& method, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    send_rest_json(c, list_page(empty_str, query, true));
}

// The id is turned into decimal text because the domain column holds it that way. The items leave
// the domain out, as it is the same for the whole list.
void rest_domain_weblogin(connection& c, int domain, const str& method, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    send_rest_json(c, list_page(str_from_int(domain), query, false));
}
