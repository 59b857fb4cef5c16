// Feature-key lamps through the built daemon on a copy of the one-domain
// fixture: SIPp phones subscribe (Event: dialog) to the do-not-disturb
// code of extension 100 and to the pickup code, a python3-websockets
// browser of the domain watches the user-state messages, and curl writes
// 100's settings over REST.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const char sip_password_100[] = "pw3f03a5d83c66";

class ButtonLamps : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* candidate : { "python3", "/usr/bin/python3" })
            if (python.empty() && run_ok(std::string(candidate) + " -c 'import websockets' 2>/dev/null"))
                python = candidate;
        if (!have("curl") || !have("sipp") || python.empty())
            GTEST_SKIP() << "curl, sipp or python3-websockets missing";
        web = std::make_unique<web_daemon>("button_lamps");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<code_pickup>*87</code_pickup>"));
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Lamp-100-Pass</web_pass>"));
        std::ofstream(dir + "/100.csv") << "SEQUENTIAL\n100;localhost;" << sip_password_100 << "\n";
        sip_port = free_loopback_port(SOCK_DGRAM);
        std::string md5 = run("printf '%s' 'Lamp-Admin-Pass' | md5sum").substr(0, 32);
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                                 { "pw_user", "admin" },
                                 { "pw_pass", md5 },
                                 { "min_expires", "30" },
                                 { "max_expires", "3600" } }))
            << web->log_text();
    }
    void TearDown() override
    {
        if (web) {
            EXPECT_EQ(web->stop(), "");
        }
    }
    // A lamp key of 100 in the background: subscribes to `to`, answers the
    // first NOTIFY and `more` after it. False when the first never came.
    bool watch(const std::string& name, const std::string& to, int more, pid_t& pid)
    {
        std::string base = dir + "/" + name;
        std::string ready = base + ".ready";
        pid = start_shell("sipp -sf '" + source_path("tests/fixtures/sip/lamp_watch.xml") + "' -inf '" + dir +
                              "/100.csv' -key to '" + to + "' -key more " + std::to_string(more) + " -key ready '" +
                              ready + "' -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " +
                              std::to_string(free_loopback_port(SOCK_DGRAM)) +
                              " -m 1 -timeout 60s -timeout_error -nostdin -trace_msg -message_file '" + base +
                              ".msg' -trace_logs -log_file '" + base + ".log' 127.0.0.1:" + std::to_string(sip_port) +
                              " >'" + base + ".out' 2>&1",
                          web->guard);
        for (int waited = 0; waited < 30000; waited += 50) {
            if (access(ready.c_str(), F_OK) == 0)
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // A phone that needs no more NOTIFYs may end right after
                // starting the touch, which SIPp does not wait for.
                web->guard.reaped(pid);
                ended[pid] = status;
                return wait_until_true([&] { return access(ready.c_str(), F_OK) == 0; }, 5000);
            }
            poll(nullptr, 0, 50);
        }
        return false;
    }
    bool finished(pid_t pid)
    {
        auto done = ended.find(pid);
        if (done != ended.end())
            return exited_with(done->second, 0);
        int status = 0;
        if (!wait_for_exit(pid, status, 70000))
            return false;
        web->guard.reaped(pid);
        return exited_with(status, 0);
    }
    std::vector<std::string> notifies(const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/" + name + ".msg")))
            if (m.rfind("NOTIFY ", 0) == 0)
                out.push_back(m);
        return out;
    }
    int post_settings(const std::string& json)
    {
        std::ofstream(dir + "/body.json") << json;
        return std::stoi(run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u 'admin:Lamp-Admin-Pass' -X POST "
                             "-H 'Content-Type: application/json' --data-binary @'" + dir + "/body.json' " +
                             web->url("/rest/domain/localhost/user_settings/100")));
    }
    std::vector<std::string> user_states(const std::string& frames)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines_of(frames))
            if (line.find("\"action\":\"user-state\"") != std::string::npos &&
                line.find("\"extension\":") != std::string::npos)
                out.push_back(line.substr(6));
        return out;
    }

    std::unique_ptr<web_daemon> web;
    std::string dir, python;
    std::map<pid_t, int> ended; // phones reaped while waiting for their first NOTIFY
    int sip_port = 0;
};

} // namespace

// An empty "dnd" is not "false": the first key lights, and only the first
// one tells the browser; writing "dnd" "false" turns both keys off (a
// list without the confirmed dialog). Other user-state frames (the
// account's own state) are not the keys' and are left out.
TEST_F(ButtonLamps, DoNotDisturbKeyFollowsTheSetting)
{
    std::string ready = dir + "/browser.ready", out = dir + "/browser.out";
    pid_t browser = start_shell("timeout 150 " + python + " '" + source_path("tests/tools/lamp_browser.py") + "' " +
                                    std::to_string(web->http_port) + " 100 Lamp-100-Pass '" + ready + "' 3 >'" + out +
                                    "' 2>&1",
                                web->guard);
    for (int waited = 0; waited < 60000 && read_file(ready).empty(); waited += 50)
        poll(nullptr, 0, 50);
    ASSERT_FALSE(read_file(ready).empty()) << read_file(out) << web->log_text();

    pid_t first = -1, second = -1;
    ASSERT_TRUE(watch("first", "*606100", 1, first)) << read_file(dir + "/first.out") << web->log_text();
    ASSERT_TRUE(watch("second", "*606100", 1, second)) << read_file(dir + "/second.out");
    // Forwarding on: a lamp of its own, and the browser's next message.
    EXPECT_EQ(post_settings("{\"cfa\":\"5551234\"}"), 200);
    EXPECT_EQ(post_settings("{\"dnd\":\"false\"}"), 200);
    EXPECT_TRUE(finished(first)) << read_file(dir + "/first.out");
    EXPECT_TRUE(finished(second)) << read_file(dir + "/second.out");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(browser, status, 150000));
    web->guard.reaped(browser);
    std::string frames = read_file(out);
    EXPECT_NE(frames.find("\ndone"), std::string::npos) << frames;
    std::vector<std::string> want = {
        "{\"action\":\"user-state\",\"type\":\"dnd\",\"extension\":\"100\"}",
        "{\"action\":\"user-state\",\"type\":\"forward\",\"extension\":\"100\"}",
        "{\"action\":\"user-state\",\"type\":\"dnd\",\"extension\":\"100\"}",
    };
    EXPECT_EQ(user_states(frames), want) << frames;

    for (const char* name : { "first", "second" }) {
        SCOPED_TRACE(name);
        std::vector<std::string> got = notifies(name);
        ASSERT_EQ(got.size(), 2u) << read_file(dir + "/" + std::string(name) + ".msg");
        EXPECT_NE(sip_body(got[0]).find("<state>confirmed</state>"), std::string::npos) << got[0];
        // Off: the lamp's list is empty again.
        EXPECT_EQ(sip_body(got[1]).find("<state>confirmed</state>"), std::string::npos) << got[1];
        EXPECT_NE(sip_body(got[1]).find("state=\"full\""), std::string::npos) << got[1];
    }
}

// The pickup code gets the pickup list at once and no lamp of its own.
TEST_F(ButtonLamps, PickupKeyGetsThePickupList)
{
    pid_t pid = -1;
    ASSERT_TRUE(watch("pickup", "*87", 0, pid)) << read_file(dir + "/pickup.out") << web->log_text();
    EXPECT_TRUE(finished(pid)) << read_file(dir + "/pickup.out");
    std::vector<std::string> got = notifies("pickup");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sip_header(got[0], "Event"), "dialog");
    EXPECT_NE(sip_body(got[0]).find("entity=\"sip:*87@"), std::string::npos) << got[0];
    EXPECT_EQ(sip_body(got[0]).find("<dialog "), std::string::npos) << got[0];
}
