// The control side's entry for the server side's messages: ctrl_dispatch
// splits an inbox entry into its messages and calls one handler per
// message type. Unknown types, and unknown field codes inside a message,
// are skipped without a line. Runs on the control task thread under
// ctrl_run_mutex; keeps no state between messages.
#pragma once
#include "core/str.h"

// Handles every message of entry, in order, before it returns. A record
// whose length runs past the end gives the bytes that are there and ends
// the entry. Declared for the inbox drain in runtime/inbox.h as well.
void ctrl_dispatch(const str& entry);

// The handlers whose messages belong to work not built yet, called with the
// message's value. They start as the stand-ins of calls/pending.cpp; each
// is replaced by its own handler when that exists. Tests put spies in.
struct ctrl_message_services {
    void (*on_register_update_message)(const str& value);      // 44
    void (*on_register_message)(const str& value);             // 43
    void (*on_rest_register_message)(const str& value);        // 33
    void (*on_registration_removed_message)(const str& value); // 42
    void (*on_send_messages_message)(const str& value);        // 35
    void (*on_device_discovery_message)(const str& value);     // 82
    void (*on_trunk_status)(const str& value);                 // 80
    void (*soap_admin_email)(const str& value);                // 1
    void (*on_leg_port)(const str& value);                     // 83
    void (*on_recording_done_message)(const str& value);       // 30
    void (*on_instant_message)(const str& value);              // 34
    void (*on_udp_send_message)(const str& value);             // 24
};

extern ctrl_message_services ctrl_message_hooks;
ctrl_message_services ctrl_message_defaults();

// What the web layer handles of the server's messages; web_install() fills
// it. While a slot is null its messages are dropped.
struct messaging_web_services {
    void (*webrtc_dtls)(const str& value); // 25: DTLS of a WebRTC call's media
};

extern messaging_web_services messaging_web_hooks;
