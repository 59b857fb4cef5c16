// What the request dispatch keeps across requests: the window of accepted
// new INVITEs, the CPU limit on new calls, and the pending "ua-profile"
// subscriptions through which desk phones learn their provisioning URL.
// Server side, under srv_run_mutex; the comparisons at the end are pure.
#pragma once
#include <map>
#include "core/records.h"
#include "core/str.h"
#include "runtime/timer.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"

// True when a new INVITE must be refused (setting 104: at most that many
// plus one within any 1000 ms, never more than 254; 0 = no limit, and
// nothing is recorded); an accepted one is recorded.
bool invite_rate_exceeded();
// Forgets every recorded INVITE and the refusal log times (tests).
void invite_rate_reset();

// Why a new call was refused with 501; each has its own log line.
enum call_refusal { REFUSAL_RATE, REFUSAL_CPU, REFUSAL_PORTS, REFUSAL_COUNT };
// True at most once a second per reason: a burst of refused INVITEs logs
// each reason once a second instead of once per request.
bool refusal_log_due(call_refusal reason);

// True when the media thread's load is over setting 256 (1 to 99): logged,
// and a mail to the administrator asked for.
bool check_cpu_limit(const str& from, const str& to);
// The load check_cpu_limit reads; tests replace it.
extern int (*cpu_load_percent)();

struct profile_subscription {
    sip_message request;  // the last SUBSCRIBE
    sip_uri contact;      // ours, in placeholders the control side fills
    str event;            // the whole Event value
    timeout timer;        // 30 s life
    bool answered = false; // WIRE_SUBSCRIPTION_TIMEOUT released the answer
    bool pending = false;  // a 200 is owed
};
extern std::map<str, profile_subscription> profile_subscriptions; // by MAC

void store_profile_subscription(const str& mac, const sip_message& request, const str& event);
// WIRE_SUBSCRIPTION_TIMEOUT: the 200 owed and the NOTIFY with the URL, to the
// Contact's address when to_contact is set, else to the SUBSCRIBE's source.
void send_subscription_timeout(const str& mac, const str& url, bool to_contact);
void profile_subscription_expired(const str& mac);

bool address_differs(const socket_address& a, const socket_address& b);
inline bool transport_differs(int a, int b) { return a != b; }
inline bool transport_is_tls(int transport) { return transport == TRANSPORT_TLS; }
// The parameter's value in the part after the value's first ";"; empty
// when absent.
str header_parameter(const str& value, const str& name);
