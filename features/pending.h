// Feature services that are still stand-ins (features/pending.cpp), which
// start-up's keep-alive job and the attendant call.
#pragma once
#include <map>
#include "core/str.h"

// What the service calls hand to IVR nodes and agent groups until they are
// built: an answered outbound call of a node, an alert or a queue ends
// unserved (486); inputs, results and hang-ups change nothing.
struct acd_leg;
void ivrnode_on_dial(int call, const str& input);
void ivrnode_input(int call, const str& input);
void ivrnode_hangup_input(int call);
void alert_on_dial(int call);
