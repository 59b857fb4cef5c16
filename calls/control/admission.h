// New call admission: where an incoming INVITE comes from (the loopback
// trunk, a trunk, an extension), the answer to the server side's
// authorisation query (WIRE_AUTHORIZE_CALL, WIRE_ACCEPT_INVITE), and the
// first look at the new call (WIRE_INCOMING_CALL): rejection, the anonymous
// rewrite, the address book and the spam lookup, then incoming_port_call with
// a caller score and a ring melody. Control side, under ctrl_run_mutex.
//
// WIRE_ACCEPT_INVITE carries the caller's passwords: nothing here logs a
// command, a credential or the INVITE's fields beyond the names the lines
// give.
//
// What is not built yet sits behind seams: route_admitted_call
// (incoming_port_call; tests put a recorder in) and admission_hooks (the
// address book lookup, the caller-ID-by-trunk and spam scripts), empty
// until their owners fill them. admission_test uses the server side's own
// senders (media/srv/srv_messages.h); destination rules are checked
// against GNU grep -oE and sed -E, trunk number formats against
// python3-phonenumbers.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"
#include "sip/message/name_addr.h"

struct call_request;
struct str_pair;

// Where a new call comes from.
struct call_origin {
    int domain = 0;       // 0: none found
    int account = 0;      // the calling extension, or a trunk caller mapped to an account
    int trunk = 0;        // 0: none
    bool loopback = false;
    name_addr caller;
    str caller_source;    // "from", "extension", "pai", "ppi" or "rpi"
};

void call_origin_init(call_origin& o);
void call_origin_destroy(call_origin& o);

// Loopback ("lo"): the domain of the account that owns a "+" To user, else
// of the request target's host. A trunk with "aadr" is always the trunk.
// Otherwise the identity (extension_identity) naming an extension of its
// host's domain, else the trunk when there is one, else nothing.
void identify_call_origin(const call_request& request, call_origin& out);
// The trunk branch: a global trunk's domain from its destination rules,
// else the trunk's own; the caller by the trunk's "from_source"; the
// account when the caller is a local user.
void trunk_call_origin(int trunk, const call_request& request, int& domain, int& account,
                       name_addr& caller, str& caller_source);
// From, unless a P-Preferred-Identity is present and setting ext_field is
// not "from".
void extension_identity(const call_request& request, name_addr& out);

// WIRE_AUTHORIZE_CALL: exactly one post_call_authorization.
void authorize_inbound_call(const call_request& request);
// WIRE_INCOMING_CALL: rejects (404 without a domain, 403 for an extension
// that may not call), or hands the call to incoming_port_call, or to a lookup
// script, which later calls resume_incoming_call.
void accept_incoming_call(const call_request& request);
// The lookup script's answer: message decoded again, each non-empty
// override applied, then incoming_port_call with the score in decimal.
void resume_incoming_call(const str& message, int score, const str& target,
                          const str& from_display, const str& from_user,
                          const str& to_display, const str& to_user, const str& melody);

// True for "tcp:N" or "tls:N" naming an open WebSocket connection.
bool parse_connection_ref(const str& reference);

// Each anonymous rewrite takes the current value; starts at 1, never
// reset, not kept over a restart.
extern uint32_t anonymous_counter;

// The services above call control that admission asks. Empty entries are
// skipped: no address book entry, no caller-ID script, no lookup script.
struct admission_services {
    // The address book row of the number for the account (0: the domain's
    // book only); 0 when none.
    int (*find_address_book_entry)(int domain, int account, const str& number) = nullptr;
    // The trunk's caller-ID script: called and caller number, each left
    // empty when the script gives none.
    void (*js_trunk_caller_id)(int trunk, const str& target_user, const str& to_user,
                               const str& from_user, const str& pai_user, const str& ppi_user,
                               const str& rpi_user, str& called, str& caller) = nullptr;
    // True when the script took the call (it answers later through
    // resume_incoming_call with request.message).
    bool (*js_lookup)(int domain, const call_request& request, const str& provider,
                      const str& target, const str& from_display, const str& caller,
                      const str& to_display, const str& called) = nullptr;
};

extern admission_services admission_hooks;

// Incoming call routing (calls/control/incoming_routing.h): always ends
// the request.
void incoming_port_call(const call_request& request, const str& score, const str& melody);
// Where admission hands its calls: incoming_port_call; tests record here.
extern void (*route_admitted_call)(const call_request& request, const str& score,
                                   const str& melody);
