// The user's portal in headless chromium against the daemon on a fresh
// working folder (tests/tools/ui_user_browser.py drives the browser): the
// call handling stored as the user set it, the mailbox listed, played and
// emptied, and a second user who sees none of the first one's data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/web_daemon_util.h"
#include "tests/webclient_test_util.h"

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

// The account row of the extension named `name` in a fixture folder.
std::string account_of(const std::string& dir, const std::string& name)
{
    std::string file = first_line(run("grep -l '<name>" + name + "</name>' '" + dir + "'/user_alias/*.xml | head -1"));
    std::string row = read_file(file);
    size_t at = row.find("<user>");
    return at == std::string::npos ? "" : row.substr(at + 6, row.find("</user>") - at - 6);
}

class WebUiUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("/usr/bin/chromium") || !have("/usr/bin/chromedriver") || !have("/usr/bin/sox") ||
            system("/usr/bin/python3 -c 'import selenium' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "chromium, chromium-driver, sox or python3-selenium missing";
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        if (dictionary == nullptr || !exists(dictionary))
            GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
        dictionary_path = dictionary;
        if (!exists(source_path("web/ui/node_modules/axe-core/axe.min.js")))
            GTEST_SKIP() << "web/ui's packages are not installed (the dictionary's build runs npm ci)";
    }

    static std::string base(int port) { return "http://localhost:" + std::to_string(port); }

    static std::string browser(const std::string& args, const std::string& out, bool& ok)
    {
        run_ok("mkdir -p '" + out + "'");
        std::string log = out + "/browser.txt";
        ok = run_ok("cd '" + out + "' && timeout 900 /usr/bin/python3 " +
                    source_path("tests/tools/ui_user_browser.py") + " " + args + " > '" + log + "' 2>&1");
        return read_file(log);
    }

    std::string dictionary_path;
};

TEST_F(WebUiUser, TheUserHandlesCallsAndVoicemailAndSeesOnlyHisOwn)
{
    web_daemon web("web_ui_user");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/admins'"));
    put_rest_admins(web.dir);
    ASSERT_TRUE(run_ok("cp '" + dictionary_path + "' '" + web.dir + "/telsrvd.dat'"));
    const std::string u100 = account_of(web.dir, "100");
    const std::string u101 = account_of(web.dir, "101");
    ASSERT_FALSE(u100.empty());
    ASSERT_FALSE(u101.empty());

    // Two messages of 100 (the newer one new and from a named caller) and
    // one of 101; their recordings are real tones of known length.
    ASSERT_TRUE(run_ok("mkdir -p '" + web.dir + "/recordings' '" + web.dir + "/messages'"));
    for (const char* f : { "vm-1", "vm-2", "vm-3" })
        ASSERT_TRUE(run_ok("sox -n -r 8000 -b 16 -c 1 '" + web.dir + "/recordings/" + f +
                           ".wav' synth 3 sine 440 gain -6"));
    auto message = [&](int row, const std::string& user, const std::string& from, const std::string& start) {
        web.put_row("messages/" + std::to_string(row) + ".xml",
                    "<user>" + user + "</user><from>" + from + "</from><start>" + start +
                        "</start><duration>3</duration><new>true</new><type>voicemail</type><filename>" +
                        "recordings/vm-" + std::to_string(row) + ".wav</filename>");
    };
    message(1, u100, "\"Carol Early\" &lt;sip:0307654321@localhost&gt;", "1767000000.0");
    message(2, u100, "\"Alice Caller\" &lt;sip:0301234567@localhost&gt;", "1767100000.0");
    message(3, u101, "\"Bob Own\" &lt;sip:0309999999@localhost&gt;", "1767100500.0");
    write_text(web.dir + "/messages/index.txt", "4");
    // The fixture's extension rows share the account's number.
    ASSERT_TRUE(add_columns(web.dir + "/extensions/" + u100 + ".xml", "<web_pass>Portal-Pass-100x</web_pass>"));
    ASSERT_TRUE(add_columns(web.dir + "/extensions/" + u101 + ".xml", "<web_pass>Portal-Pass-101x</web_pass>"));

    const int sip_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_TRUE(web.start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } })) << web.log_text();
    const std::string url = base(web.http_port);
    const std::string out = fresh_dir("portal");
    ASSERT_FALSE(out.empty());
    bool ok = false;
    std::string result = browser("owner " + url + " 100@localhost Portal-Pass-100x '" + out + "' '" +
                                 source_path("web/ui") + "'", out, ok);
    ASSERT_TRUE(ok) << result << web.log_text();
    std::cout << "portal figures: " << result.substr(result.rfind('{')) << "\n";

    // What the page saved is what the daemon holds for 100.
    http_answer stored = curl_answer(run("curl -s -D - -u " + rest_admin_login("sysop") + " " + url +
                                         "/rest/domain/localhost/user_settings/100"));
    EXPECT_NE(stored.body.find("\"cfb\":\"102\""), std::string::npos) << stored.body;
    EXPECT_NE(stored.body.find("\"cw\":\"true\""), std::string::npos) << stored.body;
    EXPECT_FALSE(exists(web.dir + "/messages/1.xml"));

    // The forwarding the user set works: 100's phone answers busy, so a
    // call to 100 reaches 102's phone (the INVITE on its wire).
    const int port100 = free_loopback_port(SOCK_DGRAM);
    const int port102 = free_loopback_port(SOCK_DGRAM);
    for (const auto& [ext, port] : { std::pair<std::string, int>{ "100", port100 }, { "102", port102 } }) {
        bool registered = false;
        for (int i = 0; i < 20 && !registered; i++)
            registered = run_ok(sipp_command(web, sip_port, "call_register.xml", ext, port, "reg" + ext, "-timeout 5s"));
        ASSERT_TRUE(registered) << read_file(web.dir + "/reg" + ext + ".msg") << web.log_text();
    }
    pid_t busy = start_shell(sipp_command(web, sip_port, "rest_callee_busy.xml", "100", port100, "busy100"), web.guard);
    pid_t target = start_shell(sipp_command(web, sip_port, "call_uas.xml", "102", port102, "uas102"), web.guard);
    // The caller's scenario with 100 as the called number.
    std::string uac = read_file(source_path("tests/fixtures/sip/call_uac.xml"));
    for (size_t at; (at = uac.find("sip:101@")) != std::string::npos;)
        uac.replace(at, 8, "sip:100@");
    write_text(web.dir + "/call_100.xml", uac);
    // -aa: the identity update (INFO) of the forwarded call gets its 200.
    EXPECT_TRUE(run_ok(sipp_command(web, sip_port, web.dir + "/call_100.xml", "103", free_loopback_port(SOCK_DGRAM),
                                    "caller", "-aa")))
        << read_file(web.dir + "/caller.msg") << read_file(web.dir + "/busy100.msg") << web.log_text();
    int status = 0;
    EXPECT_TRUE(wait_for_exit(target, status, 150000));
    web.guard.reaped(target);
    EXPECT_EQ(status, 0) << read_file(web.dir + "/uas102.msg");
    EXPECT_NE(read_file(web.dir + "/busy100.msg").find("INVITE sip:100@"), std::string::npos);
    EXPECT_NE(read_file(web.dir + "/uas102.msg").find("INVITE sip:102@"), std::string::npos);
    wait_for_exit(busy, status, 150000);
    web.guard.reaped(busy);

    result = browser("other " + url + " 101@localhost Portal-Pass-101x '" + out + "/other' 100@localhost",
                     out + "/other", ok);
    EXPECT_TRUE(ok) << result << web.log_text();
    EXPECT_TRUE(exists(web.dir + "/messages/2.xml"));
    EXPECT_EQ(web.stop(), "") << web.log_text();
}

} // namespace
