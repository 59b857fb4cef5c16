// SIP message parse and print against libosip2 (osip_message_parse and
// osip_message_to_str), on a typical 1 kB INVITE with SDP and on a replay of
// the RFC 4475 torture messages. libosip2 is linked into this benchmark
// only. Items are messages: items_per_second is messages per second on one
// core.
//
// Ours prints with the test printer (message_text_test_util.h): the send
// form's order and writers, so name-addresses are rebuilt from their parts
// and SDP is written from its session, as the sender will do.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_parser.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/str.h"
#include "sip/message/message_text_test_util.h"
#include "sip/message/sip_message.h"

namespace {

// Times two SIP libraries on the same inputs, with one Ours and one Osip benchmark for each input.
// ours_once and osip_once each take a message's text, build a fresh message from it, print it and
// return the printed length, which goes to DoNotOptimize so that the work cannot be dropped. The
// inputs are ready before the timed loops: the INVITE is a constant built at start-up, and
// corpus() reads its files on the first call and keeps them. The Osip benchmarks call peer_init
// first, because libosip2 needs its parser set up before it can parse.
const std::string sdp =
    "v=0\r\n"
    "o=- 1725346101 1725346101 IN IP4 192.0.2.44\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.44\r\n"
    "t=0 0\r\n"
    "m=audio 16390 RTP/AVP 9 0 8 18 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=rtcp:16391\r\n"
    "a=sendrecv\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42801F\r\n"
    "a=inactive\r\n";

// Content-Length comes from sdp.size(), so the body can be edited without the header going stale.
// Objects in one source file are constructed in the order they are defined, so sdp has to stay
// above this string.
const std::string invite =
    "INVITE sip:4711@pbx.example.com;transport=udp SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.44:5060;branch=z9hG4bK-524287-1---8a4f5e1c2b3d4e5f;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:4712@192.0.2.44:5060;transport=udp>\r\n"
    "To: <sip:4711@pbx.example.com>\r\n"
    "From: \"Front Desk\" <sip:4712@pbx.example.com>;tag=8c7b6a54\r\n"
    "Call-ID: 4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0@192.0.2.44\r\n"
    "CSeq: 2 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE, UPDATE, PRACK\r\n"
    "Content-Type: application/sdp\r\n"
    "Supported: replaces, norefersub, extended-refer, timer, outbound, path, 100rel\r\n"
    "User-Agent: Desk Phone 5.1.23 build 48211\r\n"
    "Allow-Events: presence, kpml, talk, hold, conference, dialog\r\n"
    "Proxy-Authorization: Digest username=\"4712\",realm=\"pbx.example.com\","
    "nonce=\"5f8a2b1c\",uri=\"sip:4711@pbx.example.com\",response=\"0a1b2c3d4e5f60718293a4b5c6d7e8f9\","
    "algorithm=MD5\r\n"
    "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;

const char* const corpus_names[] = {
    "wsinv", "intmeth", "esc01", "escnull", "esc02", "lwsdisp", "longreq", "dblreq", "semiuri",
    "transports", "mpart01", "unreason", "noreason", "badinv01", "clerr", "ncl", "scalar02",
    "scalarlg", "quotbal", "ltgtruri", "lwsruri", "lwsstart", "trws", "escruri", "baddate",
    "regbadct", "badaspec", "baddn", "badvers", "mismatch01", "mismatch02", "bigcode", "badbranch",
    "insuf", "unkscm", "novelsc", "unksm2", "bext01", "invut", "regaut01", "multi01", "mcl01",
    "bcast", "zeromf", "cparam01", "cparam02", "regescrt", "sdp01", "inv2543",
};

// The lambda fills the static on the first call only. Both corpus benchmarks call this before
// their loops, so file reading is not timed, and the reference stays valid while they run.
const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        // With TELSRVD_SOURCE set to /src the files are read from /src/sip/message/testdata/. Only
        // an unset variable falls back to the compiled-in folder; one set to nothing is used as it
        // is.
        const char* source = getenv("TELSRVD_SOURCE");
        std::string dir = std::string(source != nullptr ? source : TELSRVD_SOURCE_DIR) +
                          "/sip/message/testdata/";
        for (const char* name : corpus_names) {
            std::ifstream in(dir + name + ".dat", std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            // A file that cannot be opened yields no text and is left out silently, as an empty
            // one is. The result can be shorter than corpus_names, so callers count with
            // messages.size().
            if (!ss.str().empty())
                out.push_back(ss.str());
        }
        return out;
    }();
    return messages;
}

size_t ours_once(const std::string& text)
{
    sip_message m;
    sip_message_from_text(m, str_from_bytes(text.data(), static_cast<int64_t>(text.size())));
    str printed = message_plain_text(m);
    return static_cast<size_t>(string_length(printed));
}

// Returns 0 if init, parse or print fails, which is how the callers tell a refused message from a
// printed one.
size_t osip_once(const std::string& text)
{
    osip_message_t* m = nullptr;
    size_t n = 0;
    if (osip_message_init(&m) != 0)
        return 0;
    if (osip_message_parse(m, text.data(), text.size()) == 0) {
        char* out = nullptr;
        size_t length = 0;
        if (osip_message_to_str(m, &out, &length) == 0) {
            n = length;
            osip_free(out);
        }
    }
    // Needed after a refused parse too, since osip_message_init has already allocated the message.
    osip_message_free(m);
    return n;
}

void peer_init()
{
    // The initialiser of a local static runs once, so each Osip benchmark can call this whichever
    // of them is selected or runs first.
    static bool done = [] {
        parser_init();
        // Its error lines would otherwise be timed with it.
        osip_trace_initialize(static_cast<osip_trace_level_t>(0), nullptr);
        for (int level = 0; level < END_TRACE_LEVEL; level++)
            osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
        return true;
    }();
    (void)done;
}

void OursInvite(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ours_once(invite));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * invite.size()));
}
BENCHMARK(OursInvite);

void OsipInvite(benchmark::State& state)
{
    peer_init();
    // One untimed trial, because a refused message would otherwise show up as a very fast one.
    // After SkipWithError the loop below makes no passes.
    if (osip_once(invite) == 0)
        state.SkipWithError("libosip2 did not parse the INVITE");
    for (auto _ : state)
        benchmark::DoNotOptimize(osip_once(invite));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * invite.size()));
}
BENCHMARK(OsipInvite);

// Every torture message once per iteration; libosip2 refuses some of them
// part way, which costs it less than a full parse.
void OursCorpus(benchmark::State& state)
{
    const std::vector<std::string>& messages = corpus();
    if (messages.empty())
        state.SkipWithError("torture messages not found (set TELSRVD_SOURCE)");
    for (auto _ : state)
        for (const std::string& text : messages)
            benchmark::DoNotOptimize(ours_once(text));
    // One iteration covers the whole corpus: with all 49 files read, 10 iterations count as 490
    // messages.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(OursCorpus);

void OsipCorpus(benchmark::State& state)
{
    peer_init();
    const std::vector<std::string>& messages = corpus();
    if (messages.empty())
        state.SkipWithError("torture messages not found (set TELSRVD_SOURCE)");
    int parsed = 0;
    // Counted in a separate pass before the timed loop. Refused messages still count as items
    // below, so this counter shows how many of them were really parsed and printed.
    for (const std::string& text : messages)
        parsed += osip_once(text) > 0 ? 1 : 0;
    state.counters["printed"] = parsed;
    for (auto _ : state)
        for (const std::string& text : messages)
            benchmark::DoNotOptimize(osip_once(text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(OsipCorpus);

} // namespace

BENCHMARK_MAIN();
