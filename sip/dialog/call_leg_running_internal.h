// What the running-dialog files of the call leg share among themselves.
// Server side, under srv_run_mutex.
#pragma once
#include "core/str.h"
#include "sip/dialog/call_leg.h"
#include "sip/dialog/call_leg_internal.h"

// "Port %d: ..." lines of the port to the global log and its domain's log.
inline void leg_log(const call_port& p, int category, int level, const str& line)
{
    leg_log(category, level, p.log_domain, line);
}
