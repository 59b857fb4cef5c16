// The server side's stub resolver: DNS queries over UDP to the configured
// servers, a cache of answer texts with their time to live, retries and
// give-up on the SIP timer queue, and the callbacks of waiting requesters.
//
// Cache values are texts: a dotted IPv4 address (A), a bracketed IPv6
// address (AAAA), the canonical name (CNAME), "\r\n"-ended lines of
// "priority weight target port" (SRV) or "order preference flags services
// regexp replacement" (NAPTR), or the empty text for a name known not to
// exist. A found entry with an empty value means "does not resolve".
//
// Locks: server-side code calls in holding srv_run_mutex; dns_mutex guards
// every field of the resolver (json_stringify runs on the control side).
// Order: srv_run_mutex, then dns_mutex, then ip_mutex. Callbacks run after
// dns_mutex is released.
#pragma once
#include "core/str.h"

struct callback_argument;
struct socket_address;
struct trace_mutex;

enum dns_type {
    DNS_A = 0,
    DNS_SRV = 1,
    DNS_CNAME = 2,
    DNS_NAPTR = 3,
    DNS_AAAA = 4,
};

// "A", "SRV", "CNAME", "NAPTR", "AAAA"; empty for any other code.
str dns_type_name(int type);

struct dns_resolver;
// The one resolver of the process; never destroyed.
extern dns_resolver& global_resolver;
extern trace_mutex dns_mutex;

// Test seams: where queries go (default: port 53 of the address on the
// resolver socket of its family) and the hosts file ("/etc/hosts").
extern void (*dns_send_query)(const str& address, const str& query);
// The port answers must come from (tests point it at their fake server).
extern int dns_server_port;
extern str etc_hosts_path;

// True with the value (possibly empty) when the name and type are known:
// the hosts file first for A and AAAA, then the cache, then the cache's
// CNAME of the name. False when a query is needed. A CNAME loop counts as
// known not to resolve (true, empty). srv_run_mutex held.
bool cache_lookup(dns_resolver& r, const str& name, dns_type type, str& out);
// Queues cb until the name is answered or given up, and sends a query
// unless one is pending for the same type and name. cb runs once, with
// the answer (or a negative entry) in the cache. An empty name drops cb
// without calling it. srv_run_mutex held.
void request_dns(dns_resolver& r, const str& name, dns_type type, const callback_argument& cb);
// The name at the end of the cached CNAME chain; the name itself when it
// has none. Stops at a name that repeats. srv_run_mutex held.
str resolve_cname_chain(dns_resolver& r, const str& name);
// One datagram read from a resolver socket; anything that is no answer to
// a pending request is dropped. srv_run_mutex held (asserted).
void on_pdu_available(dns_resolver& r, const str& packet, const socket_address& sender);
// The SIP thread's entry: the same on global_resolver.
void on_pdu_available(const str& packet, const socket_address& sender);
// JSON array of the cache entries in key order: type, name, value and the
// seconds left. Any thread.
str json_stringify(dns_resolver& r);
// Stores or refreshes an entry; a TTL below 1 second becomes 1, one above
// a day (86400 s) a day.
void add_cache(dns_resolver& r, const str& name, const str& value, int ttl_seconds, dns_type type);
// Address text of the name in the hosts file (re-read at most every 2 s);
// empty when absent. Server side only.
str read_etc_hosts(const str& name);

// The query message: id, recursion desired, one question of the type's
// code (A and CNAME ask type 1). Empty when the name cannot be encoded
// (a label over 63 bytes or a name over 255).
str build_dns_query(const str& name, int id, dns_type type);
// Reads the (possibly compressed) name at offset into name, lower-cased,
// labels joined by "."; returns the offset after it. Reads past the end
// end the name; pointer loops end it too.
int read_dns_name(const str& message, int offset, str& name);
// Not empty and no byte of 0xC0 or above.
bool is_plain_dns_name(const str& name);

// Inspection and reset for tests and reports.
int dns_pending_count(dns_resolver& r);
int dns_cache_size(dns_resolver& r);
int dns_next_id(dns_resolver& r);
// Ids from id on in order (tests); 0 returns to random ids.
void dns_set_next_id(dns_resolver& r, int id);
str dns_current_server(dns_resolver& r);
// Forgets requests (their callbacks are dropped), cache, servers; next id 1.
void dns_resolver_reset(dns_resolver& r);
// Forgets the hosts file as read.
void dns_hosts_reset();
