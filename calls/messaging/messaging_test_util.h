// Helpers of the messaging tests: an inbox recorder that drains both
// inboxes through their timer queues and decodes every posted record, a
// call-control spy that prints each call with its record, and builders of
// message records.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "calls/call_records.h"
#include "calls/messaging/call_control.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "core/records.h"
#include "core/test_util.h"
#include "media/srv/srv_command.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "runtime/timer.h"
#include "runtime/timer_test_util.h"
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

// --- the call-control spy -------------------------------------------------------------

inline std::vector<std::string>& spy_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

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

inline void spy_accept(const call_request& r) { spy_calls().push_back("accept_incoming_call " + describe(r)); }
inline void spy_authorize(const call_request& r) { spy_calls().push_back("authorize_inbound_call " + describe(r)); }
inline void spy_response(const leg_response& r)
{
    spy_calls().push_back("on_leg_response leg=" + s(r.leg) + " code=" + std::to_string(r.code) +
                          " reason=" + s(r.reason) + " cseq=" + std::to_string(r.cseq) +
                          " method=" + s(r.method) + " direction=" + s(r.direction) +
                          " contact=" + s(r.contact) + " body=" + std::to_string(r.has_body) +
                          " early=" + s(r.early_media) + " text=" + s(r.text));
}
inline void spy_hangup(const hangup_event& e)
{
    spy_calls().push_back("on_hangup leg=" + s(e.leg) + " reason=" + s(e.reason) +
                          " report=" + s(e.quality_report));
}
inline void spy_play_end(const play_end_event& e)
{
    spy_calls().push_back("on_play_end leg=" + s(e.leg) + " files=" + s(e.files));
}
inline void spy_dtmf(const dtmf_event& e)
{
    spy_calls().push_back("on_dtmf leg=" + s(e.leg) + " digits=" + s(e.digits));
}
inline void spy_hold(const str_pair& e)
{
    spy_calls().push_back("on_hold leg=" + s(e.first) + " direction=" + s(e.second));
}
inline void spy_record(const str& leg, const str& value)
{
    spy_calls().push_back("call_record_control leg=" + s(leg) + " value=" + s(value));
}
inline void spy_cmc(int call, const str& code)
{
    spy_calls().push_back("set_client_matter_code call=" + std::to_string(call) + " code=" + s(code));
}
inline void spy_refer(const refer_request& r)
{
    spy_calls().push_back("on_refer leg=" + s(r.leg) + " refer_to=" + s(r.refer_to) +
                          " referred_by=" + s(r.referred_by) + " user_agent=" + s(r.user_agent) +
                          " cseq=" + std::to_string(r.cseq));
}
inline void spy_codec(const codec_event& e)
{
    spy_calls().push_back("set_leg_codec leg=" + s(e.leg) + " codec=" + s(e.codec));
}
inline void spy_hangup_call(int call, int code, const str& reason, bool finish_now)
{
    spy_calls().push_back("hangup_call call=" + std::to_string(call) + " code=" + std::to_string(code) +
                          " reason=" + s(reason) + " now=" + (finish_now ? "1" : "0"));
}
// The domain spy_domain gives every call object.
inline int& spy_domain_value()
{
    static int domain = 0;
    return domain;
}
// Not counted as a call: the terminate handler asks it for its log line.
inline int spy_domain(int) { return spy_domain_value(); }

// Installs the spy for its lifetime and restores the table after.
class call_control_spy {
public:
    call_control_spy()
    {
        saved_ = call_control_hooks;
        call_control_hooks = { spy_accept, spy_authorize, spy_response, spy_hangup,
                               spy_play_end, spy_dtmf, spy_hold, spy_record,
                               spy_cmc, spy_refer, spy_codec, spy_hangup_call, spy_domain };
        spy_calls().clear();
        spy_domain_value() = 0;
    }
    ~call_control_spy() { call_control_hooks = saved_; }
    call_control_spy(const call_control_spy&) = delete;
    call_control_spy& operator=(const call_control_spy&) = delete;

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(spy_calls());
        return out;
    }

private:
    call_control_services saved_{};
};

} // namespace messaging_test
