// The control side's periodic job: planned restarts, service flags, due
// calls, queue checks, trunk refreshes, conference states and the call
// statistics, every multiple of 15 seconds of wall time.
#include "startup/keep_alive.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/co_lines.h"
#include "core/store_hooks.h"
#include "core/str.h"
#include "features/acd/acd_outbound.h"
#include "features/conference/conference_schedule.h"
#include "features/schedules/scheduled_calls.h"
#include "features/schedules/service_flags.h"
#include "integrations/activesync/activesync_client.h"
#include "net/listen_ports.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "services/housekeeping.h"
#include "services/stats_series.h"

// Never destroyed: a late static destructor must not find the timer gone.
timeout& keep_alive_timeout = *new timeout();

static uint64_t (*keep_alive_wall_clock)() = time_now;

void keep_alive_set_wall_clock(uint64_t (*wall_clock)())
{
    keep_alive_wall_clock = wall_clock != nullptr ? wall_clock : time_now;
}

int keep_alive_seconds_to_next(uint64_t wall_ms)
{
    return 15 - static_cast<int>((wall_ms / 1000) % 15);
}

static void record_statistics()
{
    int64_t now = clock_now_ns();
    table* cobjs = store_hooks.find_table(str_from_cstr("cobjs"));
    table* legs = store_hooks.find_table(str_from_cstr("legs"));
    table* domains = store_hooks.find_table(str_from_cstr("domains"));
    stats_record_global_calls(now, store_hooks.row_count(cobjs), store_hooks.row_count(legs));
    static const str domain_column = str_from_cstr("domain");
    for (int d = store_hooks.first(domains); d != 0; d = store_hooks.next_row(domains, d)) {
        str id = str_from_int(d);
        stats_record_domain_calls(now, d, store_hooks.count(cobjs, domain_column, id),
                                  store_hooks.count(legs, domain_column, id));
    }
}

void keep_alive_timer()
{
    mutex_must_own(ctrl_run_mutex, "keep_alive_timer", 1);
    check_reboot();
    // The service flags are re-evaluated on the 15-second grid. Their timer
    // answers the same grid from call control's wall clock; the job re-arms
    // from its own, which is the same clock unless a test drives it.
    service_flag_timer();
    int seconds = keep_alive_seconds_to_next(keep_alive_wall_clock());
    retry_listen_ports();
    run_scheduled_calls();
    acd_check_timer();
    expire_coline_seizures();
    post_refresh_trunk_registration();
    update_conference_status();
    activesync_timer_sync(seconds);
    record_statistics();
    callback(keep_alive_timeout, ctrl_timer_queue, seconds_to_ns(seconds),
             callback_argument_void(keep_alive_timer));
}

void keep_alive_start()
{
    mutex_must_own(ctrl_run_mutex, "keep_alive_start", 1);
    callback(keep_alive_timeout, ctrl_timer_queue, seconds_to_ns(10),
             callback_argument_void(keep_alive_timer));
}
