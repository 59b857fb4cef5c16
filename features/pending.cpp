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

// --- service calls and the missed-call mail, until they are built ---
#include "features/attendant/attendant_calls.h"
// No service calls yet: no call object is made, so no callback rings.
void caller_start_call(caller_leg*& view, int, const str&, const str&, const str&)
{
    view = nullptr;
}
void caller_start_callback(caller_leg*, const str&, int, int) {}
void caller_leg_destroy(caller_leg*) {}
// No notification mails yet.
void email_missed_call(int, int) {}
