// IP access lists: the administrator's allow and block prefixes, the
// per-transport trusted and blocked entries (with or without expiry), and
// automatic blacklisting of peers that fail to log in or connect too often.
//
// Changes run on the control side under ctrl_run_mutex (timers on the
// control timer queue). The look-ups (acl_match, acl_lookup, acl_permits)
// may also come from the server side, so the lists are guarded by
// acl_mutex: taken inside a side lock and before the timer lock; nothing
// logs or calls out while holding it.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct trace_mutex;

extern trace_mutex acl_mutex;

// Transport codes of the access lists (the SIP layer numbers differently).
enum acl_transport {
    ACL_TRANSPORT_MANUAL = 0,
    ACL_TRANSPORT_UDP = 1,
    ACL_TRANSPORT_TCP = 2,
    ACL_TRANSPORT_HTTP = 3,
};

// A list key. address: an IPv4 address fills the first 4 bytes; bits
// beyond the key's bit count are zero. The family is judged by bits alone:
// 64 or more is IPv6.
struct acl_key {
    uint8_t address[16];
    uint16_t port; // 0 except in a full key
    uint16_t bits;
};

// Address and port: bits = 8 x address length + 16 (48 IPv4, 144 IPv6).
acl_key acl_key_from_address(const socket_address& a);
// Port 0, bits 32 for a key below 64 bits, else 128.
acl_key acl_key_address_only(const acl_key& key);
// The first bits of the address (a partial byte keeps its top bits), port 0.
// Negative counts give 0.
acl_key acl_key_truncate(const acl_key& key, int bits);
// Address bytes (unsigned), then port, then bits.
bool acl_key_less(const acl_key& a, const acl_key& b);
// 20 bytes: the address, then port and bits in the machine's byte order.
str acl_key_bytes(const acl_key& key);
// False for a text that is not 20 bytes long, with the line "Bitstring
// length does not match" (GENERAL, level 0); out is then untouched.
bool acl_key_from_bytes(const str& bytes, acl_key& out);
// The address masked to the key's bits: 16 bytes (with brackets) when the
// bits are 64 or more, else 4.
str acl_key_address_text(const acl_key& key);

// 1 allowed, -1 blocked, 0 not listed. The longest manual prefix of the
// address's family decides first; then, for transports 1 to 3, the entry of
// the address and port, then that of the address. Any thread.
int acl_match(const socket_address& peer, int transport);
int acl_lookup(const socket_address& peer, int transport);
// For callers that know only the raw address: looked up with port 0.
int acl_lookup(const str& address, int transport);
// True unless acl_match gives -1.
bool acl_permits(const socket_address& peer, int transport);

// Adds or updates an entry of transport 1, 2 or 3 (others change nothing).
// A mask of 48 or 144 means the address and port, any other the prefix of
// that length (32 or 128: the whole address on every port). duration_s 0
// makes it permanent; a later call never shortens the time left and never
// turns a permanent entry temporary. An empty comment keeps the old one.
// Also forgets the failures of the address (and port) and its accept count.
void acl_add_address(const socket_address& a, int mask, bool allowed, int transport,
                     int duration_s, const str& comment);
// Files a manual prefix with its "accesslist" row id; a prefix length that
// is not one of the family's list lengths (IPv4: 32, 30..20, 16, 8, 0;
// IPv6: 128, 96, 64, 0) is not stored. The family is the address's.
void acl_set_manual_entry(const socket_address& a, int prefix_length, bool allowed, int row_id);
// Transport 0: the manual prefix; 1 to 3: that transport's entry.
void acl_remove_entry(const socket_address& a, int mask, int transport);

// Records a failed attempt of weight sixteenths: for transport 3 (the web)
// per address (IPv6 per /64), for the others per address and port;
// when the sum reaches 16 x setting 63 the address is blacklisted for
// setting 62 seconds, logged (APP, 4) and mailed. label "SIP" makes the
// block's comment from the SIP message text. label "accept" (the accept
// loop's check of an unlisted peer) is counted apart, per address: setting
// 67 connections of weight 2 within setting 68 seconds of the first block
// the address with the comment "Connection rate" and their own line.
// Adding an entry for an address (acl_add_address) forgets both counts.
// now_ns: monotonic.
void acl_check_address(int64_t now_ns, const socket_address& a, int weight, int transport,
                       const str& label, const str& message);
// For callers that know only the raw address: recorded with port 0.
void acl_check_address(int64_t now_ns, const str& address, int weight, int transport,
                       const str& label, const str& message);
// Counts an accepted stream connection (transport 2 tcp, else http) with a
// weight; at setting 67 within setting 68 seconds of each other the address
// is blocked on that transport. Trusted addresses are not counted.
void acl_blacklist_address(const socket_address& peer, int transport, int weight);
// Forgets the connection count of a raw address (tcp for 2, else http)
// and its accept count: an authenticated client, not a scanner.
void acl_trust_address(const str& address, int transport);

// JSON arrays for the REST API: the trust and connection counts, and the
// transport and manual entries (comments of manual entries come from the
// "accesslist" table).
str acl_lists_json();
str acl_entries_json();
// Sizes for the memory report: failure records and timeline records.
int acl_address_count();
int acl_failure_count();
// The weights of the failed attempts still counted for the raw address on
// its ports (the accepted connections, filed under port 0, left out).
int64_t acl_failure_weight(const str& address);

// Empties every list and count and stops their timers (tests, shutdown).
void acl_clear();

// The calls into higher layers, put in by services_install(); while empty
// no mail is sent. Tests put recorders in.
struct acl_services {
    void (*send_notification)(int domain_id, int setting, const str& subject, const str& body,
                              const str& attachment);
};
extern acl_services acl_hooks;
