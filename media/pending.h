// Media-engine services that are still stand-ins (media/pending.cpp) and
// that the call legs call directly.
#pragma once
#include "core/str.h"

#include "media/rtp/rtcp.h"
// The INFO relays: advice of charge and a plain INFO body, to the port's
// other legs.
void relay_aoc_info(int port, const str& body);
void relay_info_body(int port, const str& body);
// The overload hang-up of a port when the load is over the limit.
void resource_hangup(int port, int load_percent, int limit, int active_ports);
