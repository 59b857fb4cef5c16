// One static table from the schema's message tables to their handlers. The
// server side's types are unique, so a 256-slot array indexed by the type
// byte finds the handler in one step; it is built once from the list
// below, which keeps the order in which the types are documented.
#include "calls/messaging/ctrl_dispatch.h"

#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/digest_failure_message.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/registration_messages.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/messaging/trunk_commands.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

messaging_web_services messaging_web_hooks = { nullptr };

namespace {

using message_handler = void (*)(const str& value);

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
    { &wire_registration_update, on_register_update_message },
    { &wire_sip_send, on_sip_client_send },
    { &wire_registration_request, on_register_message },
    { &wire_rest_registration, on_rest_register_message },
    { &wire_registration_removed, on_registration_removed_message },
    { &wire_send_queued_messages, on_send_messages_message },
    { &wire_sip_device, on_device_discovery_message },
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
    { &wire_trunk_status, on_trunk_status },
    { &wire_admin_email, soap_admin_email },
    { &wire_leg_port, on_leg_port },
    { &wire_recording_file, on_recording_done_message },
    { &wire_instant_message, on_instant_message },
    { &wire_dns_answer, on_udp_send_message },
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

message_handler ctrl_message_handler(int type) { return handlers().by_type[type & 0xff]; }

void ctrl_handle_message(int type, const str& value)
{
    message_handler h = handlers().by_type[type & 0xff];
    if (h != nullptr)
        h(value);
}

void ctrl_dispatch(const str& entry)
{
    mutex_must_own(ctrl_run_mutex, "ctrl_dispatch", 1);
    str buffer = entry;
    int type;
    str value;
    while (tlv_next(buffer, type, value))
        ctrl_handle_message(type, value);
}
