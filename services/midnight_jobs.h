// The per-domain run that the housekeeping timer starts every quarter hour:
// near the domain's midnight the nightly resets, classroom do-not-disturb
// and agent logouts; on every run the scheduled report mails.
//
// A schedule is a blank-separated list of items "hour[:minute][am|a|pm|p]
// [/unit]" (an empty list is "0:00"); unit is "day" (the default), "week",
// "month", "quarter" or a weekday ("mon" or "monday" ...). An item is due
// at the first run after its time on a day its unit allows. Control side,
// under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// Whether an item of the pattern fell due between the runs at previous and
// now (wall-clock ms; previous 0: never), local times in the zone. period
// gets the days the report covers (7 for a week, the previous month's
// length for "month" and "quarter"); minute_of_day the scheduled minute of
// the last item examined. The caller presets 1 and 0; the domain is not
// used.
bool date_pattern_due(int domain, const str& pattern, uint64_t now, uint64_t previous, const str& zone,
                      int& period, int& minute_of_day);

// The run of one domain (a timer callback).
void midnight_jobs(int domain);

// Each domain's previous run (wall-clock ms), made 0 on first use.
extern std::map<int, uint64_t> report_check_times;
