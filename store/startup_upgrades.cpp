// The start-up upgrades of recordings, call records and the address book.
#include <vector>

#include "core/dates.h"
#include "core/files.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/timezone.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

const char no_zone_key[] = "00000000";

std::vector<int> ids_of(resultset rows)
{
    std::vector<int> ids;
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        ids.push_back(it.value);
    return ids;
}

str date_key(const str& time, int domain)
{
    return format_date_yyyymmdd(static_cast<int64_t>(parse_sec_ms(time) / 1000), get_domain_timezone(domain));
}

// The call record of the recording, when it names the recording's domain
// and that domain exists; 0 otherwise.
int call_record_of(int m)
{
    int k = paged_find_row(cdri, cdri_cid.name, paged_get(recs, m, recs_c.name));
    int d = to_int(paged_get(recs, m, recs_d.name));
    if (k == 0 || !row_exists(domains, d) || to_int(paged_get(cdri, k, cdri_d.name)) != d)
        return 0;
    return k;
}

void upgrade_recordings(const std::vector<int>& rows)
{
    std::vector<int> lost;
    for (int m : rows)
        if (call_record_of(m) == 0)
            lost.push_back(m);
    bool may_delete = deletion_allowed(static_cast<int>(lost.size()), paged_row_count(recs), "recordings");
    for (int m : rows) {
        int k = call_record_of(m);
        if (k != 0) {
            // Everything of one row is read before the row is set: the
            // table caches one row.
            str file = paged_get(cdri, k, cdri_f.name);
            str start = paged_get(cdri, k, cdri_t.name);
            str key = date_key(paged_get(recs, m, recs_t.name), to_int(paged_get(recs, m, recs_d.name)));
            paged_set(recs, m, recs_F.name, file, false);
            paged_set(recs, m, recs_T.name, start, false);
            paged_set(recs, m, recs_r.name, key, true);
            continue;
        }
        if (!may_delete)
            continue;
        str file = paged_get(recs, m, recs_f.name);
        str line;
        str_format1(line, "Could not upgrade call recording %s, deleting it", format_arg_string(file));
        if (log_enabled(LOG_GENERAL, 0))
            log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
        paged_delete_row(recs, m);
        remove_file(file, false);
    }
}

void fill_cdr_keys(const char* value)
{
    for (int row : ids_of(paged_find_rows(cdr, cdr_y.name, str_from_cstr(value)))) {
        str key = date_key(paged_get(cdr, row, cdr_t0.name), to_int(paged_get(cdr, row, cdr_d.name)));
        paged_set(cdr, row, cdr_y.name, key, true);
    }
}

} // namespace

void fill_call_record_dates()
{
    if (store_load.user_local_date == nullptr)
        return;
    for (int row : ids_of(paged_find_rows(cdre, cdre_sd.name, str()))) {
        str date = store_load.user_local_date(to_int(paged_get(cdre, row, cdre_u.name)),
                                              paged_get(cdre, row, cdre_s.name));
        if (!string_is_empty(date))
            paged_set(cdre, row, cdre_sd.name, date, true);
    }
}

void upgrade_call_recordings()
{
    fill_call_record_dates();
    call_record_dates_ready = true;
    upgrade_recordings(ids_of(paged_find_rows(recs, recs_r.name, str())));
    if (page_count_sum(domains) > 1)
        upgrade_recordings(ids_of(paged_find_rows(recs, recs_r.name, str_from_cstr(no_zone_key))));
    fill_cdr_keys("");
    fill_cdr_keys(no_zone_key);
}

void normalize_address_book_numbers()
{
    for (int row : ids_of(all_rows(adrbook))) {
        str number = normalize_phone_number(to_int(get(adrbook, row, adrbook_domain)),
                                            get(adrbook, row, adrbook_display_number));
        if (!equals(number, get(adrbook, row, adrbook_number)))
            set(adrbook, row, adrbook_number, number, true, false);
    }
}
