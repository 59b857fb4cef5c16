// Helpers of the call leg's running-dialog tests: a port with a dialog,
// received messages from text, and the posts to the control side, over
// the sending harness. Time-outs (ring, hang-up escalation, forced
// clean-up) run on the virtual clock, so no test waits for one.
#pragma once
#include <string>
#include <vector>
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/transport_test_util.h"

namespace leg_test {

// Fresh tables and settings, every log line captured.
inline void reset()
{
    sip_test::reset_all();
    log_capture_all();
}

// A port of Call-ID "leg1" between 101 (here) and 202 (the peer, tag "peer").
inline int dialog_port()
{
    int port = allocate_call_port(from_std("leg1"), from_std("here"));
    call_port& p = call_port_at(port);
    p.call_id = from_std("leg1");
    name_addr_from_text(p.headers.local_party, from_std("\"Alice\" <sip:101@pbx.example>;tag=here"));
    name_addr_from_text(p.headers.remote_party, from_std("<sip:202@192.0.2.9:5070>;tag=peer"));
    sip_test::take_messages();
    return port;
}

// A received message: start line, then the header lines, the body last.
inline sip_message received(const std::string& start, const std::string& headers,
                            const std::string& body = "", int port = -1)
{
    // A To line among the headers replaces the usual one.
    bool own_to = headers.rfind("To:", 0) == 0 || headers.find("\nTo:") != std::string::npos;
    std::string text = start + "\r\n" + "Via: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-r1\r\n" +
                       "From: <sip:202@192.0.2.9:5070>;tag=peer\r\n" +
                       (own_to ? "" : "To: \"Alice\" <sip:101@pbx.example>;tag=here\r\n") + "Call-ID: leg1\r\n" +
                       headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m;
    sip_message_from_text(m, from_std(text));
    m.port_number = port;
    return m;
}

// The messages posted since the last call, as (type, fields).
inline std::vector<sip_test::posted_message> posts() { return sip_test::take_messages(); }

inline std::vector<sip_test::posted_message> posts_of_type(int type)
{
    std::vector<sip_test::posted_message> out;
    for (auto& m : posts())
        if (m.type == type)
            out.push_back(m);
    return out;
}

// The SIP texts sent since the last take (WIRE_SIP_SEND), as the printer
// wrote them; the other posts are dropped.
inline std::vector<std::string> sent()
{
    std::vector<std::string> out;
    for (auto& m : posts())
        if (m.type == 58)
            out.push_back(sip_test::form_text(m.form()));
    return out;
}

// The first line of each sent text.
inline std::vector<std::string> sent_start_lines()
{
    std::vector<std::string> out;
    for (const std::string& t : sent())
        out.push_back(t.substr(0, t.find("\r\n")));
    return out;
}

inline bool has_line(const std::string& text, const std::string& line)
{
    return text.find("\r\n" + line + "\r\n") != std::string::npos;
}

} // namespace leg_test
