// The call-event messages: decode into the event record, one call into call
// control. The field codes are the server side's (its senders in
// media/srv/srv_messages.cpp write them).
#include "calls/messaging/call_event_messages.h"

#include "calls/call_records.h"
#include "calls/messaging/call_control.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/incoming_calls.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void on_incoming_call_message(const str& value)
{
    call_request request;
    call_request_init(request);
    decode_call_request(value, request);
    call_control_hooks.accept_incoming_call(request);
    call_request_destroy(request);
}

void on_response_message(const str& value)
{
    leg_response r;
    leg_response_init(r);
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: r.leg = field; break;
        case 26: r.code = to_int(field); break;
        case 51: r.reason = field; break;
        case 36: r.cseq = to_unsigned(field); break;
        case 75: r.method = field; break;
        case 135: r.direction = field; break;
        case 110: r.contact = field; break;
        // Only the exact word: "TRUE" or "1" is not a body.
        case 58: r.has_body = string_equals_cstr(field, "true") ? 1 : 0; break;
        case 170: r.early_media = field; break;
        case 15: r.text = field; break;
        default: break;
        }
    }
    call_control_hooks.on_leg_response(r);
    leg_response_destroy(r);
}

void on_hangup_message(const str& value)
{
    hangup_event e;
    hangup_event_init(e);
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        if (code == 19)
            e.leg = field;
        else if (code == 107)
            e.reason = field;
        else if (code == 117)
            e.quality_report = field;
    }
    call_control_hooks.on_hangup(e);
    hangup_event_destroy(e);
}

// The messages of two text fields (a leg reference and one more, mostly).
static void read_two(const str& value, int code_a, str& a, int code_b, str& b)
{
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        if (code == code_a)
            a = field;
        else if (code == code_b)
            b = field;
    }
}

static void read_leg_and(const str& value, int second_code, str& leg, str& second)
{
    read_two(value, 19, leg, second_code, second);
}

void on_eof_message(const str& value)
{
    play_end_event e;
    play_end_event_init(e);
    read_leg_and(value, 53, e.leg, e.files);
    call_control_hooks.on_play_end(e);
    play_end_event_destroy(e);
}

void on_dtmf_message(const str& value)
{
    dtmf_event e;
    dtmf_event_init(e);
    read_leg_and(value, 46, e.leg, e.digits);
    call_control_hooks.on_dtmf(e);
    dtmf_event_destroy(e);
}

void on_hold_message(const str& value)
{
    str_pair e;
    str_pair_init(e);
    read_leg_and(value, 135, e.first, e.second);
    call_control_hooks.on_hold(e);
    str_pair_destroy(e);
}

void on_recording(const str& value)
{
    str leg, header;
    read_leg_and(value, 135, leg, header);
    if (log_enabled(LOG_SOAP, 6)) {
        str line;
        str_format1(line, "Turn recording %s", format_arg_string(header));
        log_add_message_global(LOG_SOAP, 6, 0, line, empty_str);
    }
    call_control_hooks.call_record_control(leg, header);
}

void on_refer_message(const str& value)
{
    refer_request r;
    refer_request_init(r);
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: r.leg = field; break;
        case 113: r.refer_to = field; break;
        case 112: r.referred_by = field; break;
        case 154: r.user_agent = field; break;
        case 36: r.cseq = to_unsigned(field); break;
        default: break;
        }
    }
    call_control_hooks.on_refer(r);
    refer_request_destroy(r);
}

void on_set_codec_message(const str& value)
{
    codec_event e;
    codec_event_init(e);
    read_leg_and(value, 27, e.leg, e.codec);
    call_control_hooks.set_leg_codec(e);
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
    str leg, cmc;
    read_leg_and(value, 25, leg, cmc);
    int row = leg_by_id(leg);
    if (row == 0)
        return;
    int call = to_int(get(legs, row, legs_ref));
    if (call != 0)
        call_control_hooks.set_client_matter_code(call, cmc);
}

void on_terminate_call(const str& value)
{
    str reference, unused;
    read_leg_and(value, -1, reference, unused);
    int row = leg_by_id(reference);
    if (row == 0)
        return;
    // A leg that already ended in order needs nothing more.
    if (string_equals_cstr(get(legs, row, legs_state), "terminated"))
        return;
    int call = to_int(get(legs, row, legs_ref));
    if (call == 0)
        return;
    int domain = call_control_hooks.call_domain(call);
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
    call_control_hooks.hangup_call(call, 486, str_from_cstr("Busy Here"), false);
}

void on_keep_connection_message(const str& value)
{
    str tag, seconds;
    read_two(value, 66, tag, 48, seconds);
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
    delete_connection_after(*c, to_int(seconds));
}
