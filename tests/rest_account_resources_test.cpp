// The REST resources of one account against the running daemon: user
// settings in their order with the OAuth flags and no token, the masked
// change log with who and from where, the new web password at work, the
// password history against hashlib, call-record ranges with masking and
// the other domain kept out, the agent-group login forms, queue-record
// pages and the wallboard's New York day, greetings made by sox with byte
// ranges, and aliases (tests/tools/rest_account_peer.py runs the steps and
// names every broken check).
#include <gtest/gtest.h>

#include <string>

#include "core/shell_test_util.h"
#include "tests/web_daemon_util.h"

namespace {

TEST(RestAccountResources, SettingsRecordsAgentGroupsGreetingsAndAliases)
{
    if (!run_ok("command -v sox >/dev/null && command -v curl >/dev/null"))
        GTEST_SKIP() << "sox or curl missing";
    web_daemon web("rest_account_resources");
    const std::string& dir = web.dir;
    ASSERT_FALSE(dir.empty());
    const std::string peer = "/usr/bin/python3 '" + source_path("tests/tools/rest_account_peer.py") + "' ";
    ASSERT_TRUE(run_ok(peer + "prepare '" + dir + "'"));
    // The zone table, for the wallboard's New York day.
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/email' && cp '" + source_path("core/testdata/timezones.xml") + "' '" +
                       dir + "/email/'"));
    std::string admin_md5 = run("printf '%s' 'Rest-Admin-Pass' | md5sum").substr(0, 32);
    ASSERT_TRUE(web.start({ { "pw_user", "admin" }, { "pw_pass", admin_md5 }, { "http_content", "plain" } }))
        << web.log_text();

    std::string out = run("timeout 240 " + peer + "run " + std::to_string(web.http_port) + " Rest-Admin-Pass '" + dir +
                          "' 2>&1");
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << web.log_text().substr(0, 20000);
    EXPECT_NE(out.find(" failed 0\n"), std::string::npos) << out;
    std::string log = web.log_text();
    EXPECT_EQ(log.find("N3w"), std::string::npos) << "the new password never reaches the log";
    EXPECT_EQ(web.stop(), "");
}

} // namespace
