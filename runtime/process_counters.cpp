// Process-wide event counters.
#include "runtime/process_counters.h"

// Holds the one definition of each counter, zero before any dynamic initialisation can count.
std::atomic<int64_t> emails_sent{ 0 };
std::atomic<int64_t> emails_dropped{ 0 };
std::atomic<int64_t> http_request_count{ 0 };
std::atomic<int64_t> slowdown_seconds{ 0 };
std::atomic<int64_t> sip_receive{ 0 };
std::atomic<int64_t> sip_transmit{ 0 };
