// Which available agents a stage rings ("speed_limit" of them: longest
// idle first, in list order, or at random), the group's usage list that
// the idle order reads, and the wait history ("lastwait") behind the
// expected-wait announcement. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/resultset.h"
#include "core/str.h"

struct acd_leg;

// The agents to ring from the available set: at most the integer before
// the first "/" of "speed_limit" (below 1: one). "algorithm" "idle":
// agents never connected in the group first (highest id in front), then
// "usage" from the least recently connected; "list": the order of
// "all_agents" then "pool1".."pool5" (a word that is no extension logs
// "User %s not found", APP level 3); anything else: random keys from
// acd_random_source.
resultset acd_select_agents(const acd_leg& record, int row, const resultset& available);
// Moves the agent to the end of the group's "usage" and saves the row.
void acd_note_agent_usage(const acd_leg& record, int row, int agent);
// The generator of the random order: non-negative integers. Defaults to
// the process's rand(), which start-up seeds.
extern int (*acd_random_source)();

// Appends "%d:%s" (seconds waited, the connection's wall time as seconds
// "." milliseconds) to the group's "lastwait", dropping the oldest entry
// when more than three are kept, and saves the row.
void acd_record_wait(int group, int waited_seconds, uint64_t connected_ms);
// The average wait in whole minutes (half a minute rounds up) over the
// entries recorded 0..7199 whole seconds before reference_ms; 0 when none
// counts.
int acd_expected_wait_minutes(int group, uint64_t reference_ms);
