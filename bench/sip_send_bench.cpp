// send_packet of a routed INVITE (NAPTR, SRV and A answers in the cache)
// and of a response routed by its Via, against libosip2's serialiser
// (osip_message_to_str of the same message, linked into this benchmark
// only); and link_pending_packet on a table of 10^5 entries against the
// purge that walks the whole table on every 16th link. Items are messages
// or links per second on one core.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_parser.h>

#include <cstring>
#include <map>
#include <string>

#include "bench/steady_state_main.h"
#include "runtime/inbox.h"
#include "sip/message/sip_message.h"
#include "sip/transport/send_packet.h"
#include "sip/transport/transport_test_util.h"

namespace {

const char* sdp_text =
    "v=0\r\no=- 1725346101 1725346101 IN IP4 192.0.2.44\r\ns=-\r\nc=IN IP4 192.0.2.44\r\n"
    "t=0 0\r\nm=audio 16390 RTP/AVP 9 0 8 18 101\r\na=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
    "a=ptime:20\r\na=sendrecv\r\n";

std::string invite_text()
{
    std::string sdp = sdp_text;
    return "INVITE sip:4711@pbx.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-1\r\n"
           "Max-Forwards: 70\r\n"
           "Contact: <sip:4712@{x-pre-adr}:{x-pre-port}>\r\n"
           "To: <sip:4711@pbx.example.com>\r\n"
           "From: \"Front Desk\" <sip:4712@pbx.example.com>;tag=8c7b6a54\r\n"
           "Call-ID: 4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0@192.0.2.44\r\n"
           "CSeq: 2 INVITE\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, UPDATE\r\n"
           "Supported: replaces, timer, 100rel\r\n"
           "User-Agent: Orvik-PBX/bench\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

std::string response_text()
{
    std::string sdp = sdp_text;
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287;received=192.0.2.44;rport=5062\r\n"
           "Record-Route: <sip:192.0.2.1;lr>\r\n"
           "Contact: <sip:4711@{x-pre-adr}:{x-pre-port}>\r\n"
           "To: <sip:4711@pbx.example.com>;tag=as1\r\n"
           "From: \"Front Desk\" <sip:4712@pbx.example.com>;tag=8c7b6a54\r\n"
           "Call-ID: 4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0@192.0.2.44\r\n"
           "CSeq: 2 INVITE\r\n"
           "Server: Orvik-PBX/bench\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

void drop_message(const str&) {}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    sip_test::reset_all();
    inbox_set_dispatchers(nullptr, drop_message);
    sip_test::script_dns("pbx.example.com", DNS_NAPTR,
                         "10 10 S SIP+D2U - _sip._udp.pbx.example.com\r\n");
    sip_test::script_dns("_sip._udp.pbx.example.com", DNS_SRV, "10 10 sbc.pbx.example.com 5060\r\n");
    sip_test::script_dns("sbc.pbx.example.com", DNS_A, "192.0.2.44");
    sip_test::script_dns("sbc.pbx.example.com", DNS_AAAA, "");
}

// Every 256 messages: the posts drained and the table emptied, as the
// control side and the lifetime timers would.
void tidy(int64_t n)
{
    if (n % 256 != 0)
        return;
    telsrvd_soap();
    pending_table_reset();
}

void SendRoutedInvite(benchmark::State& state)
{
    setup();
    sip_message m;
    sip_message_from_text(m, from_std(invite_text()));
    m.via.clear();
    int64_t n = 0;
    for (auto _ : state) {
        send_packet(m);
        if (++n % 256 == 0) {
            state.PauseTiming();
            tidy(n);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendRoutedInvite);

void SendResponse(benchmark::State& state)
{
    setup();
    sip_message m;
    sip_message_from_text(m, from_std(response_text()));
    int64_t n = 0;
    for (auto _ : state) {
        send_packet(m);
        if (++n % 256 == 0) {
            state.PauseTiming();
            tidy(n);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendResponse);

void osip_serialise(benchmark::State& state, const std::string& text)
{
    static bool initialised = false;
    if (!initialised) {
        parser_init();
        // Its error lines would otherwise be timed with it.
        osip_trace_initialize(static_cast<osip_trace_level_t>(0), nullptr);
        for (int level = 0; level < END_TRACE_LEVEL; level++)
            osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
        initialised = true;
    }
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) {
        state.SkipWithError("libosip2 did not parse the message");
        osip_message_free(m);
        return;
    }
    for (auto _ : state) {
        char* out = nullptr;
        size_t length = 0;
        // The serialiser caches its text; mark the message changed as a
        // sender that completed it would.
        m->message_property = 2;
        osip_message_to_str(m, &out, &length);
        benchmark::DoNotOptimize(out);
        osip_free(out);
    }
    osip_message_free(m);
    state.SetItemsProcessed(state.iterations());
}

// libosip2 serialises what the control side writes: the placeholders filled.
std::string completed(std::string text)
{
    for (const char* p : { "{x-pre-adr}", "{x-pre-port}" }) {
        size_t at;
        while ((at = text.find(p)) != std::string::npos)
            text.replace(at, strlen(p), p[7] == 'a' ? "192.0.2.1" : "5060");
    }
    return text;
}

void OsipSerialiseInvite(benchmark::State& state) { osip_serialise(state, completed(invite_text())); }
BENCHMARK(OsipSerialiseInvite);
void OsipSerialiseResponse(benchmark::State& state)
{
    osip_serialise(state, completed(response_text()));
}
BENCHMARK(OsipSerialiseResponse);

// --- the pending table at 10^5 entries ---

constexpr int TABLE_SIZE = 100000;

std::string call_id(int i) { return "call-" + std::to_string(i) + "@bench"; }

struct table_fixture {
    std::vector<str> ids;
    std::vector<packet_ref> refs;
    int oldest = 0;
};

table_fixture make_fixture()
{
    table_fixture f;
    for (int i = 0; i < TABLE_SIZE; i++)
        f.ids.push_back(from_std(call_id(i)));
    f.refs.resize(TABLE_SIZE);
    for (int i = 0; i < TABLE_SIZE; i++)
        packet_ref_adopt(f.refs[i], pending_packet_new());
    return f;
}

// Links one new entry and drops the oldest, so the table keeps its size;
// the clock moves 1 ms per link, so nothing reaches 600 s. The table is
// built once, outside the timing, and kept between runs.
void LinkPendingPacket(benchmark::State& state)
{
    setup();
    static table_fixture f = [] {
        table_fixture made = make_fixture();
        pending_table_reset();
        for (int i = 0; i < TABLE_SIZE; i++)
            link_pending_packet(made.ids[i], made.refs[i]);
        return made;
    }();
    for (auto _ : state) {
        int i = f.oldest;
        sip_test::virtual_now() += 1000000;
        erase_pending_packet(f.refs[i], f.ids[i]);
        packet_ref_release(f.refs[i]);
        packet_ref_adopt(f.refs[i], pending_packet_new());
        link_pending_packet(f.ids[i], f.refs[i]);
        f.oldest = (i + 1) % TABLE_SIZE;
    }
    state.counters["entries"] = pending_table_size();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LinkPendingPacket);

// The same work with the purge as a walk of every entry on every 16th
// link, the form the table had before its creation-time index.
struct walk_table {
    std::multimap<str, packet_ref> entries;
    uint32_t links = 0;
};

void walk_link(walk_table& t, const str& id, const packet_ref& ref)
{
    t.entries.emplace(id, ref);
    if (t.links++ % 16 != 0)
        return;
    int64_t now = sip_test::virtual_now();
    std::vector<std::multimap<str, packet_ref>::iterator> expired;
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        int64_t age_ms = (now - packet_ref_get(it->second)->created) / 1000000;
        if ((age_ms + 500) / 1000 > 600)
            expired.push_back(it);
    }
    for (auto it : expired)
        t.entries.erase(it);
}

void walk_erase(walk_table& t, const str& id, const packet_ref& ref)
{
    auto range = t.entries.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (packet_ref_same(it->second, ref)) {
            t.entries.erase(it);
            return;
        }
}

void LinkFullWalk(benchmark::State& state)
{
    setup();
    static walk_table t;
    static table_fixture f = [] {
        table_fixture made = make_fixture();
        for (int i = 0; i < TABLE_SIZE; i++)
            t.entries.emplace(made.ids[i], made.refs[i]);
        return made;
    }();
    for (auto _ : state) {
        int i = f.oldest;
        sip_test::virtual_now() += 1000000;
        walk_erase(t, f.ids[i], f.refs[i]);
        packet_ref_release(f.refs[i]);
        packet_ref_adopt(f.refs[i], pending_packet_new());
        walk_link(t, f.ids[i], f.refs[i]);
        f.oldest = (i + 1) % TABLE_SIZE;
    }
    state.counters["entries"] = static_cast<double>(t.entries.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LinkFullWalk);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_in_steady_state(argc, argv);
}
