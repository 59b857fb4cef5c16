#include "net/stream_input.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/constants.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"


namespace {

// --- what the handlers were given ------------------------------------------------

std::vector<std::string> calls;
void (*on_request)(connection& c) = nullptr;

void record_request(connection& c, const str& request)
{
    calls.push_back("http " + to_std(request));
    if (on_request != nullptr)
        on_request(c);
}
void record_error_page(connection&, const str& status, const str& heading, const str& text)
{
    calls.push_back("error " + to_std(status) + " / " + to_std(heading) + " / " + to_std(text));
}
http_session session;
http_session& bound_session(connection&)
{
    return session;
}
void record_websocket(connection& c)
{
    calls.push_back("websocket " + to_std(c.input));
}
void record_csta(connection& c)
{
    calls.push_back("csta " + to_std(c.input));
}
void record_ftp(connection& c)
{
    calls.push_back("ftp " + to_std(c.input));
}
void record_ldap(connection& c)
{
    calls.push_back("ldap " + to_std(c.input));
}
void record_sip(connection& c)
{
    calls.push_back("sip " + to_std(c.input));
}
void record_tunnel(connection& c, int64_t)
{
    calls.push_back("tunnel " + to_std(c.input));
}
void ignore_closed(connection&) {}
void ignore_publish(int, int) {}
void ignore_session(const str&) {}
void ignore_port(int) {}

std::string bytes(const char* p, size_t n)
{
    return std::string(p, n);
}

// What the client end received until nothing more came, without the
// "(open)" of a connection that is still up.
std::string client_got(int fd, bool wait)
{
    std::string got = client_sees(fd, wait);
    const std::string open = "(open)";
    if (got.size() >= open.size() && got.compare(got.size() - open.size(), open.size(), open) == 0)
        got.resize(got.size() - open.size());
    return got;
}

class StreamInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        saved = stream_input_hooks;
        stream_input_hooks = { record_request, record_error_page, bound_session, record_websocket,
                               record_csta,    record_ftp,        record_ldap,   record_sip,
                               record_tunnel };
        saved_connection_hooks = connection_hooks;
        connection_hooks = { ignore_closed, ignore_publish, ignore_session, ignore_port };
        http_session_init(session);
        calls.clear();
        on_request = nullptr;
        listener = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
    }
    void TearDown() override
    {
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        if (client >= 0)
            close(client);
        tcp_listen_socket_destroy(listener);
        stream_input_hooks = saved;
        connection_hooks = saved_connection_hooks;
        ctrl_write_setting(SETTING_MAX_TCP_LENGTH, str_from_cstr("16777216"));
        clear_log();
    }

    // A connection in the map over a loopback socket; the test holds the
    // client end.
    connection& open_connection(int protocol)
    {
        if (client >= 0)
            close(client);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(listener->port));
        memcpy(&sa.sin_addr, str_peek(ipv4_loopback), 4);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        int id = next_id++;
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = protocol;
        setup_accepted_connection(c, listener);
        return c;
    }

    void input(connection& c, const std::string& data)
    {
        on_input(c, from_std(data), 0);
    }

    stream_input_services saved{};
    connection_services saved_connection_hooks{};
    tcp_listen_socket* listener = nullptr;
    int client = -1;
    int next_id = 1;
};

TEST_F(StreamInput, DetectsTheProtocolFromTheFirstBytes)
{
    static const char csta9[] = "\x00\x00\x00\x20" "0001<";
    static const struct {
        const char* what;
        std::string first;
        int want_protocol;
        std::string want_call; // "" none
        std::string want_input;
    } rows[] = {
        { "request line only", "GET / HTTP/1.1\r\n", CONNECTION_HTTP, "", "GET / HTTP/1.1\r\n" },
        { "line ends before a POST",
          "\r\n\r\nPOST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", CONNECTION_HTTP,
          "http POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", "" },
        { "tunnel magic and a frame", "ZRB!frame", CONNECTION_TUNNEL, "tunnel frame", "frame" },
        { "half the magic is an HTTP verb", "ZR", CONNECTION_HTTP, "", "ZR" },
        { "CSTA frame head", bytes(csta9, 9), CONNECTION_CSTA, "csta " + bytes(csta9, 9), bytes(csta9, 9) },
        { "eight bytes are not enough", bytes(csta9, 8), CONNECTION_DETECT, "", bytes(csta9, 8) },
        { "lower case", "get / HTTP/1.1\r\n", CONNECTION_DETECT, "", "get / HTTP/1.1\r\n" },
        { "blanks only", " \t\r\n", CONNECTION_DETECT, "", " \t\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        calls.clear();
        connection& c = open_connection(CONNECTION_DETECT);
        input(c, r.first);
        EXPECT_EQ(c.protocol, r.want_protocol);
        std::vector<std::string> want;
        if (!r.want_call.empty())
            want.push_back(r.want_call);
        EXPECT_EQ(calls, want);
        EXPECT_EQ(to_std(c.input), r.want_input);
        delete_connection(c.id);
    }
}

TEST_F(StreamInput, TunnelMagicIsLogged)
{
    connection& c = open_connection(CONNECTION_DETECT);
    std::string peer = to_std(format_ip_port(tcp_peer_address(c.tcp)));
    input(c, "ZRB!");
    EXPECT_EQ(c.protocol, CONNECTION_TUNNEL);
    EXPECT_TRUE(was_logged("Tunnel: New connection from " + peer));
}

TEST_F(StreamInput, KnownProtocolsGoToTheirHandlers)
{
    static const struct {
        int protocol;
        const char* handler; // "" none
    } rows[] = {
        { CONNECTION_SIP, "sip" },   { CONNECTION_WEBSOCKET, "websocket" }, { CONNECTION_LDAP, "ldap" },
        { CONNECTION_FTP, "ftp" },   { CONNECTION_CSTA, "csta" },           { CONNECTION_TUNNEL, "tunnel" },
        { CONNECTION_FTP_DATA, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.protocol);
        calls.clear();
        connection& c = open_connection(r.protocol);
        input(c, "OPT");
        input(c, "IONS");
        // Each call sees everything buffered; consuming it is the handler's.
        std::vector<std::string> want;
        if (*r.handler != 0)
            want = { std::string(r.handler) + " OPT", std::string(r.handler) + " OPTIONS" };
        EXPECT_EQ(calls, want);
        EXPECT_EQ(to_std(c.input), "OPTIONS");
        EXPECT_EQ(c.protocol, r.protocol);
        delete_connection(c.id);
    }
}

TEST_F(StreamInput, PipelinedRequestsAreServedInOrder)
{
    connection& c = open_connection(CONNECTION_HTTP);
    input(c, "GET /1 HTTP/1.1\r\n\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /3");
    EXPECT_EQ(calls, (std::vector<std::string>{ "http GET /1 HTTP/1.1\r\n\r\n",
                                                "http POST /2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" }));
    EXPECT_EQ(to_std(c.input), "GET /3");
    input(c, " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "http GET /3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(to_std(c.input), "");
}

TEST_F(StreamInput, OneContinuePerRequest)
{
    connection& c = open_connection(CONNECTION_HTTP);
    const std::string head = "PUT /f HTTP/1.1\r\nExpect: 100-Continue ; x\r\nContent-Length: 4\r\n\r\n";
    input(c, head);
    EXPECT_EQ(client_got(client, true), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_TRUE(calls.empty());
    input(c, "ab");
    EXPECT_EQ(client_got(client, false), "");
    input(c, "cd");
    EXPECT_EQ(calls, std::vector<std::string>{ "http " + head + "abcd" });
    EXPECT_EQ(c.continue_sent, 0);

    // The next request asks again and is answered again, with its version.
    input(c, "PUT /g HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n");
    EXPECT_EQ(client_got(client, true), "HTTP/1.0 100 Continue\r\n\r\n");
    // No Expect, no interim answer.
    input(c, "xGET / HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    EXPECT_EQ(client_got(client, false), "");
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(StreamInput, OversizedInputGetsOne413)
{
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, str_from_cstr("1000"));
    const std::string head = "POST /up HTTP/1.1\r\nContent-Length: 1048600\r\n\r\n";
    static const struct {
        const char* what;
        int level;
        size_t size;
        bool refused;
    } rows[] = {
        { "user, 1 MiB + 1", SESSION_USER, 1048577, true },
        { "not logged in, 1 MiB + 1", SESSION_LOGIN, 1048577, true },
        { "user, exactly 1 MiB", SESSION_USER, 1048576, false },
        { "administrator, 1 MiB + 1", SESSION_ADMINISTRATOR, 1048577, false },
        { "admin, 1 MiB + 1", SESSION_ADMIN, 1048577, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        calls.clear();
        session.level = r.level;
        connection& c = open_connection(CONNECTION_HTTP);
        input(c, head + std::string(r.size - head.size(), 'b'));
        if (r.refused) {
            EXPECT_EQ(calls, std::vector<std::string>{
                                 "error 413 Request entity too large / The request was too long / " });
            EXPECT_EQ(c.status, 413);
            EXPECT_EQ(string_length(c.input), 0);
            // Final: later bytes vanish, with no second page.
            input(c, "GET / HTTP/1.1\r\n\r\n");
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(string_length(c.input), 0);
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(c.status, 200);
            EXPECT_EQ(size_t(string_length(c.input)), r.size);
        }
        delete_connection(c.id);
    }
}

TEST_F(StreamInput, UnframeableRequestIsRefusedAndItsRestNeverServed)
{
    static const struct {
        const char* what;
        const char* head;
    } rows[] = {
        { "another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" },
        { "chunked with a length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" },
        { "bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        calls.clear();
        connection& c = open_connection(CONNECTION_HTTP);
        input(c, r.head);
        EXPECT_EQ(calls, std::vector<std::string>{ "error 400 Bad Request / The request could not be read / " });
        EXPECT_EQ(c.close_after_output, 1);
        // A body that looks like a request is not taken for one.
        input(c, "GET /smuggled HTTP/1.1\r\n\r\n");
        EXPECT_EQ(calls.size(), 1u);
        delete_connection(c.id);
    }
}

// A chunked request reaches the router as if it had a Content-Length,
// whether its bytes come at once or one at a time; what follows it is the
// next request.
TEST_F(StreamInput, ChunkedBodiesAreJoined)
{
    const std::string head = "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX-After: 1\r\n\r\n";
    const std::string joined_head = "POST /u HTTP/1.1\r\nHost: h\r\nX-After: 1\r\n";
    static const struct {
        const char* what;
        std::string chunks;
        std::string body;
    } rows[] = {
        { "two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world" },
        { "extensions and upper-case hex", "A;name=\"x\"\r\n0123456789\r\n0;last\r\n\r\n", "0123456789" },
        { "trailer fields dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", "abc" },
        { "empty body", "0\r\n\r\n", "" },
        { "CR LF inside the data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n" },
    };
    for (const auto& r : rows) {
        for (bool bytewise : { false, true }) {
            SCOPED_TRACE(std::string(r.what) + (bytewise ? " byte by byte" : " whole"));
            calls.clear();
            connection& c = open_connection(CONNECTION_HTTP);
            const std::string all = head + r.chunks + "GET /next HTTP/1.1\r\n\r\n";
            if (bytewise) {
                for (char ch : all)
                    input(c, std::string(1, ch));
            } else {
                input(c, all);
            }
            EXPECT_EQ(calls, (std::vector<std::string>{
                                 "http " + joined_head + "Content-Length: " + std::to_string(r.body.size()) +
                                     "\r\n\r\n" + r.body,
                                 "http GET /next HTTP/1.1\r\n\r\n" }));
            EXPECT_EQ(string_length(c.input), 0);
            EXPECT_EQ(c.chunks_checked, 0);
            delete_connection(c.id);
        }
    }
}

TEST_F(StreamInput, BadOrOversizedChunksCloseTheConnection)
{
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, str_from_cstr("1000"));
    const std::string head = "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string bad = "error 400 Bad Request / The request could not be read / ";
    const std::string big = "error 413 Request entity too large / The request was too long / ";
    static const struct {
        const char* what;
        std::string chunks;
        const std::string* want;
    } rows[] = {
        { "not hex", "zz\r\nhello\r\n", &bad },
        { "no size", "\r\nhello\r\n", &bad },
        { "data longer than its size", "5\r\nhelloXX\r\n0\r\n\r\n", &bad },
        { "bare LF", "5\nhello\r\n0\r\n\r\n", &bad },
        { "size line past its cap", std::string(5000, '0') + "1\r\n", &bad },
        { "trailer without its end", "0\r\n" + std::string(70000, 'x'), &bad },
        { "one chunk over the limit", "3e9\r\n", &big },
        { "two chunks over it", "258\r\n" + std::string(600, 'a') + "\r\n258\r\n", &big },
        { "a size past 64 bits", "ffffffffffffffffffffffff\r\n", &big },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        calls.clear();
        connection& c = open_connection(CONNECTION_HTTP);
        input(c, head + r.chunks);
        EXPECT_EQ(calls, std::vector<std::string>{ *r.want });
        EXPECT_EQ(c.close_after_output, 1);
        input(c, "GET /behind HTTP/1.1\r\n\r\n");
        EXPECT_EQ(calls.size(), 1u) << "nothing behind is read";
        delete_connection(c.id);
    }
}

namespace {
int64_t head_clock_now = 0;
int64_t head_clock() { return head_clock_now; }
// Moves the control clock and runs what fell due.
void advance_ms(int64_t ms)
{
    head_clock_now += ms * 1000000;
    for (;;) {
        int64_t now;
        uint32_t sequence;
        if (delay(ctrl_timer_queue, now, sequence) != 0)
            return;
        next(ctrl_timer_queue);
    }
}
} // namespace

// A request head has http_head_timeout from its first byte: later bytes do not
// extend it (a client trickling a byte every few seconds holds a socket no
// longer); a head that completes in time is served and stops the timer.
TEST_F(StreamInput, RequestHeadMustCompleteWithinTheIdleTime)
{
    head_clock_now = 5000000000000LL;
    ctrl_timer_queue.clock = head_clock;
    ctrl_write_setting(SETTING_HTTP_HEAD_TIMEOUT, str_from_cstr("2"));
    connection& slow = open_connection(CONNECTION_HTTP);
    const int slow_id = slow.id;
    const std::string peer = to_std(format_ip_port(tcp_peer_address(slow.tcp)));
    input(slow, "GET / HT");
    advance_ms(1500);
    input(slow, "TP/1.1\r\nHost: x\r\n");
    advance_ms(400);
    ASSERT_NE(find_connection(slow_id), nullptr) << "1.9 s after the first byte";
    advance_ms(100);
    EXPECT_EQ(find_connection(slow_id), nullptr);
    EXPECT_TRUE(was_logged("HTTP: Request head from " + peer + " not complete"));

    calls.clear();
    connection& quick = open_connection(CONNECTION_HTTP);
    const int quick_id = quick.id;
    input(quick, "GET / HTTP/1.1\r\n");
    advance_ms(1900);
    input(quick, "\r\n");
    EXPECT_EQ(calls, std::vector<std::string>{ "http GET / HTTP/1.1\r\n\r\n" });
    EXPECT_FALSE(timer_is_armed(quick.head_timer));
    advance_ms(5000);
    EXPECT_NE(find_connection(quick_id), nullptr) << "only the idle timer, which the test did not arm, remains";
    ctrl_timer_queue.clock = clock_now_ns;
    ctrl_write_setting(SETTING_HTTP_HEAD_TIMEOUT, str());
}

TEST_F(StreamInput, UpgradeOrDeletionEndsTheHttpLoop)
{
    // Upgraded to WebSocket by the first request: the rest is not HTTP.
    connection& c = open_connection(CONNECTION_HTTP);
    on_request = [](connection& served) { served.protocol = CONNECTION_WEBSOCKET; };
    input(c, "GET /ws HTTP/1.1\r\n\r\nGET /no HTTP/1.1\r\n\r\n");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(to_std(c.input), "GET /no HTTP/1.1\r\n\r\n");

    // Deleted by the first request: the second is not served.
    calls.clear();
    connection& d = open_connection(CONNECTION_HTTP);
    on_request = [](connection& served) { delete_connection(served.id); };
    int id = d.id;
    input(d, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(find_connection(id), nullptr);
}

TEST_F(StreamInput, RecordOutsideTheMapIsServed)
{
    // The CSTA resource of the REST API feeds a record of its own.
    connection c;
    c.protocol = CONNECTION_HTTP;
    on_request = [](connection& served) { str_clear(served.http_version); };
    input(c, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(calls.size(), 2u);
    connection_destroy(c);
}

TEST_F(StreamInput, PlaintextOnATlsStreamIsNotServed)
{
    connection& c = open_connection(CONNECTION_DETECT);
    c.tls = 1;
    input(c, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(c.protocol, CONNECTION_DETECT);
}

} // namespace
