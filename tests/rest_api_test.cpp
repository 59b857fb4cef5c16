// The REST dispatcher of the running daemon, on a copy of the one-domain
// fixture with six service accounts (601 attendant, 602 IVR node, 603
// paging group, 604 conference, 605 agent group, 606 hunt group) and the
// stand-ins' stub answers on (TELSRVD_TEST_REST_STUBS=1):
// - the URL space: every route at one segment fewer, exactly and one more,
//   read by one curl (tests/tools/rest_url_space.py), one answer each;
// - the administrators' address filter with curl --interface 127.0.0.2 and
//   over [::1], through the report mail's administrator check;
// - bodies: broken and non-object JSON, the connection layer's size limit;
// - the preflight's bytes and the cross-site refusal.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

void write_row(const std::string& path, const std::string& columns)
{
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" << columns
                                          << "</row>";
}

// One daemon on its own copy, its standard error read all the time.
struct rest_daemon {
    folder_lock lock;
    process_guard guard;
    spawned d;
    std::string dir;
    int port = 0;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    std::mutex err_mutex;
    std::string err;

    std::string name;

    bool start(const std::string& folder, const std::string& pw_adr)
    {
        name = folder;
        dir = locked_fresh_dir(lock, name);
        if (dir.empty() || !run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"))
            return false;
        const char* types[] = { "attendants", "ivrnodes", "hoots", "conferences", "acds", "hunts" };
        for (int i = 0; i < 6; i++) {
            std::string id = std::to_string(101 + i);
            std::string name_ = std::to_string(601 + i);
            write_row(dir + "/users/" + id + ".xml",
                      "<alias>" + id + "</alias><domain>1</domain><id>1</id><type>" + types[i] + "</type>");
            write_row(dir + "/user_alias/" + id + ".xml", "<display>" + name_ + "</display><domain>1</domain><name>" +
                                                              name_ + "</name><type>acc</type><user>" + id + "</user>");
            // Each account's row of its type table, as the load expects.
            std::string table = dir + "/" + types[i];
            if (!run_ok("mkdir -p '" + table + "'"))
                return false;
            write_row(table + "/1.xml", "");
            std::ofstream(table + "/index.txt") << "2";
        }
        std::ofstream(dir + "/users/index.txt") << "107";
        std::ofstream(dir + "/user_alias/index.txt") << "107";
        port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "ip_http_port",
                                   "127.0.0.1:" + std::to_string(port) + " [::1]:" + std::to_string(port));
        database_test::put_setting(dir, "pw_user", "admin");
        // md5 of "pw"
        database_test::put_setting(dir, "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed");
        database_test::put_setting(dir, "pw_adr", pw_adr);
        database_test::put_setting(dir, "session_timeout", "900");
        database_test::put_setting(dir, "blacklist_conthres", "0");
        database_test::put_setting(dir, "blacklist_attempts", "100000");
        setenv("TELSRVD_TEST_REST_STUBS", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_REST_STUBS");
        if (d.pid <= 0)
            return false;
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        return connect_when_listening(port, 20000) >= 0;
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Waits for the log to hold text count times; false after 20 s.
    bool wait_logged(const std::string& text, int count)
    {
        for (int i = 0; i < 2000; i++) {
            if (count_of(log_text(), text) >= count)
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }
    std::string stop()
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        std::string rest;
        std::string report = stop_daemon(d, guard, rest);
        // Kept beside the copy for a look after the run.
        std::ofstream(dir + "/../" + name + ".log") << log_text() << rest;
        return report;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
};

class RestApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        server = new rest_daemon;
        ASSERT_TRUE(server->start("rest_api", "10.0.0.0/8")) << server->log_text();
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), "");
        delete server;
        server = nullptr;
    }
    static rest_daemon* server;
};
rest_daemon* RestApi::server = nullptr;

TEST_F(RestApi, UrlSpace)
{
    if (!have("curl") || !have("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    int before = count_of(server->log_text(), "REST: Return ");
    std::string out = run("python3 " + source_path("tests/tools/rest_url_space.py") + " run " +
                          std::to_string(server->port) + " 2>&1");
    size_t at = out.find("checked ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(at, 0u) << "mismatches:\n" << out.substr(0, at);
    int requests = std::stoi(out.substr(at + 8));
    EXPECT_GT(requests, 500);
    // Every request was answered once, through send_rest_response.
    EXPECT_TRUE(server->wait_logged("REST: Return ", before + requests));
    EXPECT_EQ(count_of(server->log_text(), "REST: Return "), before + requests);
}

// The report mail asks rest_is_domain_admin: header credentials of the
// super administrator pass only from pw_adr's addresses and loopback.
TEST_F(RestApi, AdministratorAddressFilter)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    struct row {
        const char* what;
        std::string args;
        bool mailed;
    };
    const row rows[] = {
        { "127.0.0.2 outside 10.0.0.0/8", "--interface 127.0.0.2 -u admin:pw " + server->url("/rest/acd/605@localhost/email/a1@x.example"), false },
        { "127.0.0.1 is always allowed", "-u admin:pw " + server->url("/rest/acd/605@localhost/email/a2@x.example"), true },
        { "::1 is loopback", "-g -u admin:pw 'http://[::1]:" + std::to_string(server->port) + "/rest/acd/605@localhost/email/a3@x.example/4'", true },
        { "a wrong password", "-u admin:px " + server->url("/rest/acd/605@localhost/email/a4@x.example"), false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(rest_daemon::curl(r.args), "true");
    }
    // The refused ones would have come before the last accepted one.
    ASSERT_TRUE(server->wait_logged("Test: report mail 105 a3@x.example 4 ", 1)) << server->log_text();
    std::string log = server->log_text();
    EXPECT_EQ(count_of(log, "Test: report mail 105 a1@"), 0);
    EXPECT_EQ(count_of(log, "Test: report mail 105 a2@x.example 1 "), 1);
    EXPECT_EQ(count_of(log, "Test: report mail 105 a4@"), 0);
}

TEST(RestApiFilter, PrefixAcceptsItsOtherLoopbackAddresses)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    rest_daemon second;
    ASSERT_TRUE(second.start("rest_api_filter", "127.0.0.0/30")) << second.log_text();
    EXPECT_EQ(rest_daemon::curl("--interface 127.0.0.2 -u admin:pw " + second.url("/rest/acd/605@localhost/email/b1@x.example")), "true");
    EXPECT_EQ(rest_daemon::curl("--interface 127.0.0.5 -u admin:pw " + second.url("/rest/acd/605@localhost/email/b2@x.example")), "true");
    EXPECT_EQ(rest_daemon::curl("-u admin:pw " + second.url("/rest/acd/605@localhost/email/b3@x.example")), "true");
    ASSERT_TRUE(second.wait_logged("Test: report mail 105 b3@", 1)) << second.log_text();
    EXPECT_EQ(count_of(second.log_text(), "Test: report mail 105 b1@"), 1);
    EXPECT_EQ(count_of(second.log_text(), "Test: report mail 105 b2@"), 0);
    EXPECT_EQ(second.stop(), "");
}

TEST_F(RestApi, BodiesAndRefusals)
{
    if (!have("curl") || !have("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    const std::string config = server->url("/rest/system/config");
    struct row {
        const char* what;
        std::string args;
        std::string want; // status line and body as curl -i shows them, CR LF dropped
    };
    const row rows[] = {
        { "broken JSON", "-X POST -d '{\"a\":' " + config, "400 Bad Request|" },
        { "an array to a storing resource", "-X POST -d '[1]' " + config, "400 Bad Request|" },
        { "an object", "-X POST -d '{\"a\":1}' " + config, "200 Ok|\"stub:rest_system_config:POST|{\\\"a\\\":1}\"" },
        { "from another site, with a session cookie",
          "-X POST -H 'Origin: http://127.0.0.2:" + std::to_string(server->port) +
              "' -b 'session=abcdefghij0123456789' -d '{}' " + config, "403 Forbidden|" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out = rest_daemon::curl("-i -H 'Content-Type: application/json' " + r.args);
        std::string status = out.substr(9, out.find("\r\n") - 9);
        std::string body = out.substr(out.find("\r\n\r\n") + 4);
        EXPECT_EQ(status + "|" + body, r.want) << out;
    }
    // Past the connection layer's limit of 16 MiB the request never reaches REST.
    std::string big = "big.json";
    ASSERT_TRUE(run_ok("head -c 17825792 /dev/zero | tr '\\0' ' ' > " + big));
    std::string out = rest_daemon::curl("-i -X POST -H 'Expect:' -H 'Content-Type: application/json' --data-binary @" + big + " " + config);
    EXPECT_EQ(out.substr(0, out.find("\r\n")), "HTTP/1.1 413 Request entity too large") << out.substr(0, 300);
    std::remove(big.c_str());
}

TEST_F(RestApi, PreflightWithoutASession)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    EXPECT_EQ(rest_daemon::curl("-i --raw -X OPTIONS " + server->url("/rest/system/config")),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(rest_daemon::curl("-i --raw -X OPTIONS -b 'session=abcdefghij0123456789' -H 'Origin: https://a.example' " +
                                server->url("/rest/system/config")),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
