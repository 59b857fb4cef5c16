// Accepting one stream connection from a readable listener: the limits on
// stream connections (setting 116 http_threads for the web and the other
// services, setting 433 sip_tcp_limit for SIP over TCP and TLS, so that
// neither side can fill the other's room), the per-address limit of
// unfinished web request heads (setting 434), the IP access lists, the FTP
// greeting and the first idle time. Main thread, ctrl_run_mutex held, inside the
// caller's "HTTP fork" scope.
#pragma once
#include <cstdint>
#include "core/records.h"
#include "core/str.h"

struct tcp_listen_socket;

// Listener kinds.
enum accept_kind {
    ACCEPT_KIND_HTTP = 0,
    ACCEPT_KIND_FTP = 3,
    ACCEPT_KIND_LDAP = 5,
    ACCEPT_KIND_SIP = 7,
};

// What accept needs of a listener; HTTPS, LDAPS and SIP over TLS are the
// same kinds with tls set.
struct accept_listener {
    tcp_listen_socket* socket;
    int kind;
    bool tls;
};

// The stream connection table lives in the connection layer, which fills
// these in at start-up. Ids are the keys of the table.
struct accept_table {
    int (*size)();
    // A connection outside the table: accepts the pending socket and
    // closes it again.
    void (*accept_and_close)(const accept_listener& listener);
    // Creates entry id with the listener's TLS flag and kind, accepts the
    // pending socket into it and prepares its TLS state; the descriptor,
    // negative when nothing was accepted.
    int (*create)(int id, const accept_listener& listener);
    void (*remove)(int id);   // removes and closes
    socket_address (*peer)(int id);
    void (*tls_server_side)(int id);
    void (*send)(int id, const str& bytes);
    // Deletion after ms (the larger of the stored idle time and ms, or ms
    // itself with force).
    void (*delete_later)(int id, int64_t ms, bool force);
    // The IP access lists (type 2 SIP, 3 web): the peer's listing (< 0
    // blocked, > 0 trusted), trusting it, and counting the attempt. Null
    // entries leave every peer unlisted and uncounted.
    int (*acl_lookup)(const str& address, int type) = nullptr;
    void (*acl_trust_address)(const str& address, int type) = nullptr;
    void (*acl_check_address)(int64_t now_ns, const str& address, int count, int type,
                              const str& what, const str& detail) = nullptr;
    // A blocked peer's connection: marked so that nothing it sends is read
    // (no TLS handshake, no protocol) and no later unforced time-out change
    // moves its end, which comes after ms. Null: delete_later with force.
    void (*hold_blocked)(int id, int64_t ms) = nullptr;
    // The connections of one side: SIP streams (sip) or all the others;
    // null: size() for both.
    int (*size_of)(bool sip) = nullptr;
    // Web connections from the raw address whose request head is not
    // complete yet, the new one included; null: none.
    int (*unfinished_heads)(const str& address) = nullptr;
};
void accept_set_table(const accept_table& table);

// The SIP log watch list (setting 7) of the control side, installed by the
// SIP layer at start; while null no peer is watched.
extern bool (*accept_watched_address)(const str& address);

// The program-wide counter of stream connection ids, from 1.
extern int next_connection_id;

// Accepts one connection from the listener; the counter after the call.
int accept_connections(const accept_listener& listener);
