// The call-event messages: decode into the event record by the schema's
// tables, one call into call control.
#include "calls/messaging/call_event_messages.h"

#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_wide.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/leg_responses.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/messaging/call_events.h"
#include "calls/control/hold.h"
#include "calls/control/transfer.h"
#include "calls/messaging/incoming_calls.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void on_incoming_call_message(const str& value)
{
    call_request request;
    call_request_init(request);
    decode_call_request(wire_incoming_call, value, request);
    accept_incoming_call(request);
    call_request_destroy(request);
}

void decode_leg_response(const str& value, leg_response& r)
{
    wire_fields f;
    wire_decode(wire_leg_response, value, f);
    r.leg = wire_text(f, LEG_RESPONSE_LEG);
    r.code = wire_number(f, LEG_RESPONSE_CODE, 0);
    r.reason = wire_text(f, LEG_RESPONSE_REASON);
    r.cseq = wire_unsigned(f, LEG_RESPONSE_CSEQ);
    r.method = wire_text(f, LEG_RESPONSE_METHOD);
    r.direction = wire_text(f, LEG_RESPONSE_DIRECTION);
    r.contact = wire_text(f, LEG_RESPONSE_CONTACT);
    // Only the exact word: "TRUE" or "1" is not a body.
    r.has_body = wire_true(f, LEG_RESPONSE_HAS_BODY) ? 1 : 0;
    r.early_media = wire_text(f, LEG_RESPONSE_EARLY_MEDIA);
    r.text = wire_text(f, LEG_RESPONSE_TEXT);
}

void on_response_message(const str& value)
{
    leg_response r;
    leg_response_init(r);
    decode_leg_response(value, r);
    on_leg_response(r);
    leg_response_destroy(r);
}

void decode_hangup(const str& value, hangup_event& e)
{
    wire_fields f;
    wire_decode(wire_hangup, value, f);
    e.leg = wire_text(f, HANGUP_LEG);
    e.reason = wire_text(f, HANGUP_REASON);
    e.quality_report = wire_text(f, HANGUP_REPORT);
}

void on_hangup_message(const str& value)
{
    hangup_event e;
    hangup_event_init(e);
    decode_hangup(value, e);
    on_hangup(e);
    hangup_event_destroy(e);
}

void decode_play_end(const str& value, play_end_event& e)
{
    wire_fields f;
    wire_decode(wire_play_end, value, f);
    e.leg = wire_text(f, PLAY_END_LEG);
    e.files = wire_text(f, PLAY_END_FILES);
}

void on_eof_message(const str& value)
{
    play_end_event e;
    play_end_event_init(e);
    decode_play_end(value, e);
    on_play_end(e);
    play_end_event_destroy(e);
}

void decode_dtmf(const str& value, dtmf_event& e)
{
    wire_fields f;
    wire_decode(wire_dtmf, value, f);
    e.leg = wire_text(f, DTMF_LEG);
    e.digits = wire_text(f, DTMF_DIGITS);
}

void on_dtmf_message(const str& value)
{
    dtmf_event e;
    dtmf_event_init(e);
    decode_dtmf(value, e);
    on_dtmf(e);
    dtmf_event_destroy(e);
}

void decode_hold(const str& value, str_pair& e)
{
    wire_fields f;
    wire_decode(wire_hold, value, f);
    e.first = wire_text(f, HOLD_LEG);
    e.second = wire_text(f, HOLD_DIRECTION);
}

void on_hold_message(const str& value)
{
    str_pair e;
    str_pair_init(e);
    decode_hold(value, e);
    on_hold(e);
    str_pair_destroy(e);
}

void on_recording(const str& value)
{
    wire_fields f;
    wire_decode(wire_recording_request, value, f);
    str header = wire_text(f, RECORDING_REQUEST_VALUE);
    if (log_enabled(LOG_SOAP, 6)) {
        str line;
        str_format1(line, "Turn recording %s", format_arg_string(header));
        log_add_message_global(LOG_SOAP, 6, 0, line, empty_str);
    }
    call_record_control(wire_text(f, RECORDING_REQUEST_LEG), header);
}

void decode_refer(const str& value, refer_request& r)
{
    wire_fields f;
    wire_decode(wire_refer, value, f);
    r.leg = wire_text(f, REFER_LEG);
    r.refer_to = wire_text(f, REFER_TO);
    r.referred_by = wire_text(f, REFER_BY);
    r.user_agent = wire_text(f, REFER_USER_AGENT);
    r.cseq = wire_unsigned(f, REFER_CSEQ);
}

void on_refer_message(const str& value)
{
    refer_request r;
    refer_request_init(r);
    decode_refer(value, r);
    on_refer(r);
    refer_request_destroy(r);
}

void decode_leg_codec(const str& value, codec_event& e)
{
    wire_fields f;
    wire_decode(wire_leg_codec, value, f);
    e.leg = wire_text(f, LEG_CODEC_LEG);
    e.codec = wire_text(f, LEG_CODEC_CODEC);
}

void on_set_codec_message(const str& value)
{
    codec_event e;
    codec_event_init(e);
    decode_leg_codec(value, e);
    set_leg_codec(e);
    codec_event_destroy(e);
}

// The leg whose "id" is the reference; 0 for none. An empty reference
// names no leg: it would match every leg the server side has not reported.
static int leg_by_id(const str& reference)
{
    if (string_is_empty(reference))
        return 0;
    return find_row(legs, legs_id.name, reference);
}

void on_cmc_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_client_matter_code, value, f);
    int row = leg_by_id(wire_text(f, CMC_LEG));
    if (row == 0)
        return;
    int call = to_int(get(legs, row, legs_ref));
    if (call != 0)
        set_client_matter_code(call, wire_text(f, CMC_CODE));
}

void on_terminate_call(const str& value)
{
    wire_fields f;
    wire_decode(wire_call_terminated, value, f);
    str reference = wire_text(f, CALL_TERMINATED_LEG);
    int row = leg_by_id(reference);
    if (row == 0)
        return;
    // A leg that already ended in order needs nothing more.
    if (string_equals_cstr(get(legs, row, legs_state), LEG_STATE_TERMINATED))
        return;
    int call = to_int(get(legs, row, legs_ref));
    if (call == 0)
        return;
    int domain = call_domain(call);
    bool global = log_enabled(LOG_SIP, 5);
    bool in_domain = domain > 0 && log_enabled_domain(LOG_SIP, 5, domain);
    if (global || in_domain) {
        str line;
        str_format1(line, "Terminating call %s", format_arg_string(reference));
        if (global)
            log_add_message_global(LOG_SIP, 5, domain, line, empty_str);
        if (in_domain)
            log_add_message_domain(LOG_SIP, 5, domain, line, empty_str);
    }
    hangup_call(call, 486, str_from_cstr("Busy Here"), false);
}

void on_keep_connection_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_keep_connection, value, f);
    str tag = wire_text(f, KEEP_CONNECTION_TAG);
    // Outgoing client connections, the tunnel, UDP and app tokens have no
    // idle deletion to hold off here.
    std::vector<str> parts = split(tag, ':');
    if (parts.size() < 2)
        return;
    if (!string_equals_cstr(parts[0], "tcp") && !string_equals_cstr(parts[0], "tls"))
        return;
    connection* c = find_connection(to_int(parts[1]));
    if (c == nullptr)
        return;
    delete_connection_after(*c, wire_number(f, KEEP_CONNECTION_SECONDS, 0));
}
