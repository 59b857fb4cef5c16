// Commands that start, steer and end dialogs and legs, and the server
// side's tables of domains, filters and register policies. Control side,
// under ctrl_run_mutex; each sender posts one command and waits for nothing.
#pragma once
#include <vector>
#include "core/str.h"
#include "core/records.h"

// Everything WIRE_START_DIALOG_SET carries, in its order. Empty texts are
// left out where the command allows it.
struct dialog_start {
    str call_id;               // 19, the new leg's Call-ID
    int domain = 0;            // 43
    str trunk;                 // 146
    str registration;          // 115, Call-ID of the registration rung
    str caller_leg;            // 90, leg reference of the caller's leg
    bool secure = false;       // 127
    std::vector<str_pair> credentials; // 153/95 pairs
    str request_uri;           // 150
    str connection;            // 132, the registration's connection tag
    str from;                  // 57
    str to;                    // 144
    str outbound_proxy;        // 92
    str preferred_identity;    // 102
    str asserted_identity;     // 93
    str remote_party_id;       // 122
    str privacy;               // 103
    str charging_vector;       // 97
    str referred_by;           // 112
    str geolocation;           // 164
    str score;                 // 169
    str melody;                // 5; with it 63
    str web_addresses;         // 63 (contact_web_addresses)
    str diversion;             // 42
    std::vector<str> history;  // 62 per entry
    bool redirect = false;     // 0
    str codecs;                // 27
    bool codec_lock = false;   // 28
    int codec_count = 256;     // 29
    str dtmf_mode;             // 47
    str user_header;           // 155
};

// The system's web addresses as a contact reaches them, for field 63:
// "host:port host:port", plain first, the port left out when it is 80 or
// 443.
str contact_web_addresses(const str& host, int http_port, int https_port);

void post_start_dialog_set(const dialog_start& d);
// A multicast page stream: 19, 72 "ip:" + address, 144 display ("PA" when
// empty), 27 codec, 43, 48.
void post_start_page_dialog(const str& call_id, const str& multicast, const str& display,
                            const str& codec, int domain);

// WIRE_DIALOG_STATE_SET, after the leg row's code, connect time and state are
// brought up to date. leg_row 0: the leg has no row yet. A status above 1000
// means status - 1000, completed elsewhere.
void post_dialog_state_set(int leg_row, const str& leg, const str& list, bool loop,
                           bool report_end, bool caching, const str& conference, int status,
                           const str& reason, bool chair, const str& peer_leg);

void post_set_codecs(const str& leg, const str& codecs, bool lock, int count, const str& dtmf_mode);
void post_send_reinvite(const str& leg, const str& party);
void post_send_refer_to(const str& leg, const str& target);
void post_change_rtp_dest(const str& leg, const str& destination);
void post_connect_calls(const str& first, const str& second);
void post_subscription_timeout(const str& mac, const str& url, bool to_contact);
// Every domain in id order with its names ("domain_alias").
void post_replicate_domains();
void post_reset();
// Accepted: 19, 55 "true", 148, 106, the pairs, 43, 13 when no further
// authentication; refused: 19 and 55 "false".
void post_register_policy_set(bool accept, int domain, const str& call_id, const str& auth_address,
                              const str& realm_host, const std::vector<str_pair>& credentials,
                              bool no_authentication);
void post_update_socket(const str& port, const str& connection);
void post_sip_filter(int domain, const str& log_level);

