// The agent groups' outbound lists ("outbounds" rows owned by a group's
// account id) and the periodic check that works them: due callbacks,
// calling up by the system ("callup" "true"), and the offer of the list to
// an available agent by a click-to-dial call to "code_ob" + the group's
// name. acd_start_outbound_call then walks the list for that agent.
//
// Entry status: "" pending -> "Trying" (a system call is under way) ->
// "Ok" (an agent took the customer), or "" again / "Error" after a failed
// attempt ("cumt" attempts allowed). "Trying" is written before the call
// is placed, so that a call that fails at once resets it; an entry left
// "Trying" with no call object serving it (a time-out, a restart) is swept
// back on the next tick once "cuto" + ACD_TRYING_MARGIN_SECONDS passed,
// and at the first tick after start whatever its age.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <set>
#include "core/str.h"

struct acd_leg;

constexpr int ACD_TRYING_MARGIN_SECONDS = 60;

// Runs once per keep-alive tick (the 15-second wall-clock grid), for every
// active agent group in ascending account id.
void acd_check_timer();
// The agent's list call: record is the agent's call (its account the
// agent for the first number, the group for the next ones); first is set
// by the star code's confirmation, clear for "#".
void acd_start_outbound_call(acd_leg& record, int group, int agent, int first);
// The agent may be offered a list again.
void acd_clear_outbound_offer(int agent);
// The next list entry (not a callback) with an empty status whose "cugap"
// has passed; 0 when none.
int acd_next_callup_entry(int group);
// Places the callbacks whose caller's place in the queue has been passed.
void acd_start_due_callbacks(int group);
// The latest "i7" among the group's calls that left the queue; 0 none.
uint64_t acd_latest_served_wait_start(int group);
// Places a system call for the entry; false when it could not be started
// (the entry is then pending again or "Error" by "cumt").
bool acd_place_outbound_call(int group, int entry);
// Sets back the stale "Trying" entries of the group (all_ages: whatever
// their time, as at start).
void acd_sweep_trying_entries(int group, bool all_ages);

// Agents offered a list by a click-to-dial call, until they are connected
// to a group call or confirm a list (memory only: empty after a restart).
extern std::set<int> acd_outbound_offers;
// What a restart leaves: no offers, and the next tick sweeps every
// "Trying" entry.
void acd_outbound_restart();
