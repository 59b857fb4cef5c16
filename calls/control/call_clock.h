// The clocks of call control: wall-clock milliseconds for the time columns
// and monotonic nanoseconds for the "avail" stamps and recording lengths.
// Tests substitute both (and the control timer queue's clock) with one
// virtual clock; null restores the system clocks.
#pragma once
#include <cstdint>

uint64_t call_time_now();       // ms since 1970
int64_t call_monotonic_now();   // ns
void set_call_clocks(uint64_t (*wall_ms)(), int64_t (*monotonic_ns)());
