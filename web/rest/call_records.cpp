// /rest/<scope>/cdrs and /rest/system/cdr: the call records.
#include "web/rest/call_records.h"

#include <set>
#include <vector>

#include "config/accounts.h"
#include "core/files.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/media_path.h"
#include "web/rest/record_lists.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The distinct values of column in the rows of t whose "cid" is call, in
// order of first appearance; last_cmc gets the last non-empty "cmc" when
// asked for.
void leg_values(paged_table& t, const str& cid_column, const str& call, const str& column, str* last_cmc,
                std::vector<str>& out)
{
    resultset rows = paged_find_rows(t, cid_column, call);
    for (int32_t row : rows) {
        str value = paged_get(t, row, column);
        bool seen = false;
        // A linear look through what is collected so far keeps the order of first appearance,
        // which a set would lose. Legs 40, 41, 40 give 40, 41. An empty value is treated like the
        // others and enters the list once.
        for (const str& v : out)
            seen = seen || equals(v, value);
        if (!seen)
            out.push_back(value);
        if (last_cmc != nullptr) {
            str cmc = paged_get(t, row, cdre_cmc.name);
            // Overwritten at each non-empty value, so the last one stays; a call without one
            // leaves the caller's string as it was.
            if (!string_is_empty(cmc))
                *last_cmc = cmc;
        }
    }
}

// Writes a JSON array, "[]" for no items. The choice between number and string is made per
// element, so one array can hold both, as in [3,"x1"]. A number goes out exactly as stored, blanks
// included.
void append_list(str& out, const std::vector<str>& items)
{
    append_char(out, '[');
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        if (is_number(items[i]))
            append(out, items[i]);
        else
            rest_append_json(out, items[i]);
    }
    append_char(out, ']');
}

// The object of one record: with_cmc false gives the system window's form.
void record_object(str& out, int row, bool with_domain, bool with_cmc)
{
    // Reading a column with [] adds an empty value when the row lacks it, so such a member comes
    // out as an empty string. The reference call stays valid through these insertions because
    // std::map does not move its elements.
    std::map<str, str> v;
    paged_get_row(cdr, row, v);
    const str& call = v[cdr_i.name];
    std::vector<str> trunks, extensions;
    str cmc;
    // Without a call id there is nothing to join the legs by, so both lists stay empty and cmc
    // too.
    if (!string_is_empty(call)) {
        leg_values(cdrt, cdrt_cid.name, call, cdrt_i.name, nullptr, trunks);
        leg_values(cdre, cdre_cid.name, call, cdre_u.name, &cmc, extensions);
    }
    append_cstr(out, "{\"id\":");
    append(out, str_from_int(row));
    rest_append_member(out, "call_id", call);
    if (with_domain) {
        append_cstr(out, ",\"domain\":");
        append(out, str_from_int(to_int(v[cdr_d.name])));
    }
    rest_append_member(out, "from", v[cdr_f.name]);
    rest_append_member(out, "to", v[cdr_t.name]);
    rest_append_member(out, "start", v[cdr_t0.name]);
    rest_append_member(out, "connect", v[cdr_t1.name]);
    rest_append_member(out, "end", v[cdr_t2.name]);
    rest_append_member(out, "rating", v[cdr_r.name]);
    if (with_cmc)
        rest_append_member(out, "cmc", cmc);
    // Tells only whether the row names a capture; the disk is not looked at.
    append_cstr(out, string_is_empty(v[cdr_p.name]) ? ",\"pcap\":false" : ",\"pcap\":true");
    append_cstr(out, ",\"extensions\":");
    append_list(out, extensions);
    append_cstr(out, ",\"trunks\":");
    append_list(out, trunks);
    append_char(out, '}');
}

// Existence is tested before the domain column is read. Domain 0 accepts a row of any domain,
// which is how the system path reaches them all.
bool row_in_domain(int row, int domain)
{
    return paged_row_exists(cdr, row) && (domain == 0 || to_int(paged_get(cdr, row, cdr_d.name)) == domain);
}

} // namespace

bool record_file_removable(const str& path)
{
    if (string_is_empty(path))
        return true;
    static const str capture = S("pcap/");
    if (equals(str_left(path, string_length(capture)), capture)) {
        // The same segment rules as the media folders.
        str as_media = S("recordings/");
        // The capture prefix is swapped for a media one just for the test: "pcap/20240101/a.pcap"
        // is judged as "recordings/20240101/a.pcap". The path on disk remains the caller's.
        append(as_media, substr_from(path, string_length(capture)));
        return media_path_ok(as_media);
    }
    return media_path_ok(path);
}

// With both bounds empty the set is complete after the first step. Otherwise the day filter
// narrows it, and it is given the first and last row of the same scope the set was collected from;
// the two must agree.
void select_cdrs(resultset& set, int domain, const str& start, const str& end)
{
    str domain_text = str_from_int(domain);
    if (domain != 0)
        paged_collect_rows(cdr, cdr_d.name, domain_text, set);
    else
        paged_all_rows(cdr, set);
    if (string_is_empty(start) && string_is_empty(end))
        return;
    int first = domain != 0 ? paged_first_match(cdr, cdr_d.name, domain_text) : paged_first(cdr);
    int last = domain != 0 ? paged_last_match(cdr, cdr_d.name, domain_text) : paged_last(cdr);
    filter_by_days(cdr, cdr_y.name, first, last, start, end, set);
}

// Both conditions must hold, and a neutral one (0 or empty) is passed over. The account is reached
// through the legs that share the record's call id, and their column is compared as a number. The
// text is searched in each of the two columns separately, so it cannot match across them.
bool cdr_matches_filter(int row, int account, const str& text)
{
    if (account != 0) {
        str call = paged_get(cdr, row, cdr_i.name);
        resultset legs = paged_find_rows(cdre, cdre_cid.name, call);
        bool found = false;
        for (int32_t leg : legs)
            found = found || to_int(paged_get(cdre, leg, cdre_u.name)) == account;
        if (!found)
            return false;
    }
    if (!string_is_empty(text))
        return find(paged_get(cdr, row, cdr_f.name), text) >= 0 || find(paged_get(cdr, row, cdr_t.name), text) >= 0;
    return true;
}

// Clears out first, so it holds one object afterwards; record_object itself only appends.
void cdrs_json(str& out, int row, bool with_domain)
{
    str_clear(out);
    record_object(out, row, with_domain, true);
}

void rest_cdrs(connection& c, int domain, int account, const str& method, const str&, const str& query)
{
    // For the system path domain is 0, which fails every alternative but the system
    // administrator's. Elsewhere the session's own domain must equal the path's before the domain
    // administrator's right counts.
    bool admin = rest_is_system_admin(c) || (domain != 0 && c.domain_id == domain && rest_is_domain_admin(c, domain));
    bool allowed = admin || (domain != 0 && account != 0 && c.domain_id == domain && c.account_id == account &&
                             rest_can_access_account(c, account) &&
                             equals_cstr(get_account_setting(account, S("all_cdr")), "true"));
    if (!allowed) {
        rest_deny(c);
        return;
    }
    record_query q;
    record_query_parse(query, true, q);
    // An unknown user gives 0, the value for no user filter, so such a request covers the same
    // records as one without "user".
    int filter = q.has_user ? find_account(domain, q.user) : 0;
    bool with_domain = domain == 0;
    // Named ids take precedence over counting and paging. Objects come in the order asked for; an
    // id without a row in this domain is left out, not reported as an error.
    if (equals_cstr(method, "GET") && !q.ids.empty()) {
        std::vector<str> objects;
        for (const str& id : q.ids) {
            int row = to_int(id);
            if (!row_in_domain(row, domain))
                continue;
            str object;
            cdrs_json(object, row, with_domain);
            objects.push_back(object);
        }
        send_rest_json(c, json_object_list(objects));
        return;
    }
    if (equals_cstr(method, "GET")) {
        resultset set;
        select_cdrs(set, domain, q.start, q.end);
        // Lets an unfiltered count use the size of the set and spares an unfiltered list the leg
        // lookups.
        bool filtered = !string_is_empty(q.search) || filter != 0;
        if (q.count_mode) {
            int64_t count = 0;
            if (!filtered) {
                count = static_cast<int64_t>(resultset_size(set));
            } else {
                for (int32_t row : set)
                    count += cdr_matches_filter(row, filter, q.search) ? 1 : 0;
            }
            send_rest_json(c, str_from_long(count));
            return;
        }
        std::vector<str> objects;
        // The window is measured in matching records, not in rows of the set. q.page starts at 0
        // here: page=2&size=3 arrives as 1 and 3, so three matches are skipped and at most three
        // written.
        walk_window(
            set, q.page * q.size, q.size,
            [&](int row) { return !filtered || cdr_matches_filter(row, filter, q.search); },
            [&](int row) {
                str object;
                cdrs_json(object, row, with_domain);
                objects.push_back(object);
            });
        send_rest_json(c, json_object_list(objects));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        int n = 0;
        // An id given twice is counted once, as its row no longer exists the second time. The
        // capture path has to be read before the row goes, and the row goes even when its file is
        // kept.
        for (const str& id : q.ids) {
            int row = to_int(id);
            if (!row_in_domain(row, domain))
                continue;
            str capture = paged_get(cdr, row, cdr_p.name);
            // The path is as stored: a row from an import must not remove
            // a file outside the capture and media folders.
            if (!string_is_empty(capture) && record_file_removable(capture))
                remove_file(capture, true);
            paged_delete_row(cdr, row);
            n++;
        }
        send_rest_json(c, str_from_int(n));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for recs"));
}

void rest_system_cdr(connection& c, const str& method, const str&, const str& selector)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    if (equals_cstr(selector, "count")) {
        send_rest_json(c, str_from_int(paged_row_count(cdr)));
        return;
    }
    // The selector is "skip-stop", counted from the newest row, with stop exclusive: "3-6" passes
    // over three rows and covers the next three.
    int64_t skip = to_int(field(selector, 0, '-'));
    int64_t stop = to_int(field(selector, 1, '-'));
    // The window is capped like the lists, so that one request cannot
    // read every row file of the system.
    if (stop - skip > REST_LIST_MAX)
        stop = skip + REST_LIST_MAX;
    std::vector<str> objects;
    // Both numbers fall together while skipping, so their difference, the window's length, is
    // kept: 3 and 6 become 0 and 3, and then stop alone counts down.
    for (int row = paged_last(cdr); row != 0; row = paged_prev(cdr, row)) {
        if (skip > 0) {
            skip--;
            stop--;
            continue;
        }
        if (stop <= 0)
            break;
        // Counted before the call id is looked at, so a row without one uses up a place and the
        // reply can be shorter than the window.
        stop--;
        if (string_is_empty(paged_get(cdr, row, cdr_i.name)))
            continue;
        str object;
        record_object(object, row, true, false);
        objects.push_back(object);
    }
    send_rest_json(c, json_object_list(objects));
}
