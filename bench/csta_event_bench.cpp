// CSTA call events: csta_notify_extension with a dialog list of three
// entries (one ringing out, one answered, one held: OriginatedEvent,
// DeliveredEvent twice, EstablishedEvent, HeldEvent) for 1, 10 and 100
// monitors, each of a session on its own recording connection (frames
// carried, counted and dropped). The peer in the same run is libxml2's
// text writer building the same five documents per monitor into memory:
// what a writer-based event layer spends before any delivery. libxml2 is
// linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/steady_state_main.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/str.h"
#include "net/connection.h"
#include "runtime/tcp.h"
#include "runtime/trace_mutex.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/csta/csta_events.h"
#include "web/csta/csta_notify.h"
#include "web/csta/csta_sessions.h"
#include "web/server/http_sessions.h"

namespace {

str from(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

// Set to 0 before each notification and raised by record; the benchmark compares it with the
// number of events it expects.
int64_t recorded_frames = 0;
int64_t recorded_bytes = 0;

// Takes the place of a real peer: it counts what would be sent and drops it. One call counts as
// one frame, and the check for five frames per monitor relies on that.
void record(int, const socket_address&, const str& bytes)
{
    recorded_bytes += string_length(bytes);
    recorded_frames++;
}

// Row number of the test domain. 0 means that setup_once has not run yet, so the variable doubles
// as its guard.
int domain = 0;
int watched = 0;
// Monitors created so far, over all runs; it only grows, and the next connection id is one more.
int monitors_made = 0;

// Builds the tables, the settings and one user, 101, at the first call; later calls return at
// once. The order matters: rows can be created only when their tables exist, and the monitors made
// later need the session table.
void setup_once()
{
    if (domain != 0)
        return;
    // A writable array, because mkdtemp replaces the six X characters in place. Making the new
    // folder the current one keeps files with relative names inside it.
    char dir[] = "/tmp/csta_event_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    std::filesystem::current_path(dir);
    // Locked before the tables are touched and not unlocked in this function, so the lock is still
    // held when the benchmark body continues.
    mutex_lock(ctrl_run_mutex, "csta_event_bench", 1);
    build_tables();
    init_setting_defaults();
    config_install();
    csta_init_session_table();
    domain = create_row(domains, false);
    set(domains, domain, domains_name, from("pbx.example"), false, false);
    watched = to_int(create_user(domain, 0, { from("101") }, from("extensions"), 1, 1));
    set(users, watched, users_id, str_from_int(create_row(extensions, false)), false, false);
    // From here on, data sent over a tunnel connection ends in record instead of a socket.
    tcp_tunnel.server = record;
}

// Monitors up to n, each of its own session and connection.
void ensure_monitors(int n)
{
    // Adds only what is missing: for the arguments 1, 10 and 100 in turn it creates 1, 9 and 90
    // monitors. The ones already there are kept.
    for (; monitors_made < n; monitors_made++) {
        int id = monitors_made + 1;
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = CONNECTION_CSTA;
        socket_address peer{};
        peer.address = parse_ip_address(from("127.0.0.1"));
        tcp_connection_ref_tunnel(c.tcp, 1, peer, peer);
        str key = from("session" + std::to_string(id));
        http_session& s = http_session_map[key];
        http_session_init(s);
        // This ties the parts together: the table row holds the session's key, the session holds
        // the connection's id, and the id is the key in connection_map. If one of them differed,
        // the events could not reach the recording connection.
        s.variables[from("tcp_socket")] = str_from_int(id);
        int row = create_row(csta_session_table, false);
        set(csta_session_table, row, csta_session_i, key, false, false);
        set(csta_session_table, row, csta_session_u, str_from_int(watched), false, false);
        set(csta_session_table, row, csta_session_d, from("101"), false, false);
    }
}

// The three calls of user 101, built anew for each benchmark run. Direction, state and rendering
// decide the events: early and outgoing is ringing out, confirmed and rendering is answered,
// confirmed without rendering is held. The call ids are those in the peer's documents.
dialog_list three_entries()
{
    dialog_list l;
    const struct {
        const char* call_id;
        const char* direction;
        uint32_t state;
        bool rendering;
    } rows[] = {
        { "4f1c2a90@pbx", "initiator", DIALOG_EARLY, true },
        { "77d0e1b3@pbx", "recipient", DIALOG_CONFIRMED, true },
        { "0a9b8c7d@pbx", "recipient", DIALOG_CONFIRMED, false },
    };
    for (const auto& r : rows) {
        dialog_entry e;
        e.call_id = from(r.call_id);
        e.direction = from(r.direction);
        e.state = r.state;
        e.rendering = r.rendering;
        e.remote.identity = from("<sip:+4930123456@pbx.example>");
        e.local.identity = from("<sip:101@pbx.example>");
        l.entries.push_back(e);
    }
    return l;
}

void BM_CstaNotifyExtension(benchmark::State& state)
{
    setup_once();
    int n = static_cast<int>(state.range(0));
    ensure_monitors(n);
    // Only the first n monitors watch 101 in this run.
    for (int row = 1; row <= monitors_made; row++)
        set(csta_session_table, row, csta_session_u, row <= n ? str_from_int(watched) : from("0"), false, false);
    dialog_list list = three_entries();
    for (auto _ : state) {
        // Every round is a fresh set of calls, so each event is raised.
        csta_delivered_calls.clear();
        // Both records of calls already reported have to be emptied; otherwise the next round
        // would take the same call ids for known calls and raise fewer events. This clearing is
        // inside the timed loop.
        csta_established_calls.clear();
        recorded_frames = 0;
        csta_notify_extension(watched, list);
        // Each monitor must get five frames, so 10 monitors make 50. The check guards against a
        // fast figure that comes from events not sent.
        if (recorded_frames != 5 * n)
            state.SkipWithError("not every event was delivered");
    }
    // One item is one event for one monitor; the libxml2 row counts its documents in the same way,
    // so the items per second can be compared.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 5 * n);
}
BENCHMARK(BM_CstaNotifyExtension)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// --- the peer ------------------------------------------------------------------------

const char* const ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

// Writes an element called name that wraps one deviceIdentifier element holding value. The start
// and end calls must pair up, since the writer closes whichever element is innermost.
void device(xmlTextWriterPtr w, const char* name, const char* value)
{
    xmlTextWriterStartElement(w, BAD_CAST name);
    xmlTextWriterWriteElement(w, BAD_CAST "deviceIdentifier", BAD_CAST value);
    xmlTextWriterEndElement(w);
}

void connection_element(xmlTextWriterPtr w, const char* name, const char* call_id, const char* dev)
{
    xmlTextWriterStartElement(w, BAD_CAST name);
    xmlTextWriterWriteElement(w, BAD_CAST "callID", BAD_CAST call_id);
    xmlTextWriterWriteElement(w, BAD_CAST "deviceID", BAD_CAST dev);
    xmlTextWriterEndElement(w);
}

// One document as the writer builds it; its length.
template <class Body>
int64_t build(int monitor, const char* root, Body body)
{
    // Each document gets its own buffer and writer, so their creation and release count towards
    // the peer's time.
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, BAD_CAST "  ");
    xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
    xmlTextWriterStartElement(w, BAD_CAST root);
    xmlTextWriterWriteAttribute(w, BAD_CAST "xmlns", BAD_CAST ED4);
    xmlTextWriterWriteFormatElement(w, BAD_CAST "monitorCrossRefID", "%d", monitor);
    // The root element is still open here, so whatever body writes becomes its children, after
    // monitorCrossRefID.
    body(w);
    xmlTextWriterEndElement(w);
    xmlTextWriterEndDocument(w);
    // The writer goes first, so that all its output has reached the buffer before the length is
    // read. The buffer is a separate object and has to be freed on its own, after that.
    xmlFreeTextWriter(w);
    int64_t n = xmlBufferLength(buffer);
    xmlBufferFree(buffer);
    return n;
}

void BM_Libxml2WriterSameDocuments(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    const char* calling = "0123456";
    const char* called = "101";
    for (auto _ : state) {
        // The summed lengths give the documents a visible use, so that building them is not
        // optimised away.
        int64_t bytes = 0;
        for (int m = 1; m <= n; m++) {
            bytes += build(m, "OriginatedEvent", [&](xmlTextWriterPtr w) {
                connection_element(w, "originatedConnection", "4f1c2a90@pbx", "101");
                device(w, "callingDevice", calling);
                device(w, "calledDevice", called);
                xmlTextWriterWriteElement(w, BAD_CAST "localConnectionInfo", BAD_CAST "connected");
                xmlTextWriterWriteElement(w, BAD_CAST "cause", BAD_CAST "normal");
            });
            // Two calls are delivered, the outgoing one and the answered one. With one originated,
            // one established and one held event that makes the five documents per monitor.
            for (const char* id : { "4f1c2a90@pbx", "77d0e1b3@pbx" })
                bytes += build(m, "DeliveredEvent", [&](xmlTextWriterPtr w) {
                    connection_element(w, "connection", id, "101");
                    device(w, "alertingDevice", called);
                    device(w, "callingDevice", calling);
                    device(w, "calledDevice", called);
                    xmlTextWriterStartElement(w, BAD_CAST "lastRedirectionDevice");
                    xmlTextWriterStartElement(w, BAD_CAST "notKnown");
                    xmlTextWriterEndElement(w);
                    xmlTextWriterEndElement(w);
                    xmlTextWriterWriteElement(w, BAD_CAST "localConnectionInfo", BAD_CAST "ringing");
                    xmlTextWriterWriteElement(w, BAD_CAST "cause", BAD_CAST "normal");
                });
            bytes += build(m, "EstablishedEvent", [&](xmlTextWriterPtr w) {
                connection_element(w, "establishedConnection", "77d0e1b3@pbx", "101");
                device(w, "answeringDevice", called);
                device(w, "callingDevice", calling);
                device(w, "calledDevice", called);
                xmlTextWriterStartElement(w, BAD_CAST "lastRedirectionDevice");
                xmlTextWriterStartElement(w, BAD_CAST "notKnown");
                xmlTextWriterEndElement(w);
                xmlTextWriterEndElement(w);
                xmlTextWriterWriteElement(w, BAD_CAST "localConnectionInfo", BAD_CAST "connected");
                xmlTextWriterWriteElement(w, BAD_CAST "cause", BAD_CAST "normal");
            });
            bytes += build(m, "HeldEvent", [&](xmlTextWriterPtr w) {
                connection_element(w, "heldConnection", "0a9b8c7d@pbx", "101");
                device(w, "holdingDevice", "101");
                xmlTextWriterWriteElement(w, BAD_CAST "cause", BAD_CAST "normal");
            });
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 5 * n);
}
BENCHMARK(BM_Libxml2WriterSameDocuments)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Sets up libxml2's global state once before the benchmarks start, so the first document does
    // not pay for it.
    xmlInitParser();
    return run_benchmarks_in_steady_state(argc, argv);
}
