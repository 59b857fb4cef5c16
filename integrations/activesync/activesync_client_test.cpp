// The ActiveSync client's record, start rule and timer on a clock the test
// moves (requests are queued, never answered), and discovery against the
// python ActiveSync server (tests/tools/activesync_peer.py) on plain http and
// on https, served by the HTTP client's main-loop entries: a redirect or an
// Autodiscover answer never leads the credentials to a plain-HTTP host.
#include "integrations/activesync/activesync_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "integrations/activesync/activesync_session.h"
#include "net/web_client_table.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// Gives each test an empty session table and a captured log, and holds ctrl_run_mutex throughout,
// which activesync_timer_sync asserts. In the tests on this fixture nothing serves the HTTP
// client, so a started run shows only as its "Start syncing." line.
class ActiveSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        activesync_sessions.clear();
        mutex_lock(ctrl_run_mutex, "activesync_test", 1);
    }
    void TearDown() override
    {
        mutex_unlock(ctrl_run_mutex, "activesync_test", 2);
        activesync_sessions.clear();
        clear_log();
    }
    // Domain 0, so that no domain log is asked for.
    static void save(const char* address = "https://127.0.0.1:9", const char* minutes = "15",
                     const char* user = "u@pbx.test", const char* password = "pw")
    {
        // The key "0:7" is the domain and account joined by a colon, the form update_object
        // returns, so the entry and the stored record meet under the same key.
        activesync_start_entry(S("0:7"), S("0"), S("7"), S(user), S(password), S(address), true, false, S(""),
                               S(minutes));
    }
};

TEST_F(ActiveSync, RecordsAreKeptByDomainAndAccount)
{
    activesync_session fresh;
    activesync_session_init(fresh);
    // 60 is the smallest value that passes the one-minute check in activesync_start.
    EXPECT_EQ(fresh.elapsed, 60u);
    EXPECT_EQ(fresh.check_certificate, 1);
    EXPECT_EQ(to_std(fresh.folder_type), "9");
    EXPECT_EQ(to_std(fresh.protocol_header), "MS-ASProtocolVersion: 14.0\r\n");
    EXPECT_FALSE(activesync_session_valid(fresh));

    activesync_session probe = get_cmd_object(S("3:17"));
    EXPECT_FALSE(activesync_session_valid(probe));
    // The lookup alone has created the entry, which is why callers have to test validity.
    EXPECT_EQ(activesync_sessions.count(S("3:17")), 1u);

    fresh.domain_id = S("3");
    fresh.account_id = S("17");
    fresh.marker = ACTIVESYNC_VALID_MARKER;
    fresh.room = S("800");
    EXPECT_EQ(to_std(update_object(fresh)), "3:17");
    // Taken before the room changes. It must still read "800" afterwards, showing that a step
    // works on its own copy until it stores it.
    activesync_session copy = get_cmd_object(S("3:17"));
    fresh.room = S("900");
    update_object(fresh);
    EXPECT_TRUE(activesync_session_valid(copy));
    EXPECT_EQ(to_std(copy.room), "800");
    EXPECT_EQ(to_std(get_cmd_object(S("3:17")).room), "900");
}

// The first save sets elapsed to 0, so the second only updates the record: one start line, but the
// interval is already 30 * 60 = 1800.
TEST_F(ActiveSync, TwoSavesWithinAMinuteStartOneRun)
{
    save();
    save("https://127.0.0.1:9", "30");
    EXPECT_EQ(count_logged("Activesync: Start syncing."), 1);
    activesync_session s = get_cmd_object(S("0:7"));
    EXPECT_EQ(s.interval, 1800);
    EXPECT_EQ(to_std(s.server_url), "https://127.0.0.1:9");
}

TEST_F(ActiveSync, TheTimerStartsARunWhenTheIntervalIsReached)
{
    // Each pass adds 15 seconds against an interval of 900: 59 passes reach 885, 60 reach 900, and
    // 120 fall due twice. 200 passes make 3000 seconds, which would be enough for "-5" if its sign
    // were ignored.
    static const struct { const char* minutes; int passes; int runs; } rows[] = {
        { "15", 59, 0 }, { "15", 60, 1 }, { "15", 120, 2 }, { "0", 200, 0 }, { "-5", 200, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.minutes) + " " + std::to_string(r.passes));
        // Removes the previous row's record, since its low elapsed would keep this row's save from
        // starting fresh.
        activesync_sessions.clear();
        save("https://127.0.0.1:9", r.minutes);
        // Drops the start line of the save itself, so that only timer runs are counted.
        clear_log();
        for (int i = 0; i < r.passes; i++)
            activesync_timer_sync(15);
        EXPECT_EQ(count_logged("Activesync: Start syncing."), r.runs);
    }
    // An invalid record is skipped.
    activesync_sessions.clear();
    get_cmd_object(S("0:8"));
    activesync_timer_sync(100000);
    // Still the initial 60 in spite of the 100000 seconds: an invalid record is not even advanced.
    EXPECT_EQ(activesync_sessions[S("0:8")].elapsed, 60u);
}

TEST_F(ActiveSync, ClearedCredentialsStopThePeriodicRuns)
{
    save();
    save("", "15", "", "");
    EXPECT_FALSE(activesync_session_valid(get_cmd_object(S("0:7"))));
    clear_log();
    // 200 passes are 3000 seconds, more than three intervals of the 15 minutes saved before.
    for (int i = 0; i < 200; i++)
        activesync_timer_sync(15);
    EXPECT_EQ(count_logged("Activesync: Start syncing."), 0);
}

// FolderSync answers handed to the reply as the HTTP client would; each
// retry queues a new FolderSync that is never answered.
TEST_F(ActiveSync, FolderSyncRetriesAndTheirEnd)
{
    // A null location leaves the header out altogether, which the reply sees as an empty one.
    auto reply = [](int code, const char* location) {
        header_list headers;
        if (location != nullptr)
            header_list_append(headers, S("X-MS-Location"), S(location));
        activesync_folder_sync_reply(S("0:7"), S(""), S(""), code, S(""), headers);
    };
    save();
    reply(400, nullptr);
    EXPECT_TRUE(was_logged("Activesync: Syncing failed 1. Error code = 400. Trying another version."));
    EXPECT_EQ(to_std(get_cmd_object(S("0:7")).protocol_header), "MS-ASProtocolVersion: 12.1\r\n");
    // A periodic run keeps 12.1; saving the settings again restores 14.0.
    for (int i = 0; i < 60; i++)
        activesync_timer_sync(15);
    EXPECT_EQ(to_std(get_cmd_object(S("0:7")).protocol_header), "MS-ASProtocolVersion: 12.1\r\n");
    // Written straight into the table to get past the one-minute check without passing time
    // through the timer.
    activesync_sessions[S("0:7")].elapsed = 60;
    save();
    EXPECT_EQ(to_std(get_cmd_object(S("0:7")).protocol_header), "MS-ASProtocolVersion: 14.0\r\n");
    EXPECT_EQ(get_cmd_object(S("0:7")).attempts, 0u);

    // 451 moves the server (scheme and host only); the fifth ends the run.
    clear_log();
    // The save above reset attempts to 0. Replies one to four raise it to 4 and each starts a new
    // search; the fifth makes it 5 and ends the run, hence four start lines and one failure line.
    for (int i = 0; i < 5; i++)
        reply(451, "https://127.0.0.1:1/Microsoft-Server-ActiveSync?x=1");
    EXPECT_EQ(to_std(get_cmd_object(S("0:7")).server_url), "https://127.0.0.1:1");
    EXPECT_EQ(count_logged("Activesync: Start syncing."), 4);
    EXPECT_EQ(count_logged("Activesync: Syncing failed 1. Error code = 451. Suggested location failed."), 1);

    // 451 without a location and any other status end the run silently or
    // with their line.
    activesync_sessions[S("0:7")].elapsed = 60;
    save();
    // Clears the start line of the save, so the count of 0 below covers just the two replies.
    clear_log();
    reply(451, nullptr);
    reply(503, nullptr);
    EXPECT_EQ(count_logged("Activesync: Start syncing."), 0);
    EXPECT_TRUE(was_logged("Activesync: Syncing failed 1. Error code = 503"));
}

TEST_F(ActiveSync, ReplyWithoutARecordIsDropped)
{
    // A status of 200 shows that the record is checked first: the empty body would otherwise be
    // handed on for decoding.
    activesync_folder_sync_reply(S("5:5"), S(""), S(""), 200, S(""), header_list());
    EXPECT_TRUE(was_logged("Activesync: Could not find valid response object for corresponding request."));
    EXPECT_FALSE(activesync_session_valid(activesync_sessions[S("5:5")]));
}

TEST_F(ActiveSync, AutodiscoverDocumentEscapesTheAddress)
{
    // The address holds all three characters that matter in element text. Comparing the whole
    // document also pins its line ends and schema addresses.
    EXPECT_EQ(to_std(activesync_autodiscover_document(S("a<b>&c@pbx.test"))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/"
              "2006\">\r\n<Request>\r\n<EMailAddress>a&lt;b&gt;&amp;c@pbx.test</EMailAddress>\r\n"
              "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/mobilesync/"
              "responseschema/2006</AcceptableResponseSchema>\r\n</Request>\r\n</Autodiscover>");
}

// The python server until the test ends; its request lines.
struct sync_server {
    // -1 means not started. The destructor depends on it, because kill with a pid of -1 would
    // signal every process the user may reach.
    pid_t pid = -1;
    int port = 0;
    int out = -1;
    std::string text;

    // The port is chosen before the child runs, so tests can write a server's address into state
    // files before starting it.
    sync_server() : port(free_loopback_port(SOCK_STREAM)) {}
    bool start(const std::string& state, bool tls)
    {
        std::vector<std::string> argv = { "python3", source_path("tests/tools/activesync_peer.py"),
                                          std::to_string(port), state };
        // Relative names, matching the files that the discovery fixture creates in the working
        // directory.
        if (tls)
            argv.insert(argv.end(), { "cert.pem", "key.pem" });
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        // Empties the stdio buffers first, so the child does not start with a copy of pending
        // output.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            // The server's standard output becomes the pipe from which the parent reads its
            // request lines.
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> args;
            for (std::string& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only if the program could not be run. _exit leaves without running the test
            // process's exit handlers in the child.
            _exit(127);
        }
        // With the parent's write end closed, a child that dies gives end of file, and read_until
        // returns false without waiting out its limit.
        close(fds[1]);
        out = fds[0];
        // Waits for the server's own word, so that no request is sent before it is up.
        return read_until("ready\n");
    }
    // Reads until text holds want; the bound only keeps a broken setup
    // from hanging.
    bool read_until(const std::string& want)
    {
        // Looks in the text already collected before reading more, so a line that came in earlier
        // is found at once, and one split over two reads is found when complete.
        while (text.find(want) == std::string::npos) {
            pollfd p = { out, POLLIN, 0 };
            if (poll(&p, 1, 60000) != 1)
                return false;
            char buf[1024];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // What it printed so far, without waiting.
    void drain()
    {
        // Used before checking that something is absent: lines still in the pipe would otherwise
        // be missed and the check would pass wrongly.
        pollfd p = { out, POLLIN, 0 };
        char buf[1024];
        while (poll(&p, 1, 0) == 1) {
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    std::string base() const { return "127.0.0.1:" + std::to_string(port); }
    ~sync_server()
    {
        // The server has no end of its own here, so it is killed; waitpid then collects it so that
        // no zombie remains.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// Adds real servers and a self-signed certificate to the base fixture. Requests are now sent and
// answered, but only while pump_until runs.
class ActiveSyncDiscovery : public ActiveSync {
protected:
    void SetUp() override
    {
        if (!run_ok("python3 -c 'import http.server, ssl'") || !have_openssl())
            GTEST_SKIP() << "python3 or openssl missing";
        ActiveSync::SetUp();
        ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                           "-keyout key.pem -out cert.pem"));
    }
    // Main-loop passes of the HTTP client until the line is logged.
    static bool pump_until(const std::string& line)
    {
        pollset set;
        // The bound makes a line that is not logged fail the test instead of hanging it.
        for (int i = 0; i < 2400 && !was_logged(line); i++) {
            pollset_clear(set);
            web_clients_poll_add(set);
            // The mutex is released for the wait only; requests are served, and replies handled,
            // with it held.
            mutex_unlock(ctrl_run_mutex, "activesync_test", 3);
            pollset_wait(set, 50);
            mutex_lock(ctrl_run_mutex, "activesync_test", 4);
            web_clients_poll_serve(set, 0);
        }
        return was_logged(line);
    }
    // A discovery run from the Autodiscover GET of url, with the
    // certificate check off (the servers' certificates are self-made).
    static void discover(const std::string& url)
    {
        activesync_session s;
        activesync_session_init(s);
        // Used only to fill and store a valid record. The address "x" is not empty, so discovery
        // is skipped, and not https, so the FolderSync is refused and nothing is sent. Minutes "0"
        // rule out periodic runs.
        activesync_start(s, S("0"), S("9"), S("u9@pbx.test"), S("pw-9"), S("x"), false, false, S(""), S("0"));
        // Removes the refusal line just caused, which the tests would otherwise find in the log.
        clear_log();
        // Replaces the address with the test's own server, since the one built from the mail
        // domain could not be reached.
        s.server_url = from_std(url);
        activesync_autodiscover(s, false);
    }
};

TEST_F(ActiveSyncDiscovery, ARedirectToPlainHttpGetsNoCredentials)
{
    sync_server target, start;
    // The target could answer if asked, so a request that did get through would show up in its
    // output.
    std::ofstream("target.json") << "{\"autodiscover\": {\"url\": \"https://127.0.0.1:1\"}}";
    ASSERT_TRUE(target.start("target.json", false));
    std::ofstream("start.json") << "{\"autodiscover\": {\"status\": 302, \"location\": \"http://" + target.base() +
                                       "/autodiscover/autodiscover.xml\"}}";
    ASSERT_TRUE(start.start("start.json", false));
    discover("http://" + start.base() + "/autodiscover/autodiscover.xml");
    // The address in the line is the base alone, as the redirect's path is cut off.
    ASSERT_TRUE(pump_until("Activesync: Credentials are sent over https only, not to http://" + target.base() +
                           "; stopped."));
    EXPECT_TRUE(was_logged("Activesync: Redirection."));
    // The server prints "auth=-" for a request without an Authorization header.
    EXPECT_TRUE(start.read_until("request GET /autodiscover/autodiscover.xml auth=- ")) << start.text;
    start.drain();
    target.drain();
    EXPECT_EQ(start.text.find("auth=Basic"), std::string::npos) << start.text;
    // Stronger than looking for credentials: the target must not have seen a single request.
    EXPECT_EQ(target.text.find("request "), std::string::npos) << target.text;
}

TEST_F(ActiveSyncDiscovery, AnAutodiscoverUrlOnPlainHttpGetsNoCredentials)
{
    sync_server plain, secure;
    std::ofstream("plain.json") << "{}";
    ASSERT_TRUE(plain.start("plain.json", false));
    std::ofstream("secure.json") << "{\"autodiscover\": {\"url\": \"http://" + plain.base() +
                                        "/Microsoft-Server-ActiveSync\"}}";
    ASSERT_TRUE(secure.start("secure.json", true));
    discover("https://" + secure.base() + "/autodiscover/autodiscover.xml");
    // The GET finds the Url at once.
    ASSERT_TRUE(pump_until("Activesync: Credentials are sent over https only, not to http://" + plain.base() +
                           "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=u9&DeviceId=v140Device"
                           "&DeviceType=SmartPhone; stopped."));
    EXPECT_TRUE(was_logged("Activesync: OK"));
    plain.drain();
    // secure's Url was used for the address, yet nothing reached the plain server.
    EXPECT_EQ(plain.text.find("request "), std::string::npos) << plain.text;
}

TEST_F(ActiveSyncDiscovery, RedirectedDiscoveryPostsToHttpsAndSyncs)
{
    sync_server secure, start;
    // The https server answers the Autodiscover POST with an address of
    // its own (with a path, which is cut off) and holds no contacts.
    std::ofstream("secure.json") << "{\"autodiscover\": {\"url\": \"https://" + secure.base() +
                                        "/Microsoft-Server-ActiveSync/extra\"}, \"contacts\": [[]]}";
    ASSERT_TRUE(secure.start("secure.json", true));
    std::ofstream("start.json") << "{\"autodiscover\": {\"status\": 301, \"location\": \"https://" +
                                       secure.base() + "/autodiscover/autodiscover.xml\"}}";
    ASSERT_TRUE(start.start("start.json", false));
    discover("http://" + start.base() + "/autodiscover/autodiscover.xml");
    // Logged only after discovery, the folder search and both Sync steps have succeeded, so this
    // one line covers the whole chain.
    ASSERT_TRUE(pump_until("Activesync: Syncing contacts complete.")) << secure.text;
    // The path is "/" because only scheme and host of the Location are kept. The credentials
    // appear here, at the https server, while the checks below show that the first server got
    // none.
    EXPECT_TRUE(secure.read_until("request POST / auth=Basic dTlAcGJ4LnRlc3Q6cHctOQ==")) << secure.text;
    EXPECT_TRUE(secure.read_until("request POST /Microsoft-Server-ActiveSync?Cmd=FolderSync&User=u9&")) << secure.text;
    EXPECT_TRUE(start.read_until("request GET /autodiscover/autodiscover.xml auth=- ")) << start.text;
    start.drain();
    EXPECT_EQ(start.text.find("auth=Basic"), std::string::npos) << start.text;
}

} // namespace

namespace {

TEST_F(ActiveSyncDiscovery, AFailedGetIsTriedOnceMoreOverHttps)
{
    // The plain server has no Autodiscover answer (404); the POST then
    // goes over https to the same host and port, which speaks no TLS: the
    // client's 500 is a status of no retry.
    sync_server plain;
    std::ofstream("plain.json") << "{}";
    ASSERT_TRUE(plain.start("plain.json", false));
    discover("http://" + plain.base() + "/autodiscover/autodiscover.xml");
    // The 404 raises attempts to 1, which still allows the one retry over https.
    ASSERT_TRUE(pump_until("Activesync: Error code = 404"));
    // The shorter line belongs to the case where attempts ran out, and must not appear. The check
    // needs was_logged to compare whole lines, as the longer line begins with the same words.
    ASSERT_TRUE(pump_until("Activesync: Discovery failed. Error code = 500") &&
                !was_logged("Activesync: Discovery failed."))
        << ::testing::PrintToString(logged_lines());
    // One for the GET and one for the POST, so there was exactly one retry.
    EXPECT_EQ(count_logged("Activesync: Start discovery."), 2);
    EXPECT_TRUE(plain.read_until("request GET /autodiscover/autodiscover.xml auth=- "));
    plain.drain();
    EXPECT_EQ(plain.text.find("auth=Basic"), std::string::npos) << plain.text;
}

} // namespace
