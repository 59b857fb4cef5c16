// The CSTA request loop: N pipelined GetCSTAFeatures frames handed to
// csta_stream_input in one buffer, each cut, parsed, checked against the
// session, dispatched and answered into a recording connection (carried
// output, counted and dropped), for N = 1,000 and 10,000. The peer in the
// same run is libxml2 parsing the same N documents into a tree and reading
// the root's name: what any XML front end must spend before it has a
// request name at all. libxml2 is linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/steady_state_main.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/ip_address.h"
#include "core/str.h"
#include "net/connection.h"
#include "runtime/trace_mutex.h"
#include "runtime/tcp.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_sessions.h"

namespace {

// One account is set up in a scratch directory, and connection 1 is logged in through the same
// csta_stream_input that is timed later. The loop benchmark then gives that connection a whole
// buffer of requests per iteration and uses the counters filled by the output hook to check that n
// answers came out. The libxml2 benchmark walks the same cached buffer but skips the frame
// headers, so it needs neither the connection nor the setup. The connection, its session and the
// counters are shared state that outlives a benchmark call, so the setup must run before the first
// timed loop.
str from(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

const std::string features_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetCSTAFeatures "
                                 "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>";

// The header is eight bytes: two zeros, a big-endian 16-bit length that includes the header
// itself, and a four-digit id. With 300 bytes of XML the length is 308, written as 01 34. The XML
// may have at most 65,527 bytes, or the length no longer fits.
std::string frame(int n, const std::string& xml)
{
    char id[8];
    // The modulo keeps the id at four digits, which the fixed header size depends on; frame 10,000
    // gets the id 0000.
    snprintf(id, sizeof id, "%04d", n % 10000);
    size_t length = 8 + xml.size();
    std::string out(2, '\0');
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xff);
    return out + id + xml;
}

int64_t recorded_bytes = 0;
int64_t recorded_frames = 0;

// Each call counts as one frame, so the checks below rely on every answer being sent in a single
// call.
void record(int, const socket_address&, const str& bytes)
{
    recorded_bytes += string_length(bytes);
    recorded_frames++;
}

// Zero also means that the setup has not run yet.
int connection_id = 0;

void setup_once()
{
    // The library may call a benchmark function several times while it looks for an iteration
    // count, so repeated calls must do nothing.
    if (connection_id != 0)
        return;
    char dir[] = "/tmp/csta_request_loop_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    std::filesystem::current_path(dir);
    // The whole run is one turn of the main loop.
    mutex_lock(ctrl_run_mutex, "csta_bench", 1);
    build_tables();
    init_setting_defaults();
    config_install();
    csta_init_session_table();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, from("pbx.example"), false, false);
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
    set(domain_alias, alias, domain_alias_name, from("pbx.example"), false, false);
    int account = to_int(create_user(domain, 0, { from("100") }, from("extensions"), 1, 1));
    set(users, account, users_id, str_from_int(create_row(extensions, false)), false, false);
    // This password, and the name 100 in pbx.example, must match the login request below.
    set_account_setting(account, from("web_pass"), from("secret"));

    // The hook must be in place before the login, because the answer to the login is counted too.
    tcp_tunnel.server = record;
    connection_id = 1;
    connection& c = connection_map[connection_id];
    c.id = connection_id;
    c.protocol = CONNECTION_CSTA;
    socket_address peer{};
    peer.address = parse_ip_address(from("127.0.0.1"));
    tcp_connection_ref_tunnel(c.tcp, 1, peer, peer);
    std::string login = "<StartApplicationSession><applicationInfo><applicationSpecificInfo><sessionLoginInfo>"
                        "<userName>100@pbx.example</userName><password>secret</password></sessionLoginInfo>"
                        "</applicationSpecificInfo></applicationInfo><requestedSessionDuration>60"
                        "</requestedSessionDuration></StartApplicationSession>";
    c.input = from(frame(0, login));
    csta_stream_input(c);
    // A login that yields no session, or anything but one answer, would make the timed loop
    // meaningless, so the run ends here.
    if (string_is_empty(c.session_id) || recorded_frames != 1)
        abort();
}

// The buffer is built on first use and kept. Slot 0 is for 1,000 frames and every other n shares
// slot 1, so a further size needs its own slot.
const std::string& pipelined(int n)
{
    static std::vector<std::string> cache(2);
    std::string& s = cache[n == 1000 ? 0 : 1];
    if (s.empty())
        for (int i = 1; i <= n; i++)
            s += frame(i, features_xml);
    return s;
}

void BM_CstaRequestLoop(benchmark::State& state)
{
    setup_once();
    int n = static_cast<int>(state.range(0));
    str input = from(pipelined(n));
    connection& c = connection_map[connection_id];
    for (auto _ : state) {
        recorded_frames = 0;
        // The parser consumes the connection's input, so each iteration assigns the full buffer
        // again.
        c.input = input;
        csta_stream_input(c);
        if (recorded_frames != n || !string_is_empty(c.input))
            state.SkipWithError("not every frame was answered");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * string_length(input));
}
BENCHMARK(BM_CstaRequestLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Libxml2Parse(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    const std::string& all = pipelined(n);
    // All frames have the same length, so document i starts at i * step + 8. The XML has 126 bytes
    // and the step is 134, which puts the third document at offset 276.
    size_t step = 8 + features_xml.size();
    for (auto _ : state) {
        for (int i = 0; i < n; i++) {
            const char* xml = all.data() + static_cast<size_t>(i) * step + 8;
            xmlDocPtr doc = xmlReadMemory(xml, static_cast<int>(features_xml.size()), "request.xml", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOBLANKS);
            xmlNodePtr root = xmlDocGetRootElement(doc);
            benchmark::DoNotOptimize(root != nullptr ? root->name : nullptr);
            // The caller owns the parsed tree; without this call every document would stay in
            // memory.
            xmlFreeDoc(doc);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    // The frame headers are counted here as in the request loop, so both byte rates refer to the
    // same input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_Libxml2Parse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    xmlInitParser();
    return run_benchmarks_in_steady_state(argc, argv);
}
