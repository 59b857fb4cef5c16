// System services that are still stand-ins (services/pending.cpp) and that
// start-up's keep-alive job calls.
#pragma once
#include <cstdint>

// Carries out a reboot request when one is due.
void check_reboot();
// The call statistics of the whole system and of one domain at that time.
void stats_record_global_calls(int64_t time_ns, int calls, int legs);
void stats_record_domain_calls(int64_t time_ns, int domain, int calls, int legs);
