// One static table from the schema's message tables to their handlers. The
// server side's types are unique, so a 256-slot array indexed by the type
// byte finds the handler in one step; it is built once from the list
// below, which keeps the order in which the types are documented.
#include "calls/messaging/ctrl_dispatch.h"

#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/digest_failure_message.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/sip_client_send.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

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
    const wire_form* form;
    message_handler handler;
};

// Type 47 (a rejected TLS certificate) has no sender on the server side and
// no handler here.
const message_type message_types[] = {
    { &wire_registration_update, seam_44 },
    { &wire_sip_send, on_sip_client_send },
    { &wire_registration_request, seam_43 },
    { &wire_rest_registration, seam_33 },
    { &wire_registration_removed, seam_42 },
    { &wire_send_queued_messages, seam_35 },
    { &wire_sip_device, seam_82 },
    { &wire_webrtc_dtls, web_25 },
    { &wire_trusted_address, on_address_event_message },
    { &wire_authorize_call, on_authorize_call_message },
    { &wire_incoming_call, on_incoming_call_message },
    { &wire_leg_response, on_response_message },
    { &wire_hangup, on_hangup_message },
    { &wire_play_end, on_eof_message },
    { &wire_dtmf, on_dtmf_message },
    { &wire_call_terminated, on_terminate_call },
    { &wire_hold, on_hold_message },
    { &wire_recording_request, on_recording },
    { &wire_client_matter_code, on_cmc_message },
    { &wire_refer, on_refer_message },
    { &wire_trunk_status, seam_80 },
    { &wire_admin_email, seam_1 },
    { &wire_leg_port, seam_83 },
    { &wire_recording_file, seam_30 },
    { &wire_instant_message, seam_34 },
    { &wire_dns_answer, seam_24 },
    { &wire_leg_codec, on_set_codec_message },
    { &wire_keep_connection, on_keep_connection_message },
    { &wire_digest_failure, on_digest_failure_message },
};

// Type -> handler, built once from the table (the tables' types live in
// another unit, so not at compile time).
struct handler_index {
    message_handler by_type[256] = {};
    handler_index()
    {
        for (const message_type& t : message_types)
            by_type[t.form->type] = t.handler;
    }
};

const handler_index& handlers()
{
    static const handler_index index;
    return index;
}

} // namespace

void ctrl_dispatch(const str& entry)
{
    mutex_must_own(ctrl_run_mutex, "ctrl_dispatch", 1);
    const handler_index& index = handlers();
    str buffer = entry;
    int type;
    str value;
    while (tlv_next(buffer, type, value)) {
        message_handler h = index.by_type[type & 0xff];
        if (h != nullptr)
            h(value);
    }
}
