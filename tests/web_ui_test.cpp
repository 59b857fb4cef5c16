// The web interface in headless chromium against the daemon on a fresh
// working folder (tests/tools/ui_browser.py drives the browser): the system
// administrator's tasks from a first start, the backup restored through the
// page onto a second fresh folder, and the block after repeated wrong
// passwords. The screenshots and the browser's figures stay in the test's
// scratch folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

std::string first_line(std::string text)
{
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

class WebUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("/usr/bin/chromium") || !have("/usr/bin/chromedriver") ||
            system("/usr/bin/python3 -c 'import selenium, aiosmtpd' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "chromium, chromium-driver, python3-selenium or python3-aiosmtpd missing";
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        if (dictionary == nullptr || !exists(dictionary))
            GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
        dictionary_path = dictionary;
        if (!exists(source_path("web/ui/node_modules/axe-core/axe.min.js")))
            GTEST_SKIP() << "web/ui's packages are not installed (the dictionary's build runs npm ci)";
    }

    // A first start: the built-in files in place, no administrator yet.
    bool first_start(web_daemon& web, const std::vector<std::pair<std::string, std::string>>& settings = {})
    {
        if (web.dir.empty() || !run_ok("cp '" + dictionary_path + "' '" + web.dir + "/telsrvd.dat'"))
            return false;
        return web.start(settings);
    }

    // "localhost" keeps the login cookie (Secure) in the browser over plain HTTP.
    static std::string base(int port) { return "http://localhost:" + std::to_string(port); }

    // One phase of the browser script, run in the folder `out`; its output.
    static std::string browser(const std::string& args, const std::string& out, bool& ok)
    {
        run_ok("mkdir -p '" + out + "'");
        std::string log = out + "/browser.txt";
        ok = run_ok("cd '" + out + "' && timeout 900 /usr/bin/python3 " + source_path("tests/tools/ui_browser.py") +
                    " " + args + " > '" + log + "' 2>&1");
        return read_file(log);
    }

    std::string dictionary_path;
};

TEST_F(WebUi, TheAdministratorRunsTheSystemFromTheBrowser)
{
    const std::string out = fresh_dir("browser");
    ASSERT_FALSE(out.empty());
    std::string password;
    std::string first_base;
    {
        web_daemon web("web_ui_first", "nothing");
        ASSERT_TRUE(first_start(web)) << web.log_text();
        password = first_line(read_file(web.dir + "/admin-password.txt"));
        ASSERT_FALSE(password.empty());
        first_base = base(web.http_port);

        // The pages run under a policy that refuses inline scripts.
        http_answer page = curl_answer(run("curl -s -D - " + first_base + "/welcome.htm"));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
                  std::string::npos) << page.head;
        EXPECT_EQ(page.head.find("unsafe-inline"), std::string::npos) << page.head;

        bool ok = false;
        std::string result = browser("admin " + first_base + " '" + password + "' '" + out + "' '" +
                                     source_path("web/ui") + "'", out, ok);
        ASSERT_TRUE(ok) << result << web.log_text();
        // The figures of the run, for the record (not asserted).
        std::cout << "web ui figures: " << result.substr(result.rfind('{')) << "\n";
        EXPECT_EQ(web.stop(), "") << web.log_text();
    }

    // The backup goes onto a second first start through its page; the
    // restored settings bring the first folder's port and password back.
    web_daemon second("web_ui_second", "nothing");
    ASSERT_TRUE(first_start(second)) << second.log_text();
    std::string second_password = first_line(read_file(second.dir + "/admin-password.txt"));
    bool ok = false;
    std::string result = browser("restore " + base(second.http_port) + " '" + second_password + "' '" + out +
                                 "/restore' '" + out + "/pbx.tar'", out + "/restore", ok);
    ASSERT_TRUE(ok) << result << second.log_text();
    ASSERT_TRUE(second.logged_within("Configuration: Successfully loaded configuration")) << second.log_text();
    int fd = connect_when_listening(std::stoi(first_base.substr(first_base.rfind(':') + 1)), DAEMON_START_MS);
    ASSERT_GE(fd, 0) << second.log_text();
    close(fd);
    result = browser("shows " + first_base + " '" + password + "' '" + out + "/restored' a.test", out + "/restored",
                     ok);
    EXPECT_TRUE(ok) << result << second.log_text();
    EXPECT_EQ(second.stop(), "") << second.log_text();
}

// A second language: the login page and, after the login, the navigation.
TEST_F(WebUi, TheLoginPageAndTheMenuSpeakTheChosenLanguage)
{
    web_daemon web("web_ui_german", "nothing");
    ASSERT_TRUE(first_start(web, { { "languages_web", "en de" } })) << web.log_text();
    const std::string password = first_line(read_file(web.dir + "/admin-password.txt"));
    const std::string out = fresh_dir("german");
    bool ok = false;
    std::string result = browser("german " + base(web.http_port) + " '" + password + "' '" + out + "' '" +
                                 source_path("web/ui") + "'", out, ok);
    EXPECT_TRUE(ok) << result << web.log_text();
    EXPECT_EQ(web.stop(), "") << web.log_text();
}

// The eleventh wrong password from one address is refused with
// blacklist_attempts 10, and the login page says so in words (a blocked
// address gets no answer or a refusal, never "wrong password" again).
// Disabled until the REST login counts its failures per address and
// refuses the blocked one: today the tenth failure only slows the address
// down for a second and the eleventh is answered like the others.
TEST_F(WebUi, DISABLED_TheEleventhWrongPasswordFromOneAddressIsRefused)
{
    web_daemon web("web_ui_lockout", "nothing");
    ASSERT_TRUE(first_start(web, { { "blacklist_attempts", "10" } })) << web.log_text();
    const std::string out = fresh_dir("lockout");
    bool ok = false;
    std::string result = browser("lockout " + base(web.http_port) + " '" + out + "' 11", out, ok);
    EXPECT_TRUE(ok) << result << web.log_text();
    EXPECT_EQ(web.stop(), "") << web.log_text();
}

} // namespace
