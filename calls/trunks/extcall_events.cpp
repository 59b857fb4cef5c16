#include "calls/trunks/extcall_events.h"

#include <climits>
#include "calls/control/account_legs.h"
#include "calls/control/call_objects.h"
#include "calls/control/teardown.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_failover.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void extcall_on_failed(extcall& r, int code, const str& reason, const str& leg_ref)
{
    int failed = string_is_empty(leg_ref) ? 0 : find_row(legs, legs_id.name, leg_ref);
    if (failed == 0)
        return;
    set(cobjs, r.call, cobjs_sc, str_from_int(code), false, false);
    int leg = failed;
    int trunk = to_int(get(legs, leg, legs_trunk));
    if (trunk == 0) {
        leg = find_other_leg(r.call, failed);
        trunk = to_int(get(legs, leg, legs_trunk));
    }
    if (trunk != 0) {
        bool failover = trunk_failure_mail(trunk, code, get(legs, leg, legs_number));
        bool cell = !string_is_empty(get(legs, failed, legs_cell_leg));
        if (failover && extcall_call_out(r, r.number, to_int(get(legs, leg, legs_prio)), cell,
                                         trunk_leg_entry(leg)))
            return;
        if (!string_is_empty(r.more_numbers)) {
            str more = r.more_numbers;
            int blank = find_char(more, ' ');
            r.number = blank < 0 ? more : str_left(more, blank);
            r.more_numbers = blank < 0 ? str() : substr_from(more, blank + 1);
            if (extcall_call_out(r, r.number, INT_MIN, cell))
                return;
        }
    }
    if (!equals_cstr(get(cobjs, r.call, cobjs_state), CALL_STATE_CONNECTED)) {
        hangup_call(r.call, code, reason, false);
        return;
    }
    extcall_set_state(r, str_from_cstr(code == 486 ? "busy" : "error"));
}
