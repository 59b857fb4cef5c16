// The statistics report of one agent group over one or more local days:
// the counters, sums and averages of the queue call records ("cdri", the
// rules of acd_status.h), the per-call rows (tab-separated or HTML) and
// the agents table, as variables of the queue report mail. Control side,
// under ctrl_run_mutex.
//
// Variables: "date", "num_talk", "redirect_waiting", "redirect_ringing",
// "redirect_anonymous", "hangup_waiting", "hangup_ringing",
// "user_interaction", "admin_interaction", "max_calls", "reason_soap",
// "reason_other", "total_ivr" .. "total_idle", "avg_ivr" .. "avg_idle",
// "total_calls", "total_completed", "calls" (with details) and "agents"
// (HTML rows in both forms). HTML cells that carry call parties or names
// are escaped.
#pragma once
#include <map>
#include "core/str.h"

// back_off: the report day is the local day of 30 minutes ago (a run just
// after midnight reports the day that ended); days >= 1 count back from
// it; format "txt" gives tab-separated call rows, anything else HTML.
void acd_statistics_report(int group, std::map<str, str>& variables, bool back_off, bool details, int days,
                           const str& format);
// "" for 0, "MM:SS" below an hour, "H:MM:SS" from an hour on.
str format_mmss_duration(int seconds);
// Minutes since midnight: "%02d:%02d", or on the twelve-hour clock
// "%2d:%02dA" / "%2d:%02dP" with hours 0 and 12 shown as 12.
str format_clock_minutes(int minutes, bool twelve_hour);
