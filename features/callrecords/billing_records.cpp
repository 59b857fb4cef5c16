// Billing rows of charged legs.
#include "features/callrecords/billing_records.h"

#include "calls/party_text.h"
#include "core/format.h"
#include "core/timezone.h"
#include "features/callrecords/leg_cdr.h"
#include "core/resultset.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

// Rounds up, so a started interval is charged in full: with 60 seconds, 60 gives 119 / 60 = 1 unit
// and 61 gives 120 / 60 = 2.
int64_t billing_units(int64_t talk_seconds, int64_t interval_seconds)
{
    if (interval_seconds < 1)
        interval_seconds = 60;
    if (talk_seconds <= 0)
        return 0;
    return (talk_seconds + interval_seconds - 1) / interval_seconds;
}

// Makes year-month keys subtractable across a year's end: 202401 gives 24289 and 202312 gives
// 24288, one month apart, where the raw keys differ by 89.
static int64_t month_count(int64_t key) { return key / 100 * 12 + key % 100; }

void write_cdr_csv(int domain, const str& start, const str& from, const str& to,
                   const str& charge, const str& price, const str& rate, int64_t units)
{
    if (string_is_empty(rate))
        return;
    local_time t = get_localtime3(time_text_seconds(start), get_domain_timezone(domain));
    // Year and month are taken in the domain's timezone, so a call near midnight at a month's end
    // is filed under the local month.
    int64_t key = static_cast<int64_t>(t.year) * 100 + t.month;
    str line;
    str_format(line, "%04d-%02d-%02d;%02d:%02d:%02d;%s;%s;%s;%s\n", 10, format_arg_int(t.year),
               format_arg_int(t.month), format_arg_int(t.day), format_arg_int(t.hours),
               format_arg_int(t.minutes), format_arg_int(t.seconds),
               format_arg_string(read_call_party(from).user), format_arg_string(read_call_party(to).user),
               format_arg_string(price), format_arg_string(charge));
    int row = paged_create_row(billcdr, false);
    if (row == 0)
        return;
    paged_set(billcdr, row, billcdr_d.name, str_from_int(domain), false);
    paged_set(billcdr, row, billcdr_s.name, start, false);
    paged_set(billcdr, row, billcdr_y.name, str_from_long(key), false);
    paged_set(billcdr, row, billcdr_m.name, str_from_long(units), false);
    paged_set(billcdr, row, billcdr_c.name, charge, false);
    paged_set(billcdr, row, billcdr_r.name, price, false);
    paged_set(billcdr, row, billcdr_t.name, rate, false);
    paged_set(billcdr, row, billcdr_l.name, line, true);

    resultset old;
    int count = 0;
    for (int id = paged_first(billcdr); id != 0 && count < BILLING_DROPS_PER_ROW;
         id = paged_next(billcdr, id)) {
        // With a new key of 202404, 202401 is dropped and 202402 ends the walk. Rows behind the
        // first recent one are not looked at, so this relies on old rows coming first. Rows of all
        // domains count.
        if (month_count(key) - month_count(to_long(paged_get(billcdr, id, billcdr_y.name))) < 3)
            break;
        resultset_insert(old, id);
        count++;
    }
    if (count == 0)
        return;
    if (log_enabled(LOG_BILL, 7)) {
        str text;
        str_format(text, "Dropping %d records", 1, format_arg_int(count));
        log_add_message_global(LOG_BILL, 7, domain, text, str());
    }
    // Deleted in one go after the walk, so paged_next does not step from a row that is already
    // gone.
    paged_delete_row_list(billcdr, old);
}
