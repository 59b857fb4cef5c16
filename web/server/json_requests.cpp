// The JSON lists of the web pages.
#include "web/server/json_requests.h"

#include <algorithm>
#include <vector>

#include "calls/control/dialling.h"
#include "config/caller_digits.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/server/http_sessions.h"
#include "web/server/translation_editor.h"
#include "web/server/web_log.h"

namespace {

// Rows numbered from 1 in walking order: listed above start, the walk
// ends at start + length.
struct pager {
    // The number of rows to pass over before listing begins; 0 lists from the first row.
    int64_t start = 0;
    int64_t length = 0;
    int64_t number = 0;
    // Counts the row; false once the walk is over (after this row). Only
    // a listed row ends the walk, so a length of 0 lists one row.
    bool take(bool& listed)
    {
        // Rows have to be passed in one by one, unlisted ones too, because the position is known
        // only from this count. Callers filter first, so rows that don't qualify take no number.
        number++;
        listed = number > start;
        // With start 2 and length 3, rows 1 and 2 are passed over, 3 and 4 are listed and go on,
        // and row 5 is listed and ends the walk, since 5 < 5 is false.
        return !listed || number < start + length;
    }
};

std::vector<int> newest_first(const resultset& rows)
{
    std::vector<int> out;
    for (int row : rows)
        out.push_back(row);
    // Sorting through reverse iterators gives descending row numbers. Newest therefore means the
    // highest row number; no time column is read.
    std::sort(out.rbegin(), out.rend());
    return out;
}

// The distinct values of a column over the rows, in row order; numbers
// bare, other values as JSON strings.
str distinct_json(paged_table& t, const resultset& rows, const str& column)
{
    std::vector<str> seen;
    str out = S("[");
    for (int row : rows) {
        str value = paged_get(t, row, column);
        // The search is linear in the values seen so far, which suits the few rows that belong to
        // one call.
        if (std::find(seen.begin(), seen.end(), value) != seen.end())
            continue;
        seen.push_back(value);
        // The value has already been added to the list, so a size above 1 means that another value
        // stands before it.
        if (seen.size() > 1)
            append_char(out, ',');
        // An empty value is sent to the quoting branch, as writing it bare would leave nothing
        // between two commas and break the array.
        if (is_number(value) && !string_is_empty(value)) {
            append(out, value);
        } else {
            str quoted;
            str_format1(quoted, "%j", format_arg_string(value));
            append(out, quoted);
        }
    }
    append_char(out, ']');
    return out;
}

bool system_admin(connection& c)
{
    // The existence check comes first because the lookup returns a record even when the connection
    // has no session.
    return http_session_exists(c) && session_is_system_admin(find_http_session(c));
}

// The right is tested against the connection's own domain, so for a list that asks here it can't
// be used to reach another domain's rows.
bool can_admin_own_domain(connection& c)
{
    return http_session_exists(c) && session_can_admin_domain(find_http_session(c), c.domain_id);
}

// Gives the digit count that the call log passes to the masking of caller numbers. User-level
// sessions get 0 before the domain's flag is even read.
int hidden_digits(connection& c)
{
    if (http_session_exists(c) && find_http_session(c).level == SESSION_USER)
        return 0;
    // The flag must be exactly the text "true". The domain only switches the masking on; how many
    // digits are concerned is one setting for all domains.
    if (c.domain_id == 0 || !equals_cstr(get(domains, c.domain_id, domains_lastdigits), "true"))
        return 0;
    return to_int(ctrl_read_registry(SETTING_LAST_DIGITS));
}

// Accounts the handler's resource use under the label. A handler that refuses simply returns, so
// the closing call still runs and the scope stays balanced.
void run_scope(const char* label, void (*handler)(connection&, const json_value&, bool, str&), connection& c,
               const json_value& request, bool counting, str& answer)
{
    resource_usage scope;
    resource_usage_begin(scope, S(label));
    handler(c, request, counting, answer);
    resource_usage_end(scope);
}

} // namespace

// Counting and listing share one walk, so both judge a missed call in the same way. A count is
// answered as a bare number, a list as a JSON array.
void json_call_log(connection& c, const json_value& request, bool counting, str& answer)
{
    int digits = hidden_digits(c);
    // A connection without domain or account gets a well-formed empty result. The other lists here
    // differ: they return with the answer untouched when access is refused.
    if (c.domain_id == 0 || c.account_id == 0) {
        answer = S(counting ? "0" : "[]");
        return;
    }
    bool missed = json_get_bool(request, S("missed"));
    resultset rows = paged_find_rows(cdre, cdre_u.name, str_from_int(c.account_id));
    // Without the missed filter the count is simply the number of rows found for the account,
    // which spares a record lookup for each of them.
    if (counting && !missed) {
        answer = str_from_int(static_cast<int>(resultset_size(rows)));
        return;
    }
    pager p;
    p.start = json_get_long(request, S("start"));
    p.length = json_get_long(request, S("length"));
    int qualifying = 0;
    str list = S("[");
    bool opening = true;
    // The order gives start its meaning: 0 begins with the newest call, and a higher start goes
    // further back.
    for (int row : newest_first(rows)) {
        str call_id = paged_get(cdre, row, cdre_cid.name);
        // Row 0 stands for no record. An empty call id isn't looked up at all, and the row is
        // skipped before it takes a number in the page.
        int record = string_is_empty(call_id) ? 0 : paged_find_row(cdr, cdr_i.name, call_id);
        if (record == 0)
            continue;
        // Text such as "12.5" is cut at the point to 12, which is above 0, so the call was
        // connected and isn't missed. "0.75" gives 0 and counts as missed.
        str connect = paged_get(cdre, row, cdre_c.name);
        // A time text: its whole seconds decide.
        if (missed && to_long(field(connect, 0, '.')) > 0)
            continue;
        // Counting branches off before the pager, so start and length have no influence on the
        // total.
        if (counting) {
            qualifying++;
            continue;
        }
        bool listed = false;
        bool more = p.take(listed);
        if (listed) {
            // The id is the call record's row, not the row being walked. The last two fields use
            // %s because distinct_json already returns finished JSON arrays, which %j would turn
            // into quoted strings.
            str item;
            str_format11(item,
                         "{\"id\":%j,\"call_id\":%j,\"calledback\":%j,\"domain\":%j,\"from\":%j,\"to\":%j,"
                         "\"start\":%j,\"connect\":%j,\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                         format_arg_int(record), format_arg_string(call_id),
                         format_arg_string(paged_get(cdr, record, cdr_calledback.name)), format_arg_int(c.domain_id),
                         format_arg_string(mask_caller_digits(paged_get(cdr, record, cdr_f.name), digits)),
                         format_arg_string(mask_caller_digits(paged_get(cdr, record, cdr_t.name), digits)),
                         format_arg_string(paged_get(cdr, record, cdr_t0.name)), format_arg_string(connect),
                         format_arg_string(paged_get(cdr, record, cdr_t2.name)),
                         format_arg_string(distinct_json(cdre, paged_find_rows(cdre, cdre_cid.name, call_id),
                                                         cdre_u.name)),
                         format_arg_string(distinct_json(cdrt, paged_find_rows(cdrt, cdrt_cid.name, call_id),
                                                         cdrt_i.name)));
            if (!opening)
                append_char(list, ',');
            opening = false;
            append(list, item);
        }
        // Tested after the append, because the row that ends the walk is itself still listed.
        if (!more)
            break;
    }
    // Only a count of missed calls gets this far; the unfiltered count was answered before the
    // walk.
    if (counting) {
        answer = str_from_int(qualifying);
        return;
    }
    append_char(list, ']');
    answer = list;
}

// Serves count and list like the call log, but over the recordings of the connection's domain,
// whichever extension or group the request names.
void json_recordings(connection& c, const json_value& request, bool counting, str& answer)
{
    int extension = json_get_int(request, S("extension"));
    int group = json_get_int(request, S("group"));
    // Without the right over the domain, a session may ask only for the extension equal to its own
    // id. A request with just a group, or with neither, is then refused, leaving the answer as it
    // came in.
    if (!can_admin_own_domain(c)) {
        if (extension == 0 || !http_session_exists(c) ||
            to_int(session_variable(find_http_session(c), S("id"))) != extension)
            return;
    }
    pager p;
    p.start = json_get_long(request, S("start"));
    p.length = json_get_long(request, S("length"));
    int qualifying = 0;
    str list = S("[");
    bool opening = true;
    for (int row : newest_first(paged_find_rows(recs, recs_d.name, str_from_int(c.domain_id)))) {
        int e = to_int(paged_get(recs, row, recs_e.name));
        int a = to_int(paged_get(recs, row, recs_a.name));
        // With neither extension nor group given, every recording of the domain qualifies. If both
        // are given the extension decides and the group is ignored. The extension also matches
        // through the "playrec" permission on the row's group; without that hook only the direct
        // match counts.
        bool qualifies = true;
        if (extension != 0)
            qualifies = e == extension || (a != 0 && dial_service_hooks.has_call_permission != nullptr &&
                                           dial_service_hooks.has_call_permission(extension, a, S("playrec"), false));
        else if (group != 0)
            qualifies = a == group;
        if (!qualifies)
            continue;
        if (counting) {
            qualifying++;
            continue;
        }
        bool listed = false;
        bool more = p.take(listed);
        // The call's state is looked up only for rows on the page, which saves a search for each
        // row passed over.
        int state = listed ? paged_find_row(cdri, cdri_cid.name, paged_get(recs, row, recs_c.name)) : 0;
        // A listed row without a state has already taken its number but adds no item, so a page
        // can hold fewer items than length.
        if (state != 0) {
            str item;
            // "file" is the recording's row number, not a file name; the parties and the time come
            // from the call's state.
            str_format7(item, "{\"file\":%j,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,\"time\":%j}",
                        format_arg_int(row), format_arg_string(paged_get(cdri, state, cdri_f.name)),
                        format_arg_string(paged_get(cdri, state, cdri_t.name)), format_arg_int(e), format_arg_int(a),
                        format_arg_string(paged_get(recs, row, recs_s.name)),
                        format_arg_string(paged_get(cdri, state, cdri_s.name)));
            if (!opening)
                append_cstr(list, ",\n");
            opening = false;
            append(list, item);
        }
        if (!more)
            break;
    }
    if (counting) {
        answer = str_from_int(qualifying);
        return;
    }
    append_char(list, ']');
    answer = list;
}

void json_moh_list(connection& c, const json_value& request, str& answer)
{
    // A filter of 0 means no filter. It arises when the request doesn't ask for its domain, and
    // also when it does but the connection has none.
    int filter = json_get_bool(request, S("domain")) ? c.domain_id : 0;
    // System administrators may list everything. Others need a session and a filter that isn't 0,
    // so an unfiltered walk is never open to them.
    if (!system_admin(c) && (filter == 0 || !http_session_exists(c)))
        return;
    str out = S("{");
    bool opening = true;
    for (int row = first(mohs); row != 0; row = next_row(mohs, row)) {
        if (filter != 0 && to_int(get(mohs, row, mohs_domain)) != filter)
            continue;
        str item;
        // The row number is written bare by %j, so the format supplies the quotes itself: JSON
        // allows only strings as object keys.
        str_format5(item, "\"%j\":{\"domain\":%j,\"name\":%j,\"type\":%j,\"file\":%j}", format_arg_int(row),
                    format_arg_int(to_int(get(mohs, row, mohs_domain))), format_arg_string(get(mohs, row, mohs_name)),
                    format_arg_string(get(mohs, row, mohs_type)), format_arg_string(get(mohs, row, mohs_file)));
        if (!opening)
            append_cstr(out, ",\n");
        opening = false;
        append(out, item);
    }
    append_char(out, '}');
    // Assigned only once the object is complete; on the refusal above the caller's text stays as
    // it was.
    answer = out;
}

void json_domain_list(connection& c, str& answer)
{
    // Names of all domains are listed here, so the level is checked without the exception for a
    // connection's own domain that other lists make.
    if (!system_admin(c))
        return;
    str out = S("{");
    bool opening = true;
    for (int row = first(domains); row != 0; row = next_row(domains, row)) {
        str item;
        str_format2(item, "\"%j\":{\"name\":%j}", format_arg_int(row), format_arg_string(get(domains, row, domains_name)));
        if (!opening)
            append_cstr(out, ",\n");
        opening = false;
        append(out, item);
    }
    append_char(out, '}');
    answer = out;
}

void json_trunk_names(connection& c, str& answer)
{
    // Kept in a variable because it decides twice: whether a domain and a session are required,
    // and whether the rows are filtered.
    bool all = system_admin(c);
    if (!all && (c.domain_id == 0 || !http_session_exists(c)))
        return;
    // The fixed first entry means that each trunk can bring its own leading comma, so no flag for
    // the first item is needed. It is present even when no trunk follows.
    str out = S("{\"lo\":{\"name\":\"Loopback\"}");
    for (int row = first(trunks); row != 0; row = next_row(trunks, row)) {
        // For a connection in domain 3, a trunk of domain 5 appears only if it is marked global,
        // while one of domain 3 appears either way.
        if (!all && !equals_cstr(get(trunks, row, trunks_global), "true") &&
            to_int(get(trunks, row, trunks_domain)) != c.domain_id)
            continue;
        str item;
        str_format2(item, ",\"%j\":{\"name\":%j}", format_arg_int(row), format_arg_string(get(trunks, row, trunks_name)));
        append(out, item);
    }
    append_char(out, '}');
    answer = out;
}

void json_trunks(connection& c, str& answer)
{
    if (!can_admin_own_domain(c))
        return;
    str out = S("[");
    bool opening = true;
    for (int row = first(trunks); row != 0; row = next_row(trunks, row)) {
        // Stricter than the list of names: global trunks of other domains are left out, and that
        // holds for system administrators too, as the details shown include accounts and
        // registrars.
        if (to_int(get(trunks, row, trunks_domain)) != c.domain_id)
            continue;
        str item;
        str_format12(item,
                     "{\"id\":%j,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,\"registrar\":%j,"
                     "\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,\"status2\":%j}",
                     format_arg_int(row), format_arg_string(get(trunks, row, trunks_name)),
                     format_arg_string(get(trunks, row, trunks_type)), format_arg_string(get(trunks, row, trunks_dis)),
                     format_arg_string(get(trunks, row, trunks_reg_account)),
                     format_arg_string(get(trunks, row, trunks_outbound_proxy)),
                     format_arg_string(get(trunks, row, trunks_reg_registrar)),
                     format_arg_string(get(trunks, row, trunks_dir)),
                     format_arg_string(get(trunks, row, trunks_remote_party)),
                     format_arg_string(get(trunks, row, trunks_global)),
                     format_arg_string(get(trunks, row, trunks_status)),
                     format_arg_string(get(trunks, row, trunks_minor)));
        if (!opening)
            append_char(out, ',');
        opening = false;
        append(out, item);
    }
    append_char(out, ']');
    answer = out;
}

namespace {

// These wrappers give all lists one signature so that they fit a single table. The unnamed bool is
// ignored; whether to count is fixed by the wrapper chosen.
void call_log_count(connection& c, const json_value& r, bool, str& a) { json_call_log(c, r, true, a); }
void call_log_list(connection& c, const json_value& r, bool, str& a) { json_call_log(c, r, false, a); }
void recordings_count(connection& c, const json_value& r, bool, str& a) { json_recordings(c, r, true, a); }
void recordings_list(connection& c, const json_value& r, bool, str& a) { json_recordings(c, r, false, a); }
void trunks_list(connection& c, const json_value&, bool, str& a) { json_trunks(c, a); }
void trunk_names(connection& c, const json_value&, bool, str& a) { json_trunk_names(c, a); }
void domain_list(connection& c, const json_value&, bool, str& a) { json_domain_list(c, a); }
void moh_list(connection& c, const json_value& r, bool, str& a) { json_moh_list(c, r, a); }

} // namespace

void json_request(connection& c, const str& body, int& status, str& reason, str& answer)
{
    json_value request;
    json_parse(request, body);
    // A body that isn't a JSON object yields an empty action. That matches no entry below and ends
    // in the 404 like an unknown action.
    str action = request.kind == JSON_OBJECT ? json_get_string(request, S("action")) : str();
    // Asking first spares the formatting when the level isn't logged. Only the action is written,
    // not the rest of the body.
    if (web_log_wanted(LOG_WEBSERVER, 5, c.domain_id)) {
        str line;
        str_format1(line, "JSON request %s", format_arg_string(action));
        web_log(LOG_WEBSERVER, 5, c.domain_id, line, empty_str);
    }
    // Handlers in this table can't set a status or reason, so a refusal inside one shows only as
    // an answer left unchanged, under the status the caller passed in.
    static const struct {
        const char* action;
        void (*handler)(connection&, const json_value&, bool, str&);
    } lists[] = {
        { "count-recordings", recordings_count }, { "load-recordings", recordings_list },
        { "count-cdr-summary", call_log_count },  { "load-cdr-summary", call_log_list },
        { "load-trunks", trunks_list },           { "list-trunks", trunk_names },
        { "load-domains", domain_list },          { "load-mohs", moh_list },
    };
    for (const auto& entry : lists) {
        if (equals_cstr(action, entry.action)) {
            // The false has no effect, since the wrappers drop it. The action name doubles as the
            // label for resource accounting.
            run_scope(entry.action, entry.handler, c, request, false, answer);
            return;
        }
    }
    // The dictionary actions stand outside the table because they also report a status and reason,
    // which the table's signature has no room for. They open and close their own accounting scope
    // for the same reason.
    if (equals_cstr(action, "dict-load") || equals_cstr(action, "dict-save")) {
        bool load = equals_cstr(action, "dict-load");
        resource_usage scope;
        resource_usage_begin(scope, S(load ? "dict_load" : "dict_save"));
        if (load)
            dict_load_item(c, request, status, reason, answer);
        else
            dict_save_item(c, request, status, reason, answer);
        resource_usage_end(scope);
        return;
    }
    // Reached only when no action matched, as the branches above return; the answer is left
    // untouched.
    status = 404;
    reason = S("Not Found");
}
