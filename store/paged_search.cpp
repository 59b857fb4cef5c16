// Searches, walks and bulk deletions of disk-resident tables, all through
// the value indexes and the table's one cursor.
#include "store/paged_search.h"

#include <algorithm>
#include "core/format.h"
#include "runtime/log.h"
#include "store/paged_table.h"
#include "store/table_search.h"

namespace {

// A pair resolved: the rows filed under the value in the column's index.
struct pair_rows {
    // Both pointers are borrowed from the table and own nothing, so a pair is good only while the
    // indexes stay unchanged. The entry may be used once resolve has returned true.
    const paged_value_index* index = nullptr;
    const paged_value_entry* entry = nullptr;
};

// False when the column is unknown or has no index, or no row holds the
// value.
bool resolve(const paged_table& t, const str& column, const str& value, pair_rows& out)
{
    out.index = paged_index_of(t, column);
    // A column without an index leaves the entry null too, so the callers have one result to test
    // and never dereference a missing index.
    out.entry = out.index == nullptr ? nullptr : paged_value_find(*out.index, value);
    return out.entry != nullptr;
}

// The common rows of the pairs (limit > 0: only the lowest limit of them).
// Values that keep resultsets meet page by page; otherwise the rows of the
// smallest are tested against the others.
void intersect_pairs(pair_rows* pairs, int n, int limit, resultset& out)
{
    // Smallest first: with values of 3 and 1000 rows, only 3 ids are tested. The caller's array is
    // reordered, but each entry moves together with its index.
    std::sort(pairs, pairs + n, [](const pair_rows& a, const pair_rows& b) {
        return a.entry->count < b.entry->count;
    });
    const resultset* sets[3] = { nullptr, nullptr, nullptr };
    bool all_sets = true;
    // A null set means the value does not keep its rows as a resultset. One such value is enough
    // to send all pairs to the id-by-id path below.
    for (int k = 0; k < n; k++) {
        sets[k] = paged_entry_set(*pairs[k].index, *pairs[k].entry);
        all_sets = all_sets && sets[k] != nullptr;
    }
    if (all_sets && n == 2) {
        if (limit > 0)
            intersect2_limit(out, *sets[0], *sets[1], limit);
        else
            intersect2(out, *sets[0], *sets[1]);
        return;
    }
    if (all_sets && n == 3) {
        if (limit > 0)
            intersect3_limit(out, *sets[0], *sets[1], *sets[2], limit);
        else
            intersect3(out, *sets[0], *sets[1], *sets[2]);
        return;
    }
    std::vector<int32_t> ids;
    paged_entry_ids(*pairs[0].index, *pairs[0].entry, ids);
    int found = 0;
    // Stopping at the limit yields the lowest rows only if the ids arrive in ascending order. A
    // limit of 0 never stops the loop.
    for (int32_t id : ids) {
        bool all = true;
        for (int k = 1; k < n && all; k++)
            all = paged_entry_contains(*pairs[k].index, *pairs[k].entry, id);
        if (!all)
            continue;
        resultset_insert(out, id);
        if (limit > 0 && ++found == limit)
            return;
    }
}

void log_unknown_column(const paged_table& t, const str& c1, const str& c2, const str& c3)
{
    // Asked before the line is built, so a switched-off log costs no formatting.
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format4(line, "Search in %s for %s %s %s is not implemented (set index)",
                format_arg_string(t.dir), format_arg_string(c1), format_arg_string(c2),
                format_arg_string(c3));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

// True (and logged) when one of the three names is no column at all.
bool misspelt(const paged_table& t, const str& c1, const str& c2, const str& c3)
{
    // A column that exists but has no index passes this test. Resolving its pair fails afterwards,
    // and the search ends empty without a log line.
    if (paged_column_index(t, c1) >= 0 && paged_column_index(t, c2) >= 0 &&
        paged_column_index(t, c3) >= 0)
        return false;
    log_unknown_column(t, c1, c2, c3);
    return true;
}

int lowest(pair_rows* pairs, int n)
{
    // A limit of 1 lets the intersection stop at its first hit. An empty result has a negative
    // first row, which is turned into 0, the answer for no row.
    resultset found;
    intersect_pairs(pairs, n, 1, found);
    int id = resultset_first(found);
    return id < 0 ? 0 : id;
}

int current_or_zero(const resultset_iterator& it) { return it.value < 0 ? 0 : it.value; }

// Puts the position on row in set (the end when row is not there), unless
// it stands there already; finding the row is what a scan from the lowest
// id would end with.
void reposition(paged_table& t, resultset& set, int row)
{
    // The sets are compared by address, so a position in the match list is never taken for one in
    // id_set, even when both stand on the same row.
    resultset_iterator& pos = t.cursor.position;
    if (pos.set == &set && pos.value == row && row > 0)
        return;
    pos = row > 0 ? resultset_find(set, row) : resultset_end(set);
}

// In a set of 3, 7 and 9, row 7 gives 9 and row 9 gives 0. Row 5 is not in the set, so it gives 0
// too and not the next higher row.
int step_next(paged_table& t, resultset& set, int row)
{
    reposition(t, set, row);
    resultset_iterator& pos = t.cursor.position;
    if (pos.value < 0)
        return 0;
    resultset_iterator_next(pos);
    return current_or_zero(pos);
}

int step_prev(paged_table& t, resultset& set, int row)
{
    reposition(t, set, row);
    resultset_iterator& pos = t.cursor.position;
    // The first row is checked before stepping back, so the position stays on it and never moves
    // in front of the set. In 3, 7 and 9, row 3 gives 0.
    if (pos.value < 0 || pos.value == resultset_first(set))
        return 0;
    resultset_iterator_prev(pos);
    return current_or_zero(pos);
}

int match_first(paged_table& t)
{
    t.cursor.position = resultset_begin(t.cursor.match_list);
    return current_or_zero(t.cursor.position);
}

int match_last(paged_table& t)
{
    t.cursor.position = resultset_end(t.cursor.match_list);
    // The end of an empty set has nothing before it, so the step back must not be tried. The
    // position then stays at the end.
    if (resultset_empty(t.cursor.match_list))
        return 0;
    resultset_iterator_prev(t.cursor.position);
    return current_or_zero(t.cursor.position);
}

} // namespace

// --- single results -----------------------------------------------------------

int paged_find_row(const paged_table& t, const str& c1, const str& v1)
{
    pair_rows p;
    return resolve(t, c1, v1, p) ? paged_entry_first(*p.index, *p.entry) : 0;
}

int paged_find_row2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2)
{
    pair_rows p[2];
    // One pair that matches no row makes the common result empty, so the remaining pairs are not
    // looked up.
    if (!resolve(t, c1, v1, p[0]) || !resolve(t, c2, v2, p[1]))
        return 0;
    return lowest(p, 2);
}

int paged_find_row3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2, const str& c3, const str& v3)
{
    pair_rows p[3];
    if (!resolve(t, c1, v1, p[0]) || !resolve(t, c2, v2, p[1]) || !resolve(t, c3, v3, p[2]))
        return 0;
    return lowest(p, 3);
}

int paged_count(const paged_table& t, const str& c1, const str& v1)
{
    pair_rows p;
    // The count is kept with the entry, so no list of rows is built.
    return resolve(t, c1, v1, p) ? p.entry->count : 0;
}

int paged_count_matching3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                          const str& v2, const str& c3, const str& v3)
{
    // Checked before any pair is resolved: resolving stops at the first pair without rows, and a
    // wrong name in a later pair would then go unlogged.
    if (misspelt(t, c1, c2, c3))
        return 0;
    pair_rows p[3];
    if (!resolve(t, c1, v1, p[0]) || !resolve(t, c2, v2, p[1]) || !resolve(t, c3, v3, p[2]))
        return 0;
    resultset found;
    intersect_pairs(p, 3, 0, found);
    return static_cast<int>(resultset_size(found));
}

// --- lists ----------------------------------------------------------------------

void paged_collect_rows(const paged_table& t, const str& c1, const str& v1, resultset& out)
{
    // Cleared first, so an unknown column or a value without rows leaves an empty result and not
    // the rows of an earlier search.
    resultset_clear(out);
    pair_rows p;
    if (resolve(t, c1, v1, p))
        out = paged_entry_rows(*p.index, *p.entry);
}

void paged_collect_rows2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                         const str& v2, resultset& out)
{
    resultset_clear(out);
    pair_rows p[2];
    if (resolve(t, c1, v1, p[0]) && resolve(t, c2, v2, p[1]))
        intersect_pairs(p, 2, 0, out);
}

void paged_collect_rows3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                         const str& v2, const str& c3, const str& v3, resultset& out)
{
    resultset_clear(out);
    // Comes after the clearing, so a misspelt name also ends with an empty out.
    if (misspelt(t, c1, c2, c3))
        return;
    pair_rows p[3];
    if (resolve(t, c1, v1, p[0]) && resolve(t, c2, v2, p[1]) && resolve(t, c3, v3, p[2]))
        intersect_pairs(p, 3, 0, out);
}

resultset paged_find_rows(const paged_table& t, const str& c1, const str& v1)
{
    resultset out;
    paged_collect_rows(t, c1, v1, out);
    return out;
}

resultset paged_find_rows2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                           const str& v2)
{
    resultset out;
    paged_collect_rows2(t, c1, v1, c2, v2, out);
    return out;
}

resultset paged_find_rows3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                           const str& v2, const str& c3, const str& v3)
{
    resultset out;
    paged_collect_rows3(t, c1, v1, c2, v2, c3, v3, out);
    return out;
}

void paged_all_rows(const paged_table& t, resultset& out) { out = t.id_set; }

resultset paged_row_ids(const paged_table& t) { return t.id_set; }

// --- walks ------------------------------------------------------------------------

int paged_first(paged_table& t)
{
    // A walk over all rows ends any match walk of this table: with the list empty,
    // paged_next_match returns 0 until a new search fills it.
    resultset_clear(t.cursor.match_list);
    t.cursor.position = resultset_begin(t.id_set);
    return current_or_zero(t.cursor.position);
}

int paged_last(paged_table& t)
{
    resultset_clear(t.cursor.match_list);
    t.cursor.position = resultset_end(t.id_set);
    if (resultset_empty(t.id_set))
        return 0;
    resultset_iterator_prev(t.cursor.position);
    return current_or_zero(t.cursor.position);
}

// The walk goes on from the row handed in, not from where the cursor stands. When both agree the
// search for the row is skipped, which makes a plain loop cheap.
int paged_next(paged_table& t, int row) { return step_next(t, t.id_set, row); }
int paged_prev(paged_table& t, int row) { return step_prev(t, t.id_set, row); }

int paged_first_match(paged_table& t, const str& c1, const str& v1)
{
    // The table has one match list, and the next search replaces it. Two match walks on the same
    // table therefore cannot be nested; the outer one would go on in the inner one's rows.
    paged_collect_rows(t, c1, v1, t.cursor.match_list);
    return match_first(t);
}

int paged_last_match(paged_table& t, const str& c1, const str& v1)
{
    paged_collect_rows(t, c1, v1, t.cursor.match_list);
    return match_last(t);
}

int paged_first_match2(paged_table& t, const str& c1, const str& v1, const str& c2,
                       const str& v2)
{
    paged_collect_rows2(t, c1, v1, c2, v2, t.cursor.match_list);
    return match_first(t);
}

int paged_last_match2(paged_table& t, const str& c1, const str& v1, const str& c2,
                      const str& v2)
{
    paged_collect_rows2(t, c1, v1, c2, v2, t.cursor.match_list);
    return match_last(t);
}

int paged_first_match3(paged_table& t, const str& c1, const str& v1, const str& c2,
                       const str& v2, const str& c3, const str& v3)
{
    paged_collect_rows3(t, c1, v1, c2, v2, c3, v3, t.cursor.match_list);
    return match_first(t);
}

int paged_next_match(paged_table& t, int row, const str&)
{
    // The column name is not used: the rows come from the list of the latest search, whatever
    // column that was. The same holds for the other match steps.
    return step_next(t, t.cursor.match_list, row);
}

int paged_prev_match(paged_table& t, int row, const str&)
{
    return step_prev(t, t.cursor.match_list, row);
}

int paged_next_match2(paged_table& t, int row, const str&, const str&)
{
    return step_next(t, t.cursor.match_list, row);
}

// --- bulk deletions -------------------------------------------------------------

void paged_delete_row_list(paged_table& t, const resultset& ids)
{
    if (resultset_empty(ids))
        return;
    // A share of its own: the deletions change id_set and the indexes, which
    // may be the very set handed in.
    const resultset list = ids;
    for (resultset_const_iterator it = resultset_begin_const(list); it.value >= 0;
         resultset_const_iterator_next(it))
        paged_delete_row(t, it.value);
}

void paged_delete_rows(paged_table& t, const str& c1, const str& v1)
{
    resultset found;
    // The rows are collected in full before the first deletion, because each deletion changes the
    // index entry they come from.
    paged_collect_rows(t, c1, v1, found);
    paged_delete_row_list(t, found);
}

void paged_delete_rows2(paged_table& t, const str& c1, const str& v1, const str& c2,
                        const str& v2)
{
    resultset found;
    paged_collect_rows2(t, c1, v1, c2, v2, found);
    paged_delete_row_list(t, found);
}

void paged_delete_all_rows(paged_table& t)
{
    // Passes the table's own id set, which shrinks with each deletion. This works because
    // paged_delete_row_list walks its own copy.
    paged_delete_row_list(t, t.id_set);
}

// --- summary --------------------------------------------------------------------

str paged_index_info(const paged_table& t)
{
    str out;
    // With next_id 20000, five rows and two columns the text begins "idx=20000 size=5 col=2".
    str_format3(out, "idx=%d size=%d col=%d", format_arg_long_as_int(t.next_id),
                format_arg_int(paged_row_count(t)), format_arg_int(paged_column_count(t)));
    // One number for each value index follows, each after a space, in the order the indexes are
    // held. Columns without an index add nothing.
    for (const auto& vi : t.value_indexes) {
        append(out, space_str);
        append(out, str_from_int(paged_value_count(vi.second)));
    }
    return out;
}
