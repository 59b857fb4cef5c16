// The wall clock of the REST logins (second-factor codes, temporary
// passwords, login tokens, the login history), in milliseconds since the
// epoch. Tests pass in their own; null restores the system's (time_now).
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>

uint64_t rest_now_ms();
void set_rest_wall_clock(uint64_t (*wall_ms)());
