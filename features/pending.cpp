// Stand-ins for feature services that are not built yet; each keeps its
// callers working with the least behaviour.

// No service flags yet: 0 tells the keep-alive job to keep its own grid.
int service_flag_timer() { return 0; }
// No scheduled wake-up or callback calls yet.
void run_scheduled_calls() {}
// No agent groups yet.
void acd_check_timer() {}
// No scheduled conferences yet.
void update_conference_status() {}

// No extensions carry scheduled calls yet.
void reload_scheduled_calls() {}

// --- schedules, service flags and permissions, until they are built ---
#include "features/attendant/extension_checks.h"
// No schedules yet: every time counts as within hours.
bool time_in_schedule(int, const str&, const str&, const str&, const str&, const str&,
                      const str&, const str&, const str&, const str&, const str&, bool)
{
    return false;
}
// No service flag is ever set.
str service_flag_state(int) { return str_from_cstr("false"); }
// No permission lists yet: every list answers its default.
bool has_call_permission(int, int, const str&, bool default_value) { return default_value; }

// --- mailboxes and paging, as the attendant's prompts and welcome ask ---
#include "features/attendant/attendant_calls.h"
// No cell phone is offered from the callback prompt yet.
bool mailbox_offer_cell_phone(int, int, const str&) { return false; }
// No paging groups yet: nobody is announced.
void announce_caller(int, const str&) {}
