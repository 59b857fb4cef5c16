// Feature services that are still stand-ins (features/pending.cpp), which
// start-up's keep-alive job and the attendant call.
#pragma once
#include <map>
#include "core/str.h"

void acd_check_timer();

// What the attendant's responses call of the digit handler and of the
// called party's keys.
struct attendant_leg;
void attendant_on_dtmf(attendant_leg& record, const str& key);
void attendant_delete_name_recording(attendant_leg& record);
void attendant_move_leg_to_star_code(attendant_leg& record, int leg);

// What the mails ask of the agent groups until they are built: no account
// is logged in as an agent anywhere, and a queue report gets no
// statistics (the map is left as it is).
bool acd_agent_logged_in_any(int account);
// The agent login codes until the agent groups are built: the stand-ins
// keep which agent is logged into which group in memory, admit every
// login and logout, and the "all" forms take every agent group of the
// agent's domain.
bool acd_login_agent(int account, int group, int flag);
bool acd_logout_agent(int account, int group, int flag);
void acd_login_agent_all(int account);
void acd_logout_agent_all(int account, int flag);
bool acd_agent_logged_in(int account, int group);
// A redirected agent group: logs "Closing ACD %s and redirect calls to %s"
// (APP 5); no queue to send on yet.
void acd_close(int group, const str& destination);
void acd_statistics_report(int group, std::map<str, str>& variables, bool shift, bool call_lines,
                           int days, const str& format);

// What the service calls hand to IVR nodes and agent groups until they are
// built: an answered outbound call of a node, an alert or a queue ends
// unserved (486); inputs, results and hang-ups change nothing.
struct acd_leg;
void ivrnode_on_dial(int call, const str& input);
void ivrnode_input(int call, const str& input);
void ivrnode_hangup_input(int call);
void alert_on_dial(int call);
void acd_on_dial(acd_leg& record, int entry);
void acd_outbound_call_result(acd_leg& record, const str& result);
void acd_on_hangup(acd_leg& record, int leg, int main_leg);
