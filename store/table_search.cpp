// Row search and counting: the value-index paths, the scans, the bulk
// deletions and the set intersections that disk-resident searches share.
#include "store/table_search.h"

#include "core/format.h"
#include "runtime/trace_mutex.h"
#include "store/table.h"
#include "store/table_query.h"
#include "store/value_index.h"

// Resolves every one of the count names even after an unknown one, so each slot below count is
// written. An unknown column stays -1 and must not be used as a subscript, so callers stop on
// false. The value pointers are kept, not the strings, so the caller's strings must outlive q.
bool table_query_resolve(const table& t, table_query& q, int count, const str* const* names,
                         const str* const* values)
{
    q.count = count;
    bool known = true;
    for (int i = 0; i < count; i++) {
        q.columns[i] = column_index(t, *names[i]);
        q.values[i] = values != nullptr ? values[i] : nullptr;
        known = known && q.columns[i] >= 0;
    }
    return known;
}

// Needs a query that resolved: a column of -1 cast to size_t would index far outside
// value_indexes. Only pair 0 is looked at, whatever count is.
const value_index* table_query_index(const table& t, const table_query& q)
{
    return t.value_indexes[static_cast<size_t>(q.columns[0])];
}

namespace {

// Visits every row in ascending id until visit returns true; the id it
// stopped on, or 0.
template <class F>
int scan_rows(const table& t, F&& visit)
{
    for (const table_page_ref& ref : t.pages) {
        const row_page& page = *ref.page;
        for (int s = page.first_slot; s <= page.last_slot;) {
            // Rows are chained through next_slot, so unused slots between them cost nothing. A
            // value of ROW_PAGE_SLOTS or more means that there is no further row in this page to
            // prefetch.
            int n = page.next_slot[s];
            // The rows are separate blocks: ask for the next one early.
            if (n < ROW_PAGE_SLOTS)
                __builtin_prefetch(page.rows[n]);
            // An id is the page's base plus the slot, so pages in ascending base order with
            // ascending slots give ascending ids.
            if (visit(page.base + s, *page.rows[s]))
                return page.base + s;
            s = n;
        }
    }
    return 0;
}

// Rule of the members with pairs: the first column's index or a scan.
// Calls found(id) for each match in ascending id until it returns true.
template <class F>
void each_match(const table& t, const table_query& q, F&& found)
{
    // The first pair alone decides between index and scan: when its column has no index, an index
    // on a later column is not used.
    const value_index* index = table_query_index(t, q);
    if (index == nullptr) {
        // found runs only for rows that pass all pairs, so a row that fails never ends the scan;
        // it ends when found itself returns true.
        scan_rows(t, [&](int id, const table_row& row) {
            return table_query_matches(row, q, 0) && found(id);
        });
        return;
    }
    const resultset* ids = index_lookup(*index, *q.values[0]);
    if (ids == nullptr)
        return;
    // With a second indexed pair the smaller entry is walked: a name in a
    // domain is one row of the name's entry but every alias of the domain's.
    int skip = 0;
    for (int i = 1; i < q.count; i++) {
        const value_index* other = t.value_indexes[static_cast<size_t>(q.columns[i])];
        if (other == nullptr)
            continue;
        // A later indexed value without an entry occurs in no row, so the pairs cannot all hold
        // and the walk need not start.
        const resultset* candidates = index_lookup(*other, *q.values[i]);
        if (candidates == nullptr)
            return;
        // Only a strictly smaller entry takes over, so a tie keeps the earlier pair. With entries
        // of 500, 3 and 40 ids, the 3 ids of pair 1 are walked and skip becomes 1.
        if (resultset_size(*candidates) < resultset_size(*ids)) {
            ids = candidates;
            skip = i;
        }
    }
    // The iterator signals its end by a negative value. ids points at the index's own entry, so
    // found must not change the table during this walk.
    for (resultset_const_iterator it = resultset_begin_const(*ids); it.value >= 0;
         resultset_const_iterator_next(it)) {
        // With a single pair the entry is already the answer, and no row has to be read.
        if (q.count > 1) {
            const table_row& row = row_record(t, it.value);
            bool ok = true;
            // The pair whose entry is walked holds for each of its ids, so its comparison is left
            // out. The ok in the condition ends the loop at the first pair that differs.
            for (int i = 0; i < q.count && ok; i++)
                ok = i == skip || equals(row.values[static_cast<size_t>(q.columns[i])], *q.values[i]);
            if (!ok)
                continue;
        }
        if (found(it.value))
            return;
    }
}

// Ids arrive in ascending order from each_match, so stopping at the first match gives the lowest
// id. 0 stands for both an unknown column and no match.
int first_match_of(const table& t, int count, const str* const* names, const str* const* values)
{
    table_query q;
    if (!table_query_resolve(t, q, count, names, values))
        return 0;
    if (count == 1) {
        const value_index* index = table_query_index(t, q);
        if (index != nullptr) {
            // A single indexed pair needs neither a walk nor a row: the value's entry already
            // carries its lowest id.
            const value_entry* e = index_find(*index, *values[0]);
            return e == nullptr ? 0 : e->first_id;
        }
    }
    int result = 0;
    each_match(t, q, [&](int id) {
        result = id;
        return true;
    });
    return result;
}

// The visitor returns false each time, so the walk runs to its end. The ids land in a set separate
// from the index, which lets the caller change the table afterwards. The query must have resolved.
resultset matches_of(const table& t, const table_query& q)
{
    resultset out;
    each_match(t, q, [&](int id) {
        resultset_insert(out, id);
        return false;
    });
    return out;
}

// Candidates of one index entry tested against the other pairs, in place.
resultset filter_entry(const table& t, const resultset& ids, const table_query& q, int skip)
{
    // The matches go to a new set; the entry belongs to the index and must stay as it is.
    resultset out;
    for (resultset_const_iterator it = resultset_begin_const(ids); it.value >= 0;
         resultset_const_iterator_next(it)) {
        const table_row& row = row_record(t, it.value);
        bool ok = true;
        for (int i = 0; i < q.count && ok; i++)
            ok = i == skip || equals(row.values[static_cast<size_t>(q.columns[i])], *q.values[i]);
        if (ok)
            resultset_insert(out, it.value);
    }
    return out;
}

// The path of the list finders when no index can serve them: all pairs are tested on every row,
// from pair 0.
resultset scan_matches(const table& t, const table_query& q)
{
    resultset out;
    scan_rows(t, [&](int id, const table_row& row) {
        if (table_query_matches(row, q, 0))
            resultset_insert(out, id);
        return false;
    });
    return out;
}

void delete_matches(table& t, int count, const str* const* names, const str* const* values)
{
    table_query q;
    if (!table_query_resolve(t, q, count, names, values))
        return;
    // Deletion starts only after the walk has ended, because removing rows changes the index
    // entries and pages that the walk reads.
    resultset ids = matches_of(t, q);
    delete_row_list(t, ids);
}

// Null has two meanings here: the column has no index, or no row has the value. Callers check
// has_index first, so that they can read null as no match instead of falling back to a scan.
const resultset* entry_of(const table& t, int column, const str& value)
{
    const value_index* index = t.value_indexes[static_cast<size_t>(column)];
    return index == nullptr ? nullptr : index_lookup(*index, value);
}

bool has_index(const table& t, int column)
{
    return t.value_indexes[static_cast<size_t>(column)] != nullptr;
}

} // namespace

// --- finders with one result ----------------------------------------------

int find_row(const table& t, const str& c1, const str& v1)
{
    // The arrays hold the addresses of the caller's strings, which live until the call returns, so
    // no string is copied for a search.
    const str* names[] = { &c1 };
    const str* values[] = { &v1 };
    return first_match_of(t, 1, names, values);
}

int find_row2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2)
{
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &v2 };
    return first_match_of(t, 2, names, values);
}

int find_row3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
              const str& c3, const str& v3)
{
    const str* names[] = { &c1, &c2, &c3 };
    const str* values[] = { &v1, &v2, &v3 };
    return first_match_of(t, 3, names, values);
}

int find_row4(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
              const str& c3, const str& v3, const str& c4, const str& v4)
{
    const str* names[] = { &c1, &c2, &c3, &c4 };
    const str* values[] = { &v1, &v2, &v3, &v4 };
    return first_match_of(t, 4, names, values);
}

// --- list finders -----------------------------------------------------------

resultset find_rows(const table& t, const str& c1, const str& v1)
{
    const str* names[] = { &c1 };
    const str* values[] = { &v1 };
    table_query q;
    if (!table_query_resolve(t, q, 1, names, values))
        return resultset();
    // Once an index exists its answer is final, and a missing entry gives the empty set. The scan
    // below is for columns without an index.
    if (has_index(t, q.columns[0])) {
        const resultset* ids = entry_of(t, q.columns[0], v1);
        return ids == nullptr ? resultset() : *ids;
    }
    return scan_matches(t, q);
}

resultset find_rows2(const table& t, const str& c1, const str& v1, const str& c2,
                     const str& v2)
{
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &v2 };
    table_query q;
    if (!table_query_resolve(t, q, 2, names, values))
        return resultset();
    bool first = has_index(t, q.columns[0]);
    bool second = has_index(t, q.columns[1]);
    // Each entry holds the ids that satisfy one pair, so the common ids are the answer and no row
    // is read. If either entry is missing, out stays empty.
    if (first && second) {
        const resultset* a = entry_of(t, q.columns[0], v1);
        const resultset* b = entry_of(t, q.columns[1], v2);
        resultset out;
        if (a != nullptr && b != nullptr)
            intersect2(out, *a, *b);
        return out;
    }
    if (first || second) {
        // k is the pair that has the index. filter_entry is told to skip it and compares only the
        // other column.
        int k = first ? 0 : 1;
        const resultset* ids = entry_of(t, q.columns[k], *q.values[k]);
        return ids == nullptr ? resultset() : filter_entry(t, *ids, q, k);
    }
    return scan_matches(t, q);
}

resultset find_rows3(const table& t, const str& c1, const str& v1, const str& c2,
                     const str& v2, const str& c3, const str& v3)
{
    const str* names[] = { &c1, &c2, &c3 };
    const str* values[] = { &v1, &v2, &v3 };
    table_query q;
    if (!table_query_resolve(t, q, 3, names, values))
        return resultset();
    // The intersection needs all three indexes. With fewer, only an index on the first column is
    // used below: indexes on the second and third alone lead to the scan.
    if (has_index(t, q.columns[0]) && has_index(t, q.columns[1]) && has_index(t, q.columns[2])) {
        const resultset* a = entry_of(t, q.columns[0], v1);
        const resultset* b = entry_of(t, q.columns[1], v2);
        const resultset* c = entry_of(t, q.columns[2], v3);
        resultset out;
        if (a != nullptr && b != nullptr && c != nullptr)
            intersect3(out, *a, *b, *c);
        return out;
    }
    if (has_index(t, q.columns[0])) {
        const resultset* ids = entry_of(t, q.columns[0], v1);
        return ids == nullptr ? resultset() : filter_entry(t, *ids, q, 0);
    }
    return scan_matches(t, q);
}

resultset find_rows_not_equal(const table& t, const str& c1, const str& v1)
{
    int k = column_index(t, c1);
    resultset out;
    if (k < 0)
        return out;
    // An index entry lists the rows that hold a value, not those that lack it, so each row is
    // compared.
    scan_rows(t, [&](int id, const table_row& row) {
        if (not_equals(row.values[static_cast<size_t>(k)], v1))
            resultset_insert(out, id);
        return false;
    });
    return out;
}

resultset all_rows(const table& t)
{
    resultset out;
    scan_rows(t, [&](int id, const table_row&) {
        resultset_insert(out, id);
        return false;
    });
    return out;
}

// --- counts and tests -------------------------------------------------------

int count(const table& t, const str& c1, const str& v1)
{
    mutex_must_own(ctrl_run_mutex, "count", 1);
    mutex_must_not_own(srv_run_mutex, "count", 2);
    int k = column_index(t, c1);
    if (k < 0)
        return 0;
    // For an indexed column the size of the entry is the count, without reading a row.
    if (has_index(t, k)) {
        const resultset* ids = entry_of(t, k, v1);
        return ids == nullptr ? 0 : static_cast<int>(resultset_size(*ids));
    }
    int n = 0;
    scan_rows(t, [&](int, const table_row& row) {
        if (equals(row.values[static_cast<size_t>(k)], v1))
            n++;
        return false;
    });
    return n;
}

int count_matching2(const table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2)
{
    mutex_must_own(ctrl_run_mutex, "count", 1);
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &v2 };
    table_query q;
    if (!table_query_resolve(t, q, 2, names, values))
        return 0;
    // Two indexed columns: their entries' common ids, counted a page of
    // bits at a time instead of a row at a time (the registrations' counts
    // by domain and package walk every registration otherwise).
    const value_index* first = t.value_indexes[static_cast<size_t>(q.columns[0])];
    const value_index* second = t.value_indexes[static_cast<size_t>(q.columns[1])];
    if (first != nullptr && second != nullptr) {
        const resultset* a = index_lookup(*first, v1);
        const resultset* b = index_lookup(*second, v2);
        // A value without an entry occurs in no row, so there is nothing in common to count.
        if (a == nullptr || b == nullptr)
            return 0;
        return static_cast<int>(resultset_intersection_size(*a, *b));
    }
    int n = 0;
    // Reached when at least one column has no index. An index on c1 still narrows the walk; one on
    // c2 alone does not, because each_match starts from the first pair.
    each_match(t, q, [&](int) {
        n++;
        return false;
    });
    return n;
}

// Each page keeps its own number of rows in used, so the sum takes one step per page and not one
// per row.
int row_count(const table& t)
{
    int n = 0;
    for (const table_page_ref& ref : t.pages)
        n += ref.page->used;
    return n;
}

// The same number as row_count: the rows summed over the pages, not the number of pages.
int page_count_sum(const table& t) { return row_count(t); }

int find_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix)
{
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &prefix };
    table_query q;
    // Both names are resolved, so an unknown c2 also gives 0, and k below cannot come from -1.
    if (!table_query_resolve(t, q, 2, names, values))
        return 0;
    q.count = 1; // the second column is tested by its prefix below
    size_t k = static_cast<size_t>(q.columns[1]);
    int n = string_length(prefix);
    int found = 0;
    each_match(t, q, [&](int id) {
        const str& value = row_record(t, id).values[k];
        // The length test comes first, so that memcmp never reads past a shorter value. With the
        // prefix "105" n is 3: "10" fails on length, "1057" matches on its first three bytes. An
        // empty prefix compares zero bytes and accepts every value.
        if (string_length(value) >= n &&
            memcmp(str_peek(value), str_peek(prefix), static_cast<size_t>(n)) == 0)
            found = id;
        // Ids are never 0 for a match, so a set found ends the walk, and the ascending order makes
        // it the lowest id.
        return found != 0;
    });
    return found;
}

bool has_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix)
{
    return find_row_with_prefix(t, c1, v1, c2, prefix) != 0;
}

str table_index_info(const table& t)
{
    str out;
    str_format3(out, "idx=%d size=%d col=%d", format_arg_i64(t.next_id),
                format_arg_int(row_count(t)), format_arg_int(column_count(t)));
    // Columns without an index add nothing, so the trailing numbers line up with the indexed
    // columns only and not with the column positions.
    for (const value_index* index : t.value_indexes) {
        if (index == nullptr)
            continue;
        str part;
        str_format1(part, " %d", format_arg_int(static_cast<int32_t>(index_size(*index))));
        append(out, part);
    }
    return out;
}

void distinct_values2(const table& t, const str& column, const str& c2, const str& v2,
                      std::vector<str>& out)
{
    // Cleared before the checks, so that an early return never leaves the caller's old values in
    // the list.
    out.clear();
    int k = column_index(t, column);
    if (k < 0 || !has_index(t, k))
        return;
    // column goes first in the lookup, so find_row2 uses the same index and tests only rows with
    // this value, instead of scanning the table for each one. An unknown c2 makes each lookup
    // return 0 and the list stays empty.
    for (const value_entry* e : value_index_in_order(*t.value_indexes[static_cast<size_t>(k)]))
        if (find_row2(t, column, e->value, c2, v2) != 0)
            out.push_back(e->value);
}

void distinct_values3(const table& t, const str& column, const str& c2, const str& v2,
                      const str& c3, const str& v3, std::vector<str>& out)
{
    out.clear();
    int k = column_index(t, column);
    if (k < 0 || !has_index(t, k))
        return;
    // One lookup per distinct value, as in distinct_values2; a value is listed once however many
    // rows hold it, because the index has one entry for it.
    for (const value_entry* e : value_index_in_order(*t.value_indexes[static_cast<size_t>(k)]))
        if (find_row3(t, column, e->value, c2, v2, c3, v3) != 0)
            out.push_back(e->value);
}

// --- bulk deletions ---------------------------------------------------------

void delete_rows(table& t, const str& c1, const str& v1)
{
    const str* names[] = { &c1 };
    const str* values[] = { &v1 };
    delete_matches(t, 1, names, values);
}

// A row must hold both pairs to be deleted. The same column may be named twice; the row then has
// to equal both values.
void delete_rows2(table& t, const str& c1, const str& v1, const str& c2, const str& v2)
{
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &v2 };
    delete_matches(t, 2, names, values);
}

void delete_rows3(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                  const str& c3, const str& v3)
{
    const str* names[] = { &c1, &c2, &c3 };
    const str* values[] = { &v1, &v2, &v3 };
    delete_matches(t, 3, names, values);
}

void delete_rows4(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                  const str& c3, const str& v3, const str& c4, const str& v4)
{
    const str* names[] = { &c1, &c2, &c3, &c4 };
    const str* values[] = { &v1, &v2, &v3, &v4 };
    delete_matches(t, 4, names, values);
}

// --- intersections ----------------------------------------------------------

void intersect2(resultset& result, const resultset& a, const resultset& b)
{
    // Assigned, not added: what result held before is lost, unlike in intersect2_limit.
    result = resultset_intersection(a, b);
}

void intersect3(resultset& result, const resultset& a, const resultset& b, const resultset& c)
{
    uint64_t na = resultset_size(a);
    uint64_t nb = resultset_size(b);
    uint64_t nc = resultset_size(c);
    const resultset* first = &a;
    const resultset* second = &b;
    const resultset* third = &c;
    if (na < nb && na < nc) {
        second = nb <= nc ? &b : &c;
        third = nb <= nc ? &c : &b;
    } else if (nb < na && nb < nc) {
        // Sizes of 50, 4 and 9 for a, b and c come here: b is first, c second as 50 is above 9,
        // and a third. The order affects the work, never the answer.
        first = &b;
        second = na <= nc ? &a : &c;
        third = na <= nc ? &c : &a;
    } else if (nc < na && nc < nb) {
        first = &c;
        second = na <= nb ? &a : &b;
        third = na <= nb ? &b : &a;
    }
    // This intermediate set has at most as many ids as the smaller of its two operands, which
    // keeps the second intersection small when the smallest set goes first.
    resultset pair = resultset_intersection(*first, *second);
    result = resultset_intersection(pair, *third);
}

namespace {

// A limit of 0 or less means no limit. The size includes ids that result held before the call, so
// a limit of 2 with one id present leaves room for one more.
bool limit_reached(const resultset& result, int limit)
{
    return limit > 0 && resultset_size(result) >= static_cast<uint64_t>(limit);
}

void walk_common(resultset& result, const resultset& walk, const resultset& other1,
                 const resultset* other2, int limit)
{
    for (resultset_const_iterator it = resultset_begin_const(walk); it.value >= 0;
         resultset_const_iterator_next(it)) {
        // Tested before each candidate, so a result that is already full on entry receives
        // nothing.
        if (limit_reached(result, limit))
            return;
        // walk is read in order while the other sets are only asked for membership; other2 is null
        // when two sets are intersected.
        if (resultset_contains(other1, it.value) &&
            (other2 == nullptr || resultset_contains(*other2, it.value)))
            resultset_insert(result, it.value);
    }
}

} // namespace

void intersect2_limit(resultset& result, const resultset& a, const resultset& b, int limit)
{
    // Walking the smaller set means fewer membership tests. Both walks meet the common ids in the
    // same ascending order, so the limit keeps the same ids either way.
    if (resultset_size(a) < resultset_size(b))
        walk_common(result, a, b, nullptr, limit);
    else
        walk_common(result, b, a, nullptr, limit);
}

void intersect3_limit(resultset& result, const resultset& a, const resultset& b,
                      const resultset& c, int limit)
{
    uint64_t na = resultset_size(a);
    uint64_t nb = resultset_size(b);
    uint64_t nc = resultset_size(c);
    // The first set passed is walked and the other two are only probed, so the choice changes the
    // cost and not the ids that are found.
    if (na < nb && na < nc)
        walk_common(result, a, b, &c, limit);
    else if (nb < na && nb < nc)
        walk_common(result, b, a, &c, limit);
    else
        walk_common(result, c, a, &b, limit);
}
