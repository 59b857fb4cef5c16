// The query grammar and the day walk of the record lists.
#include "web/rest/record_lists.h"

#include "core/dates.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

str decoded(const str& value) { return url_decode_form(value, false); }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int digits(const str& text, int at, int count)
{
    int v = 0;
    for (int i = 0; i < count; i++)
        v = v * 10 + (string_char_at(text, at + i) - '0');
    return v;
}

} // namespace

void record_query_parse(const str& query, bool decode_all, record_query& out)
{
    for (const str& item : split(query, '&')) {
        std::vector<str> parts = split(item, '=');
        if (parts.size() < 2)
            continue;
        const str& name = parts[0];
        const str& value = parts[1];
        if (equals_cstr(name, "page")) {
            out.page = static_cast<int64_t>(to_int(value)) - 1;
            out.count_mode = false;
        } else if (equals_cstr(name, "size")) {
            out.size = to_int(value);
            if (out.size > REST_LIST_MAX)
                out.size = REST_LIST_MAX;
            out.count_mode = false;
        } else if (equals_cstr(name, "callid")) {
            out.search = decode_all ? decoded(value) : value;
        } else if (equals_cstr(name, "user")) {
            out.user = decode_all ? decoded(value) : value;
            out.has_user = true;
        } else if (equals_cstr(name, "start")) {
            out.start = decode_all ? decoded(value) : value;
        } else if (equals_cstr(name, "end")) {
            out.end = decode_all ? decoded(value) : value;
        } else if (equals_cstr(name, "id")) {
            out.count_mode = false;
            if (string_is_empty(value))
                continue;
            for (const str& id : split(decoded(value), ' '))
                if (!string_is_empty(id))
                    out.ids.push_back(id);
        }
    }
}

str json_object_list(const std::vector<str>& objects)
{
    str out = S("[");
    for (size_t i = 0; i < objects.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, objects[i]);
    }
    append_char(out, ']');
    return out;
}

bool is_day_key(const str& text)
{
    if (string_length(text) != 8)
        return false;
    for (int i = 0; i < 8; i++) {
        uint8_t ch = string_char_at(text, i);
        if (ch < '0' || ch > '9')
            return false;
    }
    int year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
    static const int month_days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    int last = month_days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    return day <= last;
}

int64_t day_key_number(const str& text)
{
    // Days from civil (H. Hinnant's algorithm), proleptic Gregorian.
    int64_t y = digits(text, 0, 4);
    int64_t m = digits(text, 4, 2);
    int64_t d = digits(text, 6, 2);
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void filter_by_days(paged_table& t, const str& date_column, int first, int last, str start, str end,
                    resultset& set)
{
    if (string_is_empty(start) && string_is_empty(end))
        return;
    if (string_is_empty(start))
        start = first == 0 ? str() : paged_get(t, first, date_column);
    if (string_is_empty(end))
        end = last == 0 ? str() : paged_get(t, last, date_column);
    if (!is_day_key(start) || !is_day_key(end))
        return;
    resultset result = resultset_create();
    int64_t span = day_key_number(end) - day_key_number(start);
    if (span > REST_DATE_SPAN_MAX - 1)
        span = REST_DATE_SPAN_MAX - 1;
    str day = end;
    for (int64_t i = 0; i <= span; i++) {
        resultset rows = paged_find_rows(t, date_column, day);
        if (!resultset_empty(rows)) {
            resultset both = resultset_intersection(rows, set);
            resultset_insert_all(result, both);
        }
        day = previous_date(day);
    }
    resultset_assign(set, result);
}
