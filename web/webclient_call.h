// One WebRTC call of a browser or app client, kept per WebSocket connection
// by Call-ID. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include "core/str.h"
#include "crypto/tls_connection.h"

struct webclient_call {
    str call_id;
    str sdp;            // last SDP received from the client
    str ice_ufrag;      // local ICE user fragment
    str ice_pwd;        // local ICE password
    str remote;         // name-addr text of the remote party
    str local;          // name-addr text of the web user with its tag
    str branch;         // Via branch of the request being answered
    str state;          // "idle", "seized", "ringback" or "connected"
    bool proxy_mode = false;
    uint32_t cseq = 0;
    tls_connection dtls; // DTLS state of the call's media keys
};

// Texts empty, state "idle", proxy_mode false, cseq 0, a new DTLS state.
void webclient_call_init(webclient_call& c);
void webclient_call_copy(webclient_call& dst, const webclient_call& src);
void webclient_call_destroy(webclient_call& c);

// The calls of one connection (connection::webrtc_calls), by Call-ID.
using webclient_call_table = std::map<str, std::shared_ptr<webclient_call>>;

// The table holds an entry for the Call-ID.
bool webclient_has_call(const webclient_call_table& table, const str& call_id);
// The entry for the Call-ID, null when there is none.
webclient_call* webclient_find_call(webclient_call_table& table, const str& call_id);
// The entry for the Call-ID, created at its defaults when missing.
webclient_call& webclient_call_for(webclient_call_table& table, const str& call_id);
// Texts empty, state "idle", proxy_mode false, cseq 0, DTLS state reset.
void webclient_call_reset(webclient_call& c);
// The User-Agent of the SIP built for web clients: "Orvik-WebRTC/<version>",
// or setting 233 app_ua and "/<version>" when that is set. Needs
// ctrl_run_mutex.
str get_wrtc_user_agent();
