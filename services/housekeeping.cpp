// The reboot check, the quarter-hour housekeeping timer with its daily run,
// and the certificate refreshes after start.
#include "services/housekeeping.h"

#include <time.h>
#include <cstdlib>

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "calls/web_services.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "config/settings.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/restart.h"
#include "runtime/trace_mutex.h"
#include "services/midnight_jobs.h"
#include "services/software_update.h"
#include "store/paged_writer.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "store/table_walk.h"

timeout housekeeping_timer;
// Keyed by domain row. Entries of a std::map stay in place as it grows, so a timer already armed
// is not moved by the next insertion.
std::map<int, timeout> midnight_job_timers;
timeout acme_names_timer;
std::map<int, timeout> acme_refresh_timers;

namespace {

void real_sleep(int seconds)
{
    // nanosleep writes the time left back into t when a signal cuts it short, and the loop sleeps
    // that rest. The seconds must not be negative, as the call would then fail each time.
    timespec t = { seconds, 0 };
    while (nanosleep(&t, &t) != 0) {
    }
}

// The call records still queued for their files are written first: the
// process ends without running its exit handlers.
void real_leave(const str& reason, int code)
{
    paged_writer_drain(5000);
    planned_exit(reason, code);
}

housekeeping_exits exits = { real_leave, real_sleep };

void log_general(const str& line)
{
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

int64_t wall_seconds() { return static_cast<int64_t>(call_time_now() / 1000); }

} // namespace

// A null member brings the real function back, so a struct with two nulls undoes an earlier
// replacement.
void housekeeping_set_exits(const housekeeping_exits& e)
{
    exits.leave = e.leave != nullptr ? e.leave : real_leave;
    exits.sleep_seconds = e.sleep_seconds != nullptr ? e.sleep_seconds : real_sleep;
}

// The mutex stays held during the sleep, so other work that needs it waits as long.
void wait_secs(int seconds)
{
    mutex_must_own(ctrl_run_mutex, "wait_secs", 1);
    exits.sleep_seconds(seconds);
}

void check_reboot()
{
    mutex_must_own(ctrl_run_mutex, "check_reboot", 1);
    const str event = ctrl_read_registry(SETTING_REBOOT_EVENT);
    if (equals_cstr(event, "next")) {
        if (row_count(legs) > 0)
            return; // the next keep-alive run tries again
        // Cleared before the waits and the exit, since nothing after exits.leave can be relied on
        // to run.
        ctrl_write_registry(SETTING_REBOOT_EVENT, empty_str, true);
        wait_secs(10);
        if (equals_cstr(ctrl_read_registry(SETTING_REBOOT_ACTION), "exit")) {
            log_general(S("Automatic shutdown"));
            wait_secs(1);
            exits.leave(S("exit"), 0);
            return;
        }
        log_general(S("Automatic reboot"));
        if (maintenance_hooks.schedule_reboot != nullptr)
            maintenance_hooks.schedule_reboot();
        wait_secs(60);
        return;
    }
    if (equals_cstr(event, "update") && row_count(legs) == 0) {
        // An update still running or failed leaves the event in place, and later calls look again.
        const software_update_progress& p = software_update_status();
        if (!p.finished || !p.success)
            return;
        log_general(S("Reboot after software update"));
        // The supervisor (--respawn) starts the new program; the stop is
        // the planned one, so the log line reaches its file first.
        exits.leave(S("update"), 0);
    }
}

// True from 23:56 to 00:10 in the given zone. Of the ticks one minute past each quarter, only
// 00:01 falls inside; 23:46 and 00:16 do not.
bool near_midnight(uint64_t time_ms, const str& zone)
{
    const local_time t = get_localtime3(static_cast<int64_t>(time_ms / 1000), zone);
    return (t.hours > 22 && t.minutes > 55) || (t.hours == 0 && t.minutes <= 10);
}

int quarter_hour_delay(int minute, int second)
{
    // 960 seconds is a quarter hour plus a minute, which aims at one minute past the next quarter:
    // at 10:07:30 it gives 960 - 420 - 30 = 510, so 10:16:00.
    int delay = 960 - 60 * (minute % 15) - second;
    return delay < 60 ? 60 : delay;
}

void arm_quarter_hour_timer()
{
    const local_time t = get_localtime3(wall_seconds(), empty_str);
    callback(housekeeping_timer, ctrl_timer_queue, seconds_to_ns(quarter_hour_delay(t.minutes, t.seconds)),
             callback_argument_void(quarter_hour_timer));
}

void daily_run()
{
    // Anything but "false" asks for the report, an empty value included.
    if (!equals_cstr(ctrl_read_registry(SETTING_EMAIL_CPU_REPORT), "false") &&
        web_service_hooks.js_performance_email != nullptr)
        web_service_hooks.js_performance_email();
    // "wait" holds a reboot back until the nightly run; as "next", check_reboot acts on it once
    // there are no legs.
    if (equals_cstr(ctrl_read_registry(SETTING_REBOOT_EVENT), "wait"))
        ctrl_write_registry(SETTING_REBOOT_EVENT, S("next"), true);
    if (maintenance_hooks.js_sync_eani != nullptr)
        maintenance_hooks.js_sync_eani();
}

void quarter_hour_timer()
{
    if (near_midnight(call_time_now(), get_system_timezone())) {
        daily_run();
        acme_refresh_system_names();
    }
    // Starts from an empty map, so a domain deleted since the last round keeps no entry.
    midnight_job_timers.clear();
    int k = 0;
    for (int d = next_row(domains, 0); d != 0; d = next_row(domains, d)) {
        k++;
        // Jobs start one second apart, after 1, 2, 3 seconds and so on, rather than all at once.
        callback(midnight_job_timers[d], ctrl_timer_queue, seconds_to_ns(k),
                 callback_argument_int(midnight_jobs, d));
    }
    pbxsrv_flush();
    arm_quarter_hour_timer();
}

void start_housekeeping_timers()
{
    arm_quarter_hour_timer();
    callback(acme_names_timer, ctrl_timer_queue, seconds_to_ns(60),
             callback_argument_void(acme_refresh_system_names));
    int k = 0;
    for (int d = next_row(domains, 0); d != 0; d = next_row(domains, d)) {
        k++;
        // The domains follow the system names one by one: 61, 62, 63 seconds after the timers are
        // started.
        callback(acme_refresh_timers[d], ctrl_timer_queue, seconds_to_ns(60 + k),
                 callback_argument_int(acme_refresh_domain, d));
    }
}

void acme_refresh_domain(int domain)
{
    std::vector<str> names;
    const resultset rows = find_rows(domain_alias, S("domain"), str_from_int(domain));
    for (int row : rows)
        names.push_back(get(domain_alias, row, domain_alias_name));
    if (!names.empty() && maintenance_hooks.acme_refresh != nullptr)
        maintenance_hooks.acme_refresh(names);
}

void acme_refresh_system_names()
{
    const str addresses = ctrl_read_registry(SETTING_SYS_ADR);
    if (string_is_empty(addresses) || maintenance_hooks.acme_refresh == nullptr)
        return;
    // Addresses are separated by spaces: "a b" gives the two names a and b.
    maintenance_hooks.acme_refresh(split(addresses, ' '));
}
