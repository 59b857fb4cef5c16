// One static table from message type to handler. The server side's types
// are unique, so a 256-slot array indexed by the type byte finds the
// handler in one step; it is built at compile time from the list below,
// which keeps the order in which the types are documented.
#include "calls/messaging/ctrl_dispatch.h"

#include <array>

#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/digest_failure_message.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/sip_client_send.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"

// Handlers of work not built yet (calls/pending.cpp).
void on_register_update_message(const str& value);
void on_register_message(const str& value);
void on_rest_register_message(const str& value);
void on_registration_removed_message(const str& value);
void on_send_messages_message(const str& value);
void on_device_discovery_message(const str& value);
void on_trunk_status(const str& value);
void soap_admin_email(const str& value);
void on_leg_port(const str& value);
void on_recording_done_message(const str& value);
void on_instant_message(const str& value);
void on_udp_send_message(const str& value);

static constexpr ctrl_message_services message_defaults = {
    on_register_update_message, on_register_message, on_rest_register_message,
    on_registration_removed_message, on_send_messages_message, on_device_discovery_message,
    on_trunk_status, soap_admin_email, on_leg_port, on_recording_done_message,
    on_instant_message, on_udp_send_message,
};

ctrl_message_services ctrl_message_hooks = message_defaults;
messaging_web_services messaging_web_hooks = { nullptr };

ctrl_message_services ctrl_message_defaults() { return message_defaults; }

namespace {

using message_handler = void (*)(const str& value);

// The seams read their slot at the call, so a slot replaced at run time
// takes effect with the next message.
void seam_44(const str& v) { ctrl_message_hooks.on_register_update_message(v); }
void seam_43(const str& v) { ctrl_message_hooks.on_register_message(v); }
void seam_33(const str& v) { ctrl_message_hooks.on_rest_register_message(v); }
void seam_42(const str& v) { ctrl_message_hooks.on_registration_removed_message(v); }
void seam_35(const str& v) { ctrl_message_hooks.on_send_messages_message(v); }
void seam_82(const str& v) { ctrl_message_hooks.on_device_discovery_message(v); }
void seam_80(const str& v) { ctrl_message_hooks.on_trunk_status(v); }
void seam_1(const str& v) { ctrl_message_hooks.soap_admin_email(v); }
void seam_83(const str& v) { ctrl_message_hooks.on_leg_port(v); }
void seam_30(const str& v) { ctrl_message_hooks.on_recording_done_message(v); }
void seam_34(const str& v) { ctrl_message_hooks.on_instant_message(v); }
void seam_24(const str& v) { ctrl_message_hooks.on_udp_send_message(v); }

void web_25(const str& v)
{
    if (messaging_web_hooks.webrtc_dtls != nullptr)
        messaging_web_hooks.webrtc_dtls(v);
}

struct message_type {
    int type;
    message_handler handler;
};

// Type 47 (a rejected TLS certificate) has no sender on the server side and
// no handler here.
constexpr message_type message_types[] = {
    { 44, seam_44 },
    { 58, on_sip_client_send },
    { 43, seam_43 },
    { 33, seam_33 },
    { 42, seam_42 },
    { 35, seam_35 },
    { 82, seam_82 },
    { 25, web_25 },
    { 3, on_address_event_message },
    { 31, on_authorize_call_message },
    { 32, on_incoming_call_message },
    { 22, on_response_message },
    { 18, on_hangup_message },
    { 17, on_eof_message },
    { 15, on_dtmf_message },
    { 16, on_terminate_call },
    { 19, on_hold_message },
    { 20, on_recording },
    { 14, on_cmc_message },
    { 21, on_refer_message },
    { 80, seam_80 },
    { 1, seam_1 },
    { 83, seam_83 },
    { 30, seam_30 },
    { 34, seam_34 },
    { 24, seam_24 },
    { 50, on_set_codec_message },
    { 67, on_keep_connection_message },
    { 28, on_digest_failure_message },
};

constexpr std::array<message_handler, 256> build_slots()
{
    std::array<message_handler, 256> slots{};
    for (const message_type& t : message_types)
        slots[static_cast<size_t>(t.type)] = t.handler;
    return slots;
}

constexpr std::array<message_handler, 256> handler_slots = build_slots();

constexpr bool types_unique()
{
    for (size_t i = 0; i < std::size(message_types); i++)
        for (size_t j = i + 1; j < std::size(message_types); j++)
            if (message_types[i].type == message_types[j].type)
                return false;
    return true;
}
static_assert(types_unique(), "a message type is listed twice");

} // namespace

void ctrl_dispatch(const str& entry)
{
    mutex_must_own(ctrl_run_mutex, "ctrl_dispatch", 1);
    str buffer = entry;
    int type;
    str value;
    while (tlv_next(buffer, type, value)) {
        message_handler h = handler_slots[static_cast<size_t>(type & 0xff)];
        if (h != nullptr)
            h(value);
    }
}
