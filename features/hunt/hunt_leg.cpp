/*
 * Loads and stores the view through which the hunt handlers work on one event, and offers the
 * small reads they share. Creation resolves the group account from the call, and from it the
 * domain and the configuration row that hunt_column reads. State changes stay in the view until
 * hunt_leg_destroy stores them, so a created view must also be destroyed. The caller's number
 * comes straight from the table instead.
 */
#include "features/hunt/hunt_leg.h"

#include "calls/control/call_phases.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

void hunt_leg_create(hunt_leg& v, int call, int leg)
{
    call_view_load(v, call, leg);
    v.leg_name = v.leg != 0 ? get(legs, v.leg, legs_id) : str();
    // The group comes first, because the domain and the "hunts" row are both derived from it.
    v.group = to_int(call_view_get(v, cobjs_iu));
    v.domain = account_domain(v.group);
    v.group_row = to_int(get(users, v.group, users_id));
}

// Only the hunt's own columns go back; call_view_store writes changed
// values only, and the handlers change nothing else through the view.
void hunt_leg_destroy(hunt_leg& v) { call_view_store(v); }

str hunt_state(const hunt_leg& v) { return call_view_get(v, cobjs_is); }

void hunt_set_state(hunt_leg& v, const char* state) { call_view_set(v, cobjs_is, str_from_cstr(state)); }

bool hunt_in_stage(const hunt_leg& v)
{
    str s = hunt_state(v);
    return equals_cstr(s, HUNT_STAGE1) || equals_cstr(s, HUNT_STAGE2) || equals_cstr(s, HUNT_STAGE3);
}

str hunt_column(const hunt_leg& v, const table_column& column) { return get(hunts, v.group_row, column); }

bool hunt_log_wanted(int domain, int level)
{
    return log_wanted(LOG_APP, level, domain);
}

void hunt_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

str hunt_caller_number(const hunt_leg& v)
{
    return canonical_number(v.domain, name_addr_user_part(get(cobjs, v.call, cobjs_from)));
}
