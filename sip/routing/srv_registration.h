// The server side's registrations: one record per Call-ID of a REGISTER or
// SUBSCRIBE, and the index from a transport address key
// ("udp:192.0.2.7:5060") to those Call-IDs. The control side gives the policy
// (WIRE_REGISTER_POLICY_SET) and the decision (WIRE_REGISTER_RESPONSE); plain
// refreshes are answered here and only reported. Server side, under
// srv_run_mutex.
#pragma once
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/digest_auth.h"
#include "runtime/timer.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_message.h"

// The values last posted to the control side; a request that repeats all
// of them is a plain refresh.
enum registration_value {
    REG_ADDRESS, REG_FROM, REG_TO, REG_CONTACT, REG_EVENT, REG_EVENT_PARAMS, REG_INSTANCE,
    REG_WEB_CONTACT, REG_USER_AGENT, REG_SUPPORTED, REG_PROXY_REQUIRE, REG_VALUE_COUNT
};

struct srv_registration {
    std::vector<name_addr> route_set; // Path or Record-Route, then the Contact
    socket_address address;           // source of the last request
    int transport = 0;                // sip_transport_code (TRANSPORT_*)
    str connection;
    bool behind_nat = false;
    bool supports_path = false;
    bool confirmed = false;           // a 200 was sent
    int domain = 0;                   // from the policy
    name_addr aor;                    // From of the first accepted request
    name_addr to_identity;            // its To, with our tag
    str call_id;
    int notify_cseq = 1;
    str event;                        // SUBSCRIBE's package, lower case; empty: REGISTER
    str event_params;
    str user_agent;
    bool policy_answered = false;
    bool policy_asked = false;
    bool allowed = false;
    str address_filter;               // trusted without digest
    str realm;
    std::vector<str_pair> credentials; // (user, password)
    str auth_user;
    int reauth_countdown = 0;         // 0 challenges now, -1 never
    bool send_date = false;
    digest_nonces nonces;
    std::vector<sip_message> security_queue;     // waiting for the policy
    std::vector<sip_message> registration_queue; // waiting for the decision
    int expires = 20;
    timeout expiry_timer;
    str last_values[REG_VALUE_COUNT];
    // The address key it was counted under while not yet confirmed.
    str unconfirmed_key;
};

// format_transport_address, the last one made kept per thread: a request
// asks for its source's key many times on its way (policy, values, index,
// counts, the refiling after its answer).
str registration_address_key(int transport, const socket_address& address);

// The user of the registration's From and its kind (registration_sender_kind).
str registration_user(const srv_registration& registration);
int registration_kind(const srv_registration& registration);

// The address index holds (key, Call-ID) pairs: the keys by hash, the
// Call-IDs of one key in Call-ID order, so that a sender that uses a fresh
// Call-ID per request (many phones behind one NAT address, a load
// generator, a hostile source) costs a hash and a search among its own
// Call-IDs instead of a walk over every Call-ID seen from that address, or
// a search of every pair. Iterators give ->first (the key) and ->second
// (the Call-ID) like the multimap it replaced.
// Byte order, then length, as less_than: below 0, 0 or above 0, from one
// memcmp where the pair's operator< makes up to four.
int registration_order(const str& a, const str& b);
// FNV-1a over the bytes.
size_t registration_text_hash(const str& s);
struct registration_call_id_less {
    bool operator()(const std::pair<str, str>& a, const std::pair<str, str>& b) const
    {
        return registration_order(a.second, b.second) < 0;
    }
};

// What a registration of the index is found by besides its key: the user
// of its From and its kind, so that the REGISTER of a request's sender and
// the confirmed bindings of a TLS sender are a range of their own.
enum registration_sender_kind {
    SENDER_REGISTER = 0,           // REGISTER, no 200 sent yet
    SENDER_SUBSCRIBE = 1,
    SENDER_REGISTER_CONFIRMED = 2,
    SENDER_SUBSCRIBE_CONFIRMED = 3,
};
struct registration_sender {
    str key;
    str user;
    int kind = SENDER_REGISTER;
    str call_id;
};
// Orders the senders of one (key, user, kind) by Call-ID.
struct registration_sender_less {
    bool operator()(const registration_sender& a, const registration_sender& b) const
    {
        return registration_order(a.call_id, b.call_id) < 0;
    }
};

struct registration_address_index {
    struct text_hash {
        size_t operator()(const str& s) const { return registration_text_hash(s); }
    };
    struct text_equal {
        bool operator()(const str& a, const str& b) const { return equals(a, b); }
    };
    using set_type = std::set<std::pair<str, str>, registration_call_id_less>;
    using iterator = set_type::const_iterator;
    using sender_set = std::set<registration_sender, registration_sender_less>;
    // A sender's (key, user, kind): the group its Call-IDs are filed in.
    struct sender_group {
        str key;
        str user;
        int kind = SENDER_REGISTER;
    };
    struct group_hash {
        size_t operator()(const sender_group& g) const;
    };
    struct group_equal {
        bool operator()(const sender_group& a, const sender_group& b) const
        {
            return a.kind == b.kind && equals(a.key, b.key) && equals(a.user, b.user);
        }
    };
    // Each key's pairs; a key without pairs is not there.
    std::unordered_map<str, set_type, text_hash, text_equal> entries;
    size_t entry_count = 0;
    // The pairs whose registration exists, by sender (a group without
    // Call-IDs is not there); and what each pair is filed there under, so
    // that it leaves that place again.
    std::unordered_map<sender_group, sender_set, group_hash, group_equal> senders;
    struct pair_hash {
        size_t operator()(const std::pair<str, str>& p) const;
    };
    std::unordered_map<std::pair<str, str>, registration_sender, pair_hash> filed;

    // Files the pair (again, when its registration's From or kind changed
    // since); a pair there already is not added twice.
    void emplace(const str& key, const str& call_id);
    // The same for the registration of that Call-ID, known to the caller.
    void emplace(const str& key, const srv_registration& registration);
    // emplace under the registration's own address, when filed there.
    void refile(const srv_registration& registration);
    bool contains(const str& key, const str& call_id) const;
    bool contains_key(const str& key) const { return entries.find(key) != entries.end(); }
    size_t count(const str& key) const;
    std::pair<iterator, iterator> equal_range(const str& key) const;
    // The Call-IDs of one sender and kind, in Call-ID order.
    std::pair<sender_set::const_iterator, sender_set::const_iterator>
    sender_range(const str& key, const str& user, int kind) const;
    void erase(const str& key, const str& call_id);
    size_t size() const { return entry_count; }
    void clear();

private:
    void add_entry(const str& key, const str& call_id);
    void file_sender(const registration_sender& s);
    void unfile_sender(const registration_sender& s);
};

extern std::map<str, srv_registration> srv_registrations;         // by Call-ID
extern registration_address_index srv_registration_addresses;     // (key, Call-ID)

// Requests waiting in one queue at most.
constexpr int registration_queue_limit = 10;
// Registrations of one transport address key that have never been
// confirmed; past it new Call-IDs from that key are dropped.
constexpr int unconfirmed_registration_limit = 2000;

// Answers, queues or posts a REGISTER or SUBSCRIBE with one counting contact.
void handle_register_request(srv_registration& registration, sip_message& request);
// The control side's decision for the queued request of that CSeq; false
// (and a log line) when none is queued.
bool register_response(srv_registration& registration, uint32_t cseq, int code,
                       const str& reason, int expires);
void send_register_ok(srv_registration& registration, const sip_message& request,
                      const str& require);
// Removes the registration and its traces, and posts WIRE_REGISTRATION_REMOVED.
void remove_registration(const str& call_id);
// The Call-ID of the REGISTER binding the request's sender holds; empty when none.
str registration_of_sender(const sip_message& request);
str eventlist_required(const sip_message& request);
// Every value of the header (or its compact form) joined with ",".
str joined_header_values(const sip_message& request, const char* name, const char* compact);
bool header_has_token(const sip_message& request, const str& token);
void answer_with_ok(srv_registration& registration, const sip_message& request);
int registration_count();
int registration_address_count();
str reg_ins_info();
// A new registration of the request's Call-ID, entered in the address
// index; null (and a level-4 line) when its key already holds too many
// unconfirmed ones.
srv_registration* add_registration(const sip_message& request);
void clear_srv_registrations();

// Requests to registered devices.
void send_notify(srv_registration& registration, const str& event, const str& content_type,
                 const str& body);
void send_sip_message(srv_registration& registration, const str& method, const str& to,
                      const str& from, const str& call_id, const str& content_type,
                      const str& body, const std::map<str, str>& headers);
void send_via_registration(srv_registration& registration, sip_message& request);
// The server's own Contact: its address, port and transport as placeholders.
name_addr placeholder_contact();
