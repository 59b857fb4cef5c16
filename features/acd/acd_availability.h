// Whether an agent that is logged into a group can be offered a queued
// call now, checked in a fixed order with one APP level-8 line per
// refusal (do-not-disturb, wrap-up, residential, current legs, line limit,
// working hours of the mobile contacts, no contact left, a group of higher
// priority with callers waiting); and the night-service tests over a
// group's primary list. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct acd_leg;

// call 0: no call. agent_text names the agent in the log lines; wrap_up is
// the group's "recover_time" as the stage computed it (below 1: 5). The
// wrap-up runs on call_monotonic_now (calls/control/call_clock.h).
bool acd_agent_available(int call, int row, const str& agent_text, int agent, int wrap_up_seconds);
// "#l": no agent of "all_agents" is logged in and off do-not-disturb.
bool acd_primary_agents_logged_out(const acd_leg& record);
// "#r": no logged-in agent of "all_agents" has an active registration.
bool acd_all_agents_unregistered(const acd_leg& record);
// "#b": no agent of "all_agents" is free (logged in, no DND, no leg, a
// line free, a contact).
bool acd_all_agents_busy(const acd_leg& record);
