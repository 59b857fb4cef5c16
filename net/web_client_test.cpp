// The HTTP client against python3 servers on the loopback (the standard
// library's http.server, and a stub in web_client_test.py that answers by
// path), with the main loop's slot, the DNS answers and the time-out
// driven by the test.
#include "net/web_client_table.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/tls_record.h"
#include "runtime/log_test_util.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// A copy of everything the callback was given, in std::string so that failed comparisons print
// readably; headers stay a header_list for lookups by name.
struct outcome {
    std::string tag;
    std::string host;
    std::string upload_file;
    int code;
    std::string body;
    header_list headers;
};
// Callbacks carry no context pointer, so they append here. SetUp empties it, and tests that loop
// over several requests empty it themselves between rounds.
std::vector<outcome> outcomes;

void record_outcome(const str& tag, const str& host, const str& upload_file, int code,
                    const str& body, const header_list& headers)
{
    outcomes.push_back({ to_std(tag), to_std(host), to_std(upload_file), code, to_std(body),
                         headers });
}

// Requests that ended without a response are expected to give "" here, which is how the tables
// below say "no answer from the server".
std::string header(const outcome& o, const char* name)
{
    return to_std(header_list_get(o.headers, str_from_cstr(name)));
}

// A python3 server on the loopback until the test ends.
struct python_server {
    // Set by launch. While it is still -1 the destructor leaves it alone.
    pid_t pid = -1;
    int port = 0;
    std::string address;

    // Runs the script in the given mode on a port chosen beforehand, so host_port() is known
    // without asking the server. cert and key go together: key is used only when cert is given.
    bool start(const char* mode, const char* host, const char* cert = nullptr,
               const char* key = nullptr)
    {
        address = host;
        port = free_loopback_port(SOCK_STREAM);
        std::string script = source_path("net/web_client_test.py");
        std::vector<std::string> argv = { "python3", script, mode, host, std::to_string(port) };
        if (cert != nullptr)
            argv.insert(argv.end(), { cert, key });
        return launch(argv, "ready");
    }

    // Runs argv; true once a line of its output starts with ready.
    bool launch(const std::vector<std::string>& argv, const std::string& ready)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        // Emptied before the fork, so the child does not inherit a copy of unwritten test output.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            // The child's standard output becomes the pipe, which is how its ready line reaches
            // the parent.
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> args;
            // The pointers refer to the strings of argv, which stay alive until execvp replaces
            // the process.
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when the program cannot be run. The exit closes the child's end of the
            // pipe, so the parent reads end of file and launch returns false.
            _exit(127);
        }
        // The parent must give up its copy of the writing end, or the end of a dead child's output
        // would never show and the loop would sit out its time-out.
        close(out[1]);
        // The bound only keeps a broken setup from hanging; a loaded machine
        // can take many seconds to start python3.
        std::string line;
        pollfd p = { out[0], POLLIN, 0 };
        // The two minutes apply to each wait for a byte, not to the whole start. Reading one byte
        // after each successful poll means the read itself does not block.
        while (poll(&p, 1, 120000) > 0) {
            char c;
            if (read(out[0], &c, 1) != 1)
                break;
            if (c != '\n') {
                line += c;
                continue;
            }
            // A prefix test, so a longer line matches too; other lines the program prints before
            // it are dropped.
            if (line.rfind(ready, 0) == 0) {
                close(out[0]);
                return true;
            }
            line.clear();
        }
        close(out[0]);
        return false;
    }

    // "127.0.0.1:port" or "[::1]:port".
    std::string host_port() const
    {
        // A colon in the address marks IPv6, which needs brackets to keep its colons apart from
        // the port's: "::1" and 8080 give "[::1]:8080".
        std::string h = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        return h + ":" + std::to_string(port);
    }

    ~python_server()
    {
        // The initial -1 must not reach kill, where it stands for every process the caller may
        // signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Collects the exit status, so that servers of earlier tests do not remain as zombies.
            waitpid(pid, nullptr, 0);
        }
    }
};

// Main-loop passes until want() holds or the passes run out.
template <class F> void pump(F want, int passes = 400)
{
    pollset set;
    // want() is tested before each pass, so a condition that already holds costs none. With waits
    // of up to 50 ms, 400 passes give a silent setup about 20 seconds.
    for (int i = 0; i < passes && !want(); i++) {
        // The set is rebuilt on every pass because connections open, close and change what they
        // wait for in between.
        pollset_clear(set);
        web_clients_poll_add(set);
        pollset_wait(set, 50);
        web_clients_poll_serve(set, 0);
    }
}

void pump_until_outcomes(size_t n, int passes = 400)
{
    // Stops at n or more; the size checks after it catch a surplus that had already arrived.
    pump([n] { return outcomes.size() >= n; }, passes);
}

// What the DNS double was asked, and the last id.
std::vector<std::string> lookups;
// Notes the question and gives no answer, so the client stays in state 1 until the test itself
// calls webclient_on_dns. An entry reads "a srv.test wc http:srv.test:80".
void record_lookup(const str& name, const str& id, const str& qtype)
{
    lookups.push_back(to_std(qtype) + " " + to_std(name) + " " + to_std(id));
}

// The client's tables and its DNS hook are global, so each test starts and ends by emptying them;
// otherwise queues and per-host counts would carry over.
class WebClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        outcomes.clear();
        lookups.clear();
        dns_requests.post_dns_request = nullptr;
        web_clients_clear();
    }
    void TearDown() override
    {
        // Servers that are locals of the test body are dead by now. Clearing runs no callbacks, so
        // requests left over do not add outcomes.
        web_clients_clear();
        dns_requests.post_dns_request = nullptr;
    }
};

str s(const char* text)
{
    return str_from_cstr(text);
}

// The plain request of most tests: http, log domain 0, no body, no headers and no address check.
void get(const std::string& host, const char* path, const char* tag, int attempts = 1,
         const char* method = "GET")
{
    http_client_request(0, s(tag), s("http"), from_std(host), s(path), s(method), str(),
                        header_list(), record_outcome, attempts);
}

// All four requests share one destination and so one queue, which makes the order of outcomes the
// order of the calls. "after" shows that the queue goes on once the server has closed the
// connection.
TEST_F(WebClient, AnswersFromTheStandardLibraryServer)
{
    python_server server;
    ASSERT_TRUE(server.start("stdlib", "127.0.0.1"));
    get(server.host_port(), "/a?b=c", "get");
    get(server.host_port(), "/h", "head", 1, "HEAD");
    get(server.host_port(), "/close", "close");
    get(server.host_port(), "/after", "after");
    pump_until_outcomes(4);
    ASSERT_EQ(outcomes.size(), 4u);
    // The "head" row expects no body although the answer announces a length of 7, the size of
    // "path=/h". A client that waited for those bytes would hang or eat into the next answer.
    static const struct { const char* tag; int code; const char* body; } rows[] = {
        { "get", 200, "path=/a?b=c" },
        { "head", 200, "" },
        { "close", 200, "path=/close" },
        { "after", 200, "path=/after" },
    };
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].tag);
        EXPECT_EQ(outcomes[i].tag, rows[i].tag);
        EXPECT_EQ(outcomes[i].host, server.host_port());
        EXPECT_EQ(outcomes[i].code, rows[i].code);
        EXPECT_EQ(outcomes[i].body, rows[i].body);
    }
    // The HEAD answer announces the GET's length but carries no body.
    EXPECT_EQ(header(outcomes[1], "content-length"), "7");
    EXPECT_EQ(header(outcomes[2], "Connection"), "close");
    std::string key = "http:" + server.host_port();
    EXPECT_TRUE(was_logged(key + ": Return code 200"));
    // Idle again: the next pass removes the client.
    pump([] { return web_clients().empty(); }, 2);
    // Removal takes an empty queue and no armed timer, so this also shows that the last response
    // left no time-out behind.
    EXPECT_TRUE(web_clients().empty());
    EXPECT_TRUE(was_logged("Closing connection " + key));
}

// Because all requests go through one queue, X-Conn tells exactly where the client kept a
// connection and where it had to open another.
TEST_F(WebClient, ReadsEachKindOfResponseFromTheStub)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    static const struct {
        const char* path;
        int code;
        const char* body;
        const char* conn; // X-Conn of the answer: which connection carried it
    } rows[] = {
        { "/chunked", 200, "hello world", "1" },
        { "/continue", 201, "ok", "1" },
        { "/continue-one-read", 202, "ok", "1" },
        { "/close", 200, "bye!", "1" },
        // "Connection: close" ended connection 1.
        { "/echo", 200, nullptr, "2" },
        { "/close-delimited", 200, "first second", "2" },
        // The end of the body ended connection 2; an HTTP/1.0 answer ends
        // its connection as well.
        { "/http10", 200, "old", "3" },
        { "/echo", 200, nullptr, "4" },
        { "/reset", 500, "", "" },
        { "/huge", 500, "", "" },
    };
    for (const auto& r : rows)
        get(server.host_port(), r.path, r.path);
    // Tags repeat here, since "/echo" is requested twice, so the outcomes are compared with the
    // rows by position.
    pump_until_outcomes(std::size(rows));
    ASSERT_EQ(outcomes.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.path);
        EXPECT_EQ(outcomes[i].tag, r.path);
        EXPECT_EQ(outcomes[i].code, r.code);
        // A null body means the row does not compare it. That of the first "/echo" is checked in
        // full after the loop.
        if (r.body != nullptr) {
            EXPECT_EQ(outcomes[i].body, r.body);
        }
        // The two 500 rows expect "": a failed response must not pass on headers, even if some
        // were received.
        EXPECT_EQ(header(outcomes[i], "X-Conn"), r.conn);
    }
    // Exactly the request line, Host, the caller's headers (none here) and
    // the length: nothing of the client's own.
    EXPECT_EQ(outcomes[4].body,
              "GET /echo HTTP/1.1\r\nHost: " + server.host_port() + "\r\nContent-Length: 0\r\n\r\n");
}

// Three requests to one host make one client, and they are sent one after another, each waiting
// for the answer before it.
TEST_F(WebClient, QueuedRequestsShareOneConnection)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    for (const char* tag : { "one", "two", "three" })
        get(server.host_port(), "/echo", tag);
    EXPECT_EQ(web_clients().size(), 1u);
    // No pass of the main loop has run yet, and the request in progress stays at the head of the
    // queue until it completes, so all three are still counted.
    EXPECT_EQ(web_clients().begin()->second.queue.size(), 3u);
    pump_until_outcomes(3);
    ASSERT_EQ(outcomes.size(), 3u);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].code, 200);
        EXPECT_EQ(header(outcomes[i], "X-Conn"), "1");
        // X-Req counts requests within a connection: 1, 2, 3 with X-Conn still "1" means that none
        // of them reconnected.
        EXPECT_EQ(header(outcomes[i], "X-Req"), std::to_string(i + 1));
    }
    // web_requests_size requires this mutex to be held by its caller.
    mutex_lock(ctrl_run_mutex, "WebClientTest", 1);
    // The leading 0 is the number of requests queued now; the 3 counts requests made to the host
    // so far and does not fall when they complete.
    EXPECT_EQ(to_std(web_requests_size()), "0 " + server.host_port() + ":3");
    mutex_unlock(ctrl_run_mutex, "WebClientTest", 2);
}

// Each attempt is brought to the point where the request is fully sent, and then its time-out is
// run by hand. The callback may come only after the third.
TEST_F(WebClient, SilentServerTimesOutOnEveryAttemptThenReports408Once)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    get(server.host_port(), "/silent", "silent", 3);
    // The reference stays valid because std::map does not move its elements and a client with a
    // queued request is not removed. After the last time-out no further pass runs, so the idle
    // client can still be read at the end.
    web_client& c = web_clients().begin()->second;
    std::vector<int> local_ports;
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        // State 3 alone does not mean the bytes have left, so the output must be empty as well
        // before the time-out is triggered.
        pump([&c] { return c.state == 3 && !tcp_has_pending_output(c.connection); });
        ASSERT_EQ(c.state, 3);
        // The local port identifies the connection: a retry that kept the old one would show the
        // same number twice.
        local_ports.push_back(tcp_local_address(c.connection).port);
        EXPECT_TRUE(outcomes.empty());
        ASSERT_TRUE(timer_is_armed(c.timer));
        // The time-out is the only timer: run it now instead of waiting 15 s.
        next(ctrl_timer_queue);
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 408);
    // Every attempt logs its time-out, while the single outcome above shows that only the last one
    // is reported.
    EXPECT_EQ(count_logged("http:" + server.host_port() + ": Timeout"), 3);
    // Each attempt on a connection of its own.
    EXPECT_NE(local_ports[0], local_ports[1]);
    EXPECT_NE(local_ports[1], local_ports[2]);
    EXPECT_NE(local_ports[0], local_ports[2]);
    EXPECT_FALSE(tcp_is_open(c.connection));
}

TEST_F(WebClient, RefusedConnectReports500)
{
    // The port is free and nothing listens on it, so the kernel refuses the connection. That
    // counts as a connection that ended before a response, not as a time-out.
    int port = free_loopback_port(SOCK_STREAM);
    get("127.0.0.1:" + std::to_string(port), "/", "refused");
    pump_until_outcomes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 500);
}

TEST_F(WebClient, TheRequestPastTheQueueLimitIsDroppedWithoutCallback)
{
    dns_requests.post_dns_request = record_lookup; // never answered: the queue stays
    // One request more than the 500 the queue holds by default.
    for (int i = 0; i < 501; i++)
        get("srv.test:80", "/", "q");
    web_client* c = find_web_client(s("http:srv.test:80"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->queue.size(), 500u);
    EXPECT_EQ(c->state, 1);
    // Only the head of the queue is started, so 501 calls cause a single lookup.
    EXPECT_EQ(lookups.size(), 1u);
    EXPECT_TRUE(was_logged("Too many webclient requests, dropping http://srv.test:80/"));
    EXPECT_TRUE(outcomes.empty());
    mutex_lock(ctrl_run_mutex, "WebClientTest", 3);
    // The dropped request is missing from the queue's 500 but is included in the host's count of
    // 501.
    EXPECT_EQ(to_std(web_requests_size()), "500 srv.test:80:501");
    mutex_unlock(ctrl_run_mutex, "WebClientTest", 4);
}

// Replaces the reader of all settings for a moment: the queue limit reads 3 and every other
// setting reads empty.
str three_web_requests(int index)
{
    return index == SETTING_MAX_WEB_REQUESTS ? s("3") : str();
}

TEST_F(WebClient, QueueLimitFollowsTheSetting)
{
    str (*saved)(int) = setting_reader;
    setting_reader = three_web_requests;
    dns_requests.post_dns_request = record_lookup;
    for (int i = 0; i < 5; i++)
        get("srv.test:80", "/", "q");
    // Put back before the checks, so that nothing after this point runs with the replaced reader.
    setting_reader = saved;
    EXPECT_EQ(find_web_client(s("http:srv.test:80"))->queue.size(), 3u);
    // Five requests against a limit of 3: the fourth and the fifth are dropped, each with its own
    // line.
    EXPECT_EQ(count_logged("Too many webclient requests, dropping http://srv.test:80/"), 2);
    EXPECT_TRUE(outcomes.empty());
}

// The test plays the resolver: it reads what the client asked for and feeds the answers in by
// hand, which takes each client through its A and AAAA steps separately.
TEST_F(WebClient, NamesResolveThroughTheDnsHook)
{
    python_server v4, v6;
    ASSERT_TRUE(v4.start("stub", "127.0.0.1"));
    // Without an IPv6 loopback this fails. The port has been chosen all the same, so aaaa_host is
    // still a usable key.
    bool have_v6 = v6.start("stub", "::1");
    dns_requests.post_dns_request = record_lookup;
    std::string a_host = "a-only.test:" + std::to_string(v4.port);
    std::string aaaa_host = "aaaa-only.test:" + std::to_string(v6.port);
    get(a_host, "/echo", "a");
    get(aaaa_host, "/echo", "aaaa");
    get("nowhere.test", "/", "none");
    ASSERT_EQ(lookups.size(), 3u);
    // The id carries the client's key after "wc ", which is what lets an answer find its way back.
    EXPECT_EQ(lookups[0], "a a-only.test wc http:" + a_host);
    webclient_on_dns(*find_web_client(s(("http:" + a_host).c_str())), s("a"), s("a-only.test"),
                     s("127.0.0.1"));
    web_client* c6 = find_web_client(from_std("http:" + aaaa_host));
    // An empty A answer does not end the request: the client asks for AAAA next, which is the
    // fourth lookup.
    webclient_on_dns(*c6, s("a"), s("aaaa-only.test"), str());
    ASSERT_EQ(lookups.size(), 4u);
    EXPECT_EQ(lookups[3], "aaaa aaaa-only.test wc http:" + aaaa_host);
    // An answer of another type, or a repeated one, changes nothing.
    webclient_on_dns(*c6, s("srv"), s("aaaa-only.test"), str());
    // IPv6 addresses are passed in brackets. Without IPv6 this client is left resolving, so only
    // two outcomes are waited for.
    if (have_v6)
        webclient_on_dns(*c6, s("aaaa"), s("aaaa-only.test"), s("[::1]"));
    web_client* none = find_web_client(s("http:nowhere.test"));
    ASSERT_NE(none, nullptr);
    webclient_on_dns(*none, s("a"), s("nowhere.test"), str());
    // The second empty answer ends the request within this very call, so "none" is the first
    // outcome although it was requested last.
    webclient_on_dns(*none, s("aaaa"), s("nowhere.test"), str());
    pump_until_outcomes(have_v6 ? 3 : 2);
    ASSERT_EQ(outcomes.size(), have_v6 ? 3u : 2u);
    EXPECT_EQ(outcomes[0].tag, "none");
    EXPECT_EQ(outcomes[0].code, 404);
    for (size_t i = 1; i < outcomes.size(); i++) {
        SCOPED_TRACE(outcomes[i].tag);
        EXPECT_EQ(outcomes[i].code, 200);
        // The Host line keeps the name the caller gave, not the address.
        std::string host = outcomes[i].tag == "a" ? a_host : aaaa_host;
        // The stub echoes the request as its body. The line ends on both sides of the pattern make
        // it match a whole header line, not part of one.
        EXPECT_NE(outcomes[i].body.find("\r\nHost: " + host + "\r\n"), std::string::npos);
    }
    EXPECT_TRUE(was_logged("http:nowhere.test: DNS AAAA returned "));
}

TEST_F(WebClient, WithoutResolverANameGets404AndALiteralConnects)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    get("srv.test", "/", "name");
    // No main-loop pass has run: without a lookup hook the 404 is reported before the request
    // function returns.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 404);
    get(server.host_port(), "/echo", "literal");
    pump_until_outcomes(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].code, 200);
}

// Three ways to arrive without a host: an empty one, a scheme that parse_url does not split, and a
// URL whose host part is empty. The caller gets no callback, just a line in the log.
TEST_F(WebClient, EmptyHostAndUnusableUrlAreRefusedWithoutCallback)
{
    http_client_request(0, s("t"), s("http"), str(), s("/"), s("GET"), str(), header_list(),
                        record_outcome, 1);
    http_client_request_url(0, s("t"), s("ftp://srv.test/file"), record_outcome);
    http_client_get_url(0, s("t"), s("http:///nohost"), record_outcome, 1000, 1000);
    EXPECT_TRUE(outcomes.empty());
    // The refusal comes before a client is created, so nothing is left to clean up.
    EXPECT_TRUE(web_clients().empty());
    EXPECT_TRUE(was_logged("HTTP address is empty"));
    EXPECT_TRUE(was_logged("HTTP client: Cannot resolve URL ftp://srv.test/file"));
    EXPECT_TRUE(was_logged("HTTP client: Cannot resolve URL http:///nohost"));
}

TEST_F(WebClient, UploadsAFileAsTheBody)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    std::string content;
    // 150000 bytes need three pieces of at most 60000. As 60000 is not a multiple of 26, the
    // alphabet restarts at another letter in each piece, and swapped or repeated pieces would not
    // compare equal.
    for (int i = 0; i < 150000; i++)
        content += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write_file(from_std(content), s("upload.bin")));
    http_client_upload(0, s("up"), s("http"), from_std(server.host_port()), s("/echo"), s("PUT"),
                       header_list(), record_outcome, s("upload.bin"), 1);
    pump_until_outcomes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 200);
    // The callback gets the file's name back, so one callback can serve several uploads.
    EXPECT_EQ(outcomes[0].upload_file, "upload.bin");
    EXPECT_EQ(outcomes[0].body, "PUT /echo HTTP/1.1\r\nHost: " + server.host_port() +
                                    "\r\nContent-Length: 150000\r\n\r\n" + content);
}

TEST_F(WebClient, ChunkPastTheCapReports500)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    get(server.host_port(), "/huge-chunk", "big");
    // Ten times the usual number of passes, because a response may grow to 16 MiB before it is
    // refused, which can take many reads.
    pump_until_outcomes(1, 4000);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 500);
}

// Every log entry, text and attachment.
std::string whole_log()
{
    std::string out;
    // Held for the whole walk, since an entry added or dropped meanwhile would change the list
    // under the loop.
    mutex_lock(log_mutex, "WebClientTest", 5);
    // Both parts of an entry are collected, so a secret is found whether it was logged as the line
    // itself or as its attachment.
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        out += to_std(n->entry.text) + "\n" + to_std(n->entry.attachment) + "\n";
    mutex_unlock(log_mutex, "WebClientTest", 6);
    return out;
}

TEST_F(WebClient, SecretsLogPathAndBodyStayOutOfTheLog)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    header_list headers;
    // The last argument marks the value as secret: it is sent as it is and masked in logged
    // copies.
    header_list_add(headers, s("Authorization"), s("Bearer tok-7f3a9"), 1);
    header_list_add(headers, s("X-Api-Key"), s("key-51c2"), 1);
    // Four secrets take three routes: two in flagged headers, one in the query, which the separate
    // log path hides, and one in the body, which log_body false keeps out.
    http_client_request_ex(7, s("t"), s("http"), from_std(server.host_port()),
                           s("/chunked?sig=q-88e1"), s("POST"), s("pin=4931"), headers,
                           record_outcome, 1000, 1000, 1, true, false, s("/chunked?sig=..."));
    pump_until_outcomes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 200);
    std::string log = whole_log();
    // These lines must be present first; without them the search for secrets below would also pass
    // on an empty log.
    EXPECT_NE(log.find("POST /chunked?sig=... HTTP/1.1\r\n"), std::string::npos) << log;
    // "Bearer" survives because Authorization keeps its first word. The sixteen stars do not
    // depend on the value's length: the token has nine characters and the key below has eight.
    EXPECT_NE(log.find("Authorization: Bearer ****************\r\n"), std::string::npos);
    EXPECT_NE(log.find("X-Api-Key: ****************\r\n"), std::string::npos);
    for (const char* secret : { "tok-7f3a9", "key-51c2", "q-88e1", "pin=4931" })
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Answers every lookup at once with the loopback address.
void answer_loopback(const str& name, const str& id, const str&)
{
    // Runs inside the client's own lookup call, so the client already has its address when the
    // request function returns.
    if (web_client* c = find_web_client(substr_from(id, 3)))
        webclient_on_dns(*c, s("a"), name, s("127.0.0.1"));
}

// What the address checks were asked, as "address host".
std::vector<std::string> checked;
// Accepts every address and records the question, so a test can see both that a check was made and
// for which host.
bool note_check(const str& raw, const str& host)
{
    checked.push_back(to_std(format_ip_address(raw, true)) + " " + to_std(host));
    return true;
}
bool refuse_loopback(const str& raw, const str& host)
{
    // Recorded before the verdict, so refused addresses appear in the list as well.
    note_check(raw, host);
    // Both sides are raw address bytes, four of them for IPv4, so the comparison does not depend
    // on how an address is written.
    return !equals(raw, parse_ip_address(s("127.0.0.1")));
}

void checked_get(const std::string& host, const char* tag, http_address_check check)
{
    http_client_request_checked(0, s(tag), s("http"), from_std(host), s("/echo"), s("GET"), str(),
                                header_list(), record_outcome, 1, check);
}

// The check sees the address the client is about to use: a literal, what
// a name resolved to, and the peer of a connection another request opened.
TEST_F(WebClient, AddressCheckJudgesEveryAddressBeforeItIsUsed)
{
    python_server server;
    ASSERT_TRUE(server.start("stub", "127.0.0.1"));
    // The fixture's SetUp does not empty this list.
    checked.clear();
    dns_requests.post_dns_request = answer_loopback;
    std::string port = std::to_string(server.port);
    std::string literal = server.host_port();
    checked_get(literal, "literal", refuse_loopback);
    checked_get("inside.test:" + port, "name", refuse_loopback);
    checked_get("passed.test:" + port, "passed", note_check);
    // The connection opened for "open" carries nothing for "reused".
    get(literal, "/echo", "open");
    // Waits behind "open" in the same queue, so a kept-alive connection is there when its turn
    // comes. Its peer must be judged even though nothing is resolved or connected for this
    // request.
    checked_get(literal, "reused", refuse_loopback);
    get(literal, "/echo", "after");
    pump_until_outcomes(6);
    ASSERT_EQ(outcomes.size(), 6u);
    // "after" has X-Req 2, not 3: the refused "reused" was not sent. The refusal did not close the
    // connection either, because "after" is still carried by the one that "open" made.
    static const struct {
        const char* tag;
        int code;
        const char* request_number; // X-Req of the stub's answer
    } rows[] = {
        { "literal", 403, "" }, { "name", 403, "" },    { "passed", 200, "1" },
        { "open", 200, "1" },   { "reused", 403, "" }, { "after", 200, "2" },
    };
    // Three clients work side by side, so the order of completion is not fixed and outcomes are
    // found by tag. The pointer is good only while no further callback adds to the vector.
    auto find_outcome = [](const char* tag) -> const outcome* {
        for (const outcome& o : outcomes)
            if (o.tag == tag)
                return &o;
        return nullptr;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        const outcome* o = find_outcome(r.tag);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->code, r.code);
        EXPECT_EQ(header(*o, "X-Req"), r.request_number);
    }
    EXPECT_EQ(header(*find_outcome("after"), "X-Conn"), header(*find_outcome("open"), "X-Conn"));
    // Four checks for six requests, as "open" and "after" were made without one. The literal
    // address comes twice, first for "literal" and last for "reused".
    std::vector<std::string> want = { "127.0.0.1 " + literal, "127.0.0.1 inside.test:" + port,
                                      "127.0.0.1 passed.test:" + port, "127.0.0.1 " + literal };
    EXPECT_EQ(checked, want);
    EXPECT_TRUE(was_logged("HTTP client: inside.test:" + port +
                           " resolves to an internal address (127.0.0.1), not connecting"));
    EXPECT_TRUE(was_logged("HTTP client: " + literal +
                           " resolves to an internal address (127.0.0.1), not connecting"));
}

// The name check on an https connection, with the handshake's outcome
// set by hand (the handshake itself is the TLS layer's).
TEST_F(WebClient, HttpsTakesBytesOnlyAfterAHandshakeThatNamedTheHost)
{
    // Nothing accepts or answers here. The kernel completes the connections, which is enough to
    // bring a client to state 3 with a handshake that makes no progress.
    tcp_listen_socket* listener = tcp_listen_socket_create();
    ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, parse_ip_address(s("127.0.0.1"))));
    // The backlog must hold a connection for each of the ten rows, because none is ever accepted.
    tcp_listen(listener, 16);
    int port = listener->port;
    dns_requests.post_dns_request = answer_loopback;
    // "*" stands for exactly one label and case does not matter: "*.srv.test" covers a.srv.test
    // and A.SRV.TEST, but not srv.test, a.b.srv.test or badsrv.test. With verify false the name is
    // not looked at.
    static const struct {
        const char* host;
        bool verify;
        bool done;
        bool closed_by_us;
        const char* peer_name;
        bool mismatch;
    } rows[] = {
        { "a.srv.test", true, true, false, "*.srv.test", false },
        { "A.SRV.TEST", true, true, false, "*.srv.test", false },
        { "srv.test", true, true, false, "*.srv.test", true },
        { "a.b.srv.test", true, true, false, "*.srv.test", true },
        { "badsrv.test", true, true, false, "*.srv.test", true },
        { "srv.test", true, true, false, "other.test", true },
        { "srv.test", true, true, false, "", true },       // ended without a name
        { "srv.test", true, false, true, "", true },       // we ended it with an alert
        { "srv.test", true, false, false, "", false },     // still under way
        { "srv.test", false, true, false, "other.test", false },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " " + r.peer_name);
        outcomes.clear();
        // Several rows use srv.test, so a mismatch line left by an earlier row would satisfy the
        // check of a later one.
        clear_log();
        std::string host = std::string(r.host) + ":" + std::to_string(port);
        http_client_request_ex(0, s("tls"), s("https"), from_std(host), s("/"), s("GET"), str(),
                               header_list(), record_outcome, 1000, 1000, 1, r.verify, true, str());
        web_client* c = find_web_client(from_std("https:" + host));
        ASSERT_NE(c, nullptr);
        pump([c] { return c->state == 3; });
        ASSERT_EQ(c->state, 3);
        // The name offered to the server is the host without its port, in the caller's spelling.
        EXPECT_EQ(to_std(c->tls.server_name), r.host);
        c->tls.handshake_done = r.done;
        c->tls.closed = r.closed_by_us;
        c->tls.peer_name = s(r.peer_name);
        // Empty data makes the client look at the TLS state just set by hand without any bytes
        // being decoded.
        webclient_on_data(*c, str());
        if (r.mismatch) {
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].code, 503);
            EXPECT_TRUE(was_logged(std::string("Certificate mismatch for ") + r.host));
            EXPECT_FALSE(tcp_is_open(c->connection));
        } else {
            EXPECT_TRUE(outcomes.empty());
            EXPECT_EQ(c->state, 3);
            // Set only when a check was asked for and passed: a handshake still under way leaves
            // it 0, and so does a request without verification.
            EXPECT_EQ(c->certificate_checked, r.verify && r.done ? 1 : 0);
        }
        // Rows that are not refused leave their request pending, and rows with the same host share
        // a key, so the next row needs an empty table to get a new client.
        web_clients_clear();
        n++;
    }
    EXPECT_EQ(n, static_cast<int>(std::size(rows)));
    tcp_listen_socket_destroy(listener);
}

// --- https, once the TLS layer speaks ------------------------------------------------------

// The handshake is the TLS layer's; until it sends a ClientHello these
// tests have nothing to talk to.
bool tls_client_speaks()
{
    tls_connection t;
    tls_connection_init(t);
    tls_start_client(t);
    // Sending nothing returns whatever the handshake itself has to send; a started client that
    // yields no bytes has no ClientHello.
    bool speaks = !string_is_empty(tls_send(t, str()));
    tls_connection_destroy(t);
    return speaks;
}

// Writes a self-signed certificate and an unencrypted key as name.pem and name.key into the
// current directory, with the name both as common name and as alternative name.
bool make_certificate(const std::string& name)
{
    return run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=" + name +
                  " -addext subjectAltName=DNS:" + name + " -keyout " + name + ".key -out " +
                  name + ".pem");
}

class WebClientHttps : public WebClient {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so neither the base set-up nor the test body runs.
        // TearDown still does, and it just empties the tables again.
        if (!tls_client_speaks())
            GTEST_SKIP() << "the TLS client handshake is not built yet";
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        WebClient::SetUp();
        // Must follow the base SetUp, which resets the hook to null.
        dns_requests.post_dns_request = answer_loopback;
    }
};

TEST_F(WebClientHttps, SendsTheServerNameAndMasksTheSecret)
{
    ASSERT_TRUE(make_certificate("srv.test"));
    python_server server;
    ASSERT_TRUE(server.start("tls", "127.0.0.1", "srv.test.pem", "srv.test.key"));
    header_list headers;
    header_list_add(headers, s("Authorization"), s("Basic dXNlcjpwYXNz"), 1);
    std::string host = "srv.test:" + std::to_string(server.port);
    // Our trust store does not hold this certificate: no verification.
    http_client_request_ex(0, s("tls"), s("https"), from_std(host), s("/chunked"), s("GET"), str(),
                           headers, record_outcome, 5000, 5000, 1, false, true, str());
    pump_until_outcomes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code, 200);
    EXPECT_EQ(outcomes[0].body, "hello world");
    // The stub reports the name it received in the handshake; the port is not part of it.
    EXPECT_EQ(header(outcomes[0], "X-SNI"), "srv.test");
    std::string log = whole_log();
    // As with Bearer above, the scheme word stays readable and the credentials after it are
    // masked.
    EXPECT_NE(log.find("Authorization: Basic ****************\r\n"), std::string::npos);
    EXPECT_EQ(log.find("dXNlcjpwYXNz"), std::string::npos);
}

// The https default port leaves the Host line, another port stays. Port 443
// is bound on a loopback address of its own (root only; the test skips when
// the bind fails), which the DNS double gives for every name.
std::string tls_address = "127.0.0.44";
void answer_tls_address(const str& name, const str& id, const str&)
{
    if (web_client* c = find_web_client(substr_from(id, 3)))
        webclient_on_dns(*c, s("a"), name, from_std(tls_address));
}

TEST_F(WebClientHttps, HostLineDropsOnlyTheDefaultPort)
{
    ASSERT_TRUE(make_certificate("srv.test"));
    // Replaces the loopback answer that SetUp installed.
    dns_requests.post_dns_request = answer_tls_address;
    python_server standard, other;
    // start() would choose a port of its own, so address and port are set by hand and launch is
    // called directly.
    standard.address = other.address = tls_address;
    standard.port = 443;
    other.port = free_loopback_port(SOCK_STREAM);
    std::string script = source_path("net/web_client_test.py");
    if (!standard.launch({ "python3", script, "tls", tls_address, "443", "srv.test.pem", "srv.test.key" },
                         "ready"))
        GTEST_SKIP() << "cannot listen on " << tls_address << ":443";
    ASSERT_TRUE(other.launch({ "python3", script, "tls", tls_address, std::to_string(other.port),
                               "srv.test.pem", "srv.test.key" },
                             "ready"));
    // The first two URLs both become srv.test:443 and share one client; the third has its own.
    // PORT stands for the number of the second server, known only at run time.
    static const struct { const char* tag; const char* url_port; const char* want_host; } rows[] = {
        { "default", "", "Host: srv.test\r\n" },
        { "explicit default", ":443", "Host: srv.test\r\n" },
        { "other", ":PORT", "Host: srv.test:PORT\r\n" },
    };
    // Replaces the first "PORT" and returns other texts unchanged, so rows without it pass through
    // as they are.
    auto with_port = [&](std::string text) {
        size_t at = text.find("PORT");
        return at == std::string::npos ? text : text.replace(at, 4, std::to_string(other.port));
    };
    for (const auto& r : rows) {
        std::string url = with_port("https://srv.test" + std::string(r.url_port) + "/echo");
        str scheme, host, path;
        parse_url(from_std(url), scheme, host, path);
        // Our trust store does not hold this certificate: no verification.
        http_client_request_ex(0, s(r.tag), scheme, host, path, s("GET"), str(), header_list(),
                               record_outcome, 5000, 5000, 1, false, true, str());
    }
    pump_until_outcomes(3);
    ASSERT_EQ(outcomes.size(), 3u);
    // With two clients at work the order of outcomes is open, so each row looks for its tag.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        const outcome* o = nullptr;
        for (const outcome& each : outcomes)
            if (each.tag == r.tag)
                o = &each;
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->code, 200);
        // The line end in front anchors the match at the start of a header line, and the one
        // inside want_host makes a leftover ":443" fail.
        EXPECT_NE(o->body.find("\r\n" + with_port(r.want_host)), std::string::npos) << o->body;
        EXPECT_EQ(header(*o, "X-SNI"), "srv.test");
    }
}

TEST_F(WebClientHttps, CertificateForAnotherNameGets503)
{
    ASSERT_TRUE(make_certificate("other.test"));
    python_server server;
    server.address = "127.0.0.1";
    server.port = free_loopback_port(SOCK_STREAM);
    // openssl prints a line starting with "ACCEPT" once it listens, which serves as the ready line
    // here.
    ASSERT_TRUE(server.launch({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(server.port),
                                "-cert", "other.test.pem", "-key", "other.test.key", "-www" },
                              "ACCEPT"));
    std::string host = "srv.test:" + std::to_string(server.port);
    http_client_request_ex(0, s("tls"), s("https"), from_std(host), s("/"), s("GET"), str(),
                           header_list(), record_outcome, 5000, 5000, 1, true, true, str());
    pump_until_outcomes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    // The certificate is for other.test while the request goes to srv.test, so it ends with 503
    // and the server's page is not delivered.
    EXPECT_EQ(outcomes[0].code, 503);
    EXPECT_TRUE(was_logged("Certificate mismatch for srv.test"));
}

TEST_F(WebClient, HttpsPlaintextBeforeTheServerHelloIsNeverTheAnswer)
{
    python_server server;
    ASSERT_TRUE(server.start("plaintext", "127.0.0.1"));
    // Run with and without verification, because skipping the name check must not mean that
    // unencrypted bytes are accepted as a response.
    for (bool verify : { false, true }) {
        SCOPED_TRACE(verify);
        outcomes.clear();
        http_client_request_ex(0, s("tls"), s("https"), from_std(server.host_port()), s("/"),
                               s("GET"), str(), header_list(), record_outcome, 5000, 5000, 1,
                               verify, true, str());
        pump_until_outcomes(1);
        ASSERT_EQ(outcomes.size(), 1u);
        // The exact code is left open; what matters is that neither the server's status nor its
        // body gets through.
        EXPECT_NE(outcomes[0].code, 200);
        EXPECT_EQ(outcomes[0].body, "");
    }
}

// --- the pieces without a server ---------------------------------------------------------

TEST(ParseUrl, SplitsSchemeHostAndPath)
{
    // The scheme is lowered while the host keeps its case. A missing port and a bare ":" both give
    // the scheme's default, and colons inside brackets are not taken for a port.
    static const struct { const char* url; const char* scheme; const char* host; const char* path; } rows[] = {
        { "https://srv.test", "https", "srv.test:443", "/" },
        { "HTTP://Srv.Test:8080/a/b?c=d", "http", "Srv.Test:8080", "/a/b?c=d" },
        { "http://srv.test?x=1", "http", "srv.test:80", "/?x=1" },
        { "http://srv.test:/p", "http", "srv.test:80", "/p" },
        { "https://[2001:db8::1]/x", "https", "[2001:db8::1]:443", "/x" },
        { "http://[2001:db8::1]:8080", "http", "[2001:db8::1]:8080", "/" },
        { "ftp://srv.test/f", "keep", "", "" },
        { "http:/srv.test", "keep", "", "" },
        { "http://", "http", "", "/" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        // Preset values show what parse_url touches: with an unknown scheme "keep" must survive,
        // while "x" and "y" must be emptied.
        str scheme = s("keep"), host = s("x"), path = s("y");
        parse_url(s(r.url), scheme, host, path);
        EXPECT_EQ(to_std(scheme), r.scheme);
        EXPECT_EQ(to_std(host), r.host);
        EXPECT_EQ(to_std(path), r.path);
    }
}

TEST(BuildHttpRequest, HostLineHeadersLengthAndTheLoggedCopy)
{
    // Which port is left out depends on the scheme: 80 is dropped for http but stays for https,
    // and 443 the other way round.
    static const struct {
        int https;
        const char* host;
        const char* want_host;
    } rows[] = {
        { 1, "srv.test:443", "srv.test" }, { 1, "srv.test:80", "srv.test:80" },
        { 0, "srv.test:80", "srv.test" },  { 0, "srv.test:443", "srv.test:443" },
        { 1, "[::1]:443", "[::1]" },       { 1, "[::1]:8443", "[::1]:8443" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        web_request q;
        q.host = s(r.host);
        q.is_https = r.https;
        q.method = s("GET");
        q.path = q.log_path = s("/");
        str text, log_text;
        build_http_request(q, text, log_text);
        EXPECT_EQ(to_std(text),
                  std::string("GET / HTTP/1.1\r\nHost: ") + r.want_host + "\r\nContent-Length: 0\r\n\r\n");
    }

    web_request q;
    q.host = s("api.srv.test:443");
    q.is_https = 1;
    q.method = s("POST");
    q.path = s("/v1?token=abc");
    q.log_path = s("/v1?token=...");
    q.body = s("{\"pin\":1234}");
    q.log_body = 0;
    header_list_add(q.headers, s("Authorization"), s("Basic dXNlcjpwYXNz"), 1);
    // A value of a single word has no scheme to keep, so all of it is masked. The two words of
    // X-Key are masked as well, since only Authorization keeps its first.
    header_list_add(q.headers, s("authorization"), s("opaque"), 1);
    header_list_add(q.headers, s("X-Key"), s("k1 k2"), 1);
    // Added without the secret flag, so this header appears in clear in the logged copy.
    header_list_append(q.headers, s("Content-Type"), s("application/json"));
    str text, log_text;
    build_http_request(q, text, log_text);
    EXPECT_EQ(to_std(text), "POST /v1?token=abc HTTP/1.1\r\nHost: api.srv.test\r\n"
                            "Authorization: Basic dXNlcjpwYXNz\r\nauthorization: opaque\r\n"
                            "X-Key: k1 k2\r\nContent-Type: application/json\r\n"
                            "Content-Length: 12\r\n\r\n{\"pin\":1234}");
    // The logged copy ends after the empty line because the body is withheld, but it still states
    // the real length of 12.
    EXPECT_EQ(to_std(log_text), "POST /v1?token=... HTTP/1.1\r\nHost: api.srv.test\r\n"
                                "Authorization: Basic ****************\r\n"
                                "authorization: ****************\r\n"
                                "X-Key: ****************\r\nContent-Type: application/json\r\n"
                                "Content-Length: 12\r\n\r\n");
}

TEST(BuildHttpRequest, UploadLengthIsTheFileSize)
{
    ASSERT_TRUE(write_file(s("12345"), s("five.txt")));
    web_request q;
    q.host = s("srv.test:80");
    q.method = s("PUT");
    q.path = q.log_path = s("/f");
    q.upload_file = s("five.txt");
    str text, log_text;
    build_http_request(q, text, log_text);
    // The text stops after the headers: the file's content is not part of it and is sent
    // separately.
    EXPECT_EQ(to_std(text), "PUT /f HTTP/1.1\r\nHost: srv.test\r\nContent-Length: 5\r\n\r\n");
    // A file that cannot be found gives a length of 0; building the request does not fail.
    q.upload_file = s("missing.txt");
    build_http_request(q, text, log_text);
    EXPECT_NE(to_std(text).find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(ParseHttpResponse, CompleteOnlyWhenEverythingArrived)
{
    // Without a length the body ends only when the peer closes. A chunk size that is not
    // hexadecimal ends the response with an empty body. The size ffffffff must wait for more data;
    // read as a signed 32-bit number it would be -1.
    static const struct {
        const char* method;
        const char* buffer;
        bool closed;
        bool complete;
        const char* body;
        const char* left; // what stays in the buffer
    } rows[] = {
        { "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcNEXT", false, true, "abc", "NEXT" },
        { "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false, false, "", nullptr },
        { "GET", "HTTP/1.1 200 OK\r\nl: 2\r\n\r\nabc", false, true, "ab", "c" },
        { "GET", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", false, true, "x", "" },
        { "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", false, false, "", nullptr },
        { "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", true, true, "", "" },
        { "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nNEXT", false, true, "", "NEXT" },
        { "GET", "HTTP/1.1 200 OK\r\n\r\nall of it", false, false, "", nullptr },
        { "GET", "HTTP/1.1 200 OK\r\n\r\nall of it", true, true, "all of it", "" },
        { "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked; q\r\n\r\n3\r\nabc\r\n0\r\n\r\nN",
          false, true, "abc", "N" },
        { "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false,
          false, "", nullptr },
        { "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", false, false, "",
          nullptr },
        { "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", false, true,
          "", "" },
        { "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\nab", false,
          false, "", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.buffer);
        str buffer = s(r.buffer), headers, body;
        bool done = parse_http_response(s(r.method), buffer, r.closed, headers, body);
        EXPECT_EQ(done, r.complete);
        if (!done) {
            // An incomplete response must leave the buffer untouched, because the caller appends
            // the next data to it and parses again from the start.
            EXPECT_EQ(to_std(buffer), r.buffer);
            continue;
        }
        EXPECT_EQ(to_std(body), r.body);
        EXPECT_EQ(to_std(buffer), r.left);
    }
}

// The chunked parser sees every cut of one response: complete only at the end.
TEST(ParseHttpResponse, ChunkedAtEveryCut)
{
    // Two chunks of 4 and 5 bytes make the nine letters of "Wikipedia"; ";ext" is a chunk
    // extension that must be skipped when the size is read.
    std::string whole = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "4\r\nWiki\r\n5;ext\r\npedia\r\n0\r\n\r\n";
    // Covers every shorter prefix, from the empty buffer to the one that lacks just the final
    // newline, so cuts inside a size line, a chunk or the closing empty line are all tried.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        str buffer = from_std(whole.substr(0, cut)), headers, body;
        EXPECT_FALSE(parse_http_response(s("GET"), buffer, false, headers, body)) << cut;
    }
    str buffer = from_std(whole), headers, body;
    EXPECT_TRUE(parse_http_response(s("GET"), buffer, false, headers, body));
    EXPECT_EQ(to_std(body), "Wikipedia");
}

} // namespace
