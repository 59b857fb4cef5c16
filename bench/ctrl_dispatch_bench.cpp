// ctrl_dispatch of the two busiest server messages: 22 (a response on a leg,
// to call control) and 58 (a SIP message to send, on a UDP socket). Call
// control and the send operation are the stand-ins, so what is timed is the
// dispatch, the decode and the look-ups. The peer in the same run is libosip2
// parsing the response text that WIRE_LEG_RESPONSE carries: the least a SIP
// element does with each message it handles. libosip2 is linked into this
// benchmark only.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_parser.h>

#include <string>

#include "calls/messaging/ctrl_dispatch.h"
#include "core/constants.h"
#include "core/str.h"
#include "net/listen_ports.h"
#include "runtime/record.h"
#include "runtime/udp_socket.h"

namespace {

const std::string response_text =
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-3f2a9c1e7b6d4a5f8e0c2b1a3d4e5f60;rport=5060\r\n"
    "From: \"Alice\" <sip:100@pbx.example>;tag=8a7b6c5d\r\n"
    "To: <sip:200@pbx.example>;tag=1c2d3e4f\r\n"
    "Call-ID: 5e6f7a8b9c0d1e2f@pbx.example\r\n"
    "CSeq: 102 INVITE\r\n"
    "Contact: <sip:200@192.0.2.9:5060;transport=udp>\r\n"
    "Record-Route: <sip:192.0.2.1;lr>\r\n"
    "User-Agent: Phone/2.1\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, INFO, UPDATE\r\n"
    "Supported: replaces, timer\r\n"
    "Content-Length: 0\r\n\r\n";

str field(int code, const char* value) { return tlv_append(code, str_from_cstr(value)); }

// As the server side writes it (media/srv/srv_messages.cpp).
str message_22()
{
    str v = field(19, "17");
    append(v, field(36, "102"));
    append(v, field(26, "180"));
    append(v, field(75, "INVITE"));
    append(v, field(135, "sendrecv"));
    append(v, field(110, "<sip:200@192.0.2.9:5060;transport=udp>"));
    append(v, field(51, "Ringing"));
    append(v, field(58, "false"));
    append(v, field(170, ""));
    append(v, tlv_append(15, str_from_bytes(response_text.data(),
                                             static_cast<int64_t>(response_text.size()))));
    return tlv_append(22, v);
}

str message_58()
{
    // The records of a routed 180 with its placeholders.
    str inner = field(54, "SIP/2.0 180 Ringing");
    append(inner, field(61, "Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
    append(inner, field(59, "From: \"Alice\" <sip:100@pbx.example>;tag=8a7b6c5d"));
    append(inner, field(59, "To: <sip:200@pbx.example>;tag=1c2d3e4f"));
    append(inner, field(59, "Call-ID: 5e6f7a8b9c0d1e2f@pbx.example"));
    append(inner, field(59, "CSeq: 102 INVITE"));
    append(inner, field(61, "Contact: <sip:200@{x-pre-adr}:{x-pre-port}>"));
    append(inner, field(60, "Content-Length"));
    append(inner, field(88, "INVITE"));
    str v = field(64, "17");
    append(v, field(43, "1"));
    append(v, field(126, "40002"));
    append(v, field(66, "udp:0"));
    append(v, tlv_append(4, str_from_bytes("\xc0\x00\x02\x07", 4)));
    append(v, field(101, "5060"));
    append(v, tlv_append(73, inner));
    append(v, field(88, "INVITE"));
    return tlv_append(58, v);
}

void CtrlDispatchResponse(benchmark::State& state)
{
    str entry = message_22();
    for (auto _ : state)
        ctrl_dispatch(entry);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void CtrlDispatchSipSend(benchmark::State& state)
{
    udp_socket& s = sip_udp_sockets()[0];
    if (!udp_open_socket(s, 0, ipv4_loopback, false)) {
        state.SkipWithError("no loopback UDP socket");
        return;
    }
    str entry = message_58();
    for (auto _ : state)
        ctrl_dispatch(entry);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    sip_udp_sockets().clear();
}

void PeerParseResponse(benchmark::State& state)
{
    parser_init();
    osip_trace_initialize(static_cast<osip_trace_level_t>(0), nullptr);
    for (int level = 0; level < END_TRACE_LEVEL; level++)
        osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        if (osip_message_init(&m) != 0) {
            state.SkipWithError("libosip2 init failed");
            return;
        }
        int failed = osip_message_parse(m, response_text.data(), response_text.size());
        benchmark::DoNotOptimize(failed);
        osip_message_free(m);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(CtrlDispatchResponse);
BENCHMARK(CtrlDispatchSipSend);
BENCHMARK(PeerParseResponse);

BENCHMARK_MAIN();
