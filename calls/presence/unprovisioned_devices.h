// Phones that discovery has seen but nobody has assigned yet, registering
// with their MAC address (12 hex digits) as user name. The registrar
// answers them without a "registrations" row and keeps them here, so that
// an administrator's assignment can tell the phone to re-sync (a
// check-sync NOTIFY in its registration dialog). An entry is forgotten 10 s
// after its last granted lifetime ran out, and with it the access-list
// entry its REGISTER opened: these requests are not authenticated, so the
// opening must not outlive the phone.
//
// Control side, under ctrl_run_mutex (registrar handlers, REST callers and
// the forget timer on the control timer queue). Memory only.
#pragma once
#include <map>
#include "core/records.h"
#include "core/str.h"
#include "runtime/timer.h"

struct register_request;

struct unprovisioned_device {
    str user_agent;       // of the last REGISTER
    str call_id;          // of its registration
    str address;          // source address as text, IPv6 in brackets
    timeout forget_timer; // fires lifetime + 10 s after the last REGISTER
    // The access-list entry the REGISTER opened (port 0: none).
    socket_address acl_source;
    int acl_transport = 0;
};

// By the MAC text exactly as the From user had it.
extern std::map<str, unprovisioned_device> unprovisioned_devices;

// The device rule for a REGISTER or SUBSCRIBE without a From account:
// true when it answered (200 with setting 154 `min_expires`, no fallback);
// false leaves the 404 to the registrar. Installed as
// registrar_hooks.unprovisioned_device_register.
bool unprovisioned_device_register(const register_request& request);
// A refresh whose Call-ID has no row: every entry of that Call-ID is kept
// for another `min_expires` + 10 s and re-synced when its "macs" row asks.
void unprovisioned_device_refresh(const str& call_id);
// Sends the check-sync when the MAC is held and returns true; else false.
bool check_sync_unprovisioned_device(const str& mac);
bool unprovisioned_device_known(const str& mac);
// The check-sync NOTIFY (WIRE_SEND_NOTIFY) within the entry's registration.
void send_device_check_sync(const unprovisioned_device& entry);
// (Re)arms the forget timer for that many seconds.
void arm_unprovisioned_device_timer(unprovisioned_device& entry, const str& mac, int seconds);
// Erases the entry and closes its access-list entry.
void forget_unprovisioned_device(const str& mac);
