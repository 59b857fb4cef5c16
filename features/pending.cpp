// Stand-ins for feature services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "features/pending.h"

// No agent groups yet.
void acd_check_timer() {}
// --- agent logins of the star codes, kept in memory ---
#include <set>
#include <utility>
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
static std::set<std::pair<int, int>>& agent_logins()
{
    static std::set<std::pair<int, int>>& logins = *new std::set<std::pair<int, int>>();
    return logins;
}
bool acd_agent_logged_in_any(int account)
{
    auto it = agent_logins().lower_bound({ account, 0 });
    return it != agent_logins().end() && it->first == account;
}
bool acd_agent_logged_in(int account, int group) { return agent_logins().count({ account, group }) > 0; }
bool acd_login_agent(int account, int group, int)
{
    agent_logins().insert({ account, group });
    return true;
}
bool acd_logout_agent(int account, int group, int)
{
    agent_logins().erase({ account, group });
    return true;
}
void acd_login_agent_all(int account)
{
    for (int group : find_active_accounts2(users_domain.name, str_from_int(account_domain(account)),
                                           users_type.name, S("acds")))
        acd_login_agent(account, group, 1);
}
void acd_logout_agent_all(int account, int)
{
    auto it = agent_logins().lower_bound({ account, 0 });
    while (it != agent_logins().end() && it->first == account)
        it = agent_logins().erase(it);
}
void acd_close(int group, const str& destination)
{
    if (!log_enabled(LOG_APP, 5))
        return;
    str line;
    str_format2(line, "Closing ACD %s and redirect calls to %s", format_arg_string(account_name(group)),
                format_arg_string(destination));
    log_add_message_global(LOG_APP, 5, account_domain(group), line, empty_str);
}
void acd_statistics_report(int, std::map<str, str>&, bool, bool, int, const str&) {}
// No scheduled conferences yet.
void update_conference_status() {}


// --- scheduled calls, notification mails and the mailbox, as the
// attendant reaches them (features/feature_seams.h) ---
#include "calls/control/teardown.h"
#include "features/feature_seams.h"
// --- the mailbox's keypad, message menu, message-waiting lamps and
// deliveries, until they are built (features/mailbox/mailbox_leg.h) ---
#include "features/mailbox/mailbox_leg.h"
// No cell-phone deliveries yet.
void schedule_voicemail_callbacks(int) {}
// No call park yet: nothing is parked.
int park_call(int, int, int, const str&) { return 0; }

// --- call records: no "lastcall" stamp is kept yet, no record is mailed ---
#include "features/mailbox/message_waiting.h"
void cdr_mail(int) {}
void update_last_call(int) {}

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

// --- IVR nodes, alerts and agent groups as the service calls reach them ---
#include "features/acd/acd_leg.h"
static void end_unserved(int call) { hangup_call(call, 486, str_from_cstr("Busy Here"), false); }
void ivrnode_on_dial(int call, const str&) { end_unserved(call); }
void ivrnode_input(int, const str&) {}
void ivrnode_hangup_input(int) {}
void alert_on_dial(int call) { end_unserved(call); }
void acd_on_dial(acd_leg& record, int)
{
    int call = static_cast<int>(record.call);
    record.call = 0;
    end_unserved(call);
}
void acd_outbound_call_result(acd_leg&, const str&) {}
void acd_on_hangup(acd_leg&, int, int) {}
