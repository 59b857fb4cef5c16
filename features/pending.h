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

struct acd_leg;
// What the call menu's outbound-campaign prompt asks of the agent groups'
// outbound call lists until they are built: no call is offered.
void acd_forget_outbound_agent(int agent);

// What the agent groups ask of the status documents and the outbound
// lists until they are built: there is no status cache to clear, no
// agent is on the offer list, and an agent's next list call is not
// started.
void acd_status_cache_clear(int domain);
void acd_clear_outbound_offer(int agent);
void acd_start_outbound_call(acd_leg& record, int group, int agent, int flag);
