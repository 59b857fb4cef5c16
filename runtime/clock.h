// The two clocks: monotonic nanoseconds for durations and timers, wall-clock
// milliseconds for time stamps.
#pragma once
#include <cstdint>

// Monotonic clock in ns (a tick); never goes back.
int64_t clock_now_ns();
// Wall clock in ms since 1970-01-01 00:00 UTC.
uint64_t time_now();
