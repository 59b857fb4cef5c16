// The REST logins' wall clock.
#include "web/rest/rest_clock.h"

#include "runtime/clock.h"

static uint64_t (*rest_clock)() = nullptr;

uint64_t rest_now_ms()
{
    return rest_clock != nullptr ? rest_clock() : time_now();
}

void set_rest_wall_clock(uint64_t (*wall_ms)())
{
    rest_clock = wall_ms;
}
