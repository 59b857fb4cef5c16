// The per-domain SIP log filter: which kinds of SIP traffic a domain's log
// shows, and the addresses whose traffic it always shows. Control side.
#pragma once
#include <cstdint>
#include <set>
#include "core/str.h"

struct sip_log_filter {
    uint8_t regs = 0;        // REGISTER
    uint8_t subnot = 0;      // SUBSCRIBE and NOTIFY
    uint8_t dialog = 0;      // INVITE, CANCEL and call-port traffic
    uint8_t other = 0;       // everything else
    std::set<str> watchlist; // raw addresses, 4 or 16 bytes
};

// The four flags, then the watch list; the list's strings share blocks.
void sip_log_filter_copy(sip_log_filter& dst, const sip_log_filter& src);
void sip_log_filter_destroy(sip_log_filter& f);
