/*
 * Reads the wall and monotonic clocks through replaceable function pointers, falling back to the
 * runtime clock wherever a pointer is null, independently for the two.
 */
#include "calls/control/call_clock.h"

#include "runtime/clock.h"

static uint64_t (*wall_clock)() = nullptr;
static int64_t (*monotonic_clock)() = nullptr;

uint64_t call_time_now() { return wall_clock != nullptr ? wall_clock() : time_now(); }
int64_t call_monotonic_now() { return monotonic_clock != nullptr ? monotonic_clock() : clock_now_ns(); }

void set_call_clocks(uint64_t (*wall_ms)(), int64_t (*monotonic_ns)())
{
    wall_clock = wall_ms;
    monotonic_clock = monotonic_ns;
}
