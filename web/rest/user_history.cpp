// /rest/user/<u>/history: the extension's own call records, newest first
// and by page, with a text filter and the count of recent unread missed
// calls; POST marks one record read, deleted or with a cost-centre code.
#include "web/rest/call_history.h"

#include "calls/control/call_phases.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

str cell(int row, const table_column& column)
{
    return paged_get(cdre, row, column.name);
}

// Number and address-book name of one party's name-addr.
void party(int domain, int account, const str& text, str& number, str& name)
{
    // The canonical form serves twice: shown as the national number, and as the key for the
    // address book. The display part of the record's own text goes along to the name lookup.
    str canonical = canonical_number(domain, name_addr_user_part(text));
    number = national_number_display(domain, canonical);
    name = adrbook_name_for_number(domain, account, canonical, name_addr_display_part(text));
}

// Any text in the read cell counts as read. The two cell checks come first, so the start time is
// parsed only for unread missed calls.
bool recent_missed(int row, int span, uint64_t now)
{
    return equals_cstr(cell(row, cdre_ct), "m") && string_is_empty(cell(row, cdre_rd)) &&
           missed_call_within_span(row, span, now);
}

// Searches the stored texts of both parties, not the names and numbers derived from them in
// call_history_json. An address-book name that is absent from the record finds nothing.
bool matches(int row, const str& filter)
{
    return find(cell(row, cdre_f), filter) >= 0 || find(cell(row, cdre_t), filter) >= 0;
}

void list_history(connection& c, int domain, int account, const str& query)
{
    str page;
    str size;
    str filter;
    query_args3(query, S("page"), page, S("size"), size, S("filter"), filter);
    // Pages count from 1 and sizes below 1 become 25. For page=2&size=10, index is 1 and first is
    // 10, so the rows at positions 10 to 19 are written.
    int64_t index = to_int(page) - 1;
    if (index < 0)
        index = 0;
    int64_t count = to_int(size);
    if (count < 1)
        count = 25;
    int span = missed_call_span_seconds();
    // Read once, so that all records of a reply are measured against the same instant.
    uint64_t now = rest_now_ms();
    int missed = 0;
    int total = 0;
    int written = 0;
    int64_t first = index * count;
    str data;
    resultset rows = paged_find_rows(cdre, cdre_u.name, str_from_int(account));
    int64_t position = 0;
    bool filtered = !string_is_empty(filter);
    // Nothing is sorted by time: newest first comes from walking the result set backwards. The
    // loop goes on after the page is full, because the total needs the remaining records.
    for (resultset_reverse_iterator it = resultset_rbegin(rows); it != resultset_rend(rows); ++it) {
        int row = *it;
        // A record marked deleted stays in the table but counts neither for the total nor for the
        // position on a page.
        if (!string_is_empty(cell(row, cdre_dl)))
            continue;
        // With a filter, missed counts over all matches, whatever the page. Without one it counts
        // only the records written to this page, at the end of the loop.
        if (filtered) {
            if (!matches(row, filter))
                continue;
            total++;
            if (recent_missed(row, span, now))
                missed++;
        } else {
            total++;
        }
        // Position advances for each record that passed the checks above, on the page or not; it
        // is compared before it is advanced, so the first record has position 0.
        bool on_page = position >= first && written < count;
        position++;
        if (!on_page)
            continue;
        if (written > 0)
            append_char(data, ',');
        append(data, call_history_json(domain, account, row));
        written++;
        if (!filtered && recent_missed(row, span, now))
            missed++;
    }
    str out;
    // The data is inserted with %s, as it is already a comma-separated run of JSON objects. The
    // span goes along so that a client knows what "missed" covers.
    str_format4(out, "{\"total\":%d,\"missed\":%d,\"data\":[%s],\"missedspan\":%d}", format_arg_int(total),
                format_arg_int(missed), format_arg_string(data), format_arg_int(span));
    send_rest_json(c, out);
}

void mark_record(connection& c, int account, const str& body, const str& query)
{
    str id;
    query_args1(query, S("id"), id);
    int row = to_int(id);
    // The id comes from the client, so the record must exist and belong to this account before it
    // is changed. The existence test has to precede the read of the cell.
    if (row > 0 && paged_row_exists(cdre, row) && equals(cell(row, cdre_u), str_from_int(account))) {
        json_value value;
        json_parse(value, body);
        // Maps the members a client may set to their columns; others in the body are ignored. A
        // member counts only when it is a JSON string, so {"read":true} marks nothing and
        // {"read":"true"} does.
        static const struct {
            const char* member;
            const table_column* column;
        } marks[] = { { "read", &cdre_rd }, { "deleted", &cdre_dl }, { "cmc", &cdre_cmc } };
        bool changed = false;
        for (const auto& m : marks) {
            str name = str_from_cstr(m.member);
            if (!json_has_string(value, name))
                continue;
            paged_set(cdre, row, m.column->name, json_get_string(value, name), false);
            changed = true;
        }
        // One write covers all marks set above, and a body without a usable member leaves the
        // record unwritten.
        if (changed)
            paged_write_row(cdre, row);
    }
    // Sent whether or not a record was changed, so the reply does not tell that an id is unknown
    // or another account's.
    send_rest_json(c, S("true"));
}

} // namespace

int missed_call_span_seconds()
{
    // 24 hours: 24 * 60 * 60 seconds.
    return 86400;
}

bool missed_call_within_span(int row, int span_seconds, uint64_t now_ms)
{
    uint64_t start = parse_sec_ms(paged_get(cdre, row, cdre_s.name));
    // The first comparison guards the unsigned subtraction, which would wrap to a huge value for a
    // start in the future. At a span of 86400 a call 86,399,999 ms old divides to 86399 and
    // counts; at 86,400,000 ms it no longer does.
    return start <= now_ms && (now_ms - start) / 1000 < static_cast<uint64_t>(span_seconds);
}

str call_history_json(int domain, int account, int row)
{
    str from = cell(row, cdre_f);
    str to = cell(row, cdre_t);
    str from_number, from_name, to_number, to_name;
    party(domain, account, from, from_number, from_name);
    party(domain, account, to, to_number, to_name);
    str out;
    // Placeholders and arguments pair up by position, 23 of each, so a new field must go into the
    // same place in both lists. The raw "from" and "to" are sent beside the numbers and names
    // derived from them.
    str_format23(out,
                 "{\"id\":%d,\"call_id\":%j,\"from\":%j,\"from-number\":%j,\"from-name\":%j,\"to\":%j,"
                 "\"to-number\":%j,\"to-name\":%j,\"direction\":%j,\"extension\":%j,\"redirect\":%j,\"idle\":%j,"
                 "\"start\":%j,\"connect\":%j,\"end\":%j,\"ipadr\":%j,\"quality_report\":%j,\"call_type\":%j,"
                 "\"cmc\":%j,\"dtmf\":%j,\"type\":%j,\"read\":%j,\"codec\":%j}",
                 format_arg_int(row), format_arg_string(cell(row, cdre_i)), format_arg_string(from),
                 format_arg_string(from_number), format_arg_string(from_name), format_arg_string(to),
                 format_arg_string(to_number), format_arg_string(to_name), format_arg_string(cell(row, cdre_o)),
                 format_arg_string(cell(row, cdre_u)), format_arg_string(cell(row, cdre_r)),
                 format_arg_string(cell(row, cdre_idle)), format_arg_string(cell(row, cdre_s)),
                 format_arg_string(cell(row, cdre_c)), format_arg_string(cell(row, cdre_e)),
                 format_arg_string(cell(row, cdre_p)), format_arg_string(cell(row, cdre_vq)),
                 format_arg_string(cell(row, cdre_ct)), format_arg_string(cell(row, cdre_cmc)),
                 format_arg_string(cell(row, cdre_dtmf)), format_arg_string(cell(row, cdre_y)),
                 format_arg_string(cell(row, cdre_rd)), format_arg_string(cell(row, cdre_xc)));
    return out;
}

void rest_user_history(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    // Taken from the account itself, as this handler is not given a domain; it decides how numbers
    // are shown and which address book is asked.
    int domain = account_domain(user);
    if (equals_cstr(method, "GET"))
        list_history(c, domain, user, query);
    else if (equals_cstr(method, "POST"))
        mark_record(c, user, body, query);
    else
        rest_unsupported(c, S("REST: Unsupported call for user history"), domain);
}
