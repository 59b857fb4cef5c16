// The REST dispatcher of the running daemon, on a copy of the one-domain
// fixture with six service accounts (601 attendant, 602 IVR node, 603
// paging group, 604 conference, 605 agent group, 606 hunt group) and the
// test stand-ins of the services not built on (TELSRVD_TEST_REST_STUBS=1):
// - the URL space: every route at one segment fewer, exactly and one more,
//   read by one curl (tests/tools/rest_url_space.py), one answer each;
// - the administrators' address filter with curl --interface 127.0.0.2 and
//   over [::1], through the report mail's administrator check;
// - bodies: broken and non-object JSON, the connection layer's size limit;
// - the domain list of the domain's accounts, whole and by type;
// - the preflight's bytes and the cross-site refusal.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

// One daemon on its own copy, its standard error read all the time.
struct rest_daemon {
    folder_lock lock;
    process_guard guard;
    spawned d;
    std::string dir;
    int port = 0;
    // stop() must join this thread before the object is destroyed, because the destructor of a
    // thread that is still joinable ends the test program.
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    std::mutex err_mutex;
    // Written by the drain thread; use log_text() while the daemon runs.
    std::string err;

    // Names the folder of the copy and the log file that stop() leaves beside it, so two daemons
    // need different names.
    std::string name;

    // prepare: more rows and settings for the copy before the start.
    bool start(const std::string& folder, const std::string& pw_adr,
               const std::function<void(const std::string&)>& prepare = nullptr)
    {
        // False means that a step failed and the daemon cannot be used. The order is fixed: the
        // copy first, then rows and settings, then prepare, and the daemon last, since it is to
        // find all of it at its start.
        name = folder;
        dir = locked_fresh_dir(lock, name);
        // The "/." copies what is in the fixture folder, not the folder itself, into the directory
        // that already exists.
        if (dir.empty() || !run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"))
            return false;
        // The position gives the numbers: entry i becomes account 101 + i and is called by 601 +
        // i. The agent group at position 4 is therefore account 105 with number 605, the 105 in
        // the report mail lines of the log.
        const char* types[] = { "attendants", "ivrnodes", "hoots", "conferences", "acds", "hunts" };
        for (int i = 0; i < 6; i++) {
            std::string id = std::to_string(101 + i);
            std::string name_ = std::to_string(601 + i);
            put_row(dir + "/users/" + id + ".xml",
                      "<alias>" + id + "</alias><domain>1</domain><id>1</id><type>" + types[i] + "</type>");
            put_row(dir + "/user_alias/" + id + ".xml", "<display>" + name_ + "</display><domain>1</domain><name>" +
                                                              name_ + "</name><type>acc</type><user>" + id + "</user>");
            // Each account's row of its type table, as the load expects.
            std::string table = dir + "/" + types[i];
            if (!run_ok("mkdir -p '" + table + "'"))
                return false;
            put_row(table + "/1.xml", "");
            std::ofstream(table + "/index.txt") << "2";
        }
        // One past account 106, the last of the six. login_rows adds account 107 and writes 108
        // over this.
        std::ofstream(dir + "/users/index.txt") << "107";
        std::ofstream(dir + "/user_alias/index.txt") << "107";
        port = free_loopback_port(SOCK_STREAM);
        // The same port on both loopback addresses, so that a test can reach the daemon over IPv4
        // and IPv6; the brackets keep the colons of the address apart from the one before the
        // port.
        database_test::put_setting(dir, "ip_http_port",
                                   "127.0.0.1:" + std::to_string(port) + " [::1]:" + std::to_string(port));
        database_test::put_setting(dir, "pw_user", "admin");
        // md5 of "pw"
        database_test::put_setting(dir, "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed");
        // The list of addresses from which the super administrator's header credentials are
        // accepted; the filter tests differ in this value alone.
        database_test::put_setting(dir, "pw_adr", pw_adr);
        database_test::put_setting(dir, "session_timeout", "900");
        database_test::put_setting(dir, "blacklist_conthres", "0");
        database_test::put_setting(dir, "blacklist_attempts", "100000");
        // Called after the defaults, so that a caller can overwrite them, and before the start, so
        // that the daemon loads the result.
        if (prepare)
            prepare(dir);
        // The daemon inherits the variable when it is spawned. It is removed right after, so that
        // programs run later by the tests do not get it.
        setenv("TELSRVD_TEST_REST_STUBS", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_REST_STUBS");
        if (d.pid <= 0)
            return false;
        // Registered before anything else can fail, so that the guard knows the process even when
        // the connection below does not come about.
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        return connect_when_listening(port, DAEMON_START_MS) >= 0;
    }
    std::string log_text()
    {
        // Returns a copy, because the drain thread may append to the string as soon as the mutex
        // is free.
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Waits for the log to hold text count times; false after 20 s.
    bool wait_logged(const std::string& text, int count)
    {
        // 2000 rounds of 10 ms give the 20 s; poll without descriptors is only a pause. "At least
        // count" is enough here, so a test that wants an exact number must compare again
        // afterwards.
        for (int i = 0; i < 2000; i++) {
            if (count_of(log_text(), text) >= count)
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }
    // Returns the report of stop_daemon(), empty when nothing was wrong. The drain thread is
    // joined first, because stop_daemon() then reads the rest of the same pipe into its own
    // string; the log file gets both parts in order.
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
    // The arguments go through the shell, so callers quote what needs it. curl's error output is
    // mixed into the result and shows up in the failure message.
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
};

// One daemon serves the whole suite, so its log grows from test to test. A test that counts lines
// must note the count before its first request and compare with the difference.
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
        // Before the delete: stop() joins the drain thread and ends the daemon.
        EXPECT_EQ(server->stop(), "");
        delete server;
        server = nullptr;
    }
    static rest_daemon* server;
};
// The static member needs this one definition outside the class; SetUpTestSuite fills it before
// the first test.
rest_daemon* RestApi::server = nullptr;

TEST_F(RestApi, UrlSpace)
{
    if (!have("curl") || !have("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    // Noted first, since other tests of the suite may have left such lines already.
    int before = count_of(server->log_text(), "REST: Return ");
    std::string out = run("python3 " + source_path("tests/tools/rest_url_space.py") + " run " +
                          std::to_string(server->port) + " 2>&1");
    // The script prints its mismatches before the summary that begins with "checked ", so in a
    // good run the summary stands at position 0 and anything in front of it is a list of failures.
    size_t at = out.find("checked ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(at, 0u) << "mismatches:\n" << out.substr(0, at);
    // Skips the 8 characters of "checked "; stoi stops at the first character that is no digit.
    int requests = std::stoi(out.substr(at + 8));
    // Keeps a script that tried almost nothing from passing for want of mismatches.
    EXPECT_GT(requests, 500);
    size_t plain_at = out.find(" plain ", at);
    ASSERT_NE(plain_at, std::string::npos) << out;
    // The plain refusals leave no log line and are taken off: 600 requests with 20 plain ones
    // would have to give 580 lines. The 7 is the length of " plain ".
    int logged = requests - std::stoi(out.substr(plain_at + 7));
    // Every request was answered once, through send_rest_response, but the
    // account list's plain refusals.
    EXPECT_TRUE(server->wait_logged("REST: Return ", before + logged));
    // The wait is content with more lines than wanted; this comparison also finds a request that
    // was answered twice.
    EXPECT_EQ(count_of(server->log_text(), "REST: Return "), before + logged);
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
        // The reply is "true" in each case, so the caller cannot see a refusal; whether a mail was
        // sent is read from the log.
        bool mailed;
    };
    // The addresses a1 to a4 tell the requests apart in the log. In the IPv6 row, -g stops curl
    // from reading the brackets as a pattern and the quotes keep them from the shell. Its path
    // ends in /4, which comes back in the log line; the row for a2 has no such part and is logged
    // with 1.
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
    // Exactly one line, so the accepted request led to one mail and not to several.
    EXPECT_EQ(count_of(log, "Test: report mail 105 a2@x.example 1 "), 1);
    EXPECT_EQ(count_of(log, "Test: report mail 105 a4@"), 0);
}

// Needs another filter than the suite's daemon has, and therefore a daemon and a folder of its
// own.
TEST(RestApiFilter, PrefixAcceptsItsOtherLoopbackAddresses)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    // Set here again because this test belongs to another suite and may run without RestApi's
    // setup.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    rest_daemon second;
    ASSERT_TRUE(second.start("rest_api_filter", "127.0.0.0/30")) << second.log_text();
    EXPECT_EQ(rest_daemon::curl("--interface 127.0.0.2 -u admin:pw " + second.url("/rest/acd/605@localhost/email/b1@x.example")), "true");
    EXPECT_EQ(rest_daemon::curl("--interface 127.0.0.5 -u admin:pw " + second.url("/rest/acd/605@localhost/email/b2@x.example")), "true");
    EXPECT_EQ(rest_daemon::curl("-u admin:pw " + second.url("/rest/acd/605@localhost/email/b3@x.example")), "true");
    // The requests run one after the other and this is the last, so its line shows that the daemon
    // has dealt with the two before it.
    ASSERT_TRUE(second.wait_logged("Test: report mail 105 b3@", 1)) << second.log_text();
    EXPECT_EQ(count_of(second.log_text(), "Test: report mail 105 b1@"), 1);
    EXPECT_EQ(count_of(second.log_text(), "Test: report mail 105 b2@"), 0);
    EXPECT_EQ(second.stop(), "");
}

TEST_F(RestApi, BodiesAndRefusals)
{
    if (!have("curl") || !have("python3"))
        GTEST_SKIP() << "curl or python3 missing";
    // Credentials and address together, put at the end of each command, so the rows only name the
    // method and the body.
    const std::string config = "-u admin:pw " + server->url("/rest/domain/localhost/admin");
    struct row {
        const char* what;
        std::string args;
        std::string want; // status line and body as curl -i shows them, CR LF dropped
    };
    // The first two bodies are refused with 400 and nothing after the bar, whether the JSON is
    // broken or merely no object. The third is valid but names nobody and is accepted with an
    // empty JSON string. The last has the right password and is still refused for its foreign
    // origin.
    const row rows[] = {
        { "broken JSON", "-X POST -d '{\"a\":' " + config, "400 Bad Request|" },
        { "an array to a storing resource", "-X POST -d '[1]' " + config, "400 Bad Request|" },
        { "an object naming no administrator", "-X POST -d '{\"a\":1}' " + config, "200 Ok|\"\"" },
        { "from another site, with a session cookie",
          "-X POST -H 'Origin: http://127.0.0.2:" + std::to_string(server->port) +
              "' -b 'session=abcdefghij0123456789' -d '{}' " + config, "403 Forbidden|" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out = rest_daemon::curl("-i -H 'Content-Type: application/json' " + r.args);
        // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 400 Bad Request" gives "400 Bad Request".
        // The body begins 4 characters after the start of the blank line's CR LF CR LF.
        std::string status = out.substr(9, out.find("\r\n") - 9);
        std::string body = out.substr(out.find("\r\n\r\n") + 4);
        EXPECT_EQ(status + "|" + body, r.want) << out;
    }
    // Past the connection layer's limit of 16 MiB the request never reaches REST.
    std::string big = "big.json";
    // 17825792 bytes are 17 MiB, one more than the limit. Blanks are allowed in JSON, so the size
    // is met before the content could matter.
    ASSERT_TRUE(run_ok("head -c 17825792 /dev/zero | tr '\\0' ' ' > " + big));
    // The empty Expect header stops curl from asking for permission first, as it may do with a
    // large body; the body is sent right away.
    std::string out = rest_daemon::curl("-i -X POST -H 'Expect:' -H 'Content-Type: application/json' --data-binary @" + big + " " + config);
    EXPECT_EQ(out.substr(0, out.find("\r\n")), "HTTP/1.1 413 Request entity too large") << out.substr(0, 300);
    std::remove(big.c_str());
}

// The domain list over HTTP: the fixture's extension and six service
// accounts with their display names, one type, the write that changes
// nothing and the refusals.
TEST_F(RestApi, DomainUserList)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    const std::string list = server->url("/rest/domain/localhost/userlist");
    // Status line and body in the form of BodiesAndRefusals, for the replies where the status
    // matters.
    auto status_body = [](const std::string& out) {
        return out.substr(9, out.find("\r\n") - 9) + "|" + out.substr(out.find("\r\n\r\n") + 4);
    };
    std::string all = rest_daemon::curl("-u admin:pw " + list);
    // rfind with position 0 tests the beginning only: the extension comes before the service
    // accounts, whatever its further fields are.
    EXPECT_EQ(all.rfind("{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"100\",\"type\":\"extensions\",", 0), 0u)
        << all;
    const char* types[] = { "attendants", "ivrnodes", "hoots", "conferences", "acds", "hunts" };
    for (int i = 0; i < 6; i++) {
        // These accounts have an entry of just three fields. The name repeats the number because
        // start() wrote the same text as display name and alias.
        std::string entry = "{\"account\":\"" + std::to_string(601 + i) + "\",\"type\":\"" + types[i] +
                            "\",\"name\":\"" + std::to_string(601 + i) + "\"}";
        EXPECT_NE(all.find(entry), std::string::npos) << entry << " in " << all;
    }
    // The last 17 characters are the end of the list and the "change" field, which closes the
    // object.
    EXPECT_EQ(all.substr(all.size() - 17), "],\"change\":false}") << all;
    // A type after the path narrows the list to accounts of that type; 606 is the only hunt group.
    EXPECT_EQ(rest_daemon::curl("-u admin:pw " + list + "/hunts"),
              "{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"606\",\"type\":\"hunts\",\"name\":\"606\"}],"
              "\"change\":false}");
    // An unknown type is no error: the reply has the same form with an empty list.
    EXPECT_EQ(rest_daemon::curl("-u admin:pw " + list + "/nothing"),
              "{\"action\":\"domain-list\",\"accounts\":[],\"change\":false}");
    // The write is accepted with an empty object. The hunt group's entry is read again below to
    // show that it stayed the same.
    EXPECT_EQ(status_body(rest_daemon::curl("-i -u admin:pw -X PUT -H 'Content-Type: application/json' -d '{\"a\":1}' " + list)),
              "200 Ok|{}");
    EXPECT_EQ(rest_daemon::curl("-u admin:pw " + list + "/hunts"),
              "{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"606\",\"type\":\"hunts\",\"name\":\"606\"}],"
              "\"change\":false}")
        << "the write changed nothing";
    // The log is shared by the suite, so the test waits for one line more than were there before.
    int before = count_of(server->log_text(), "REST: Unsupported call for domain userlist");
    EXPECT_EQ(status_body(rest_daemon::curl("-i -u admin:pw -X DELETE " + list)), "404 Not Found|");
    EXPECT_TRUE(server->wait_logged("REST: Unsupported call for domain userlist", before + 1)) << server->log_text();
    // A request without credentials and one with a wrong password get the same reply, so it does
    // not tell which of the two was the case.
    EXPECT_EQ(status_body(rest_daemon::curl("-i " + list)), "403 Permission Denied|");
    EXPECT_EQ(status_body(rest_daemon::curl("-i -u admin:px " + list)), "403 Permission Denied|");
}

TEST_F(RestApi, PreflightWithoutASession)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    // --raw and -i give the reply as it was sent, so the comparison covers every header: a refused
    // preflight carries no Access-Control header at all.
    EXPECT_EQ(rest_daemon::curl("-i --raw -X OPTIONS " + server->url("/rest/system/config")),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    // The cookie has the form of a session id, but no login made it. The reply must be the same as
    // without a cookie.
    EXPECT_EQ(rest_daemon::curl("-i --raw -X OPTIONS -b 'session=abcdefghij0123456789' -H 'Origin: https://a.example' " +
                                server->url("/rest/system/config")),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
}

} // namespace

namespace {

// The copy for the logins: passwords for 100 (pw100), 101 (pw101, e-mail
// u101@example.com) and 102 (pw102, "use_web" "false"), a system
// administrator "sys" and one of domain 1 "dom", a second domain
// "other.example" with its account 200.
void login_rows(const std::string& dir)
{
    // An assertion that fails here only leaves this function; start() goes on, and the failure is
    // recorded for the suite.
    ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>pw100</web_pass>"));
    ASSERT_TRUE(
        add_columns(dir + "/extensions/2.xml", "<email_address>u101@example.com</email_address><web_pass>pw101</web_pass>"));
    ASSERT_TRUE(add_columns(dir + "/extensions/3.xml", "<use_web>false</use_web><web_pass>pw102</web_pass>"));
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
    // The domain column makes the difference: empty for the administrator of the system, 1 for
    // that of the first domain.
    put_row(dir + "/admins/1.xml", "<domain></domain><name>sys</name><password>syspw</password>");
    put_row(dir + "/admins/2.xml", "<domain>1</domain><name>dom</name><password>dompw</password>");
    std::ofstream(dir + "/admins/index.txt") << "3";
    put_row(dir + "/domains/2.xml", "<name>other.example</name>");
    std::ofstream(dir + "/domains/index.txt") << "3";
    put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>other.example</name>");
    std::ofstream(dir + "/domain_alias/index.txt") << "4";
    // Account 107 follows the six of start(). Its id 101 points to extensions/101.xml, where the
    // password is; the files below raise the three index numbers to match.
    put_row(dir + "/users/107.xml", "<alias>107</alias><domain>2</domain><id>101</id><type>extensions</type>");
    put_row(dir + "/user_alias/107.xml", "<display>200</display><domain>2</domain><name>200</name><type>acc</type><user>107</user>");
    put_row(dir + "/extensions/101.xml", "<web_pass>pw200</web_pass>");
    std::ofstream(dir + "/users/index.txt") << "108";
    std::ofstream(dir + "/user_alias/index.txt") << "108";
    std::ofstream(dir + "/extensions/index.txt") << "102";
}

// Has a daemon of its own with the rows of login_rows. The helpers build on each other: login()
// posts a name and digest, post() and get() pass curl's output to parse(), and session_of() takes
// the id from the result.
class RestLogins : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        server = new rest_daemon;
        // login_rows goes in as prepare, so its accounts are in the copy before the daemon reads
        // it.
        ASSERT_TRUE(server->start("rest_logins", "", login_rows)) << server->log_text();
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), "");
        delete server;
        server = nullptr;
    }
    struct answer {
        std::string status; // "200 Ok"
        std::string cookie; // the Set-Cookie value, "" none
        std::string body;
    };
    // curl -i of a POST to the session resource; extra: more curl arguments.
    static answer post(const std::string& body, const std::string& extra = "")
    {
        // The body stands between single quotes and must hold none; its double quotes reach curl
        // unchanged.
        std::string out = rest_daemon::curl("-i -H 'Content-Type: application/json' " + extra + " --data-binary '" +
                                            body + "' " + server->url("/rest/system/session"));
        return parse(out);
    }
    static answer get(const std::string& path, const std::string& extra = "")
    {
        return parse(rest_daemon::curl("-i " + extra + " " + server->url(path)));
    }
    static answer parse(const std::string& out)
    {
        answer a;
        size_t head_end = out.find("\r\n\r\n");
        // Only this part is searched for the cookie, so text in the body cannot be mistaken for a
        // header.
        std::string head = out.substr(0, head_end);
        a.status = head.substr(9, head.find("\r\n") - 9);
        size_t cookie = head.find("\r\nSet-Cookie: ");
        // Line end, name, colon and blank make 14 characters. The search for the end starts 2
        // further on, or it would find the line end that belongs to the match. "Set-Cookie:
        // session=x; Path=/" gives "session=x; Path=/".
        if (cookie != std::string::npos)
            a.cookie = head.substr(cookie + 14, head.find("\r\n", cookie + 2) - cookie - 14);
        a.body = head_end == std::string::npos ? "" : out.substr(head_end + 4);
        return a;
    }
    static answer login(const std::string& value, const std::string& extra = "")
    {
        // The value is the login name, a blank and the MD5 digest of the password in hex; the
        // password itself is not sent.
        return post("{\"name\":\"auth\",\"value\":\"" + value + "\"}", extra);
    }
    // The session id of an accepted login, "" when refused.
    static std::string session_of(const answer& a)
    {
        // The whole body must be one JSON string of 20 digits or small letters. The refusal, an
        // empty JSON string, does not match and gives "".
        static const std::regex id("\"([0-9a-z]{20})\"");
        std::smatch m;
        if (!std::regex_match(a.body, m, id))
            return "";
        // Every accepted login is checked here as well: the cookie must carry the same id as the
        // body, with these attributes in this order. These logins go over plain http, so Secure is
        // not among them.
        EXPECT_EQ(a.cookie, "session=" + m[1].str() + "; Path=/; HttpOnly; SameSite=Lax");
        return m[1].str();
    }
    static rest_daemon* server;
};
rest_daemon* RestLogins::server = nullptr;

TEST_F(RestLogins, LoginMatrix)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    struct row {
        const char* what;
        // Name, blank and digest, as login() sends it.
        std::string value;
        std::string extra;
        bool accepted;
    };
    // The refused rows each fail for another reason: 102 has the right password but "use_web" is
    // false, 606 is no account that can log in, and the last two send no digest. The Host row
    // shows that a bare name is looked up in the domain the request was addressed to.
    const row rows[] = {
        { "super administrator", "admin " + md5_of("pw"), "", true },
        { "system administrator row", "sys " + md5_of("syspw"), "", true },
        { "domain administrator by name@domain", "dom@localhost " + md5_of("dompw"), "", true },
        { "domain administrator by the Host", "dom " + md5_of("dompw"), "-H 'Host: localhost'", true },
        { "user by alias", "100 " + md5_of("pw100"), "", true },
        { "user by e-mail address", "u101@example.com " + md5_of("pw101"), "", true },
        { "user of another domain", "200@other.example " + md5_of("pw200"), "", true },
        { "use_web false", "102 " + md5_of("pw102"), "", false },
        { "a hunt group", "606 " + md5_of(""), "", false },
        { "an unknown domain falls back to localhost", "100@nowhere.example " + md5_of("pw100"), "", true },
        { "an empty password", "admin ", "", false },
        { "admin with a blank", "admin  ", "", false },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        answer a = login(r.value, r.extra);
        // Refused logins have the status 200 too; only body and cookie show the result, so a
        // client must look at the body.
        EXPECT_EQ(a.status, "200 Ok");
        if (r.accepted) {
            EXPECT_NE(session_of(a), "") << a.body;
        } else {
            EXPECT_EQ(a.body, "\"\"");
            EXPECT_EQ(a.cookie, "");
        }
    }
}

TEST_F(RestLogins, FailuresHistoryLevelsAndLogout)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    // From a page of its own (the Host is part of the URL), so these three
    // are one row of their own.
    int before = count_of(server->log_text(), "Login failed for admin");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(login("admin " + md5_of("wrong"), "-H 'Host: pbx.test'").body, "\"\"");
    // Makes sure that the three failures have been handled before the history is read.
    ASSERT_TRUE(server->wait_logged("Login failed for admin", before + 3));
    // Sent without the special Host, so the success has another URL and does not alter the row of
    // the three failures.
    std::string admin = session_of(login("admin " + md5_of("pw")));
    ASSERT_NE(admin, "");
    std::string cookie = "-b 'session=" + admin + "'";
    answer history = get("/rest/system/weblogin?size=10", cookie);
    EXPECT_EQ(history.status, "200 Ok");
    std::string body = history.body;
    // Address and time change from run to run and are matched by pattern; the counters are fixed
    // at three failures and no success.
    static const std::regex row("\\{\"account\":\"admin\",\"domain\":\"\",\"url\":\"http://pbx.test/\","
                                "\"address\":\"127.0.0.1:[0-9]+\",\"ua\":\"curl/[^\"]+\",\"stamp\":[0-9]+,"
                                "\"failures\":3,\"success\":\"\"\\}");
    // A default-made iterator is the end, so the distance is the number of matches.
    EXPECT_EQ(std::distance(std::sregex_iterator(body.begin(), body.end(), row), std::sregex_iterator()), 1) << body;
    // The pattern fits only the full row. This count also finds a second row for the page with
    // other values.
    EXPECT_EQ(count_of(body, "http://pbx.test/"), 1) << "one row for the three";
    // Levels.
    std::string user = "-b 'session=" + session_of(login("100 " + md5_of("pw100"))) + "'";
    EXPECT_EQ(get("/rest/system/weblogin", user).status, "403 Permission Denied");
    EXPECT_EQ(get("/rest/domain/localhost/weblogin", user).status, "403 Permission Denied");
    EXPECT_EQ(get("/rest/domain/other.example/weblogin", user).status, "403 Permission Denied");
    std::string dom = "-b 'session=" + session_of(login("dom@localhost " + md5_of("dompw"))) + "'";
    EXPECT_EQ(get("/rest/domain/localhost/weblogin", dom).status, "200 Ok");
    EXPECT_EQ(get("/rest/domain/other.example/weblogin", dom).status, "403 Permission Denied");
    EXPECT_EQ(get("/rest/system/weblogin", dom).status, "403 Permission Denied");
    // The domain's administrator may take on an account of the own domain, 101, but not 200, which
    // belongs to the other one.
    EXPECT_EQ(post("{\"name\":\"id\",\"value\":\"200\"}", dom).body, "false");
    EXPECT_EQ(post("{\"name\":\"id\",\"value\":\"101\"}", dom).body, "true");
    // Logout, then the login page.
    EXPECT_EQ(rest_daemon::curl("-X DELETE " + user + " " + server->url("/rest/system/session")), "{}");
    answer page = get("/rest/system/session", user);
    EXPECT_EQ(page.body.rfind("{\"lang\":\"en\",\"secure\":\"\",\"app_store_link\":", 0), 0u) << page.body;
    // Python keeps the keys in the order of the text, so this compares both the names and their
    // order.
    std::string check = run("python3 -c 'import json,sys; print(list(json.loads(sys.argv[1])))' '" + page.body + "'");
    EXPECT_EQ(check, "['lang', 'secure', 'app_store_link', 'app_store_link2', 'pwreset', 'twostep']\n");
}

TEST_F(RestLogins, PreflightAndCrossSiteWithASession)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    // The Origin sent with the login becomes the origin of this session; the checks below depend
    // on it.
    std::string id = session_of(login("100 " + md5_of("pw100"), "-H 'Origin: https://app.example'"));
    ASSERT_NE(id, "");
    // Unlike the preflight without a session, this one is allowed. The origin is named in full
    // because browsers do not accept a wildcard together with credentials.
    EXPECT_EQ(rest_daemon::curl("-i --raw -X OPTIONS -b 'session=" + id + "' -H 'Origin: https://app.example' " +
                                server->url("/rest/system/config")),
              "HTTP/1.1 200 Ok\r\nAccess-Control-Allow-Origin: https://app.example\r\n"
              "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
              "Access-Control-Max-Age: 900\r\nContent-Length: 0\r\n\r\n");
    // The session's own origin may post; another site may not.
    answer own = post("{\"name\":\"lang\",\"value\":\"de\"}", "-b 'session=" + id + "' -H 'Origin: https://app.example'");
    EXPECT_EQ(own.body, "true");
    // Tries to set another language than the accepted request, so that the document read below
    // shows which of the two took effect: it must still say "de".
    answer other = post("{\"name\":\"lang\",\"value\":\"fr\"}", "-b 'session=" + id + "' -H 'Origin: http://127.0.0.2:" +
                                                                std::to_string(server->port) + "'");
    EXPECT_EQ(other.status, "403 Forbidden");
    answer doc = get("/rest/system/session", "-b 'session=" + id + "'");
    EXPECT_NE(doc.body.find("\"lang\":\"de\""), std::string::npos) << doc.body;
    // With object_pairs_hook=list each object becomes a list of pairs, so a key that occurs twice
    // is counted twice instead of being merged.
    std::string keys = run("python3 -c 'import json,sys; print(len(json.loads(sys.argv[1], object_pairs_hook=list)))' '" +
                           doc.body + "'");
    EXPECT_EQ(keys, "30\n");
}

} // namespace

namespace {

// A browser logs in: headless chromium on https://localhost, then on plain
// http://localhost; the cookie is Secure only on the first, HttpOnly and
// Lax on both, and the second fetch sends it back on both.
TEST(RestBrowser, FetchLeavesTheSessionCookie)
{
    // The interpreter is named by its full path here and below, so that the one tested for
    // selenium is also the one that runs the login script.
    if (!have("chromium") || !have("chromedriver") || !have("curl") ||
        !run_ok("/usr/bin/python3 -c 'import selenium' 2>/dev/null"))
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    rest_daemon server;
    int https_port = free_loopback_port(SOCK_STREAM);
    ASSERT_TRUE(server.start("rest_browser", "", [&](const std::string& dir) {
        // The certificates must be in the copy before the daemon starts; an assertion that fails
        // in here leaves only this lambda.
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        // The browser is given the name localhost, which may lead to the IPv4 or the IPv6 address,
        // so the daemon listens on both.
        database_test::put_setting(dir, "ip_https_port",
                                   "127.0.0.1:" + std::to_string(https_port) + " [::1]:" + std::to_string(https_port));
        // The public welcome page, a template page sent as text/html.
        database_test::put_setting(dir, "http_content", "plain");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/pbxwebai'"));
        std::ofstream(dir + "/pbxwebai/welcome.htm") << "<!DOCTYPE html><html><body>login</body></html>\n";
    })) << server.log_text();
    // start() has waited for the plain HTTP port only; the HTTPS port needs its own wait.
    ASSERT_GE(connect_when_listening(https_port, DAEMON_START_MS), 0);
    std::string value = "admin " + md5_of("pw");
    struct row {
        const char* what;
        std::string base;
    };
    const row rows[] = {
        { "https", "https://localhost:" + std::to_string(https_port) },
        { "plain http", "http://localhost:" + std::to_string(server.port) },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The first letter of the row, h or p, gives each pass its own result file and browser
        // profile, so a cookie from the https pass cannot turn up in the plain one.
        std::string result = std::string("browser-") + r.what[0] + ".json";
        std::string out = run("timeout 120 /usr/bin/python3 " + source_path("tests/tools/rest_browser_login.py") + " '" +
                              r.base + "' '" + value + "' \"$PWD/chromium-profile-" + r.what[0] + "\" > " + result +
                              " 2>&1");
        // Read by python: the cookie's attributes and what the second fetch got.
        std::string check = run("tail -1 " + result + " | /usr/bin/python3 -c '"
                                "import json,sys; r = json.loads(sys.stdin.read()); "
                                "c = [x for x in r[\"cookies\"] if x[\"name\"] == \"session\"]; "
                                "print(len(c) == 1 and json.dumps(c[0][\"value\"]) == r[\"auth\"], "
                                "c and c[0][\"path\"], c and c[0][\"secure\"], c and c[0][\"httpOnly\"], c and c[0].get(\"sameSite\"), "
                                "\"superadmin\" in r[\"doc\"])' 2>&1");
        // Secure only where the browser keeps it; never readable by script.
        bool https = r.base.rfind("https", 0) == 0;
        // The two expected lines differ only in the third value, the Secure attribute; HttpOnly
        // and Lax hold for both.
        EXPECT_EQ(check, https ? "True / True True Lax True\n" : "True / False True Lax True\n") << read_file(result);
    }
    EXPECT_EQ(server.stop(), "");
}

} // namespace
