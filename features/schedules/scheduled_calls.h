// The calls placed later (wake-up calls, callbacks, conference dial-outs):
// one program-wide queue in memory, ordered by due time, run by the
// keep-alive job every 15 s and by every new entry. Each due entry becomes
// a service call (features/servicecalls/service_calls.h). Nothing is
// persisted: wake-ups are rebuilt from the extensions at start, scheduled
// conferences queue their dial-outs again while the database loads.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct scheduled_call {
    int32_t account = 0; // on whose behalf the call is made
    str kind;            // "wakeup", "callback", "cell_callback" or "conf_join"
    str destination;     // the number to call; empty for "wakeup"
    str argument;        // passed through to the service call; may be empty
};

void scheduled_call_init(scheduled_call& c);
void scheduled_call_copy(scheduled_call& dst, const scheduled_call& src);
scheduled_call& scheduled_call_assign(scheduled_call& dst, const scheduled_call& src);
void scheduled_call_destroy(scheduled_call& c);

// Due time (ms since 1970) -> entry; equal times keep the order queued.
extern std::multimap<uint64_t, scheduled_call> scheduled_call_map;

// Queues an entry after those of the same time, then runs the map: an
// entry already due starts before this returns (unless a run is under
// way, which then takes it within its limit or at the next run).
void schedule_call(uint64_t due_ms, int account, const str& kind, const str& destination,
                   const str& argument);
// value != 0: removes every entry of the account and kind whose argument is
// value in decimal. value 0: only the earliest entry of the account and
// kind. Finding none is no error.
void cancel_scheduled_calls(int account, const str& kind, int value);
// The due time of the next occurrence of the local clock time "H:MM" in the
// zone, keeping now's seconds and milliseconds; the current minute is due
// at once. Converted in the zone, so a daylight-saving change between now
// and then moves nothing.
uint64_t next_wakeup_time(const str& clock_time, const str& zone);
// Replaces the queued wake-ups by one per extension with a "wakeup" time.
void reload_scheduled_calls();
// Starts up to 10 due entries, earliest first; the rest wait for the next
// run. A start that queues or cancels entries is safe; a run started from
// within a run does nothing.
void run_scheduled_calls();
// An extension's "wakeup" setting changed: its earliest queued wake-up
// goes, and a non-empty time is queued.
void wakeup_setting_changed(int account, const str& value);
