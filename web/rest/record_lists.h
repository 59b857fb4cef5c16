// What the call-record list (/cdrs) and the recording list (/recs) share:
// their query grammar and the walk over the days of a date range. Control
// side, under ctrl_run_mutex (the walks read the table store).
//
// Query: items split at '&', each at '='; an item without a second part is
// ignored, names compare exactly, a later item replaces an earlier one
// except "id", whose values add up. "page" (from 1) and "size" (at most
// REST_LIST_MAX) and "id" switch the count mode off. "id" values are
// form-decoded ('+' a blank) and split at blanks; with decode_all (the
// call-record list) "callid", "user", "start" and "end" are form-decoded
// too, else they are used as they stand.
//
// Dates are day keys YYYYMMDD. A bound that is empty takes the day key of
// the oldest (start) or newest (end) row in scope. A bound that then is not
// eight digits forming a real date switches the date filter off, and the
// walk never covers more than REST_DATE_SPAN_MAX days (the newest ones of
// the range): a query of junk dates must not step millions of days on the
// main thread.
#pragma once
#include <cstdint>
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

struct paged_table;

constexpr int REST_LIST_MAX = 500;
constexpr int REST_DATE_SPAN_MAX = 3660;

struct record_query {
    int64_t page = 0;        // the "page" value minus 1
    int64_t size = 0;
    bool count_mode = true;
    str search;              // "callid"
    str user;                // "user", to be looked up by the caller
    bool has_user = false;
    str start;
    str end;
    std::vector<str> ids;
};

void record_query_parse(const str& query, bool decode_all, record_query& out);
// "[" + the objects joined with "," + "]".
str json_object_list(const std::vector<str>& objects);

// Whether text is eight digits naming a real day (year 0001 to 9999).
bool is_day_key(const str& text);
// Days since 1970-01-01 of a day key (is_day_key holds).
int64_t day_key_number(const str& text);

// Replaces set with the rows of set whose date column holds a day from
// start to end; the bounds are filled from the rows first, last (ids of
// the oldest and newest row in scope, 0 for none) as stated above. With
// both bounds empty, or a bound that is no day key, set stays as it is.
void filter_by_days(paged_table& t, const str& date_column, int first, int last, str start,
                    str end, resultset& set);

// The window of a newest-first list: rows numbered from 0 at the highest
// id, of those that pass, n in [first, first + size). Calls take(row) for
// each row of the window and stops at its end; pass(row) false skips a
// row without counting it (null: every row passes).
template <typename Pass, typename Take>
void walk_window(const resultset& set, int64_t first, int64_t size, Pass pass, Take take)
{
    int64_t stop = first + size;
    int64_t n = 0;
    if (stop <= 0 || size <= 0)
        return;
    for (resultset_const_reverse_iterator it = resultset_rbegin_const(set); it != resultset_rend_const(set);
         ++it) {
        int row = *it;
        if (!pass(row))
            continue;
        if (n >= stop)
            return;
        if (n >= first)
            take(row);
        n++;
    }
}
