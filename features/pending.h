// Feature services that are still stand-ins (features/pending.cpp), which
// start-up's keep-alive job and the attendant call.
#pragma once
#include <map>
#include "core/str.h"

void acd_check_timer();

// What the mails ask of the agent groups until it is built: a queue
// report gets no statistics (the map is left as it is).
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
// What the call menu's outbound-campaign prompt asks of the agent groups'
// outbound call lists until they are built: no call is offered.
void acd_start_outbound_call(acd_leg& record, int group, int agent, int flag);
void acd_forget_outbound_agent(int agent);

// What the agent groups' state changes, logins and closing ask of the
// queued-call and status-document code until it is built: nobody is
// marked as having missed a call, a redirect leaves the call where it is
// (false), and there is no status cache to clear.
void acd_mark_missed_agents(acd_leg& record);
bool acd_redirect(acd_leg& record, const str& destination, const str& reason);
void acd_status_cache_clear(int domain);
