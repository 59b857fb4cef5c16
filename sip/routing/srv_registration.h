// The server-side registrations as far as the request dispatch reads them:
// one record per Call-ID of a REGISTER or SUBSCRIBE, and the index from a
// transport address key ("udp:192.0.2.7:5060") to those Call-IDs. The
// registrar that fills and ends them is a stand-in (sip/pending.cpp) until
// it is built. Server side, under srv_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/digest_auth.h"
#include "sip/message/sip_uri.h"

struct sip_message;

struct srv_registration {
    str call_id;
    int transport = 0;
    socket_address source;
    sip_uri aor;
    bool confirmed = false;
    int reauth_countdown = 0;
    int log_domain = 0;
    // The control side's policy for the digest check.
    str auth_text;                       // address restriction
    std::vector<str_pair> credentials;   // (user, password)
    digest_nonces nonces;
};

extern std::map<str, srv_registration> srv_registrations;         // by Call-ID
extern std::multimap<str, str> srv_registration_addresses;        // key -> Call-ID

// Answers or queues a REGISTER or SUBSCRIBE of a registration.
void handle_register_request(srv_registration& registration, sip_message& request);
// The Call-ID of the registration the request's sender holds; empty when none.
str registration_of_sender(const sip_message& request);
void clear_srv_registrations();
