// Process-wide event counters that status pages, the statistics and the
// SNMP agent read. Relaxed atomics: each is a count on its own, nobody
// orders other memory by it, and readers may run on any thread.
#pragma once
#include <atomic>
#include <cstdint>

// Mails a server accepted.
extern std::atomic<int64_t> emails_sent;
// Mails given up after their last delivery attempt.
extern std::atomic<int64_t> emails_dropped;
// HTTP requests given to the web server's router (responses included).
extern std::atomic<int64_t> http_request_count;
// SIP messages the server side's receive path took in (every transport)
// and the send records it posted for sending.
extern std::atomic<int64_t> sip_receive;
extern std::atomic<int64_t> sip_transmit;
// Seconds of answer hold that slowdowns asked for (refused logins,
// redirects).
extern std::atomic<int64_t> slowdown_seconds;

inline void count_event(std::atomic<int64_t>& counter)
{
    counter.fetch_add(1, std::memory_order_relaxed);
}
inline int64_t counter_value(const std::atomic<int64_t>& counter)
{
    return counter.load(std::memory_order_relaxed);
}
