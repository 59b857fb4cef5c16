// The personal address books of the running daemon against a Python model
// (tests/tools/adrbook_oracle.py): 300 shared rows, 50 personal ones and 40
// named extensions, with mixed case, empty and equal names, six viewers
// covering adrbook_pref x include_local, and 200 (viewer, page, size,
// filter) questions for each of four display formats; then writes of two
// users and the administrator, and who sees them next.
#include <gtest/gtest.h>

#include <string>

#include "tests/web_daemon_util.h"

namespace {

TEST(AdrbookDaemon, PagesAndFiltersEqualTheModel)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    web_daemon web("adrbook_daemon");
    ASSERT_FALSE(web.dir.empty());
    std::string oracle = "python3 '" + source_path("tests/tools/adrbook_oracle.py") + "' ";
    ASSERT_TRUE(run_ok(oracle + "prepare '" + web.dir + "'"));
    ASSERT_TRUE(web.start({ { "pw_user", "admin" }, { "pw_pass", md5_of("Oracle-Admin-Pass") } })) << web.log_text();
    std::string out = run("timeout 280 " + oracle + "check " + std::to_string(web.http_port) + " '" + web.dir +
                          "' Oracle-Admin-Pass 2>&1");
    EXPECT_NE(out.find("checked 800 mismatches 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("access failed 0\n"), std::string::npos) << out;
    EXPECT_TRUE(web.logged_within("Setting speed dial number: *77 is ambiguous, erasing old entry"));
    EXPECT_EQ(web.stop(), "");
}

} // namespace
