// The registrar: the rows of "registrations" made, refreshed and removed
// from the server side's registration messages, the expiry test every
// reader applies, and the authentication policy of a new registration.
//
// A row with an empty `event` is a registration, else a subscription of that
// package. `date` is the monotonic expiry (ns, u64_to_hex); no timer runs per
// row: WIRE_REGISTRATION_REMOVED or the first reader past the expiry removes
// it. Control side, under ctrl_run_mutex. Clocks: call_monotonic_now and
// call_time_now (calls/control/call_clock.h), so tests drive them.
//
// Tests put a virtual clock under set_call_clocks, drive
// WIRE_REGISTRATION_REQUEST, WIRE_REGISTRATION_UPDATE, 33 and 42 through
// their handlers and read WIRE_REGISTER_RESPONSE, WIRE_REGISTER_POLICY_SET,
// WIRE_SET_PASSWORD and WIRE_SEND_NOTIFY from the inbox recorder, the access
// entries from acl_entries_json. Higher folders are reached through
// registrar_hooks (null: nothing happens; a null device_known discovers no
// MAC, so the unprovisioned-device rule that calls_install installs never
// applies) and the mail through registration_mail_hooks. Test builds take
// discovered MACs from TELSRVD_TEST_DEVICES (test_devices.cpp).
#pragma once
#include <cstdint>
#include "core/str.h"

struct register_request;
struct rest_register_request;
struct socket_address;

// Answers one WIRE_REGISTRATION_REQUEST with exactly one
// WIRE_REGISTER_RESPONSE: 489 "Bad Event", 404 "Not Found", 403 "Forbidden",
// 404 "Registration Not Possible", 403 "Too Many Registrations" or 200 "Ok".
void registration_request(const register_request& request);
// WIRE_REGISTRATION_UPDATE: moves the row's expiry by the bounded lifetime,
// keeps its stream and repeats a subscription's last NOTIFY. The lifetime
// granted; 0 when the Call-ID has no row.
int registration_request_update(const str& call_id, uint32_t cseq, const str& expires,
                                const str& body);
// Deletes the row of that Call-ID (delete_registration); nothing when none.
void remove_registration_by_callid(const str& call_id);
// False, with the row deleted, once its `date` lies 1.5 s or more before
// now_ns; an empty `date` never expires.
bool registration_alive(int row, int64_t now_ns);
// WIRE_REST_REGISTRATION: one WIRE_REGISTER_POLICY_SET saying how the request
// authenticates.
void rest_registration(const rest_register_request& request);

// The lifetime bounds last stored by registration_request (30 and 360
// until the first one).
int registration_lower_bound();
int registration_upper_bound();

// What the registrar needs of the folders above calls/ and of units not
// built yet; every entry starts null, and a null entry does what its
// comment says.
struct registrar_services {
    // web/: CSTA monitors learn "REGISTER" "true" or "false". Null: none.
    void (*csta_notify_setting_change)(int domain, int account, const str& name, const str& value);
    // services/: the last-use stamp of the extension. Null: not kept.
    void (*update_last_call)(int account);
    // services/: one more new contact in the "reg_add" series of the
    // system, domain and account. Null: not counted.
    void (*count_new_contact)(int domain, int account);
    // services/: maxima of the registration and subscription counts;
    // domain 0 and account 0 for the system, account 0 for a domain.
    void (*record_registrations)(int domain, int account, int registrations, int subscriptions);
    // services/: the phone may send syslog. Null: nothing.
    void (*syslog_enable_device)(int account, const socket_address& source);
    // features/: the message-waiting state to one subscription. Null: none.
    void (*notify_new_voicemail)(int account, int row);
    // features/: the feature state (all four features) to one subscription.
    void (*as_feature_event_body)(int account, int row);
    // script/: the check-sync event text for the user agent (reboot: the
    // phone is asked to reboot). Null: "check-sync".
    str (*js_check_sync)(const str& user_agent, bool reboot);
    // web/: opens plug-and-play provisioning of the extension. Null: nothing.
    void (*open_plug_and_play)(int account, int minutes);
    // calls/presence/unprovisioned_devices (installed by calls_install): a
    // phone without account that registers by its MAC; true when that rule
    // answered the request. Null: never applies.
    bool (*unprovisioned_device_register)(const register_request& request);
    // The same unit: a refresh whose Call-ID has no row. Null: nothing.
    void (*unprovisioned_device_refresh)(const str& call_id);
    // provisioning/: the device table knows the MAC (6 raw bytes). Null: no.
    bool (*device_known)(const str& mac);
    // config/: the web password is strong enough to register with. Null:
    // never, so only the SIP password and the phones' own pairs count.
    bool (*password_is_strong)(const str& password);
};
extern registrar_services registrar_hooks;
