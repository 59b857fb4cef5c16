// Chat through the running daemon: python3-websockets clients logged in as
// 101 (one of them the app with its push token), a python3 http.server as
// the push relay, REST posts from 100; tests/tools/chat_peer.py runs the
// steps and names every broken check.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// The python3 that has python3-websockets (Debian's, when another one
// comes first on PATH); empty when none.
std::string websockets_python()
{
    for (const char* p : { "python3", "/usr/bin/python3" })
        if (run_ok(std::string(p) + " -c 'import websockets' 2>/dev/null"))
            return p;
    return "";
}

TEST(ChatDaemon, MessagesReachSocketsPushesAttachmentsAndStayInTheirDomain)
{
    std::string python = websockets_python();
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    web_daemon web("chat_daemon");
    const std::string& dir = web.dir;
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<web_pass>Chat-100-Pass</web_pass>"));
    ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<web_pass>Chat-101-Pass</web_pass>"));
    // b.test with its extension 300 (account 101).
    put_row(dir + "/domains/2.xml", "<name>b.test</name>");
    std::ofstream(dir + "/domains/index.txt") << "3";
    put_row(dir + "/domain_alias/3.xml", "<domain>2</domain><name>b.test</name>");
    std::ofstream(dir + "/domain_alias/index.txt") << "4";
    put_row(dir + "/users/101.xml", "<alias>101</alias><domain>2</domain><id>101</id><type>extensions</type>");
    put_row(dir + "/user_alias/101.xml", "<display>300</display><domain>2</domain><name>300</name><type>acc</type>"
                                         "<user>101</user>");
    put_row(dir + "/extensions/101.xml", "<first_name>Other</first_name>");
    for (const char* t : { "users", "user_alias", "extensions" })
        std::ofstream(dir + "/" + t + "/index.txt") << "102";
    // 101's two app installations; the test's app connects with the first.
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/fcmregs'"));
    put_row(dir + "/fcmregs/1.xml", "<token>tok-app</token><user>2</user>");
    put_row(dir + "/fcmregs/2.xml", "<token>tok-away</token><user>2</user>");
    std::ofstream(dir + "/fcmregs/index.txt") << "3";
    int push_port = free_loopback_port(SOCK_STREAM);
    ASSERT_TRUE(web.start({ { "push_url", "http://127.0.0.1:" + std::to_string(push_port) + "/fcm" },
                            { "pw_user", "admin" },
                            { "pw_pass", md5_of("Chat-Admin-Pass") } }))
        << web.log_text();

    spawned peer = spawn_shell_capturing("timeout 280 " + python + " -u '" + source_path("tests/tools/chat_peer.py") + "' " +
                                         std::to_string(web.http_port) + " " + std::to_string(push_port) +
                                         " 101 2>&1");
    ASSERT_GT(peer.pid, 0);
    web.guard.pids.push_back(peer.pid);
    web.guard.fds.push_back(peer.out_fd);
    std::string out;
    ASSERT_TRUE(read_until(peer.out_fd, out, "\nchecks ", 1, 290000) || out.rfind("checks ", 0) == 0)
        << out << web.log_text();
    read_until(peer.out_fd, out, "\n", 1, 5000);
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find(" failed 0\n"), std::string::npos) << out;
    // Chat texts stay out of the REST log lines: the request and the reply
    // show their sizes; only the WebSocket frame trace carries the text.
    EXPECT_TRUE(web.logged_within("REST: POST /rest/user/self/chat?number=101\n(68 bytes, not shown)"));
    std::string log = web.log_text();
    const std::string text = "hi \\\"you\\\"";
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        size_t head = log.rfind("\n[", at);
        std::string line = log.substr(head + 1, log.find('\n', head + 1) - head - 1);
        EXPECT_NE(line.find("websocket"), std::string::npos) << line;
    }
    EXPECT_EQ(web.stop(), "");
}

} // namespace
