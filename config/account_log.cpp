// The account change log of changes made through the web pages.
#include "config/accounts.h"

#include "core/format.h"
#include "core/http_session.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

// Adds one row to the extlog table per account change and first drops the rows that have grown
// older than seven days, so the log is trimmed only when something new is logged. The stamp is
// written as text, and entry_ms turns it back into milliseconds when a later call trims.
static const int64_t change_log_keep_ms = 7LL * 24 * 3600 * 1000;

// "t" is seconds.milliseconds since 1970.
static int64_t entry_ms(const str& t)
{
    // The fraction is read as a whole number of milliseconds: "12.045" gives 12045, while "12.5"
    // would give 12005.
    int dot = find_char(t, '.');
    if (dot < 0)
        return to_long(t) * 1000;
    return to_long(str_left(t, dot)) * 1000 + to_long(substr_from(t, dot + 1));
}

void log_account_change(int account, const http_session& params, const str& text)
{
    int64_t now = static_cast<int64_t>(time_now());
    // Stops at the first row young enough to keep, which relies on the rows coming oldest first.
    for (int row = paged_first(extlog); row > 0;) {
        if (entry_ms(paged_get(extlog, row, extlog_t.name)) >= now - change_log_keep_ms)
            break;
        // Fetched before the row it starts from is deleted.
        int next = paged_next(extlog, row);
        paged_delete_row(extlog, row);
        row = next;
    }
    int row = paged_create_row(extlog, false);
    if (row == 0)
        return;
    str stamp;
    str_format2(stamp, "%s.%s", format_arg_string(str_from_long(now / 1000)),
                format_arg_string(str_from_long(now % 1000, 3)));
    paged_set(extlog, row, extlog_u.name, str_from_int(account), false);
    paged_set(extlog, row, extlog_t.name, stamp, false);
    paged_set(extlog, row, extlog_a.name, session_variable(params, str_from_cstr("ipadr")), false);
    paged_set(extlog, row, extlog_w.name, session_variable(params, str_from_cstr("login_name")), false);
    paged_set(extlog, row, extlog_m.name, text, true);
}
