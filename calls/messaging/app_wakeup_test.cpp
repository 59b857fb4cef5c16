// Calls for apps that only a push reaches ("fcm:" tags), the REST answers
// ("rest:" tags), and the push request itself, read by a python3 relay
// stand-in on loopback.
#include "calls/messaging/sip_client_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "calls/messaging/messaging_test_util.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "net/web_client_table.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"

using namespace messaging_test;

namespace {

// Nanoseconds, starting at 1000 s. No fixture resets it, so time only moves forward from test to
// test and expectations must be relative.
int64_t mono_now = 1000000000000LL;
int64_t fake_mono() { return mono_now; }

std::vector<std::string> posts;
// Flattens a request into one string, so that a single comparison covers domain, URL, content type
// and body. The host arrives with its port, as in "relay.invalid:443".
void record_post(int domain, const str& scheme, const str& host, const str& path, const str& body,
                 const header_list& headers)
{
    posts.push_back(std::to_string(domain) + " " + to_std(scheme) + "://" + to_std(host) +
                    to_std(path) + " " + to_std(header_list_get(headers, str_from_cstr("Content-Type"))) +
                    " " + to_std(body));
}
std::vector<std::string> replies;
void record_reply(int domain, const str& request, const str& message, const str& media)
{
    replies.push_back(std::to_string(domain) + " " + to_std(request) + " " + to_std(message) + " " +
                      to_std(media));
}

// The inner records of a message whose start line is the text.
std::string message_of(const char* start_line)
{
    // The start line tells the code under test whether it has an INVITE, a CANCEL or another
    // method; the second record is only filler.
    return to_std(tlv_append(1, str_from_cstr(start_line)) + tlv_append(2, str_from_cstr("Via: x")));
}

// The assertions show where the fields go: 66 carries the tag with the push token, 64 the key in
// app_wakeups, 43 the domain, 73 the inner message, 126 the media port, 85 and 17 the caller's
// name and number, 19 the Call-ID.
fields fcm(const char* method, const char* token, const char* port, const char* call_id = "cid-1")
{
    return { { 66, std::string("fcm:") + token }, { 64, port }, { 43, "3" },
             { 73, message_of(method) }, { 126, "40000" }, { 85, "Alice" }, { 17, "+4930123" },
             { 19, call_id } };
}

// Replaces the global timer clock and push hooks for one test and puts the clock back afterwards.
// Pushes and REST replies land in the two vectors above instead of leaving the process.
class AppWakeup : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_setting_defaults();
        log_capture_all();
        // Must be read before the next line overwrites it, or TearDown could not give the real
        // clock back.
        saved_clock = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = fake_mono;
        app_wakeups.clear();
        // Filled by position: the REST reply hook comes first, the HTTP post hook second.
        app_push_hooks = { record_reply, record_post };
        posts.clear();
        replies.clear();
        ctrl_write_setting(SETTING_PUSH_URL, str_from_cstr("https://relay.invalid/fcm"));
        // A known code makes the posted bodies comparable as whole strings. The temporary stream
        // closes at the end of the statement, so the file is complete before a push reads it.
        std::ofstream("push_code.txt") << "0123456789abcdef0123\n";
    }
    // The waiting calls go first, while the fake clock by which their 60 s were reckoned is still
    // in place.
    void TearDown() override
    {
        app_wakeups.clear();
        app_push_hooks = {};
        ctrl_timer_queue.clock = saved_clock;
        clear_log();
    }
    void advance_s(int s)
    {
        // The LL factor keeps the product in 64 bits: 50 s is 50000000000 ns, too much for 32.
        // Moving the clock expires nothing by itself; the drain that follows lets due timers run
        // before the test looks.
        mono_now += s * 1000000000LL;
        recorder.drain();
    }
    inbox_recorder recorder{ false, false };
    int64_t (*saved_clock)() = nullptr;
};

TEST_F(AppWakeup, InviteWaitsAndPushes)
{
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "tok-A", "7")));
    ASSERT_EQ(app_wakeups.count(7), 1u);
    EXPECT_EQ(app_wakeups[7].domain, 3);
    EXPECT_EQ(to_std(app_wakeups[7].call_id), "cid-1");
    EXPECT_EQ(to_std(app_wakeups[7].media_port), "40000");
    EXPECT_EQ(to_std(app_wakeups[7].message), message_of("INVITE sip:101@pbx SIP/2.0"));
    EXPECT_TRUE(was_logged("Wakeup for ID 7 from +4930123 (cid-1)"));
    EXPECT_TRUE(was_logged("App wakeup for call with Alice +4930123"));
    ASSERT_EQ(posts.size(), 1u);
    // JSON text is nested as a string twice. The innermost {"id":"7"} gets one backslash before
    // each quote inside "data", and three once that text becomes the outer "message". The C++
    // literal doubles the backslashes again. Port 443 comes from the https scheme, as the setting
    // names none.
    EXPECT_EQ(posts[0],
              "3 https://relay.invalid:443/fcm application/json "
              "{\"code\":\"0123456789abcdef0123\",\"message\":\"{\\\"data\\\":{\\\"message\\\":\\\"{\\\\\\\"id\\\\\\\":\\\\\\\"7\\\\\\\"}\\\","
              "\\\"forceStart\\\":\\\"1\\\"},\\\"to\\\":\\\"tok-A\\\",\\\"priority\\\":\\\"high\\\"}\","
              "\"callid\":\"cid-1\",\"number\":\"+4930123\",\"name\":\"Alice\"}");

    // A second INVITE for the port replaces the entry and restarts its 60 s.
    advance_s(50);
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "tok-A", "7", "cid-2")));
    advance_s(50);
    ASSERT_EQ(app_wakeups.count(7), 1u) << "100 s after the first, 50 after the second";
    EXPECT_EQ(to_std(app_wakeups[7].call_id), "cid-2");
    // The second INVITE is now exactly 60 s old, so the entry must go at the deadline itself and
    // not one tick later.
    advance_s(10);
    EXPECT_EQ(app_wakeups.count(7), 0u);
    EXPECT_TRUE(was_logged("Expiring FCM call 7 "));

    // A CANCEL after the expiry sends nothing.
    posts.clear();
    on_sip_client_send(value_of(fcm("CANCEL sip:101@pbx SIP/2.0", "tok-A", "7")));
    EXPECT_TRUE(posts.empty());
}

// Each case uses its own port number or clears posts first, so that what an earlier step left
// behind cannot satisfy a later check.
TEST_F(AppWakeup, CancelOtherMethodsEmptyTokenAndUrl)
{
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "tok-A", "8")));
    posts.clear();
    on_sip_client_send(value_of(fcm("CANCEL sip:101@pbx SIP/2.0", "tok-A", "8")));
    EXPECT_EQ(app_wakeups.count(8), 0u);
    EXPECT_TRUE(was_logged("Cancel FCM call 8"));
    ASSERT_EQ(posts.size(), 1u);
    // The action sits in the innermost JSON, hence the three backslashes before each quote in the
    // text searched for.
    EXPECT_NE(posts[0].find("\\\\\\\"action\\\\\\\":\\\\\\\"cancel\\\\\\\""), std::string::npos) << posts[0];
    // The CANCEL was built with the same name and number as the INVITE, yet its push must leave
    // both empty.
    EXPECT_NE(posts[0].find("\"number\":\"\",\"name\":\"\""), std::string::npos) << posts[0];

    posts.clear();
    on_sip_client_send(value_of(fcm("BYE sip:101@pbx SIP/2.0", "tok-A", "9")));
    EXPECT_EQ(app_wakeups.count(9), 0u);
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "", "9")));
    EXPECT_EQ(app_wakeups.count(9), 1u) << "kept for an app that comes anyway";
    EXPECT_TRUE(posts.empty()) << "no token, no push";

    ctrl_write_setting(SETTING_PUSH_URL, str_from_cstr(""));
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "tok-B", "10")));
    EXPECT_EQ(app_wakeups.count(10), 1u);
    EXPECT_TRUE(posts.empty()) << "no relay configured, nothing leaves";

    send_app_wakeup_push(3, str_from_cstr("tok-C"), str_from_cstr("{}"), str(), str(), str());
    EXPECT_TRUE(posts.empty());
    // The setting is changed between two otherwise equal calls: the URL has to be read at each
    // push, not remembered from the first.
    ctrl_write_setting(SETTING_PUSH_URL, str_from_cstr("http://127.0.0.1:8/p"));
    send_app_wakeup_push(3, str_from_cstr("tok-C"), str_from_cstr("{}"), str(), str(), str());
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].find("{\"code\":\"0123456789abcdef0123\",\"message\":"), std::string::npos);
    EXPECT_EQ(posts[0].find("callid"), std::string::npos) << "the short form without a Call-ID";
}

TEST_F(AppWakeup, RestTagAnswersTheWaitingRequest)
{
    on_sip_client_send(value_of({ { 66, "rest:42" }, { 43, "3" }, { 73, "answer" }, { 126, "41000" } }));
    EXPECT_EQ(replies, std::vector<std::string>{ "3 42 answer 41000" });
    // With the hook null the tag must be dropped before the call is made; calling through it would
    // crash the test.
    app_push_hooks.rest_sip_async_reply = nullptr;
    on_sip_client_send(value_of({ { 66, "rest:43" }, { 73, "answer" } }));
    EXPECT_EQ(replies.size(), 1u) << "no REST layer: dropped";
}

// Uses no fixture, because AppWakeup would write its own fixed code into the file and nothing
// would be generated.
TEST(AppPushCode, MadeOnceAndKept)
{
    std::remove("push_code.txt");
    // The first reading makes it; later ones, a restart too, read it back.
    std::string code = to_std(push_installation_code());
    std::string stored;
    std::ifstream("push_code.txt") >> stored;
    EXPECT_EQ(code, stored);
    EXPECT_EQ(code.size(), 32u);
    EXPECT_EQ(to_std(push_installation_code()), code);
    std::remove("push_code.txt");
    // With the file gone a new code must appear, which also shows that none is kept in memory
    // between calls.
    EXPECT_NE(to_std(push_installation_code()), code) << "another installation, another code";
}

// The push through the real HTTP client to a relay stand-in on loopback.
class PushRelay : public AppWakeup {
protected:
    void SetUp() override
    {
        AppWakeup::SetUp();
        // Without a recording hook the push takes the HTTP client's path, so posts stays empty in
        // these tests and the relay's log is read instead.
        app_push_hooks.http_post = nullptr;
        web_clients_clear();
        // Lines left by an earlier run would be counted by relay_lines as requests of this one.
        std::remove("relay.log");
        port = free_loopback_port(SOCK_STREAM);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // Empties the stdio buffers before the fork, so the child does not inherit a copy of
        // pending output.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::string script = source_path("calls/messaging/testdata/push_stub.py");
            std::string p = std::to_string(port);
            execlp("python3", "python3", script.c_str(), p.c_str(), "relay.log", nullptr);
            // Reached only when python3 could not be started. _exit leaves without running the
            // test program's exit handlers in the child; the parent then reads end of file and
            // fails on an empty line.
            _exit(127);
        }
        // While the parent held a write end, a dead child would not bring end of file, and the
        // loop below would sit out its full 120 s.
        close(out[1]);
        // The whole line, and the pipe stays open while the stand-in runs:
        // an unbuffered python3 (PYTHONUNBUFFERED) writes "ready" and its
        // line end apart, and when the reader had gone after the first, the
        // stub died of a broken pipe before it served anything.
        stub_output = out[0];
        std::string line;
        pollfd fd = { out[0], POLLIN, 0 };
        char c;
        while (poll(&fd, 1, 120000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_EQ(line, "ready");
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed early, with pid still -1; kill(-1, SIGKILL) would
        // hit every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Reaps the child, which would otherwise stay a zombie until the test program ends.
            waitpid(pid, nullptr, 0);
        }
        if (stub_output >= 0)
            close(stub_output);
        web_clients_clear();
        AppWakeup::TearDown();
    }
    // Drives the HTTP client itself: requests only move while this loop polls and serves its
    // sockets. The log is read afresh in each round, and after the deadline fewer than n lines may
    // come back, which the caller's comparison then reports.
    std::vector<std::string> relay_lines(size_t n)
    {
        std::vector<std::string> lines;
        pollset set;
        // Bounded by the clock, not by rounds: a round returns at once
        // while a socket stays ready, and 400 of them could pass before the
        // stand-in on a loaded machine has read the first request.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollset_clear(set);
            web_clients_poll_add(set);
            pollset_wait(set, 50);
            web_clients_poll_serve(set, 0);
            lines.clear();
            std::ifstream in("relay.log");
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
        }
        return lines;
    }
    pid_t pid = -1;
    int stub_output = -1;
    int port = 0;
};

TEST_F(PushRelay, BodiesReadAsJson)
{
    ctrl_write_setting(SETTING_PUSH_URL,
                       from_std("http://127.0.0.1:" + std::to_string(port) + "/fcm"));
    on_sip_client_send(value_of(fcm("INVITE sip:101@pbx SIP/2.0", "secret-token-1", "5")));
    // Sent without waiting for the first push to finish; the relay must still log both, the
    // INVITE's first.
    on_sip_client_send(value_of(fcm("CANCEL sip:101@pbx SIP/2.0", "secret-token-1", "5")));
    std::vector<std::string> lines = relay_lines(2);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "/fcm application/json 0123456789abcdef0123 secret-token-1 {\"id\": \"5\"} "
                         "callid=cid-1 number=+4930123 name=Alice",
                         "/fcm application/json 0123456789abcdef0123 secret-token-1 "
                         "{\"action\": \"cancel\", \"id\": \"5\"} callid=cid-1 number= name=" }));
    // The token belongs in the request to the relay only. SetUp captures all log output, so a line
    // at any level that contains it fails here.
    for (const std::string& l : logged_lines())
        EXPECT_EQ(l.find("secret-token-1"), std::string::npos) << "the token was logged: " << l;
}

} // namespace
