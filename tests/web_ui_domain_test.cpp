// The domain administrator's pages in headless chromium against the daemon
// on a fresh working folder (tests/tools/ui_domain_browser.py drives the
// browser). The screenshots stay in the test's scratch folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

// The browser script does the checking of the pages; this test prepares the daemon's folder, hands
// over the address and the password, and judges the run by the script's exit status.
TEST(WebUiDomain, TheAdministratorSetsUpADomainFromTheBrowser)
{
    // The imports are tried with /usr/bin/python3, the interpreter that runs the script below, so
    // a module installed only for another Python counts as missing.
    if (!have("/usr/bin/chromium") || !have("/usr/bin/chromedriver") ||
        system("/usr/bin/python3 -c 'import selenium, aiosmtpd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium, chromium-driver, python3-selenium or python3-aiosmtpd missing";
    const char* dictionary = getenv("TELSRVD_DICTIONARY");
    // getenv gives null for an unset variable, and access and std::string below need a real
    // string, so the null check comes first.
    if (dictionary == nullptr || access(dictionary, R_OK) != 0)
        GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
    if (access(source_path("web/ui/node_modules/axe-core/axe.min.js").c_str(), R_OK) != 0)
        GTEST_SKIP() << "web/ui's packages are not installed (the dictionary's build runs npm ci)";

    web_daemon web("web_ui_domain", "nothing");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(run_ok("cp '" + std::string(dictionary) + "' '" + web.dir + "/telsrvd.dat'"));
    ASSERT_TRUE(web.start()) << web.log_text();
    std::string password = read_file(web.dir + "/admin-password.txt");
    // Without a line end find_first_of gives npos and substr keeps the whole text.
    password = password.substr(0, password.find_first_of("\r\n"));
    ASSERT_FALSE(password.empty());

    const std::string out = fresh_dir("domain-pages");
    ASSERT_FALSE(out.empty());
    const std::string log = out + "/browser.txt";
    // "localhost" keeps the login cookie (Secure) in the browser over plain HTTP.
    bool ok = run_ok("cd '" + out + "' && timeout 900 /usr/bin/python3 " +
                     source_path("tests/tools/ui_domain_browser.py") + " domain http://localhost:" +
                     std::to_string(web.http_port) + " '" + password + "' '" + out + "' '" + source_path("web/ui") +
                     "' > '" + log + "' 2>&1");
    // Read before the assertion, so that a failed run prints what the script wrote, its error
    // output included.
    std::string result = read_file(log);
    ASSERT_TRUE(ok) << result << web.log_text();
    std::cout << "domain pages: " << result.substr(result.rfind('{')) << " (screenshots in " << out << ")\n";
    EXPECT_EQ(web.stop(), "") << web.log_text();
}

} // namespace
