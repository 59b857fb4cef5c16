// Ordered walks: plain steps over the page links, and match steps over the
// first column's value index or a scan from the cursor.
#include "store/table_walk.h"

#include "core/resultset.h"
#include "runtime/trace_mutex.h"
#include "store/table.h"
#include "store/table_query.h"
#include "store/table_search.h"
#include "store/value_index.h"

namespace {

// Forward from the slot after id's (id's page exists) to the end of the
// table; the first row that test accepts, or 0.
template <class F>
int scan_forward(const table& t, int id, F&& test)
{
    // The page of id exists, so this is its position and the scan begins inside that page.
    size_t at = page_position(t, id / ROW_PAGE_SLOTS);
    for (; at < t.pages.size(); at++) {
        const row_page& page = *t.pages[at].page;
        int s = page.first_slot;
        // True for the starting page alone, as later pages have a base above id. For id 5000 the
        // page base is 4096, so the scan begins at next_slot[904] and leaves out the row itself.
        if (page.base <= id)
            s = page.next_slot[id - page.base];
        // The link after the last used slot is ROW_PAGE_SLOTS, which exceeds last_slot and ends
        // the loop. Free slots are skipped, so rows[s] is not null here.
        for (; s <= page.last_slot; s = page.next_slot[s])
            if (test(*page.rows[s]))
                return page.base + s;
    }
    return 0;
}

// Backward from the slot before id's to the start of the table (an id of
// 2147483648 walks every row).
template <class F>
int scan_backward(const table& t, int64_t id, F&& test)
{
    // The id is 64 bits wide to allow one past the highest row id. 2147483648 / 1024 is 2097152,
    // which fits an int32_t and is one above the page of the highest id.
    int32_t number = static_cast<int32_t>(id / ROW_PAGE_SLOTS);
    size_t at = page_position(t, number);
    bool inside = at < t.pages.size() && t.pages[at].number == number;
    // When id's page does not exist, page_position gives the place where it would stand, so the
    // page before it is the nearest one below. At position 0 nothing lies below.
    if (!inside) {
        if (at == 0)
            return 0;
        at--;
    }
    // The loop has no condition because at is unsigned and would wrap below 0; the test at the
    // bottom leaves before the decrement.
    for (;; at--) {
        const row_page& page = *t.pages[at].page;
        // The link of id's slot is used in the starting page only. Once inside is cleared, each
        // earlier page is entered at its last row.
        int s = inside ? page.prev_slot[id - page.base] : page.last_slot;
        inside = false;
        for (; s >= page.first_slot; s = page.prev_slot[s])
            if (test(*page.rows[s]))
                return page.base + s;
        if (at == 0)
            return 0;
    }
}

// Finds the highest matching row by going down from the top, through the first column's index when
// there is one and over the pages otherwise. An unknown column gives 0.
int last_match_of(const table& t, int count, const str* const* names, const str* const* values)
{
    table_query q;
    if (!table_query_resolve(t, q, count, names, values))
        return 0;
    const value_index* index = table_query_index(t, q);
    if (index != nullptr) {
        const resultset* ids = index_lookup(*index, *values[0]);
        if (ids == nullptr)
            return 0;
        // Reverse order makes the first hit the highest id. Matching starts at condition 1, since
        // membership in this set already proves condition 0; the scan below has no such proof and
        // starts at 0.
        for (resultset_const_reverse_iterator it = resultset_rbegin_const(*ids); it.value >= 0;
             resultset_const_reverse_iterator_next(it))
            if (table_query_matches(row_record(t, it.value), q, 1))
                return it.value;
        return 0;
    }
    // The cast comes before the addition, because 2147483647 + 1 does not fit a 32-bit int.
    return scan_backward(t, static_cast<int64_t>(TABLE_MAX_ROW_ID) + 1,
                         [&](const table_row& row) { return table_query_matches(row, q, 0); });
}

// The match steps: q gets row id's own values as the reference.
bool reference_query(const table& t, int id, int count, const str* const* names, table_query& q)
{
    // No values are passed, so this settles the columns alone; the loop below supplies the values
    // once the row is known to exist.
    if (!table_query_resolve(t, q, count, names, nullptr))
        return false;
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return false;
    // The query points at the row's own values rather than at copies, so it must not outlive a
    // change to the row. Both callers build it and use it up within one step.
    for (int i = 0; i < count; i++)
        q.values[i] = &row->values[static_cast<size_t>(q.columns[i])];
    return true;
}

// Takes the reference values from row id, then returns the nearest match above it. Each step
// resumes from id, so a scanning walk does not start again from the first page.
int next_match_of(const table& t, int id, int count, const str* const* names)
{
    table_query q;
    if (!reference_query(t, id, count, names, q))
        return 0;
    const value_index* index = table_query_index(t, q);
    if (index != nullptr) {
        const resultset* ids = index_lookup(*index, *q.values[0]);
        if (ids == nullptr)
            return 0;
        // The index files row id under this very value, so the find lands on id itself. The loop
        // advances before its first test, otherwise the step would return the row it came from.
        resultset_const_iterator it = resultset_find_const(*ids, id);
        for (resultset_const_iterator_next(it); it.value >= 0; resultset_const_iterator_next(it))
            if (table_query_matches(row_record(t, it.value), q, 1))
                return it.value;
        return 0;
    }
    // reference_query has found row id, so its page exists, as scan_forward requires.
    return scan_forward(t, id, [&](const table_row& row) { return table_query_matches(row, q, 0); });
}

int prev_match_of(const table& t, int id, int count, const str* const* names)
{
    table_query q;
    if (!reference_query(t, id, count, names, q))
        return 0;
    const value_index* index = table_query_index(t, q);
    if (index != nullptr) {
        const resultset* ids = index_lookup(*index, *q.values[0]);
        if (ids == nullptr)
            return 0;
        // A forward iterator moved backwards is used here because it can start at id; the reverse
        // iterator of last_match_of starts at the top of the set.
        resultset_const_iterator it = resultset_find_const(*ids, id);
        for (resultset_const_iterator_prev(it); it.value >= 0; resultset_const_iterator_prev(it))
            if (table_query_matches(row_record(t, it.value), q, 1))
                return it.value;
        return 0;
    }
    return scan_backward(t, id, [&](const table_row& row) { return table_query_matches(row, q, 0); });
}

} // namespace

// --- plain walks ------------------------------------------------------------

int first(const table& t)
{
    mutex_must_own(ctrl_run_mutex, "first", 1);
    if (t.pages.empty())
        return 0;
    // A page in the table holds at least one row, so first_slot can be used without a check.
    const row_page& page = *t.pages.front().page;
    return page.base + page.first_slot;
}

int last(const table& t)
{
    if (t.pages.empty())
        return 0;
    const row_page& page = *t.pages.back().page;
    return page.base + page.last_slot;
}

int next_row(const table& t, int id)
{
    // Handled before the division, which would send ids from -1023 to 0 to page 0 and larger
    // negatives to a negative page number.
    if (id < 1) {
        if (t.pages.empty())
            return 0;
        const row_page& page = *t.pages.front().page;
        return page.base + page.first_slot;
    }
    int32_t number = id / ROW_PAGE_SLOTS;
    size_t at = page_position(t, number);
    // An id whose page is gone has no links to follow, so the walk ends instead of looking for the
    // next page.
    if (at == t.pages.size() || t.pages[at].number != number)
        return 0;
    const row_page& page = *t.pages[at].page;
    // Works for a free slot too, since free slots keep links to their used neighbours.
    int c = page.next_slot[id % ROW_PAGE_SLOTS];
    if (c <= page.last_slot)
        return page.base + c;
    if (at + 1 == t.pages.size())
        return 0;
    // The next page in the array may be many numbers away. From row 1024, alone in page 1, the
    // step to row 5000 goes straight to page 4.
    const row_page& following = *t.pages[at + 1].page;
    return following.base + following.first_slot;
}

int prev_row(const table& t, int id)
{
    if (id < 1)
        return 0;
    int32_t number = id / ROW_PAGE_SLOTS;
    size_t at = page_position(t, number);
    if (at == t.pages.size() || t.pages[at].number != number)
        return 0;
    const row_page& page = *t.pages[at].page;
    // When no row lies below in this page the link is -1, which is under first_slot, and the step
    // moves on to the last row of the preceding page.
    int c = page.prev_slot[id % ROW_PAGE_SLOTS];
    if (c >= page.first_slot)
        return page.base + c;
    if (at == 0)
        return 0;
    const row_page& preceding = *t.pages[at - 1].page;
    return preceding.base + preceding.last_slot;
}

// --- match walks ------------------------------------------------------------

int first_match(const table& t, const str& c1, const str& v1) { return find_row(t, c1, v1); }

int first_match2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2)
{
    return find_row2(t, c1, v1, c2, v2);
}

int first_match3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3)
{
    return find_row3(t, c1, v1, c2, v2, c3, v3);
}

int last_match(const table& t, const str& c1, const str& v1)
{
    // The arrays hold pointers to the caller's strings, which live through the call. Order
    // matters: the first name decides whether an index is used.
    const str* names[] = { &c1 };
    const str* values[] = { &v1 };
    return last_match_of(t, 1, names, values);
}

int last_match2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2)
{
    const str* names[] = { &c1, &c2 };
    const str* values[] = { &v1, &v2 };
    return last_match_of(t, 2, names, values);
}

int last_match3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                const str& c3, const str& v3)
{
    const str* names[] = { &c1, &c2, &c3 };
    const str* values[] = { &v1, &v2, &v3 };
    return last_match_of(t, 3, names, values);
}

int next_match(const table& t, int id, const str& c1)
{
    // Names go in without values, because the shared step reads those from row id.
    const str* names[] = { &c1 };
    return next_match_of(t, id, 1, names);
}

int next_match2(const table& t, int id, const str& c1, const str& c2)
{
    const str* names[] = { &c1, &c2 };
    return next_match_of(t, id, 2, names);
}

int next_match3(const table& t, int id, const str& c1, const str& c2, const str& c3)
{
    const str* names[] = { &c1, &c2, &c3 };
    return next_match_of(t, id, 3, names);
}

int prev_match(const table& t, int id, const str& c1)
{
    const str* names[] = { &c1 };
    return prev_match_of(t, id, 1, names);
}

int prev_match2(const table& t, int id, const str& c1, const str& c2)
{
    const str* names[] = { &c1, &c2 };
    return prev_match_of(t, id, 2, names);
}

int prev_match3(const table& t, int id, const str& c1, const str& c2, const str& c3)
{
    const str* names[] = { &c1, &c2, &c3 };
    return prev_match_of(t, id, 3, names);
}
