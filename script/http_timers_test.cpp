// system.setTimeout/clearTimeout on a driven clock, and system.http against
// a Python http.server and an openssl s_server on the loopback, with the
// web client pumped by the test.
#include "script/callbacks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "net/tunnel_test_util.h"
#include "net/web_client.h"
#include "net/web_client_table.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"
#include "script/script_test_util.h"

namespace {

// The time the timer queue sees in the ScriptTimers tests; it moves only when a test assigns it,
// so deadlines can be checked to the nanosecond.
int64_t fake_now = 0;
int64_t read_fake_now()
{
    return fake_now;
}

// Counts the functions still stored for a kind, which is how the tests detect a callback that was
// not released.
int stash_size(duk_context* ctx, const char* kind)
{
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kind);
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    int n = 0;
    // With 0 as its last argument duk_next pushes the key alone, so one pop per round suffices. At
    // the end it pushes nothing, leaving enumerator, kind object and stash for duk_pop_3.
    while (duk_next(ctx, -1, 0)) {
        duk_pop(ctx);
        n++;
    }
    duk_pop_3(ctx);
    return n;
}

// Runs the real control timer queue on the fake clock. Queue and timer maps are global and outlast
// a test, so TearDown empties the maps and puts the real clock back for the tests that follow.
class ScriptTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_timer_queue.clock = read_fake_now;
        fake_now = 1000000000;
    }
    void TearDown() override
    {
        js_timeout_timers().clear();
        js_timeout_labels().clear();
        ctrl_timer_queue.clock = clock_now_ns;
    }
    // Runs every timer due at the fake now; the lines they logged.
    std::vector<std::string> fire_due()
    {
        clear_script_log();
        // The entries are ordered by deadline, so looking at the first is enough. A zero-delay
        // timer armed by a running function is already due and fires in the same loop.
        while (!ctrl_timer_queue.entries.empty() && ctrl_timer_queue.entries.begin()->first <= fake_now)
            next(ctrl_timer_queue);
        return script_lines();
    }
    // Gives -1 both for an id without a timer and for a timer that is no longer armed.
    int64_t deadline_of(int32_t id)
    {
        auto t = js_timeout_timers().find(id);
        return t == js_timeout_timers().end() || !timer_is_armed(t->second) ? -1
                                                                            : t->second.position.first;
    }
    // A finished timer must be gone from both maps and from the stash. The stash is checked as a
    // whole, so this holds only while no other timer is pending.
    bool no_trace(int32_t id)
    {
        return js_timeout_timers().count(id) == 0 && js_timeout_labels().count(id) == 0 &&
               stash_size(h.ctx, "timeout") == 0;
    }
    script_harness h;
};

TEST_F(ScriptTimers, RunOnceAfterTheCallThatArmsThem)
{
    static const struct {
        const char* delay;
        int64_t due_after_ns; // past the fake now
    } rows[] = {
        { "0", 0 }, { "-5", 0 }, { "NaN", 0 }, { "1e12", 0 }, { "'x' * 1", 0 },
        { "1.9", 1000000 }, { "250", 250000000 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.delay);
        // Read before the script runs, because the next setTimeout will get this very id; the
        // script's "armed" line confirms it.
        int32_t id = js_timeout_next_id;
        std::vector<std::string> lines =
            h.run(std::string("var id = system.setTimeout(function () { console.log('fired'); }, ") + r.delay +
                  "); console.log('armed ' + id);");
        // The function never runs inside the call that armed it.
        EXPECT_EQ(lines, (std::vector<std::string>{ "armed " + std::to_string(id) }));
        int64_t deadline = deadline_of(id);
        ASSERT_GE(deadline, 0);
        // A deadline already passed counts as zero, so the test does not care how far back a
        // negative delay reaches.
        EXPECT_EQ(std::max<int64_t>(deadline - fake_now, 0), r.due_after_ns);
        if (r.due_after_ns > 0) {
            // One nanosecond early nothing may fire, which pins the deadline from below; the step
            // to the deadline itself pins it from above.
            fake_now = deadline - 1;
            EXPECT_TRUE(fire_due().empty());
        }
        // Keeps the clock from going backwards when the deadline lies before the fake now.
        fake_now = std::max(deadline, fake_now);
        EXPECT_EQ(fire_due(), (std::vector<std::string>{ "fired" }));
        EXPECT_TRUE(no_trace(id));
        // Once only.
        fake_now += 1000000000;
        EXPECT_TRUE(fire_due().empty());
    }
}

TEST_F(ScriptTimers, ClearedTimersAndUnknownIdsLeaveNothing)
{
    // Each script must log nothing while it runs; when_due lists what appears once the clock has
    // moved on.
    static const struct {
        const char* script;
        std::vector<std::string> when_due;
    } rows[] = {
        { "var id = system.setTimeout(function () { console.log('no'); }, 10); system.clearTimeout(id);", {} },
        // Clearing inside its own function: the cleanup after it finds nothing.
        { "var id = system.setTimeout(function () { system.clearTimeout(id); console.log('self'); }, 0);",
          { "self" } },
        { "system.clearTimeout(12345); system.clearTimeout('x'); system.clearTimeout();", {} },
        { "if (system.setTimeout('f', 1) !== undefined || system.setTimeout(function () {}, '5') !== undefined)"
          " console.log('armed');",
          {} },
        { "system.setTimeout(function () { throw new Error('boom'); }, 0);", { "Script error Timeout (script:1)" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_TRUE(h.run(r.script).empty());
        // 100 ms ahead, well past the longest delay in the table (10 ms), so a timer that was not
        // really cleared would fire and log here.
        fake_now += 100000000;
        EXPECT_EQ(fire_due(), r.when_due);
        // Cleared, fired, refused and throwing timers must all end alike: no timer, no label, no
        // stored function and nothing in the queue.
        EXPECT_TRUE(js_timeout_timers().empty());
        EXPECT_TRUE(js_timeout_labels().empty());
        EXPECT_EQ(stash_size(h.ctx, "timeout"), 0);
        EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);
    }
}

TEST_F(ScriptTimers, NestedTimersCarryOnePrefix)
{
    h.run("system.setTimeout(function () {"
          "  system.setTimeout(function () { console.log('inner'); }, 0); }, 0);");
    ASSERT_EQ(js_timeout_labels().size(), 1u);
    EXPECT_EQ(to_std(js_timeout_labels().begin()->second), "REST API command");
    clear_script_log();
    // Runs just the outer timer. fire_due would go straight on to the inner one, due at the same
    // fake now, and its label would be gone before it could be read.
    next(ctrl_timer_queue);
    // Still one label, but another timer's: the outer one's was erased after its function
    // returned, and the inner one's was added during the call.
    ASSERT_EQ(js_timeout_labels().size(), 1u);
    // Armed inside "timeout REST API command": the prefix is not doubled.
    EXPECT_EQ(to_std(js_timeout_labels().begin()->second), "REST API command");
    EXPECT_EQ(fire_due(), (std::vector<std::string>{ "inner" }));

    static const struct {
        const char* in;
        const char* out;
    } prefixes[] = {
        { "timeout a", "a" }, { "setTimeout b", "b" }, { "clearTimeout c", "c" },
        { "timeout timeout d", "timeout d" }, { "timeouts", "timeouts" }, { "", "" },
    };
    for (const auto& p : prefixes)
        EXPECT_EQ(to_std(strip_timer_prefix(S(p.in))), p.out) << p.in;
}

TEST(ScriptCallbacks, CgiCompletionCallsOnceAndForgets)
{
    script_harness h;
    h.run("var f = function (t) { console.log('cgi ' + t); }; var g = function () { throw new Error('x'); };");
    // Stores the functions directly, without a CGI client: id 3 gets one that logs, id 4 one that
    // throws.
    for (int32_t id : { 3, 4 }) {
        duk_get_global_string(h.ctx, id == 3 ? "f" : "g");
        js_store_callback(h.ctx, "cgiclient", id, -1);
        duk_pop(h.ctx);
    }
    clear_script_log();
    js_cgi_callback(3, S("answer"));
    // The second answer for id 3 must stay silent, as must the unknown id 99; the expected lines
    // hold one entry for 3 and one for 4.
    js_cgi_callback(3, S("again"));
    js_cgi_callback(4, S("boom"));
    js_cgi_callback(99, S("nobody"));
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "cgi answer", "Script error CgiClient callback (script:1)" }));
    EXPECT_EQ(stash_size(h.ctx, "cgiclient"), 0);
    // The completions must leave the value stack balanced, after a throwing function and an
    // unknown id too.
    EXPECT_EQ(duk_get_top(h.ctx), 0);
}

// The harness owns the global context, and the second heap has the same natives registered but is
// not that context. Calls that would need a later answer must throw there; the last two rows ask
// for none and must pass.
TEST(ScriptCallbacks, TrunkContextsRefuseLaterAnswers)
{
    script_harness global;
    duk_context* trunk = js_create_heap();
    js_register_globals(trunk);
    static const struct {
        const char* call;
        const char* error; // "" when it must not throw
    } rows[] = {
        { "system.setTimeout(function () {}, 1)", "setTimeout" },
        { "system.http({ url: 'http://127.0.0.1:1/', callback: function () {} })", "http" },
        { "system.MySQLQuery({ address: '127.0.0.1:1', query: 'SELECT 1', callback: function () {} })",
          "MySQLQuery" },
        { "system.http({ url: '' })", "" },
        { "system.setTimeout(1, 1)", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call);
        // The error is caught inside the script and turned into text; the closing expression makes
        // that text the result of the evaluation, empty when nothing was thrown.
        std::string text = std::string("var out = ''; try { ") + r.call + "; } catch (e) { out = String(e); } out";
        ASSERT_EQ(duk_peval_string(trunk, text.c_str()), 0);
        std::string got = duk_safe_to_string(trunk, -1);
        duk_pop(trunk);
        if (*r.error == 0) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_NE(got.find(std::string("Error: ") + r.error), std::string::npos) << got;
        }
    }
    duk_destroy_heap(trunk);
    // The refusal has to come before anything is armed, so the control queue is still empty.
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 0);
}

// --- system.http against real servers ----------------------------------------------

void deliver_no_address(const str& id, const str& qtype, const str& name)
{
    // The client is looked up when the answer is delivered, since it may have gone after asking.
    // The lookup key is the request id without its first three characters.
    if (web_client* c = find_web_client(substr_from(id, 3)))
        webclient_on_dns(*c, qtype, name, str());
}

// The server side's resolver answers later; here every name is unknown.
timeout dns_timer;
// Answers from a zero-delay timer, so the client gets the reply after its request call has
// returned, as with a real resolver.
void resolve_nothing(const str& name, const str& id, const str& qtype)
{
    callback(dns_timer, ctrl_timer_queue, 0, callback_argument_str3(deliver_no_address, id, qtype, name));
}

// Unlike ScriptTimers this fixture uses the real clock, sockets and a child process. Nothing moves
// by itself: client and timers advance only when a test calls pump, directly or through one of the
// wait functions.
class ScriptHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        web_clients_clear();
        dns_requests.post_dns_request = resolve_nothing;
        peer.interpreter = "/usr/bin/python3";
        peer.script = "tests/tools/script_http_peer.py";
        // Lets the peer helper drive the web client while it waits for a line; the request without
        // a callback is sent that way alone.
        peer.pump = [this] { pump(); };
        ASSERT_TRUE(peer.start({}));
        std::string line = peer.wait_line("port ");
        ASSERT_FALSE(line.empty());
        // The peer announces its port as "port 8080"; the five characters of "port " are cut off.
        port = std::stoi(line.substr(5));
        // seen(tag) makes a callback that logs tag, status, body in brackets, the x-peer headers
        // and the header count. With no such header two spaces meet, hence "dns 404 []  0" in the
        // failure tests.
        h.run("var seen = function (tag) { return function (status, body, headers) {"
              " var names = headers.map(function (x) { return x.name.toLowerCase() + '=' + x.value; })"
              "   .filter(function (x) { return x.indexOf('x-peer') == 0; });"
              " console.log(tag + ' ' + status + ' [' + body + '] ' + names.join(',') + ' ' + headers.length); }; };");
    }
    void TearDown() override
    {
        peer.stop();
        // Positive only if the TLS test forked a server; it is also reaped here so that no zombie
        // stays behind.
        if (s_server > 0) {
            kill(s_server, SIGTERM);
            waitpid(s_server, nullptr, 0);
        }
        web_clients_clear();
        dns_requests.post_dns_request = nullptr;
        clear(dns_timer);
    }
    // One round of the event loop: the poll set is rebuilt from the current clients, served, and
    // then the due timers run, among them resolver answers and queued early completions.
    void pump()
    {
        pollset_clear(set);
        web_clients_poll_add(set);
        pollset_wait(set, 10);
        web_clients_poll_serve(set, 0);
        while (!ctrl_timer_queue.entries.empty() && ctrl_timer_queue.entries.begin()->first <= clock_now_ns())
            next(ctrl_timer_queue);
    }
    // Pumps until the script logged a line starting with prefix (60 s at most).
    std::string wait_script_line(const std::string& prefix)
    {
        int64_t end = clock_now_ns() + 60 * 1000000000LL;
        while (clock_now_ns() < end) {
            // The log is searched before pumping, so a line already there is returned at once. A
            // caller reusing a tag must begin without the older line, or it gets that one back.
            for (const std::string& l : script_lines())
                if (l.compare(0, prefix.size(), prefix) == 0)
                    return l;
            pump();
        }
        return "";
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    script_harness h;
    tunnel_test::peer_process peer;
    pollset set;
    int port = 0;
    pid_t s_server = -1;
};

TEST_F(ScriptHttp, StatusBodyAndHeadersReachTheFunction)
{
    // The peer reports method, path, Authorization and body, with "-" for an absent one and the
    // space in the credentials shown as "_". The rows check that 'post' arrives as POST and an
    // empty method as GET.
    static const struct {
        const char* request; // properties besides url and callback
        const char* path;
        const char* want;
        const char* peer_saw;
    } rows[] = {
        { "", "/hello", "get 200 [hello there] x-peer=yes", "request GET /hello - -" },
        { "method: 'post', body: 'a=1',", "/hello", "get 200 [hello there] x-peer=yes", "request POST /hello - a=1" },
        { "method: '',", "/missing", "get 404 [nothing here] x-peer=yes", "request GET /missing - -" },
        { "header: [{ name: '', value: 'dropped' }, 7, { name: 'Authorization', value: 'Bearer abc123', secret: true }],",
          "/hello", "get 200 [hello there] x-peer=yes", "request GET /hello Bearer_abc123 -" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        std::string script = std::string("system.http({ ") + r.request + " url: '" + url(r.path) +
                             "', callback: seen('get') }); console.log('sent');";
        // Nothing is answered inside the call.
        EXPECT_EQ(h.run(script), (std::vector<std::string>{ "sent" }));
        std::string got = wait_script_line("get ");
        // Cuts off the last field, the header count, which depends on what else the server sends.
        EXPECT_EQ(got.substr(0, got.rfind(' ')), r.want);
        EXPECT_EQ(peer.wait_line("request "), r.peer_saw);
        EXPECT_EQ(stash_size(h.ctx, "webclient"), 0);
    }
    // The last row's secret shows only masked, in the lines and their
    // attached request copies.
    std::string log;
    // The entries are walked under log_mutex, so the list cannot change meanwhile. Attachments are
    // included because a request copy would show the header as well.
    mutex_lock(log_mutex, "ScriptHttp", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        log += to_std(n->entry.text) + "\n" + to_std(n->entry.attachment) + "\n";
    mutex_unlock(log_mutex, "ScriptHttp", 2);
    EXPECT_EQ(log.find("abc123"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: Bearer ****************\r\n"), std::string::npos) << log;
}

TEST_F(ScriptHttp, FailuresCompleteWithTheClientsOwnStatus)
{
    // An unresolvable name: 404, later, with an empty body and no headers.
    EXPECT_EQ(h.run("system.http({ url: 'http://no-such-host.invalid/', callback: seen('dns') }); console.log('sent');"),
              (std::vector<std::string>{ "sent" }));
    EXPECT_EQ(wait_script_line("dns "), "dns 404 []  0");

    // The read time-out with two attempts: two requests, then 408.
    h.run("system.http({ url: '" + url("/slow") + "', attempts: 2, readTimeout: 300, connectTimeout: 2000,"
          " callback: seen('slow') });");
    EXPECT_EQ(wait_script_line("slow "), "slow 408 []  0");
    // The peer must have seen the request twice, while the script got a single callback with 408
    // after the last attempt.
    EXPECT_EQ(peer.wait_line("request "), "request GET /slow - -");
    EXPECT_EQ(peer.wait_line("request "), "request GET /slow - -");
    EXPECT_EQ(stash_size(h.ctx, "webclient"), 0);

    // Without a function the request still runs.
    h.run("system.http({ url: '" + url("/hello") + "' });");
    EXPECT_EQ(peer.wait_line("request "), "request GET /hello - -");
}

TEST_F(ScriptHttp, VerifyRefusesACertificateForAnotherName)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    // Self-signed and issued to wrong.example, whereas the request goes to 127.0.0.1.
    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -keyout wrong.key -out wrong.pem -days 2"
                       " -subj /CN=wrong.example"));
    int tls_port = free_loopback_port(SOCK_STREAM);
    s_server = fork();
    if (s_server == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        // The child's streams go to /dev/null, so the server's chatter stays out of the test
        // output.
        dup2(null_fd, 0), dup2(null_fd, 1), dup2(null_fd, 2);
        std::string accept = "127.0.0.1:" + std::to_string(tls_port);
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", "wrong.pem", "-key",
               "wrong.key", "-www", static_cast<char*>(nullptr));
        // Reached only if execlp fails; _exit leaves without running the exit handlers inherited
        // from the test process.
        _exit(127);
    }
    std::string base = "https://127.0.0.1:" + std::to_string(tls_port) + "/";
    // s_server takes a moment to listen: a 500 until then, so ask again.
    std::string got;
    for (int i = 0; i < 100; i++) {
        clear_script_log();
        h.run("system.http({ url: '" + base + "', verify: false, callback: seen('plain') });");
        got = wait_script_line("plain ");
        if (got.rfind("plain 200", 0) == 0)
            break;
        poll(nullptr, 0, 100);
    }
    // Success with verify off shows that the server and its TLS work, so the 503 of the next
    // request, which differs only in verify, comes from the certificate check.
    ASSERT_EQ(got.substr(0, 9), "plain 200");
    clear_script_log();
    h.run("system.http({ url: '" + base + "', callback: seen('verify') });");
    EXPECT_EQ(wait_script_line("verify "), "verify 503 []  0");
}

} // namespace
