/*
 * Reads an agent group's settings and moves a queued call between states. A setting is looked up
 * from the account number through users to the acds row, and a group without a row reads as empty
 * text. A state change first logs the step, then updates the call object, music and times, and
 * finally the record the handler holds.
 */
#include "features/acd/acd_group.h"

#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/messaging/audio_commands.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_selection.h"
#include "features/acd/acd_calls.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

int acd_settings_row(int group)
{
    // Account 0 or below has no users row to ask, so it reads like a group without settings.
    if (group <= 0)
        return 0;
    return to_int(get(users, group, users_id));
}

str acd_group_setting(int group, const str& column)
{
    int row = acd_settings_row(group);
    return row > 0 ? get(acds, row, column) : str();
}

void acd_log_line(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

void acd_set_state(acd_leg& r, const str& next)
{
    // Setting the current state again must not count a wait twice or stamp the times anew.
    if (equals(next, r.state))
        return;
    int call = static_cast<int>(r.call);
    if (log_enabled(LOG_APP, 9) || (r.domain != 0 && log_enabled_domain(LOG_APP, 9, r.domain))) {
        str message;
        str_format2(message, "Go from state %s to state %s", format_arg_string(r.state),
                    format_arg_string(next));
        acd_log(r, 9, message);
    }
    bool connected = equals_cstr(next, ACD_STATE_CONNECTED);
    if (connected) {
        acd_mark_missed_agents(r);
        uint64_t now = call_time_now();
        uint64_t start = r.wait_start.value;
        // Whole seconds, rounded down: a start of 10000 and a now of 13999 give 3. A start that is
        // not before now gives 0, where the unsigned subtraction would wrap.
        int waited = now > start ? static_cast<int>((now - start) / 1000) : 0;
        acd_record_wait(static_cast<int>(r.account), waited, now);
        set(cobjs, call, cobjs_sc, S("200"), false, false);
    }
    set(cobjs, call, cobjs_is, next, false, false);
    log_call_state(call);
    if (connected || equals_cstr(next, ACD_STATE_OBC)) {
        post_play_music(r.leg_call_id, str(), str(), 0, -512);
        update_call_times(call, S("dt"));
    } else if (equals_cstr(next, ACD_STATE_RINGING)) {
        update_call_times(call, S("dr"));
    } else {
        update_call_times(call, S("dw"));
    }
    // Comes last because the log line above still needs the old state. Without it, acd_leg_write
    // would later put the old state back into the call object.
    r.state = next;
}
