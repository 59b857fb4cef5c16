// Where a pending packet goes when no connection is fixed for it (RFC 3263
// server location: NAPTR, SRV, A and AAAA; ENUM by RFC 3761): a work-list
// machine over the packet's work_list. Each step takes the front entry and
// sends the packet (a ready "udp|tcp|tls address port"), replaces the entry
// by more specific ones, or waits for the resolver and resumes from its
// callback. Entries:
//   udp|tcp|tls address port    ready destination: send
//   url URI                     literal, address lookups or NAPTR by the URI
//   naptr host [udp|tcp|tls]    NAPTR lookup for SIP services
//   enum name                   NAPTR lookup for ENUM services
//   srv transport name          SRV lookup
//   a|aaaa transport host [port] address lookup (port 5060 when absent)
//   discover host[:port]        trunk address collection (DISCOVER)
// Every resolver failure caches an empty answer, so a waiting step always
// resumes; routing ends when the packet is sent, the list runs dry (a
// locally made failure for a request other than ACK), or after
// route_step_limit steps ("Cannot route packet ..."), with no response.
// Server side, under srv_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct packet_ref;

// Runs the packet's work list until it is sent, a DNS answer is awaited or
// the list is empty. Asserts srv_run_mutex ("route_pending_packet").
void route_pending_packet(const packet_ref& ref);

// Lines of a resolver answer (up to the first empty line) by ascending key:
// first field x 65536 + second, or with weighting first x 65536 + a random
// draw 0..second. A later line of the same key replaces the earlier one.
std::vector<str> sort_by_priority(const str& answer, bool weighting);

// Which address family is tried first where a step makes both an "a" and
// an "aaaa" entry for one host.
enum family_site {
    FAMILY_URL_WITH_PORT, // URL step, a host name with a port
    FAMILY_NAPTR_FLAG,    // NAPTR record with the A flag
    FAMILY_SRV_TARGET,    // SRV target that is a name
    FAMILY_NO_NAPTR,      // fallback when a name has no NAPTR records
    FAMILY_MADDR,         // maddr of a request URI or a response's Via
    FAMILY_RESPONSE,      // response routed by its Via sent-by
    FAMILY_DISCOVER,      // trunk discovery
};
// "a" or "aaaa": the first (index 0) or second (1) kind at the site.
const char* family_kind(family_site site, int index);
