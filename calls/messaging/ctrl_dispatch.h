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

// One message of an entry: the handler of its type, or nothing for a type
// this side does not handle. A test build's policy (test_call_policy.h)
// runs its messages through here after its own look.
void ctrl_handle_message(int type, const str& value);
// The handler of a type, or null.
using ctrl_message_function = void (*)(const str& value);
ctrl_message_function ctrl_message_handler(int type);

// What the web layer handles of the server's messages; web_install() fills
// it. While a slot is null its messages are dropped.
struct messaging_web_services {
    void (*webrtc_dtls)(const str& value); // 25: DTLS of a WebRTC call's media
};

extern messaging_web_services messaging_web_hooks;
