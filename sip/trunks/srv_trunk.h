// The server side's copy of the trunks the control side has set up: one
// srv_trunk per trunk key (the control side's row id in decimal), kept in
// key text order, with the line-tag and registration Call-ID indexes that
// lead back to a key. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include "core/records.h"
#include "core/str.h"
#include "crypto/digest_auth.h"
#include "runtime/timer.h"
#include "sip/message/sip_message.h"
#include "sip/trunks/registration_metrics.h"

struct srv_trunk {
    // What WIRE_SETUP_TRUNK fills (its field codes in brackets).
    str key;                      // 85
    str name;                     // 147
    str line_tag;                 // the "line" URI parameter of the trunk's requests
    str type;                     // 149: "gateway", "proxy", "register", "options", "wrtc"
    str reg_display;              // 41
    str reg_account;              // 1: empty = the trunk does not register
    str reg_registrar;            // 114
    str reg_user;                 // 153, else reg_account
    str reg_pass;                 // 95
    str expires = str_from_cstr("3600");  // 50
    str fraction = str_from_cstr("128");  // 56
    str minimum = str_from_cstr("10");    // 76
    str aadr;                     // 3: blank-separated inbound addresses
    str dir;                      // 38: "o" = outbound only
    str require;                  // 105
    str other_headers;            // 89
    str outbound_proxy;           // 91
    str uuid;                     // 158
    std::set<str> domain_aliases; // 44: the names of the trunk's domain
    std::set<str> user_aliases;   // 37: the numbers that reach the domain
    str dial_extension;           // 31
    str glob;                     // 167: number format
    str country_code;             // 35
    str area_code;                // 10
    bool rfcrtp = false;          // 120
    bool rtcpxr = false;          // 123
    str use_sdes;                 // 168
    int32_t rtp_begin = 0;        // 124
    int32_t rtp_end = 0;          // 125
    bool analog = false;          // 7
    bool prack = true;            // 143
    bool ice = false;             // 166
    bool behind_nat = false;      // 14
    bool dtmf = false;            // 46
    int32_t request_timeout = 0;  // 118
    bool sip_instance = true;     // 157
    bool reregister_dns = false;  // 163
    int32_t use_history = 1000;   // 156
    bool early_media = false;     // 170
    int32_t sip_port = 0;         // 129
    int32_t domain = 0;           // 43
    bool proxy_require = false;
    uint32_t access_fail_count = 0;
    digest_answer_state auth_state{ str(), 300, str(), str(), str(), str(), str(), str() };
    bool dis = false;             // 40: disabled
    str cid_update;               // 24
    str contact_hdr;              // 130

    // Registration state.
    int32_t keepalive_interval = 0; // 70 when a number, seconds
    int32_t keepalive_kind = 0;     // 0 none, 2 STUN, 3 CRLF
    timeout keepalive_timer;
    timeout refresh_timer;
    bool registered = false;        // WIRE_SETUP_TRUNK clears it
    int32_t registration_state = 0; // 0 new, 3 discovery sent, 4 timed out, 5 REGISTER sent
    str registration_call_id;
    str registration_tag;
    sip_message registration_message;
    int32_t flow_transport = 0;
    socket_address flow_address;
    str flow_connection;
    bool firewall_traversal = false;
    socket_address public_address;
    registration_metrics metrics;
    int32_t failures_in_a_row = 0;  // failed registrations since the last success
    str min_expires;                // a 423's Min-Expires, asked for next time

    // Addresses of the last discovery run, and of the one running.
    std::set<str> trusted_staging;   // "udp:192.0.2.1:5060", "tls:[2001:db8::1]:5061"
    std::set<str> trusted_addresses;
    std::set<str> inbound_staging;   // "192.0.2.1", "192.0.2.1:5060", "[2001:db8::1]"
    std::set<str> inbound_addresses;

    // Credentials a request from the trunk must answer; no command fills
    // them yet, and a trunk without them is not challenged.
    str inbound_user;
    str inbound_pass;
    digest_nonces nonces;
};

using srv_trunk_table = std::map<str, srv_trunk>;
using trunk_index = std::map<str, str>;

extern srv_trunk_table srvtrunks;
extern trunk_index trunk_line_index;   // line tag -> key
extern trunk_index trunk_callid_index; // registration Call-ID -> key

// The record of key, added in its default state when missing.
srv_trunk& srv_trunk_get_or_add(srv_trunk_table& table, const str& key);
// The trunk of key, or null.
srv_trunk* srv_trunk_find(const str& key);
int srvtrunks_size();
// The trunk that name leads to in index (line tags or Call-IDs), or
// srvtrunks.end() when the name or its key is missing.
srv_trunk_table::iterator find_from_index(trunk_index& index, const str& name);
void index_trunk(trunk_index& index, const str& name, const srv_trunk& trunk);
void unindex_trunk(trunk_index& index, const str& name);
// A WebRTC trunk ("wrtc") is known by a line tag it is given, not by a
// registration.
void set_trunk_line_id(srv_trunk& trunk, const str& text);
// "name (key)", or the key alone when no trunk has it.
str trunk_label(const str& key);
// Empties the table and both indexes.
void clear_srv_trunks();

// Which trunk a received request comes from: its key, or "" when none.
// strict 1 (the receive path's filter) does not count a match of the
// domain name alone.
str find_trunk(const sip_message& request, int strict);

// The access-fail counter of a trunk's outbound attempts cancelled before
// ringing; "lo" and unknown keys have none.
uint32_t get_service_access_fail_count(const str& key);
void increase_service_access_fail_count(const str& key);
void reset_service_access_fail_count(const str& key);

// A discovery run's results: a destination the trunk's proxy or registrar
// resolves to, an address of its inbound list, and the end of the run,
// which publishes both sets and starts the registration of a trunk with an
// account.
void add_to_trusted(const str& key, int transport, const socket_address& address);
void add_to_inbound(const str& key, const str& text);
void finish_trusted_address(const str& key);
// How often a trunk without registration and without its own address
// list has its outbound proxy or registrar resolved again.
constexpr int64_t trunk_rediscover_seconds = 60;
