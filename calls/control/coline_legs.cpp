/*
 * Both entry points end in one write of a line's user, ts and leg cells, so a line's row and its
 * lamp change together.
 */
#include "calls/control/coline_legs.h"

#include "calls/presence/dialog_state.h"
#include "calls/trunks/co_lines.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void set_line(int line, const str& user, const str& ts, const str& leg)
{
    set(colines, line, colines_user, user, false, false);
    set(colines, line, colines_ts, ts, false, false);
    set(colines, line, colines_leg, leg, true, false);
    // The dialog state is recomputed only once all three cells are written; a line without an
    // account has no lamp.
    int account = coline_account(line);
    if (account != 0)
        calculate_dialog_state(account);
}

} // namespace

void coline_attach_leg(int line, int leg)
{
    if (line <= 0 || !row_exists(colines, line))
        return;
    set_line(line, str(), str(), str_from_int(leg));
}

void release_colines_of_leg(int leg)
{
    if (leg == 0)
        return;
    for (int line : find_rows(colines, colines_leg.name, str_from_int(leg)))
        set_line(line, str(), str(), str());
}
