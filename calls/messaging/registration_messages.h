// The server side's registration messages as the control side reads them: 43
// a REGISTER or SUBSCRIBE for the registrar, 44 a refresh the server side
// already answered, 33 a request whose authentication is not settled yet, 42
// a dropped registration; and WIRE_REGISTER_RESPONSE, the answer to a
// WIRE_REGISTRATION_REQUEST. Control task thread, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/records.h"
#include "core/str.h"

// WIRE_REGISTRATION_REQUEST, decoded. Every field starts empty (cseq 0) and
// keeps the last record of its code.
struct register_request {
    str call_id;          // 19
    uint32_t cseq = 0;    // 36
    str from;             // 57, as received
    str to;               // 144
    str transport;        // 145: "udp", "tcp", "tls" or empty
    str socket;           // 132: connection tag
    str expires;          // 50: requested lifetime, decimal text
    str contact;          // 34: route set, then the contact, comma-separated
    str event_package;    // 49: empty for a REGISTER
    str instance;         // 67: "+sip.instance"
    str www;              // 162
    str user_agent;       // 154
    str supported;        // 142
    str proxy_require;    // 105
    str body;             // 15
    str username;         // 153: of the Authorization header
    socket_address source; // 4 raw address bytes, 101 port
};

// WIRE_REST_REGISTRATION, decoded.
struct rest_register_request {
    str call_id;           // 19
    str from;              // 57
    str to;                // 144
    str transport_address; // 145: "udp:192.0.2.7:5060" form
    str socket;            // 132
};

void register_request_decode(const str& value, register_request& out);
void rest_register_request_decode(const str& value, rest_register_request& out);

// The message handlers, called by ctrl_dispatch with the message's value.
void on_register_message(const str& value);             // 43
void on_register_update_message(const str& value);      // 44
void on_rest_register_message(const str& value);        // 33
void on_registration_removed_message(const str& value); // 42

// WIRE_REGISTER_RESPONSE: 19 the request's Call-ID, 36 cseq, 26 code, 51
// reason, 50 the granted lifetime in seconds. The server side matches it to
// the waiting request by Call-ID and CSeq, so cseq must be the request's.
void post_register_response(const register_request& request, uint32_t cseq, int code,
                            const str& reason, int expires);

