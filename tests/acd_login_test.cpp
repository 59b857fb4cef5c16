// Agent login and logout on the running daemon: extension 100's SIPp phone
// presses its agent key (a SUBSCRIBE of its as-feature-event package with
// a SetAgentState body), the group 800 ("minstaff" 1, 100 its one agent)
// takes the login, refuses the agent's own logout, and lets the
// administrator's change of the agent list log 100 out. The "login" rows
// are read back from the table's files once the daemon has stopped.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <regex>
#include <vector>
#include <string>

#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const char sip_password_100[] = "pw3f03a5d83c66";

class AcdLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("curl") || !have("sipp"))
            GTEST_SKIP() << "curl or sipp missing";
        web = std::make_unique<web_daemon>("acd_login");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/acds'"));
        // Agent group 800 (account 101 after the hundred extensions).
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>acds</type>");
        put_row(dir + "/user_alias/101.xml",
                "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>101</user>");
        put_row(dir + "/acds/1.xml", "<all_agents>100</all_agents><minstaff>1</minstaff>");
        std::ofstream(dir + "/acds/index.txt") << "2";
        std::ofstream(dir + "/users/index.txt") << "102";
        std::ofstream(dir + "/user_alias/index.txt") << "102";
        // 100 starts logged out of 800.
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<loggedout> 101</loggedout>"));
        std::ofstream(dir + "/inject.csv") << "SEQUENTIAL\n100;localhost;" << sip_password_100 << "\n";
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                                 { "pw_user", "admin" },
                                 { "pw_pass", md5_of("Super-Pass-1") },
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
    // The agent key pressed: SIPp's exit status (0 when the daemon took it).
    int press_agent_key(const std::string& state)
    {
        std::string name = dir + "/agent_" + state;
        return system(("sipp -sf '" + source_path("tests/fixtures/sip/agent_state_subscribe.xml") + "' -inf '" +
                       dir + "/inject.csv' -key state " + state + " -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " +
                       std::to_string(free_loopback_port(SOCK_DGRAM)) +
                       " -m 1 -timeout 30s -timeout_error -nostdin -trace_msg -message_file '" + name +
                       ".msg' 127.0.0.1:" + std::to_string(sip_port) + " >'" + name + ".out' 2>&1")
                          .c_str());
    }
    std::unique_ptr<web_daemon> web;
    std::string dir;
    int sip_port = 0;
};

} // namespace

TEST_F(AcdLogin, AgentKeyLogsInMinimumStaffKeepsTheAgentAdministratorLogsOut)
{
    ASSERT_EQ(press_agent_key("loggedOn"), 0) << read_file(dir + "/agent_loggedOn.out") << web->log_text();
    EXPECT_TRUE(web->logged_within("Agent 100 logged into 800", 30000)) << web->log_text();

    // The agent's own logout would leave nobody in the queue.
    ASSERT_EQ(press_agent_key("loggedOff"), 0) << read_file(dir + "/agent_loggedOff.out");
    EXPECT_TRUE(web->logged_within("Agent 100 attempted to to log out from 800, but the minimum number of 1 agents in "
                                   "the queue does not allow that",
                                   30000))
        << web->log_text();

    // The administrator takes 100 off the list: an administrative logout.
    std::ofstream(dir + "/body.json") << "{\"all_agents\":\"101\"}";
    std::string code = run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u 'admin:Super-Pass-1' -X POST "
                           "-H 'Content-Type: application/json' --data-binary @'" +
                           dir + "/body.json' " + web->url("/rest/domain/localhost/user_settings/800"));
    EXPECT_EQ(code, "200");
    EXPECT_TRUE(web->logged_within(
        "Agent \"Phone Extension 100\" <sip:100@localhost> logged out from ACD \"800\" <sip:800@localhost>", 30000))
        << web->log_text();

    EXPECT_EQ(web->stop(), "");
    // One row per change, in order: 100 in, 101 added by the administrator
    // (an agent now), 100 out. The row files are the table store's records.
    std::string bytes = run("cd '" + dir + "' && cat $(ls -v login/* 2>/dev/null | grep -v index) 2>/dev/null");
    for (char& c : bytes)
        if (c == '\0')
            c = '|';
    std::vector<std::string> rows;
    std::regex field("a[^a-z0-9]+(true|false)[^a-z0-9]+e[^a-z0-9]+([0-9]+)[^a-z0-9]+g[^a-z0-9]+([0-9]+)[^a-z0-9]+r[^a-z0-9]+([a-z]+)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), field); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[1].str() + " " + (*it)[4].str());
    EXPECT_EQ(rows, (std::vector<std::string>{ "1 101 true login", "2 101 true login", "1 101 false login" }))
        << bytes;
    web.reset();
}
