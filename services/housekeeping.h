// The control side's periodic jobs that belong to no call: the reboot
// check of every keep-alive run, the housekeeping timer at minutes 1, 16,
// 31 and 46 of every hour with the once-a-day run and the per-domain
// midnight jobs (services/midnight_jobs.h), and the certificate refreshes
// after start. All timers run on the control timer queue; every function
// here needs ctrl_run_mutex.
//
// `reboot_event` (setting 33): "" none; "wait" becomes "next" at the daily
// run; "next" becomes "" just before the reboot or shutdown, which waits
// until no call leg exists; "update" stays until the restart, taken once
// the software update finished with success and no leg exists.
// `reboot_action` (34) "exit" ends the process instead of rebooting.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "runtime/timer.h"

// The stops of the process, which tests replace: planned_exit by default
// (it writes "reboot.txt" and leaves with _exit), and the sleep that holds
// the control side still. Null restores the defaults.
struct housekeeping_exits {
    void (*leave)(const str& reason, int code) = nullptr;
    void (*sleep_seconds)(int seconds) = nullptr;
};
void housekeeping_set_exits(const housekeeping_exits& exits);

// Per keep-alive run: carries out `reboot_event` (see above).
void check_reboot();
// Sleeps with ctrl_run_mutex held: the whole control side stands still.
void wait_secs(int seconds);
// The local time of time_ms (wall clock) in the zone lies within 23:56:00
// to 00:10:59.
bool near_midnight(uint64_t time_ms, const str& zone);
// Seconds from mm:ss of an hour to one minute past the next quarter hour,
// at least 60: 960 - 60 * (minute mod 15) - second.
int quarter_hour_delay(int minute, int second);
// Arms housekeeping_timer for quarter_hour_delay of the local time now.
void arm_quarter_hour_timer();
// The housekeeping run: the daily run near midnight (system zone), then
// each domain's midnight_jobs k seconds after (k = 1, 2, ...), re-armed.
void quarter_hour_timer();
// The daily run alone: the performance mail (unless `email_cpu_report` is
// exactly "false"), "wait" to "next", the EANI synchronisation.
void daily_run();
// At start: the housekeeping timer, the system names' certificates after
// 60 s and each domain's after 60 + k s.
void start_housekeeping_timers();
// Certificate refreshes: the domain's alias names; the names of `sys_adr`
// split at every blank (an empty name between two blanks stays).
void acme_refresh_domain(int domain);
void acme_refresh_system_names();

extern timeout housekeeping_timer;
extern std::map<int, timeout> midnight_job_timers;
extern timeout acme_names_timer;
extern std::map<int, timeout> acme_refresh_timers;
