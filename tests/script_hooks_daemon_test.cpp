// The script hooks in the built daemon, driven over HTTP with curl: the
// ACME challenge path, the domain billing resource answered by the billing
// script's callback, a new domain's certificate requests one name each,
// and an SMS posted on the receive path that the SMS script turns into an
// SMS and an MMS.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// Runs the built daemon on a private copy of the one-domain fixture and judges it from outside, by
// its HTTP answers and the log read from d.err_fd. start() lays out the directory, overlays the
// test's scripts, rewrites pbx.xml and launches; fetch() and url() depend on the dir and http_port
// it sets. The log collects in err, so a test first waits for the last line it expects and then
// searches err for the earlier ones. TearDown stops the daemon and fails the test if stop_daemon
// reports anything.
class ScriptHooksDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        // Orphaned descendants are now reparented to this process instead of init, so it can wait
        // for them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        if (!run_ok("command -v curl >/dev/null"))
            GTEST_SKIP() << "curl missing";
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed start, when there may be no daemon to stop.
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "");
        }
    }
    // The one-domain fixture with the system scripts, the test's own in
    // place of some, the web port and the built-in administrator.
    void start(const std::string& name, const std::vector<std::pair<std::string, std::string>>& scripts,
               const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_path("script/js") + "'/* '" + dir +
                           "/js/'"));
        // Written after the shipped scripts are copied, so a test's "billing.js" replaces the
        // shipped file of that name.
        for (const auto& [file, text] : scripts)
            std::ofstream(dir + "/js/" + file, std::ios::binary) << text;
        // Picked before the launch because the daemon learns the port from pbx.xml and url() must
        // use the same number.
        http_port = free_loopback_port(SOCK_STREAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "http_content", "all");
        set_setting(settings, "log_event_script", "5");
        set_setting(settings, "log_event_app", "5");
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(settings, "pw_user", "admin");
        // md5sum prints the digest followed by a file name column; the first 32 characters are the
        // digest. printf adds no newline, which would change the hash. The tests log in with the
        // plain password.
        set_setting(settings, "pw_pass", run("printf '%s' 'Super-Pass-1' | md5sum").substr(0, 32));
        for (const auto& [setting, value] : extra)
            set_setting(settings, setting, value);
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the daemon reads them.
        std::ofstream(dir + "/pbx.xml", std::ios::binary) << settings;
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err)) << err;
        // Waits for the web port as well, or the first fetch() could be refused.
        ASSERT_GE(connect_when_listening(http_port, DAEMON_START_MS), 0);
    }
    // curl's status line, content type and body, one per line.
    std::string fetch(const std::string& args)
    {
        // The status line goes to stdout and the body to a file that is printed after it. If curl
        // fails, && keeps the body of an earlier fetch out of the result. A reply without content
        // type still has the space, as in "404 \n".
        return run("timeout 90 curl -s -m 60 -o '" + dir + "/body.txt' -w '%{http_code} %{content_type}\\n' " + args +
                   " && cat '" + dir + "/body.txt'");
    }
    // Quoted for the shell, as a path may hold characters like "?".
    std::string url(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'";
    }

    // Declared first and so destroyed last: the lock outlives the guard and the daemon handle.
    folder_lock dir_lock;
    process_guard guard;
    spawned d;
    std::string dir, err;
    int http_port = 0;
};

} // namespace

TEST_F(ScriptHooksDaemon, AcmeChallengeAndOneNamePerCertificateCall)
{
    start("script_hooks_acme",
          { { "acme.js", "system.acme = function (o) {\n"
                         "  if (o.operation === 'challenge') return 'answer for ' + o.token;\n"
                         "  console.log('acme ' + o.operation + ' ' + JSON.stringify(o.names));\n"
                         "};\n" } });
    // No login is sent. The hook's return value becomes the body, and its token is the whole
    // request path, not just "x".
    EXPECT_EQ(fetch(url("/.well-known/acme-challenge/x")),
              "200 application/octet-stream\nanswer for /.well-known/acme-challenge/x");
    std::string created = fetch("-u 'admin:Super-Pass-1' -X POST --data-binary '[\"A.example\",\"b.example\"]' " +
                                url("/rest/system/domains"));
    EXPECT_EQ(created.substr(0, 4), "200 ") << created;
    // Two names in one POST must give two calls with a one-element array each. The b.example line
    // is due last, so once it is there the a.example line can be looked up; that name was posted
    // as "A.example" and arrives in lower case.
    ASSERT_TRUE(read_until(d.err_fd, err, "acme create [\"b.example\"]\n", 1, 60000)) << err;
    EXPECT_NE(err.find("acme create [\"a.example\"]\n"), std::string::npos) << err;
    EXPECT_LT(err.find("acme create [\"a.example\"]"), err.find("acme create [\"b.example\"]"));
}

TEST_F(ScriptHooksDaemon, BillingAnswersThroughTheScriptsCallback)
{
    start("script_hooks_billing",
          { { "billing.js", "system.bill = function (r) {\n"
                            "  console.log('bill ' + r.action + ' ' + r.domain + ' ' + (r.json || '-'));\n"
                            "  var id = r.id, done = r.callback;\n"
                            "  system.setTimeout(function () {\n"
                            "    if (r.action === 'retrieve') done(id, 500, 'secret');\n"
                            "    else done(id, 200, '{\"balance\":12}');\n"
                            "  }, 0);\n"
                            "};\n" } });
    // A plain GET reaches the script as "retrieve". Its done(id, 500, 'secret') comes out as a
    // bare 404: neither the script's status nor its text gets to the client.
    EXPECT_EQ(fetch("-u 'admin:Super-Pass-1' " + url("/rest/domain/localhost/billing")), "404 \n");
    // The REST side reads a POST's action from the query.
    EXPECT_EQ(fetch("-u 'admin:Super-Pass-1' -X POST --data-binary '{\"amount\":3}' " +
                    url("/rest/domain/localhost/billing?action=charge")),
              "200 application/json\n{\"balance\":12}");
    ASSERT_TRUE(read_until(d.err_fd, err, "bill charge localhost {\"amount\":3}\n", 1, 60000)) << err;
    // Logged by the first fetch, so already in err; "-" is the script's mark for a request without
    // JSON.
    EXPECT_NE(err.find("bill retrieve localhost -\n"), std::string::npos) << err;
}

TEST_F(ScriptHooksDaemon, ReceivedSmsBecomesAnSmsAndAnMms)
{
    start("script_hooks_sms",
          { { "sms.js", "system.sms = { recv: function (method, path, domain, body, deliver) {\n"
                        "  console.log('sms recv ' + method + ' ' + path + ' ' + domain);\n"
                        "  var m = JSON.parse(body);\n"
                        "  deliver({ from: m.from, to: m.to, text: m.text });\n"
                        "  deliver({ from: m.from, to: m.to, text: 'pic', content: 'PNGDATA', 'content-type': 'image/png' });\n"
                        "} };\n" } },
          { { "sms_provider", "test" }, { "sms_recv_prefix", "smsin" } });
    // Posted without a login; the path is the smsin set as sms_recv_prefix.
    EXPECT_EQ(fetch("-X POST --data-binary '{\"from\":\"+15550001\",\"to\":\"+15559999\",\"text\":\"hello\"}' " +
                    url("/smsin")),
              "200 application/json\ntrue");
    // No account takes +15559999, so each delivery ends in a log line that proves it was tried.
    // The second one, with content and a content type, counts as an MMS.
    ASSERT_TRUE(read_until(d.err_fd, err, "MMS from +15550001 to +15559999 could not be delivered to an account", 1,
                           60000))
        << err;
    EXPECT_NE(err.find("sms recv POST smsin 0\n"), std::string::npos) << err;
    size_t sms = err.find("SMS from +15550001 to +15559999 could not be delivered to an account");
    ASSERT_NE(sms, std::string::npos) << err;
    // The MMS was asked for second, and each goes once.
    EXPECT_LT(sms, err.find("MMS from +15550001"));
}

// A chat message from 100 to an outside number leaves as an SMS: the
// shipped "sms.js" posts the request object to the provider URL, here a
// python3 http.server, with exactly from, to, text and domain.
TEST_F(ScriptHooksDaemon, SentSmsReachesTheProviderWithFourMembers)
{
    int provider_port = free_loopback_port(SOCK_STREAM);
    std::string sink_text;
    spawned sink = spawn_shell_capturing("python3 '" + source_path("tests/tools/http_post_sink.py") + "' " +
                                         std::to_string(provider_port) + " 120");
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    // The sink has to be up before the daemon gets a message to post to it.
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;
    start("script_hooks_sms_send", {},
          { { "sms_provider", "http://127.0.0.1:" + std::to_string(provider_port) + "/send" },
            { "sms_default_enabled", "true" },
            { "sms_default_ani", "+4930123456" } });
    // %2B is an encoded plus sign; a bare "+" in a query can be read as a space.
    std::string answer = fetch("-u 'admin:Super-Pass-1' -X POST -H 'Content-Type: application/json' "
                               "--data-binary '{\"type\":\"text\",\"text\":\"hello there\",\"date\":1}' " +
                               url("/rest/user/100@localhost/chat?number=%2B15559999"));
    EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\nbody ", 1, 60000)) << sink_text << err;
    // The log may arrive in pieces, so this waits for the end of the body after its start was
    // seen.
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "}'", 1, 10000)) << sink_text;
    EXPECT_NE(sink_text.find("post /send content-type=application/json"), std::string::npos) << sink_text;
    size_t body = sink_text.find("\nbody ");
    std::string text = sink_text.substr(body);
    // Matched from brace to brace, so an extra member or another order fails. The sender is
    // sms_default_ani, and the chat's type and date are not passed on.
    EXPECT_NE(text.find("{\"from\":\"+4930123456\",\"to\":\"+15559999\",\"text\":\"hello there\",\"domain\":1}"),
              std::string::npos)
        << text;
}
