// The calls in progress, the captures, the CSTA requests and the
// demonstration records over REST.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dates.h"
#include "core/timezone.h"
#include "net/stream_input.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// Each test sends requests through the dispatcher and checks replies, log lines and table rows.
// For CSTA, SetUp replaces the stream input hook with a lambda that captures nothing, so what it
// sees is kept in two static lists, this one for the raw frames and frame_sessions for the session
// ids. Both are cleared in SetUp, and TearDown puts the saved hooks back. The call helper writes
// rows for calls in progress, while captures and demonstration records live in the paged tables,
// which start empty.
std::vector<std::string>& frames()
{
    static std::vector<std::string> all;
    return all;
}
// Runs parallel to frames(): the entry at an index is the session id of the connection that
// carried the frame at the same index.
std::vector<std::string>& frame_sessions()
{
    static std::vector<std::string> all;
    return all;
}

class CallLists : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The tests count rows and look records up by call id, so rows left by an earlier test
        // would falsify both.
        for (paged_table* t : { &cdr, &cdre, &cdri, &cdrt, &recs })
            paged_delete_all_rows(*t);
        other = add_domain("other.example");
        saved_stream = stream_input_hooks;
        frames().clear();
        frame_sessions().clear();
        // Stands in for the CSTA parser: it copies the input and then clears it, as a reader that
        // has consumed the whole frame.
        stream_input_hooks.csta_stream_input = [](connection& c) {
            frames().push_back(to_std(c.input));
            frame_sessions().push_back(to_std(c.session_id));
            str_clear(c.input);
        };
    }
    void TearDown() override
    {
        stream_input_hooks = saved_stream;
        RestTest::TearDown();
    }
    // A system administrator, which the capture, CSTA and demonstration requests require; a domain
    // administrator gets 403 there.
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    // An empty t1 makes a ringing call, any other text a connected one. The quoted display name in
    // the from column makes the list escape it.
    int call(int in_domain, const char* id, const char* t1)
    {
        int row = create_row(cobjs, false);
        set(cobjs, row, cobjs_id, S(id), false, false);
        set(cobjs, row, cobjs_domain, str_from_int(in_domain), false, false);
        set(cobjs, row, cobjs_from, S("\"A\" <sip:40@pbx.example>"), false, false);
        set(cobjs, row, cobjs_to, S("<sip:41@pbx.example>"), false, false);
        set(cobjs, row, cobjs_t0, S("1704067200.100"), false, false);
        set(cobjs, row, cobjs_t1, S(t1), false, false);
        set(cobjs, row, cobjs_cmc, S("77"), false, false);
        set(cobjs, row, cobjs_state, S(*t1 ? "connected" : "ringing"), false, false);
        return row;
    }
    stream_input_services saved_stream;
    int other = 0;
};

} // namespace

TEST_F(CallLists, CallsInProgressOfOneDomain)
{
    connection& c = admin();
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/calls").body, "[]");
    // The neighbour's call is created between the two of this domain, so the expected body checks
    // the filter as well as the comma between entries.
    call(domain, "a1", "");
    call(other, "b1", "");
    call(domain, "a2", "1704067203.000");
    rest_reply got = request(c, "GET", "/rest/domain/pbx.example/calls");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body,
              "[{\"id\":\"a1\",\"from\":\"\\\"A\\\" <sip:40@pbx.example>\",\"to\":\"<sip:41@pbx.example>\","
              "\"start\":\"1704067200.100\",\"connect\":\"\",\"cmc\":\"77\",\"state\":\"ringing\"},"
              "{\"id\":\"a2\",\"from\":\"\\\"A\\\" <sip:40@pbx.example>\",\"to\":\"<sip:41@pbx.example>\","
              "\"start\":\"1704067200.100\",\"connect\":\"1704067203.000\",\"cmc\":\"77\",\"state\":\"connected\"}]");
    connection& d = client();
    session(d, SESSION_DOMAIN, other);
    EXPECT_EQ(request(d, "GET", "/rest/domain/pbx.example/calls").status, 403);
    EXPECT_NE(request(d, "GET", "/rest/domain/other.example/calls").body.find("\"b1\""), std::string::npos);
    EXPECT_EQ(request(c, "DELETE", "/rest/domain/pbx.example/calls").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

TEST_F(CallLists, CapturesFromTheirFolderByteForByte)
{
    std::filesystem::create_directories("pcap/20240101");
    std::string bytes;
    // Multiplying by 7 runs through all 256 byte values before it repeats, for example 37 * 7 =
    // 259 is stored as 3. Zero bytes and line ends therefore occur throughout the file, and 70000
    // bytes exceed a 16-bit length.
    for (int i = 0; i < 70000; i++)
        bytes += static_cast<char>(i * 7);
    std::ofstream("pcap/20240101/a-0001.pcap", std::ios::binary) << bytes;
    std::ofstream("pcap/20240101/empty.pcap");
    std::ofstream("secret.txt") << "secret";
    auto record = [](const char* p) {
        int row = paged_create_row(cdr, false);
        paged_set(cdr, row, cdr_i.name, S("x"), false);
        paged_set(cdr, row, cdr_p.name, S(p), false);
        paged_write_row(cdr, row);
        return row;
    };
    int good = record("pcap/20240101/a-0001.pcap");
    int empty = record("pcap/20240101/empty.pcap");
    int outside = record("secret.txt");
    int none = record("");
    int missing = record("pcap/20240101/gone.pcap");
    connection& c = admin();
    // The client offers deflate, but a capture has to arrive uncompressed, which the
    // Content-Encoding check below confirms.
    headers(c, "Accept-Encoding: deflate\r\n");
    c.accept_encoding = S("deflate");
    rest_dispatch(c, S("GET"), S("/rest/system/pcap"), S(""), S(""), S("pbx.example"),
                  from_std("id=" + std::to_string(good)));
    // The file is streamed, so the connection must be told repeatedly that it can write. The limit
    // of 1000 rounds makes a stream that does not end fail the test instead of hanging it.
    for (int i = 0; i < 1000 && connection_write_ready(c); i++) {
    }
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].header("Content-Type"), "application/vnd.tcpdump.pcap");
    EXPECT_EQ(got[0].header("Content-Encoding"), "(none)");
    EXPECT_EQ(got[0].body, bytes);
    for (int id : { empty, outside, none, missing, 999 }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(request(c, "GET", "/rest/system/pcap", "", "id=" + std::to_string(id)).status, 404);
    }
    EXPECT_EQ(request(c, "POST", "/rest/system/pcap", "", "id=" + std::to_string(good)).status, 404);
    // Five ids without a usable capture and the one POST make six lines.
    EXPECT_EQ(logged("REST: Unsupported call for admins").size(), 6u);
    connection& d = client();
    session(d, SESSION_DOMAIN, domain);
    EXPECT_EQ(request(d, "GET", "/rest/system/pcap", "", "id=" + std::to_string(good)).status, 403);
}

TEST_F(CallLists, CstaRequestsRunAsFramesUnderANewSession)
{
    connection& c = admin();
    std::string body(100, 'x');
    rest_reply got = request(c, "POST", "/rest/system/csta", body, "domain=other.example");
    // The handler answers 404 after running a frame too, so the recorded frames, not the status,
    // show whether it ran.
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    ASSERT_EQ(frames().size(), 1u);
    // The length is given to the string constructor because the header starts with zero bytes,
    // which would otherwise end the text at once. 100 bytes of body and 8 of header make 108, or
    // 0x6c.
    EXPECT_EQ(frames()[0], std::string("\0\0\0\x6c", 4) + "0001" + body) << "length 108 counts the whole frame";
    std::string id = to_std(c.session_id);
    EXPECT_EQ(frame_sessions()[0], id);
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    ASSERT_TRUE(http_session_exists(c));
    EXPECT_EQ(to_std(session_variable(find_http_session(c), S("login_domain"))), std::to_string(other));
    EXPECT_EQ(c.domain_id, other);
    EXPECT_EQ(c.account_id, 0);
    // The default domain is the one with the alias "localhost".
    connection& d = admin();
    request(d, "POST", "/rest/system/csta", "<a/>");
    EXPECT_EQ(d.domain_id, domain);
    // A frame the 16-bit length cannot state never runs.
    connection& e = admin();
    // 65528 + 8 is 65536, one more than 16 bits can hold, so the count of frames below stays at 2.
    EXPECT_EQ(request(e, "POST", "/rest/system/csta", std::string(65528, 'y')).status, 404);
    EXPECT_EQ(frames().size(), 2u);
    // The connection now carries the new session, which is no administrator's.
    EXPECT_EQ(request(e, "POST", "/rest/system/csta", "<a/>").status, 403);
    connection& f = admin();
    // The largest body that still runs: 65527 + 8 is 65535, which fills both length bytes with
    // 0xff.
    EXPECT_EQ(request(f, "POST", "/rest/system/csta", std::string(65527, 'y')).status, 404);
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(frames()[2].substr(0, 4), std::string("\0\0\xff\xff", 4));
    connection& nobody = client();
    EXPECT_EQ(request(nobody, "POST", "/rest/system/csta", "<a/>").status, 403);
    EXPECT_EQ(frames().size(), 3u);
}

TEST_F(CallLists, DemonstrationRecordsAsGiven)
{
    connection& c = admin();
    // The body mixes in what must not be taken over: an unknown member x, a number where r needs a
    // string, a cid of its own in one extension record, and a bare 3 in place of an IVR record.
    std::string body =
        "{\"i\":\"demo-1\",\"f\":\"40\",\"t\":\"41\",\"t0\":\"1704067200.500\",\"x\":\"ignored\",\"r\":5,"
        "\"ext\":[{\"u\":\"40\",\"cmc\":\"9\"},{\"u\":\"41\"},{\"u\":\"42\",\"cid\":\"other\"}],"
        "\"ivr\":[3],\"trunk\":[{\"i\":\"7\",\"mos\":\"4.2\"}],"
        "\"recs\":[{\"f\":\"recordings/demo.wav\",\"e\":\"40\",\"t\":\"1704067200\"}]}";
    rest_reply got = request(c, "POST", "/rest/domain/pbx.example/demo/cdr", body);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "true");
    int call = paged_find_row(cdr, cdr_i.name, S("demo-1"));
    ASSERT_GT(call, 0);
    std::map<str, str> row;
    paged_get_row(cdr, call, row);
    EXPECT_EQ(to_std(row[S("d")]), std::to_string(domain));
    EXPECT_EQ(to_std(row[S("f")]), "40");
    EXPECT_EQ(to_std(row[S("r")]), "") << "not a string";
    // The day comes from the whole seconds of t0 in the domain's time zone. 1704067200 is midnight
    // UTC on 1 January 2024, so a zone west of it would give the day before.
    EXPECT_EQ(row[S("y")], format_date_yyyymmdd(1704067200, get_domain_timezone(domain)));
    EXPECT_EQ(paged_count(cdre, cdre_cid.name, S("demo-1")), 3) << "cid is the handler's";
    EXPECT_EQ(paged_count(cdri, cdri_cid.name, S("demo-1")), 1) << "an element that is no object";
    int trunk = paged_find_row(cdrt, cdrt_cid.name, S("demo-1"));
    EXPECT_EQ(to_std(paged_get(cdrt, trunk, S("mos"))), "4.2");
    int rec = paged_find_row(recs, recs_c.name, S("demo-1"));
    EXPECT_EQ(to_std(paged_get(recs, rec, recs_d.name)), std::to_string(domain));
    EXPECT_EQ(to_std(paged_get(recs, rec, recs_f.name)), "recordings/demo.wav");
    // Only the sum is compared later, so a refused request may add a row to neither table.
    int rows_before = paged_row_count(cdr) + paged_row_count(recs);
    // A wrong path or method, or a call id that is missing or not a string, gives 404. The two
    // bodies with a recording outside the recordings folder give 400, and as their call id is
    // valid, they also show that paths are checked before the call is written.
    static const struct {
        const char* method;
        const char* path;
        const char* body;
        int status;
    } refused[] = {
        { "POST", "/rest/domain/pbx.example/demo", "{\"i\":\"d2\"}", 404 },
        { "POST", "/rest/domain/pbx.example/demo/calls", "{\"i\":\"d2\"}", 404 },
        { "GET", "/rest/domain/pbx.example/demo/cdr", "{\"i\":\"d2\"}", 404 },
        { "POST", "/rest/domain/pbx.example/demo/cdr", "{\"i\":2}", 404 },
        { "POST", "/rest/domain/pbx.example/demo/cdr", "{\"f\":\"x\"}", 404 },
        { "POST", "/rest/domain/pbx.example/demo/cdr", "{\"i\":\"d2\",\"recs\":[{\"f\":\"/etc/passwd\"}]}", 400 },
        { "POST", "/rest/domain/pbx.example/demo/cdr", "{\"i\":\"d2\",\"recs\":[{\"f\":\"recordings/../x\"}]}", 400 },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.path) + r.body);
        EXPECT_EQ(request(c, r.method, r.path, r.body).status, r.status);
    }
    EXPECT_EQ(paged_row_count(cdr) + paged_row_count(recs), rows_before) << "nothing written";
    // Only the five 404 answers log this text; the two 400 answers do not.
    EXPECT_EQ(logged("REST: Unsupported call").size(), 5u);
    connection& d = client();
    // Administering the very domain that is addressed is not enough here.
    session(d, SESSION_DOMAIN, domain);
    EXPECT_EQ(request(d, "POST", "/rest/domain/pbx.example/demo/cdr", "{\"i\":\"d3\"}").status, 403);
}
