// The web server of the running daemon, on a copy of the one-domain
// fixture with a tftp/ folder, over HTTP and HTTPS: curl for connection
// reuse, closes, HEAD, streamed and whole tftp files, chunked uploads and
// the refusals; python3 raw sockets (tests/tools/web_server_peer.py) for
// what curl cannot send; python3-websockets for the WebSocket upgrade with
// permessage-deflate. The daemon runs with TELSRVD_TEST_ROUTES=1 (an echo
// route and a WebSocket sender, web/server/test_routes.cpp) and an idle
// time of 2 s.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// All tests share one daemon whose log a background thread collects in err. Tests read it through
// log_text() and logged(), and since lines of earlier tests stay in it, a count has to be taken as
// a difference.
class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Processes orphaned below this one are handed to it and not to init, so it can still wait
        // for them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // The lock is on the heap so that it can be released at a chosen moment, after the daemon
        // using the folder has stopped.
        lock = new folder_lock;
        dir = locked_fresh_dir(*lock, "web_server");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " " + dir + " >/dev/null"));
        // A fixed seed gives the same files on every run. Random bytes make a lost, repeated or
        // swapped block show in the checksum.
        std::mt19937 rng(63);
        auto random_file = [&](const std::string& name, size_t n) {
            std::string bytes(n, '\0');
            for (char& ch : bytes)
                ch = static_cast<char>(rng());
            std::ofstream(dir + "/tftp/" + name, std::ios::binary) << bytes;
        };
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/tftp/sub'"));
        // The two sizes lie on both sides of a limit: 240000 bytes are streamed, and one byte less
        // comes as a whole reply.
        random_file("big.bin", 240000);
        random_file("edge.bin", 239999);
        std::ofstream(dir + "/tftp/small.txt") << "small file\n";
        // The target is relative to tftp/, so the link points to the existing pbx.xml outside that
        // folder. A 404 for it therefore means a refusal and not a dangling link.
        ASSERT_EQ(symlink("../pbx.xml", (dir + "/tftp/out.cfg").c_str()), 0);
        http_port = free_loopback_port(SOCK_STREAM);
        https_port = free_loopback_port(SOCK_STREAM);
        // The settings are changed in memory and written back once, before the daemon is spawned.
        std::string text = read_file(dir + "/pbx.xml");
        set_setting(text, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(text, "ip_https_port", "127.0.0.1:" + std::to_string(https_port));
        set_setting(text, "web_timeout", "2");
        // Heads that take too long are closed after this; the dribbling
        // peers all come from one address, more than the default limit of
        // unfinished heads per address, which is not what these tests test.
        set_setting(text, "http_head_timeout", "2");
        // The dribble test holds 50 unfinished heads at once, which this limit must leave room
        // for.
        set_setting(text, "http_head_limit", "100");
        set_setting(text, "allow_wrtc_trunk", "true");
        // This divides the two uploads: 300000 bytes are accepted, 1200000 are answered with 413.
        set_setting(text, "max_tcp_length", "1000000");
        // Many connections from loopback are no attack here.
        set_setting(text, "blacklist_conthres", "0");
        set_setting(text, "blacklist_attempts", "100000");
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        // Closing flushes the text, so the daemon finds the complete file when it starts.
        fclose(f);
        // The child inherits the variable at the spawn. It is removed right after, so that
        // programs started later do not get it.
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_ROUTES");
        ASSERT_GT(d.pid, 0);
        // The process and its descriptor are registered at once, before a later ASSERT can leave
        // this function.
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        // The flag is cleared before the thread exists, since the thread ends once it is set.
        stop_drain = false;
        // The log is read all the time, so the daemon is not held up by unread output.
        drain = std::thread([] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        for (int port : { http_port, https_port }) {
            int fd = -1;
            // Up to 1000 tries with 20 ms between them give each port about 20 seconds. The poll
            // without descriptors is only a sleep.
            for (int i = 0; i < 1000 && fd < 0; i++) {
                fd = connect_loopback(port);
                if (fd < 0)
                    poll(nullptr, 0, 20);
            }
            ASSERT_GE(fd, 0) << log_text();
            close(fd);
        }
    }
    // The drain thread is joined first, so that stop_daemon alone reads the descriptor and what is
    // left of the log ends up in rest. If setup failed before the thread was started, it is not
    // joinable and the join is left out. The lock goes last.
    static void TearDownTestSuite()
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        std::string rest;
        EXPECT_EQ(stop_daemon(d, guard, rest), "") << rest;
        delete lock;
        lock = nullptr;
    }
    static std::string log_text()
    {
        // The drain thread appends to err meanwhile, so the copy is made under the lock and the
        // caller searches a text that no longer changes.
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // A reply can reach the test before the drain thread reads the line logged before it.
    static bool logged(const std::string& line)
    {
        // Polls for up to 20 seconds and gives up with false. A test for a line's absence should
        // first wait here for a line logged after it, or at the same time.
        return wait_until_true([&] { return log_text().find(line) != std::string::npos; }, 20000);
    }
    // The address is returned without shell quotes, so a caller quotes a path that has a question
    // mark or an ampersand.
    static std::string http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(http_port) + path; }
    static std::string https(const std::string& path)
    {
        return "https://127.0.0.1:" + std::to_string(https_port) + path;
    }
    // curl checks the daemon's certificate against the root made in setup. The spaces at both ends
    // let the option stand between other arguments.
    static std::string cacert() { return " --cacert '" + dir + "/tls/root-ca.pem' "; }
    // curl with a deadline; its standard error (-v) and output together.
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // The mode picks what the script does; the port follows it and arg comes last. Errors are part
    // of the result and so show up in a failed comparison.
    static std::string peer(const std::string& python, const std::string& mode, const std::string& arg = "")
    {
        return run("timeout 120 " + python + " '" + source_path("tests/tools/web_server_peer.py") + "' " + mode + " " +
                   std::to_string(http_port) + " " + arg + " 2>&1");
    }

    static folder_lock* lock;
    static std::string dir;
    static int http_port, https_port;
    static process_guard guard;
    static spawned d;
    static std::string err;
    static std::mutex err_mutex;
    // Atomic because the test thread sets it while the drain thread reads it, without the mutex.
    static std::atomic<bool> stop_drain;
    static std::thread drain;
};

folder_lock* WebServer::lock = nullptr;
std::string WebServer::dir;
int WebServer::http_port = 0;
int WebServer::https_port = 0;
process_guard WebServer::guard;
spawned WebServer::d;
std::string WebServer::err;
std::mutex WebServer::err_mutex;
std::atomic<bool> WebServer::stop_drain{ false };
std::thread WebServer::drain;

TEST_F(WebServer, KeepAliveReusesAndCloseCloses)
{
    for (bool tls : { false, true }) {
        SCOPED_TRACE(tls ? "https" : "http");
        auto url = [&](const char* path) { return tls ? https(path) : http(path); };
        // Both addresses go to one curl process, which uses its connection again if the server
        // kept it open and says so under -v.
        std::string twice = curl("-v" + (tls ? cacert() : std::string(" ")) + url("/tftp/small.txt") + " " +
                                 url("/tftp/small.txt"));
        EXPECT_EQ(count_of(twice, "small file"), 2) << twice;
        EXPECT_NE(twice.find("Re-using existing connection"), std::string::npos) << twice;
        // HTTP/1.0 closes unless asked otherwise, and in a Connection list close wins over
        // keep-alive. Both files must still arrive, each over a connection of its own.
        for (const char* closing : { "-0", "-H 'Connection: keep-alive, close'" }) {
            SCOPED_TRACE(closing);
            std::string closed = curl(std::string("-v ") + closing + (tls ? cacert() : std::string(" ")) +
                                      url("/tftp/small.txt") + " " + url("/tftp/small.txt"));
            EXPECT_EQ(count_of(closed, "small file"), 2) << closed;
            EXPECT_EQ(closed.find("Re-using existing connection"), std::string::npos) << closed;
        }
    }
}

TEST_F(WebServer, TftpFilesStreamOrComeWhole)
{
    std::string head = curl("-I " + http("/tftp/small.txt"));
    // rfind from position 0 tests whether the reply starts with this status line. The next check
    // makes sure that the HEAD reply has no body.
    EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("small file"), std::string::npos);
    for (const char* name : { "big.bin", "edge.bin" }) {
        SCOPED_TRACE(name);
        std::string got = dir + "/got-" + name;
        std::string headers = curl("-D - -o '" + got + "' " + http(std::string("/tftp/") + name));
        // Read from standard input, sha256sum prints a dash in place of the file name, so the two
        // lines can be compared as they are.
        std::string want_sum = run("sha256sum < '" + dir + "/tftp/" + name + "'");
        std::string got_sum = run("sha256sum < '" + got + "'");
        EXPECT_EQ(got_sum, want_sum);
        bool streamed = std::string(name) == "big.bin";
        EXPECT_NE(headers.find(streamed ? "Content-Length: 240000\r\n" : "Content-Length: 239999\r\n"),
                  std::string::npos)
            << headers;
        // The whole reply says keep-alive; the streamed one has no such line.
        EXPECT_EQ(headers.find("Keep-Alive: timeout") != std::string::npos, !streamed) << headers;
    }
    std::string big_head = curl("-I " + https("/tftp/big.bin") + cacert());
    EXPECT_NE(big_head.find("Content-Length: 240000"), std::string::npos) << big_head;
    // Streamed from the file through TLS records.
    curl("-o '" + dir + "/got-tls-big.bin' " + cacert() + https("/tftp/big.bin"));
    EXPECT_EQ(run("sha256sum < '" + dir + "/got-tls-big.bin'"), run("sha256sum < '" + dir + "/tftp/big.bin'"));
    EXPECT_TRUE(logged("HTTP Request "));
    // A link leading out of the folder, a missing file and a directory all get the same answer.
    for (const char* path : { "/tftp/out.cfg", "/tftp/none.cfg", "/tftp/sub" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + http(path)), "404");
    }
    // The same extension goes two ways: a path that ends in .cgi gets 500, while one with a
    // further part after it is passed on and redirected.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' '" + http("/x.cgi?a=1") + "'"), "500");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + http("/x.cgi/y")), "302") << "the file layer, then the pages";
}

TEST_F(WebServer, ChunkedUploads)
{
    std::string body(300000, '\0');
    std::mt19937 rng(9112);
    for (char& ch : body)
        ch = static_cast<char>('a' + rng() % 26);
    std::string file = dir + "/upload.txt";
    std::ofstream(file, std::ios::binary) << body;
    std::string sum = run("sha256sum < '" + file + "' | cut -d' ' -f1");
    // cut leaves a newline at the end, which would spoil the comparison with the echo.
    sum.erase(sum.find_last_not_of("\n") + 1);
    // curl reads the body from standard input and cannot know its length, so it sends it chunked;
    // -X POST replaces the PUT that -T implies. The echo's length counts the body without the
    // chunk framing.
    std::string echo = curl("-X POST -T - " + http("/test/echo") + " < '" + file + "'");
    EXPECT_EQ(echo, "length=300000 sha256=" + sum);
    std::string over = dir + "/over.txt";
    std::ofstream(over, std::ios::binary) << std::string(1200000, 'o');
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X POST -T - " + http("/test/echo") + " < '" + over + "'"), "413");
    std::string python = python_with("socket");
    ASSERT_FALSE(python.empty());
    // One answer and then the end: after a broken chunk the server cannot tell where the next
    // request starts, so the connection must not be used again.
    std::string bad = peer(python, "bad-chunk");
    EXPECT_NE(bad.find("answers 1\nstatus HTTP/1.1 400 Bad Request\nend closed"), std::string::npos) << bad;
    std::string oversize = peer(python, "oversize-chunk");
    EXPECT_NE(oversize.find("answers 1\nstatus HTTP/1.1 413 Request entity too large\nend closed"), std::string::npos)
        << oversize;
}

TEST_F(WebServer, RefusalsAndRawRequests)
{
    std::string python = python_with("socket");
    ASSERT_FALSE(python.empty());
    std::string head = peer(python, "long-head");
    EXPECT_EQ(head, "status HTTP/1.1 431 Request Header Fields Too Large\nend answered\n");
    std::string response = peer(python, "response-message");
    // The peer sends a response where a request belongs. The single answer counted here belongs to
    // the ordinary request.
    EXPECT_EQ(response, "answers 1\nstatus HTTP/1.1 200 Ok\n") << "the response message got nothing";
    std::string cross = curl("-o /dev/null -w '%{http_code}' -X POST -H 'Origin: http://evil.example' -d x " +
                             http("/rest/system/x"));
    // The 403 comes from the Origin check. The same post from the daemon's own address, port
    // included, gets through to the REST API and its 404.
    EXPECT_EQ(cross, "403");
    std::string same = curl("-o /dev/null -w '%{http_code}' -X POST -H 'Origin: http://127.0.0.1:" +
                            std::to_string(http_port) + "' -d x " + http("/rest/system/x"));
    EXPECT_EQ(same, "404") << "same site: the REST API's own answer";
    // A session bound to one Origin refuses requests from another.
    std::string id = curl("'" + http("/test/session?origin=http%3A%2F%2Fapp.example") + "'");
    // The cookie is built from this id, so any other reply, such as an error text, ends the test
    // here.
    ASSERT_EQ(id.size(), 20u) << id;
    std::string cookie = "-H 'Cookie: session=" + id + "' ";
    // The binding to an Origin holds for a plain GET of a file too, not only for posts.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + cookie + "-H 'Origin: http://evil.example' " +
                   http("/tftp/small.txt")),
              "403");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + cookie + "-H 'Origin: http://app.example' " +
                   http("/tftp/small.txt")),
              "200");
    EXPECT_TRUE(logged("Request from domain http://evil.example is not the same like http://app.example"));
    curl("-o /dev/null '" + http("/page.htm?user=alice&password=SeCrEtVaLuE") + "'");
    // Waiting for the masked line first gives the next check its meaning: by then the request is
    // in the collected log, and the password must not be.
    EXPECT_TRUE(logged("Request /page.htm?user=alice&password=***"));
    EXPECT_EQ(log_text().find("SeCrEtVaLuE"), std::string::npos);
}

TEST_F(WebServer, HeadsDribbledPastTheIdleTimeAreClosed)
{
    std::string python = python_with("socket");
    ASSERT_FALSE(python.empty());
    // Earlier tests may have left such lines, so only the increase counts.
    int before = count_of(log_text(), "not complete");
    std::string out = peer(python, "dribble", "50");
    // An ordinary request must be answered while the 50 slow heads are open.
    EXPECT_NE(out.find("normal HTTP/1.1 200 Ok"), std::string::npos) << out;
    EXPECT_NE(out.find("closed 50 of 50"), std::string::npos) << out;
    // The wait ends at 50 or more lines or after 20 seconds, and its result is not used: the next
    // line demands exactly 50, so one too many fails as well.
    wait_until_true([&] { return count_of(log_text(), "not complete") - before >= 50; }, 20000);
    EXPECT_EQ(count_of(log_text(), "not complete") - before, 50);
    EXPECT_TRUE(logged("HTTP: Request head from 127.0.0.1:"));
}

TEST_F(WebServer, WebSocketsWithPythonWebsockets)
{
    std::string python = python_with("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    std::string out = peer(python, "websockets");
    EXPECT_NE(out.find("extensions permessage-deflate\n"), std::string::npos) << out;
    EXPECT_NE(out.find("keepalive {\"wskeepalive\":\"true\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pong abc\n"), std::string::npos) << out;
    EXPECT_NE(out.find("closed 1000 rcvd\n"), std::string::npos) << out;
    // The log shows the messages as plain JSON, so they were inflated before they were handled.
    for (const char* n : { "one", "two", "three" })
        EXPECT_TRUE(logged(std::string("{\"action\":\"subscribe\",\"topic\":\"calls of the domain ") + n +
                           "\",\"padding\":\"0123456789abcdef\"}"))
            << n;
    // This message is sent in several frames and must be logged as one text.
    EXPECT_TRUE(logged("{\"fragments\":\"joined by fin\"}"));

    std::string raw = peer(python, "raw-websocket");
    // Version 12 is refused, and the refusal has to name 13, the version the server speaks.
    EXPECT_NE(raw.find("version12 HTTP/1.1 426 Upgrade Required advertises13\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("upgrade HTTP/1.1 101 WebSocket Protocol Handshake accept-ok\n"), std::string::npos) << raw;
    // Frames from a server carry no mask, and opcode 1 marks a text frame.
    EXPECT_NE(raw.find("unmasked 1 {\"wskeepalive\":\"true\"}\n"), std::string::npos) << raw;
    // The sizes are the edges of the three length forms: up to 125 the length fits in the 2-byte
    // header, from 126 to 65535 it takes 2 more bytes, making 4, and from 65536 on it takes 8
    // more, making 10.
    for (const char* line : { "size 125 header 2 payload 125 sent", "size 126 header 4 payload 126 sent",
                              "size 65535 header 4 payload 65535 sent", "size 65536 header 10 payload 65536 sent" })
        EXPECT_NE(raw.find(line), std::string::npos) << line << "\n" << raw;
    EXPECT_NE(raw.find("deflate agreed\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("bomb closed"), std::string::npos) << raw;
}

} // namespace
