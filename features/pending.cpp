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

// --- the attendant's digit handling and the called party's keys, until
// they are built: keys do nothing, a moved leg stays where it is ---
#include "calls/messaging/sip_action_commands.h"
#include "features/attendant/attendant_leg.h"
void attendant_on_dtmf(attendant_leg&, const str&) {}
void attendant_move_leg_to_star_code(attendant_leg&, int) {}
// The caller's name recording is not kept once the call no longer needs it.
void attendant_delete_name_recording(attendant_leg& record)
{
    if (string_is_empty(record.name_recording))
        return;
    post_delete_file(record.name_recording, false);
    str_clear(record.name_recording);
}
