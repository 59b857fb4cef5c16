// The failover watchdog: a standby watches its primary over HTTP and takes
// over (loads the database, re-registers the trunks, sends its action
// request) once the primary failed enough consecutive checks and a
// reference host still answers. While it watches, the table store and the
// settings file stay passive. The settings live in "telsrvd-failover.xml"
// of the working directory (mode 0600: the action request may hold a
// password) and are read and written through /rest/system/failover.
//
// Each check request carries a generation in its tag; a completion of an
// older request (a slow answer after the state moved on) is ignored, so a
// late primary answer cannot start a take-over and a late failure cannot
// end one. A standby switched off over REST before it took over stays
// passive until the next start: its tables were never loaded, and the
// empty ones must not be written over the stored ones.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

enum failover_state_number {
    FAILOVER_STARTING = 0,
    FAILOVER_WAITING = 1,
    FAILOVER_VERIFYING = 2,
    FAILOVER_TAKEN_OVER = 3,
};

struct failover_config {
    int interval = 0; // seconds between checks; 0 or less: failover off
    int failures = 5; // consecutive failed primary checks before the reference is asked
    str primary;      // URL of the primary's check
    str validate;     // URL of the reference host
    str action = str_from_cstr("{}"); // the action request's JSON object
};
extern failover_config failover_settings;
extern int failover_state;
extern int failover_failure_count;

void failover_load_config();
void failover_save_config();
str failover_state_json();
void failover_set_config(const str& body);
void failover_schedule_check();
void failover_check_timer();
// The completion of the check request of that generation.
void failover_check_result(int generation, int status);
void failover_take_over();
bool failover_configured();
bool failover_not_taken_over();
// The generation of the check request in flight (tests).
int failover_request_generation();
