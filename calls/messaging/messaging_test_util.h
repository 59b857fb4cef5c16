// Helpers of the messaging tests: an inbox recorder that drains both
// inboxes through their timer queues and decodes every posted record, the
// call-event records as call control gets them printed as one line each,
// and builders of message records.
//
// describe_message reads each record with the handlers' own decoders
// (decode_leg_response and the others of call_event_messages.h). The
// handlers call call control directly: tests of what call control then does
// use control_test_util.h and service_test_util.h.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "calls/call_records.h"
#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "calls/messaging/incoming_calls.h"
#include "core/records.h"
#include "core/test_util.h"
#include "media/srv/srv_command.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "runtime/timer.h"
#include "runtime/timer_test_util.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

namespace messaging_test {

using fields = std::vector<std::pair<int, std::string>>;

// One posted record: its type and its fields in order.
struct posted {
    int code = 0;
    fields values;
    bool operator==(const posted& o) const { return code == o.code && values == o.values; }
};

inline std::string describe(const posted& p)
{
    std::string out = std::to_string(p.code);
    for (const auto& [c, v] : p.values)
        out += " " + std::to_string(c) + "=" + v;
    return out;
}

// Every outer record of an inbox entry, with its fields.
inline std::vector<posted> decode_entry(const str& entry)
{
    std::vector<posted> out;
    str buffer = entry;
    int type;
    str value;
    while (tlv_next(buffer, type, value)) {
        posted p;
        p.code = type;
        int code;
        str field;
        while (tlv_next(value, code, field))
            p.values.emplace_back(code, to_std(field));
        out.push_back(p);
    }
    return out;
}

inline str record(int code, const fields& values)
{
    str value;
    for (const auto& [c, v] : values)
        append(value, tlv_append(c, from_std(v)));
    return tlv_append(code, value);
}

// A message's value: its field records in order.
inline str value_of(const fields& values)
{
    str value;
    for (const auto& [c, v] : values)
        append(value, tlv_append(c, from_std(v)));
    return value;
}

// Records what reaches either inbox; messages for the control side go on
// to ctrl_dispatch unless forward_messages is off, commands to the server
// side's dispatcher with forward_commands. Installed for its lifetime.
class inbox_recorder {
public:
    explicit inbox_recorder(bool forward_messages = true, bool forward_commands = false)
    {
        self() = this;
        forward_ = forward_messages;
        forward_commands_ = forward_commands;
        inbox_set_dispatchers(on_command, on_message);
    }
    ~inbox_recorder()
    {
        inbox_set_dispatchers(nullptr, nullptr);
        self() = nullptr;
    }
    inbox_recorder(const inbox_recorder&) = delete;
    inbox_recorder& operator=(const inbox_recorder&) = delete;

    // Runs the due timers of both queues until none is due: the control
    // drain, the flush of the commands and the server drain included.
    void drain()
    {
        for (;;) {
            pbxsrv_flush();
            if (run_due(srv_timer_queue) + run_due(ctrl_timer_queue) == 0)
                return;
        }
    }
    // Moves a virtual clock (the one under ctrl_timer_queue) ms ahead,
    // stopping at each control timer that falls due in between, in
    // deadline order, and draining there.
    void advance(int64_t& now_ns, int64_t ms)
    {
        timer_test::advance_to(ctrl_timer_queue, now_ns, now_ns + ms * 1000000,
                               [this] { drain(); });
        drain();
    }
    // What was posted since the last take, each in posting order.
    std::vector<posted> take_commands() { return take(commands_); }
    std::vector<posted> take_messages() { return take(messages_); }
    // The raw bytes of the commands, for the reference reader.
    std::vector<std::string> take_command_bytes() { return take(command_bytes_); }

private:
    static inbox_recorder*& self()
    {
        static inbox_recorder* current = nullptr;
        return current;
    }
    static void on_command(const str& entry)
    {
        inbox_recorder* r = self();
        r->command_bytes_.push_back(to_std(entry));
        for (const posted& p : decode_entry(entry))
            r->commands_.push_back(p);
        if (r->forward_commands_)
            dispatch_srv_command(entry);
    }
    static void on_message(const str& entry)
    {
        inbox_recorder* r = self();
        for (const posted& p : decode_entry(entry))
            r->messages_.push_back(p);
        if (r->forward_)
            ctrl_dispatch(entry);
    }
    static int run_due(timer_queue& queue)
    {
        int n = 0;
        int64_t now;
        uint32_t sequence;
        while (delay(queue, now, sequence) == 0) {
            next(queue);
            n++;
        }
        return n;
    }
    template <typename T> static std::vector<T> take(std::vector<T>& v)
    {
        std::vector<T> out;
        out.swap(v);
        return out;
    }

    bool forward_ = true;
    bool forward_commands_ = false;
    std::vector<posted> commands_;
    std::vector<posted> messages_;
    std::vector<std::string> command_bytes_;
};

// --- the call-event records, as call control gets them -------------------------------

inline std::string s(const str& v) { return to_std(v); }

inline std::string describe(const call_request& r)
{
    std::string out = "leg=" + s(r.leg) + " call_id=" + s(r.call_id) +
                      " uri=" + s(print_uri(r.request_uri)) + " from=" + s(name_addr_text(r.from)) +
                      " to=" + s(name_addr_text(r.to)) + " contact=" + s(name_addr_text(r.contact)) +
                      " diversion=" + s(name_addr_text(r.diversion)) + " trunk=" + s(r.trunk) +
                      " replaces=" + s(r.replaces) + " codec=" + s(r.codec) +
                      " ppi=" + s(r.preferred_identity) + " registration=" + s(r.registration) +
                      " pai=" + s(r.asserted_identity) + " rpi=" + s(r.remote_party_id) +
                      " source=" + s(r.source) + " text=" + s(r.text) +
                      " address=" + std::to_string(string_length(r.address.address)) + "B" +
                      " port=" + std::to_string(r.address.port) +
                      " privacy=" + std::to_string(r.privacy) + " auto=" + s(r.auto_answer) +
                      " connection=" + s(r.connection) + " history=";
    for (size_t i = 0; i < r.history.size(); i++)
        out += (i > 0 ? "|" : "") + s(r.history[i]);
    return out;
}

// The record a call-event message's handler hands to call control, read
// by the handlers' own decoders, as one line named after the call control
// entry it goes to; "" for another type.
inline std::string describe_message(int type, const str& value)
{
    switch (type) {
    case WIRE_AUTHORIZE_CALL:
    case WIRE_INCOMING_CALL: {
        call_request r;
        call_request_init(r);
        bool authorise = type == WIRE_AUTHORIZE_CALL;
        decode_call_request(authorise ? wire_authorize_call : wire_incoming_call, value, r);
        std::string out = (authorise ? "authorize_inbound_call " : "accept_incoming_call ") + describe(r);
        call_request_destroy(r);
        return out;
    }
    case WIRE_LEG_RESPONSE: {
        leg_response r;
        leg_response_init(r);
        decode_leg_response(value, r);
        std::string out = "on_leg_response leg=" + s(r.leg) + " code=" + std::to_string(r.code) +
                          " reason=" + s(r.reason) + " cseq=" + std::to_string(r.cseq) +
                          " method=" + s(r.method) + " direction=" + s(r.direction) +
                          " contact=" + s(r.contact) + " body=" + std::to_string(r.has_body) +
                          " early=" + s(r.early_media) + " text=" + s(r.text);
        leg_response_destroy(r);
        return out;
    }
    case WIRE_HANGUP: {
        hangup_event e;
        hangup_event_init(e);
        decode_hangup(value, e);
        std::string out = "on_hangup leg=" + s(e.leg) + " reason=" + s(e.reason) + " report=" + s(e.quality_report);
        hangup_event_destroy(e);
        return out;
    }
    case WIRE_PLAY_END: {
        play_end_event e;
        play_end_event_init(e);
        decode_play_end(value, e);
        std::string out = "on_play_end leg=" + s(e.leg) + " files=" + s(e.files);
        play_end_event_destroy(e);
        return out;
    }
    case WIRE_DTMF: {
        dtmf_event e;
        dtmf_event_init(e);
        decode_dtmf(value, e);
        std::string out = "on_dtmf leg=" + s(e.leg) + " digits=" + s(e.digits);
        dtmf_event_destroy(e);
        return out;
    }
    case WIRE_HOLD: {
        str_pair e;
        str_pair_init(e);
        decode_hold(value, e);
        std::string out = "on_hold leg=" + s(e.first) + " direction=" + s(e.second);
        str_pair_destroy(e);
        return out;
    }
    case WIRE_REFER: {
        refer_request r;
        refer_request_init(r);
        decode_refer(value, r);
        std::string out = "on_refer leg=" + s(r.leg) + " refer_to=" + s(r.refer_to) +
                          " referred_by=" + s(r.referred_by) + " user_agent=" + s(r.user_agent) +
                          " cseq=" + std::to_string(r.cseq);
        refer_request_destroy(r);
        return out;
    }
    case WIRE_LEG_CODEC: {
        codec_event e;
        codec_event_init(e);
        decode_leg_codec(value, e);
        std::string out = "set_leg_codec leg=" + s(e.leg) + " codec=" + s(e.codec);
        codec_event_destroy(e);
        return out;
    }
    case WIRE_CLIENT_MATTER_CODE:
    case WIRE_CALL_TERMINATED:
    case WIRE_RECORDING_REQUEST: {
        // The three whose handlers find the leg themselves: the fields
        // they read.
        const wire_form& form = type == WIRE_CLIENT_MATTER_CODE ? wire_client_matter_code
                                : type == WIRE_CALL_TERMINATED  ? wire_call_terminated
                                                                : wire_recording_request;
        wire_fields f;
        wire_decode(form, value, f);
        if (type == WIRE_CLIENT_MATTER_CODE)
            return "client_matter_code leg=" + s(wire_text(f, CMC_LEG)) + " code=" + s(wire_text(f, CMC_CODE));
        if (type == WIRE_CALL_TERMINATED)
            return "call_terminated leg=" + s(wire_text(f, CALL_TERMINATED_LEG));
        return "call_record_control leg=" + s(wire_text(f, RECORDING_REQUEST_LEG)) +
               " value=" + s(wire_text(f, RECORDING_REQUEST_VALUE));
    }
    default:
        return "";
    }
}

inline std::string describe_message(const posted& p) { return describe_message(p.code, value_of(p.values)); }

} // namespace messaging_test
