// /rest/acd/<a>/cdr, /stat and /outbound: an agent group's newest calls,
// its statistics per agent and per reason, and its outbound number list.
#include <map>
#include <set>

#include "config/accounts.h"
#include "core/format.h"
#include "core/dates.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/query_args.h"
#include "web/rest/record_lists.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// Each day costs one search of the call table in acd_stat, so this also bounds the number of
// searches a single request can cause.
constexpr int ACD_STAT_DAYS_MAX = 366; // one year of days on the main thread

// On refusal the reply has already been sent from here, so a caller must return at once without
// writing another one. The handlers call it before looking at the method, so a caller without
// rights gets the refusal for any method.
bool may_administer_group(connection& c, int group)
{
    if (rest_is_domain_admin(c, account_domain(group)))
        return true;
    rest_deny(c);
    return false;
}

void acd_unsupported(connection& c) { rest_unsupported(c, S("REST: Unsupported call for ACD")); }

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
int64_t whole_seconds(int64_t ms) { return (ms + 500) / 1000; }

int64_t column_ms(int row, const table_column& column) { return to_long(paged_get(cdri, row, column.name)); }

// The start as stored is written bare: only a plain decimal number (digits,
// at most one point between digits) keeps the reply valid JSON.
str start_value(const str& s)
{
    int n = string_length(s);
    int points = 0;
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(s, i);
        if (ch == '.') {
            // The position is tested before the point is counted. 12.5 passes, while .5, 5. and
            // 1.2.3 all turn into 0, as does anything with a sign or an exponent.
            if (i == 0 || i == n - 1 || ++points > 1)
                return S("0");
        } else if (ch < '0' || ch > '9') {
            return S("0");
        }
    }
    return n == 0 ? S("0") : s;
}

// Builds one call as a JSON object in two pieces. The first leaves the object open, and the two
// braces at the end of the second close the durations and then the object, so neither is valid
// JSON alone.
str cdr_object(int row)
{
    int agent = to_int(paged_get(cdri, row, cdri_e.name));
    str cid = paged_get(cdri, row, cdri_cid.name);
    str rating;
    // The rating comes from a different table, joined by the cid. Without a cid, or without a
    // matching row, it stays empty and the member is still written.
    if (!string_is_empty(cid)) {
        int r = paged_find_row(cdr, cdr_i.name, cid);
        if (r != 0)
            rating = paged_get(cdr, r, cdr_r.name);
    }
    str out;
    // The start goes in with %s, unquoted, which is why it has to pass through start_value. The
    // texts use %j, which supplies the quotes that the template doesn't have.
    str_format5(out, "{\"start\":%s,\"from\":%j,\"to\":%j,\"agent\":%j,\"rating\":%j",
                format_arg_string(start_value(paged_get(cdri, row, cdri_s.name))),
                format_arg_string(paged_get(cdri, row, cdri_f.name)),
                format_arg_string(paged_get(cdri, row, cdri_t.name)),
                format_arg_string(agent != 0 ? account_name_addr(agent, str()) : str()), format_arg_string(rating));
    str durations;
    str_format4(durations, ",\"duration\":{\"ivr\":%s,\"ring\":%s,\"talk\":%s,\"hold\":%s}}",
                format_arg_string(str_from_long(whole_seconds(column_ms(row, cdri_di)))),
                format_arg_string(str_from_long(whole_seconds(column_ms(row, cdri_dr)))),
                format_arg_string(str_from_long(whole_seconds(column_ms(row, cdri_dt)))),
                format_arg_string(str_from_long(whole_seconds(column_ms(row, cdri_dh)))));
    append(out, durations);
    return out;
}

// Running totals for one agent. The times are summed in milliseconds and rounded when the reply is
// written.
struct agent_counts {
    int64_t calls = 0, missed = 0, ivr = 0, ring = 0, talk = 0, hold = 0, idle_calls = 0, idle_ms = 0;
};

// The reason codes of calls that ended without an agent, in reply order;
// anything else counts as "other", the last.
const struct {
    const char* code;
    const char* member;
} reasons[] = {
    { "rw", "redirect_waiting" },   { "rr", "redirect_ringing" },  { "ra", "redirect_anonymous" },
    { "hw", "hangup_waiting" },     { "hr", "hangup_ringing" },    { "user", "user_interaction" },
    { "admin", "admin_interaction" }, { "max", "max_calls" },      { "soap", "soap" },
    { "", "other" },
};
// Follows the table, so a new reason needs just a row there, placed before the last.
constexpr int REASON_COUNT = sizeof(reasons) / sizeof(reasons[0]);

// Stops before the last row, so its empty code is never compared. With ten rows the loop tries 0
// to 8, and an unknown or empty reason gives 9.
int reason_index(const str& r)
{
    for (int i = 0; i < REASON_COUNT - 1; i++)
        if (equals_cstr(r, reasons[i].code))
            return i;
    return REASON_COUNT - 1;
}

str number_text(int64_t v) { return str_from_long(v); }

// Adds up the group's calls in one pass, either per agent or per reason, and then writes both
// parts into one object. The defaults set here apply to arguments the query doesn't give.
void acd_stat(connection& c, int group, const str& query)
{
    str date, idle_text = S("28800"), days_text = S("1");
    query_args3(query, S("date"), date, S("idle"), idle_text, S("days"), days_text);
    // The argument is in seconds and the stored times are in milliseconds; the default of 28800
    // becomes 28800000.
    int64_t idle_ms = to_long(idle_text) * 1000;
    int days = to_int(days_text);
    if (days < 1)
        days = 1;
    if (days > ACD_STAT_DAYS_MAX)
        days = ACD_STAT_DAYS_MAX;
    str group_text = str_from_int(group);
    resultset records = resultset_create();
    // Without a date all of the group's calls are counted and the number of days has no effect.
    // With a date the days run backwards from it: 3 takes that day and the two before. An empty
    // result from previous_date ends the walk early.
    if (string_is_empty(date)) {
        resultset_assign(records, paged_find_rows(cdri, cdri_u.name, group_text));
    } else {
        for (int i = 0; i < days && !string_is_empty(date); i++) {
            resultset_insert_all(records, paged_find_rows2(cdri, cdri_u.name, group_text, cdri_ds.name, date));
            date = previous_date(date);
        }
    }
    std::map<str, agent_counts> agents;
    int64_t reason_counts[REASON_COUNT] = {};
    for (int32_t row : records) {
        int64_t di = column_ms(row, cdri_di), dr = column_ms(row, cdri_dr), dt = column_ms(row, cdri_dt);
        int64_t dh = column_ms(row, cdri_dh), dl = column_ms(row, cdri_dl);
        // The field holds account numbers separated by blanks. They are counted whatever the
        // outcome of the call, so one call may add a miss for several agents and still count as
        // answered for another. Numbers without an account name are skipped. An agent who only
        // missed calls gets an entry here too, with zero calls.
        for (const str& id : split(paged_get(cdri, row, cdri_im.name), ' ')) {
            if (string_is_empty(id))
                continue;
            str name = account_name(to_int(id));
            if (!string_is_empty(name))
                agents[name].missed++;
        }
        str agent = account_name(to_int(paged_get(cdri, row, cdri_e.name)));
        // A call counts for an agent if the account still has a name and there was talk time. All
        // others go to the reasons, including calls that have an agent but a talk time of 0, so
        // each record lands on exactly one side.
        if (!string_is_empty(agent) && dt > 0) {
            agent_counts& a = agents[agent];
            a.calls++;
            a.ivr += di;
            a.ring += dr;
            a.talk += dt;
            a.hold += dh;
            // Values at or above the limit are left out of both the count and the sum, so a long
            // absence doesn't distort the figures.
            if (dl < idle_ms) {
                a.idle_calls++;
                a.idle_ms += dl;
            }
        } else {
            reason_counts[reason_index(paged_get(cdri, row, cdri_r.name))]++;
        }
    }
    std::vector<str> objects;
    for (const auto& [name, a] : agents) {
        str o;
        // Rounding happens on the sums, not per call: two calls of 1400 ms make 2800 ms and are
        // reported as 3 seconds, where rounding each first would give 2.
        str_format6(o, "{\"agent\":%j,\"calls\":%s,\"missed\":%s,\"ivr\":%s,\"ring\":%s,\"talk\":%s",
                    format_arg_string(name), format_arg_string(number_text(a.calls)),
                    format_arg_string(number_text(a.missed)), format_arg_string(number_text(whole_seconds(a.ivr))),
                    format_arg_string(number_text(whole_seconds(a.ring))),
                    format_arg_string(number_text(whole_seconds(a.talk))));
        str tail;
        int64_t duration = a.idle_calls > 0 ? (a.idle_ms + 500) / a.idle_calls : 0;
        str_format3(tail, ",\"hold\":%s,\"idle\":{\"calls\":%s,\"duration\":%s}}",
                    format_arg_string(number_text(whole_seconds(a.hold))),
                    format_arg_string(number_text(a.idle_calls)), format_arg_string(number_text(duration)));
        append(o, tail);
        objects.push_back(o);
    }
    str out = S("{\"agents\":");
    append(out, json_object_list(objects));
    // All reasons are written, those with a count of 0 too, so the reply has the same members
    // every time.
    for (int i = 0; i < REASON_COUNT; i++) {
        append_cstr(out, ",\"");
        append_cstr(out, reasons[i].member);
        append_cstr(out, "\":");
        append(out, number_text(reason_counts[i]));
    }
    append_char(out, '}');
    send_rest_json(c, out);
}

// The members of an outbound entry and their columns.
const struct {
    const char* member;
    const table_column* column;
} outbound_members[] = {
    { "number", &outbounds_number }, { "name", &outbounds_name },  { "status", &outbounds_status },
    { "time", &outbounds_time },     { "attempts", &outbounds_atts },
};

// Sets the entry's string members; true when at least one was there.
bool set_outbound_members(int row, int domain, const json_value& entry)
{
    bool any = false;
    for (const auto& m : outbound_members) {
        str name = str_from_cstr(m.member);
        if (!json_has_string(entry, name))
            continue;
        str value = json_get_string(entry, name);
        // Numbers are stored in normalised form, the form outbound_post searches for when it looks
        // for duplicates.
        if (m.column == &outbounds_number)
            value = normalize_phone_number(domain, value);
        paged_set(outbounds, row, m.column->name, value, false);
        any = true;
    }
    return any;
}

void outbound_post(int group, const str& body)
{
    json_value list;
    json_parse(list, body);
    // A body that is no array changes nothing, and the handler answers true all the same.
    // Unsuitable entries within an array are skipped in the same way, without stopping the rest.
    if (list.kind != JSON_ARRAY)
        return;
    int domain = account_domain(group);
    str group_text = str_from_int(group);
    static const str id_member = S("id");
    static const str number_member = S("number");
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& entry = json_array_at(list, i);
        if (entry.kind != JSON_OBJECT)
            continue;
        if (json_has_string(entry, id_member)) {
            int row = to_int(json_get_string(entry, id_member));
            // The id comes from the request, so the row must exist and belong to this group before
            // it is touched. Otherwise an administrator could change or delete another group's
            // entries by guessing numbers.
            if (row <= 0 || !paged_row_exists(outbounds, row) ||
                !equals(paged_get(outbounds, row, outbounds_user.name), group_text))
                continue;
            // An entry with just an id deletes the row: {"id":"7"} removes row 7, while
            // {"id":"7","name":"Ann"} renames it.
            if (set_outbound_members(row, domain, entry))
                paged_write_row(outbounds, row);
            else
                paged_delete_row(outbounds, row);
            continue;
        }
        if (!json_has_string(entry, number_member))
            continue;
        str number = normalize_phone_number(domain, json_get_string(entry, number_member));
        // One number once per group: a test across every group would tell
        // one tenant what another calls.
        if (string_is_empty(number) ||
            paged_find_row2(outbounds, outbounds_number.name, number, outbounds_user.name, group_text) != 0)
            continue;
        // The number and the owner are set after the other members, so the row ends up with
        // exactly the number that was tested above and with this group as its owner.
        int row = paged_create_row(outbounds, false);
        set_outbound_members(row, domain, entry);
        paged_set(outbounds, row, outbounds_number.name, number, false);
        paged_set(outbounds, row, outbounds_user.name, group_text, true);
    }
}

str outbound_page(int group, const str& page, const str& size)
{
    // Pages count from 1. The 64-bit type keeps the product of two int values from overflowing.
    int64_t p = static_cast<int64_t>(to_int(page)) - 1;
    int64_t n = to_int(size);
    if (p < 0 || n <= 0)
        return S("[]");
    int64_t first = p * n, position = 0;
    std::vector<str> objects;
    for (int32_t row : paged_find_rows(outbounds, outbounds_user.name, str_from_int(group))) {
        // Page 2 with size 10 has first = 10: positions 0 to 9 are skipped, 10 to 19 are written,
        // and the loop ends at 20. A page past the end gives an empty list.
        if (position >= first + n)
            break;
        if (position++ < first)
            continue;
        str o;
        str_format6(o, "{\"id\":\"%d\",\"name\":%j,\"number\":%j,\"status\":%j,\"time\":%j,\"attempts\":%j}",
                    format_arg_int(row), format_arg_string(paged_get(outbounds, row, outbounds_name.name)),
                    format_arg_string(paged_get(outbounds, row, outbounds_number.name)),
                    format_arg_string(paged_get(outbounds, row, outbounds_status.name)),
                    format_arg_string(paged_get(outbounds, row, outbounds_time.name)),
                    format_arg_string(paged_get(outbounds, row, outbounds_atts.name)));
        objects.push_back(o);
    }
    return json_object_list(objects);
}

} // namespace

void rest_acd_cdr(connection& c, int object, const str& method, const str&, const str& query)
{
    if (!may_administer_group(c, object))
        return;
    if (!equals_cstr(method, "GET")) {
        acd_unsupported(c);
        return;
    }
    str max_text = S("30");
    query_args1(query, S("max"), max_text);
    int max = to_int(max_text);
    std::vector<str> objects;
    str group_text = str_from_int(object);
    // Starts at the group's last record and steps backwards, so the newest calls come first and no
    // more rows are read than needed. A max of 0 or less starts with row 0, which means no match,
    // and gives an empty list.
    int row = max > 0 ? paged_last_match(cdri, cdri_u.name, group_text) : 0;
    while (row != 0 && static_cast<int>(objects.size()) < max) {
        objects.push_back(cdr_object(row));
        row = paged_prev_match(cdri, row, cdri_u.name);
    }
    send_rest_json(c, json_object_list(objects));
}

void rest_acd_stat(connection& c, int object, const str& method, const str&, const str& query)
{
    if (!may_administer_group(c, object))
        return;
    if (!equals_cstr(method, "GET")) {
        acd_unsupported(c);
        return;
    }
    acd_stat(c, object, query);
}

void rest_acd_outbound(connection& c, int object, const str& method, const str& body, const str& query)
{
    if (!may_administer_group(c, object))
        return;
    if (equals_cstr(method, "GET")) {
        str page, size;
        query_args2(query, S("page"), page, S("size"), size);
        // Without a page the reply is a bare number, the count of entries, from which a client can
        // work out the pages. With a page it is a list.
        if (string_is_empty(page))
            send_rest_json(c, str_from_int(paged_count(outbounds, outbounds_user.name, str_from_int(object))));
        else
            send_rest_json(c, outbound_page(object, page, size));
        return;
    }
    if (equals_cstr(method, "POST")) {
        outbound_post(object, body);
        send_rest_json(c, S("true"));
        return;
    }
    acd_unsupported(c);
}
