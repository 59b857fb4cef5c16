// Process-wide event counts, for the resource statistics sampler, SNMP and
// the metrics export. Each is a relaxed atomic: writers only add, readers
// take a recent value; no count orders anything else.
#pragma once
#include <atomic>
#include <cstdint>

// HTTP requests given to the web server's router (responses included).
extern std::atomic<uint64_t> http_request_count;
