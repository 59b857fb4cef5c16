// The agent groups' day in figures: the status document that wallboards
// and web clients poll, and the counting of the queue call records
// ("cdri") and agent events ("login") it shares with the statistics report
// (acd_statistics.h). Nothing is written but the status cache.
//
// Document: {"acds":{<name>:{managers, redirect, hangup, exit, duration,
// calls}},"agents":[...],"current":[...],"history":[...]}; the empty set
// gives exactly {"acds":{},"agents":[],"current":[],"history":[]}. The
// times of an agent's "work" object are JSON numbers of seconds with the
// milliseconds zero-padded ("1700000000.005"), so a reader of the number
// gets the right time; parse_sec_ms reads them as well. The stored times
// ("start" of current and history) stay the texts the tables keep.
//
// Cache: per domain, newest first; an entry answers the same set and date
// for up to 9 whole seconds, and entries 10 s old are dropped when a new
// one is added. Below it the records and events themselves, which are
// written once, are kept as read (the two days asked for last), so that a
// document rebuilt after a clear reads no row file again; a row whose
// indexed call id (agent and group for events) differs is read afresh.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

// Counters of one group's day.
struct acd_day_stats {
    int32_t redirect_waiting = 0, redirect_ringing = 0, redirect_anonymous = 0;
    int32_t hangup_waiting = 0, hangup_ringing = 0;
    int32_t exit_user = 0, exit_admin = 0, exit_max = 0, exit_application = 0, exit_other = 0;
    int32_t ivr_sum = 0, ring_sum = 0, talk_sum = 0, hold_sum = 0, idle_sum = 0; // seconds
    int32_t calls = 0;
    int32_t ivr_count = 0, ring_count = 0, talk_count = 0, hold_count = 0, idle_count = 0;
};

// One agent's day: completed calls, times rung without answer, sums in s.
struct agent_day_stats {
    int32_t calls = 0, missed = 0, talk = 0, hold = 0, idle = 0;
};

// Unavailable periods of one agent on one day; times in wall ms.
struct work_timeline {
    uint64_t begin = 0, end = 0, now = 0;
    std::vector<std::pair<uint64_t, uint64_t>> periods;
    uint64_t since = 0; // start of a period still open at now; 0 none
};

// One "cdri" row as the counting reads it; durations in whole seconds
// ((ms + 500) / 1000).
struct acd_call_record {
    uint64_t start_ms = 0;
    str start; // the stored text
    str from, to, reason;
    int agent = 0;
    int ivr = 0, ring = 0, talk = 0, hold = 0, idle = 0;
    std::vector<int> missed;
};

void acd_read_call_record(int row, acd_call_record& out);
// Counts the record into the group's stats and its agents' (agents
// without an entry in the map are not counted); true for a completed call
// (an agent and talk time). A reason outside the nine is counted as other
// and logged "Don't count redirect reason %s" (APP 7).
bool acd_count_call(int domain, const acd_call_record& record, acd_day_stats& group,
                    std::map<int, agent_day_stats>& agents);
// Total minus the redirect, hang-up, user, admin and max-calls numbers.
int acd_completed_calls(const acd_day_stats& s);

// begin/end: the day's bounds (local midnight and 24 h later), now: the
// current time, all wall ms; date: "YYYYMMDD" of the "cdri" rows.
str acd_status_json(int domain, const resultset& acds, const str& date, uint64_t now, uint64_t begin,
                    uint64_t end);
void acd_status_cache_clear(int domain);
// {"begin":..,"end":..,"now":..,"segments":[[a,b],...]} with ,"since":..
// when a period is still open.
str agent_work_json(int agent, uint64_t now, uint64_t begin, uint64_t end);
// Fills periods and since from the agent's "login" rows (every group).
void agent_unavailable_periods(int agent, work_timeline& timeline);
// Entries kept for the domain (tests, the bound of the cache).
int acd_status_cache_size(int domain);
