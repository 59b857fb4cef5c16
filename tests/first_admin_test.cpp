// The first administrator's password over several starts on one folder:
// made once, kept by a later start, and never replaced while its file is
// unread, even when the settings lost it (a failed save, a settings file
// put back). curl logs in over REST with it after each start.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

std::string first_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether the text holds the part exactly once.
bool once_in(const std::string& text, const std::string& part)
{
    size_t first = text.find(part);
    return first != std::string::npos && first == text.rfind(part);
}

class FirstAdmin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!run_ok("command -v curl >/dev/null"))
            GTEST_SKIP() << "curl missing";
    }
    // The HTTP status of an administrator's request with that password.
    static std::string status_with(web_daemon& web, const std::string& password)
    {
        return run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u 'admin:" + password + "' " +
                   web.url("/rest/domain/localhost/users"));
    }
    // Empties pw_pass in the settings file as a lost save would leave it
    // (the setting is stored enciphered).
    static void clear_stored_password(web_daemon& web)
    {
        std::string path = web.dir + "/pbx.xml";
        std::string text = std::regex_replace(read_file(path), std::regex("<pw_pass[^>]*>[^<]*</pw_pass>"),
                                              "<pw_pass></pw_pass>");
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(FirstAdmin, LaterStartsKeepThePasswordTheOperatorHolds)
{
    web_daemon web("first_admin");
    ASSERT_FALSE(web.dir.empty());
    const std::string file = web.dir + "/admin-password.txt";

    ASSERT_TRUE(web.start()) << web.log_text();
    ASSERT_TRUE(web.logged_within("Administrator password written to admin-password.txt")) << web.log_text();
    std::string password = first_line(read_file(file));
    ASSERT_EQ(password.size(), 16u);
    EXPECT_EQ(status_with(web, password), "200");
    ASSERT_EQ(web.stop(), "") << web.log_text();

    // A plain second start: the settings hold the password, nothing is made.
    ASSERT_TRUE(web.start()) << web.log_text();
    EXPECT_EQ(first_line(read_file(file)), password);
    EXPECT_EQ(status_with(web, password), "200");
    ASSERT_EQ(web.stop(), "") << web.log_text();
    EXPECT_TRUE(once_in(web.log_text(), "Administrator password written"));

    // The settings lost it while the file is still unread: the file's
    // password is the one that works again, not a new one.
    clear_stored_password(web);
    ASSERT_TRUE(web.start()) << web.log_text();
    ASSERT_TRUE(web.logged_within("Administrator password taken again from admin-password.txt"))
        << web.log_text();
    EXPECT_EQ(first_line(read_file(file)), password);
    EXPECT_EQ(status_with(web, password), "200");
    EXPECT_NE(status_with(web, password + "x"), "200");
    ASSERT_EQ(web.stop(), "") << web.log_text();
    EXPECT_TRUE(once_in(web.log_text(), "Administrator password written"));

    // Once the operator removed the file, an emptied setting makes a new one.
    ASSERT_TRUE(run_ok("rm -f '" + file + "'"));
    clear_stored_password(web);
    ASSERT_TRUE(web.start()) << web.log_text();
    ASSERT_TRUE(web.logged_within("Administrator password written to admin-password.txt")) << web.log_text();
    std::string fresh = first_line(read_file(file));
    EXPECT_EQ(fresh.size(), 16u);
    EXPECT_NE(fresh, password);
    EXPECT_EQ(status_with(web, fresh), "200");
    EXPECT_NE(status_with(web, password), "200");
}

} // namespace
