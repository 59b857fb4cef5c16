// The keep-alive job the control task thread runs every 15 seconds of wall
// time, and its arming by the main thread.
#pragma once
#include <cstdint>

struct timeout;

// The job's timer on the control timer queue.
extern timeout& keep_alive_timeout;

// Seconds from wall_ms to the next multiple of 15 seconds of wall time,
// 1 to 15 (exactly on a multiple gives 15).
int keep_alive_seconds_to_next(uint64_t wall_ms);

// Wall clock (ms since 1970) the job reads; tests drive their own.
// nullptr restores time_now.
void keep_alive_set_wall_clock(uint64_t (*wall_clock)());

// Timer callback: the periodic jobs, then re-arms itself for the next
// multiple of 15 seconds. Needs ctrl_run_mutex.
void keep_alive_timer();

// First arming by run_server: 10 seconds from now on the control timer
// queue. Needs ctrl_run_mutex.
void keep_alive_start();
