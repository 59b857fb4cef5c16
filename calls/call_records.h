// Records that carry one call event from the control-side messaging layer
// to call control and its services: a leg's SIP response, a REFER, a new
// INVITE, an account's destinations, and a pending call-object callback.
// Each is filled once by its producer and read by one consumer. Control
// side only, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/resultset.h"
#include "core/str.h"
#include "runtime/timer.h"
#include "sip/message/name_addr.h"

// A SIP response for one leg (server message 22), or one the control side
// made up itself. The numbers in comments are the message field codes.
struct leg_response {
    str leg;              // 19: call-port number text, the legs "id" column
    int32_t code = 0;     // 26: SIP status code
    str reason;           // 51
    uint32_t cseq = 0;    // 36
    str method;           // 75: CSeq method
    str direction;        // 135: "sendrecv", "recvonly", ...
    str contact;          // 110: first Contact as name-addr text; empty for none
    uint8_t has_body = 0; // 58: only "true" gives 1
    uint8_t internal = 0; // made by the control side; never sent
    str early_media;      // 170: P-Early-Media of a 180..199 response
    str text;             // 15: the whole response; empty for internal ones
};

void leg_response_init(leg_response& r);
void leg_response_copy(leg_response& dst, const leg_response& src);
leg_response& leg_response_assign(leg_response& dst, const leg_response& src);
void leg_response_destroy(leg_response& r);

// A REFER or transfer request on a leg (server message 21, CSTA, SOAP).
struct refer_request {
    str leg;            // 19
    str refer_to;       // 113: Refer-To (compact "r")
    str referred_by;    // 112: Referred-By (compact "b")
    str user_agent;     // 154
    uint32_t cseq = 0;  // 36: the answer to the REFER names it
};

void refer_request_init(refer_request& r);
void refer_request_copy(refer_request& dst, const refer_request& src);
refer_request& refer_request_assign(refer_request& dst, const refer_request& src);
void refer_request_destroy(refer_request& r);

// A new INVITE: the authorisation query (message 31) or the new call (32).
// A field the message does not carry keeps its constructed value.
struct call_request {
    str message;                // the received value, to decode it again later
    str leg;                    // 19
    str call_id;                // 131
    sip_uri request_uri;        // 150: P-Called-Party-ID's URI, else the request URI
    name_addr from;             // 57: display and URI only
    name_addr to;               // 144
    name_addr contact;          // 34
    name_addr diversion;        // 42
    str trunk;                  // 146: empty when none
    str replaces;               // 116
    str codec;                  // 27: decimal codec number
    str preferred_identity;     // 65
    str registration;           // 64: empty when none or several match
    str asserted_identity;      // 93
    str remote_party_id;        // 122
    str source;                 // 145: "%s:%s:%d", "%s:[%s]:%d" for IPv6
    str text;                   // 15: the whole INVITE
    socket_address address;     // 4 (raw bytes) and 101 (port)
    uint8_t privacy = 0;        // 103: Privacy lists "id"
    str auto_answer;            // 5: "true" or empty
    std::vector<str> history;   // 62: History-Info entries in header order
    str connection;             // 132: "tcp:N", "tls:N" or another transport
    str offered_codecs;         // 28: "g729 pcmu", the offer's audio codecs; empty without an offer
};

void call_request_init(call_request& r);
void call_request_copy(call_request& dst, const call_request& src);
call_request& call_request_assign(call_request& dst, const call_request& src);
void call_request_destroy(call_request& r);

// An account's destinations, split by kind.
struct contact_sets {
    resultset sip;      // live registration rows of the account
    resultset external; // the account itself when it rings an external service
    resultset push;     // app-token rows not already a binding's Call-ID
    resultset app;      // those of sip made by the app; a marker, never counted
};

void contact_sets_init(contact_sets& c);
// The sets share their bodies as resultset copies do.
void contact_sets_copy(contact_sets& dst, const contact_sets& src);
contact_sets& contact_sets_assign(contact_sets& dst, const contact_sets& src);
void contact_sets_destroy(contact_sets& c);
// True when sip, external and push are all empty.
bool contact_sets_empty(const contact_sets& c);
// Sizes of sip, external and push added up.
uint64_t contact_sets_count(const contact_sets& c);

// One pending timer callback of a call object, kept by call control in one
// list in creation order.
struct call_callback {
    int32_t id = 0;       // from a counter that only increases
    int32_t call = 0;     // "cobjs" row
    int32_t leg = 0;      // 0 for a callback of the whole call
    str type;             // "request-timeout", "tocrg", ...
    str argument;         // handed to the handler
    uint8_t keep = 0;     // 1: stays after firing and survives a cancel by type
    timeout timer;        // on the control queue; its callback carries id
};

// type and argument empty, timer idle; the producer sets the numbers.
void call_callback_init(call_callback& c);
// The copy's timer gets its own entry at the source's deadline.
void call_callback_copy(call_callback& dst, const call_callback& src);
call_callback& call_callback_assign(call_callback& dst, const call_callback& src);
// Disarms the timer, then releases argument and type.
void call_callback_destroy(call_callback& c);
// Cancels the call's pending callbacks of that type, except kept ones.
void cancel_callbacks_of_type(int call, const char* type);
