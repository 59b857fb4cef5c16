// The welcome mail of a new extension, on a working folder with only the built-in templates: it
// reaches an aiosmtpd sink, python's email package reads it, it names the
// extension and its SIP user, carries a one-time sign-in code and never a
// password, and its HTML part draws in headless Chromium.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "net/tunnel_test_util.h"
#include "tests/mail_read_util.h"
#include "tests/web_daemon_util.h"

namespace {

TEST(WelcomeMail, NamesTheExtensionAndGivesAOneTimeCodeNoPassword)
{
    const char* dictionary = getenv("TELSRVD_DICTIONARY");
    if (dictionary == nullptr || read_file(dictionary).empty())
        GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0 || !have("curl"))
        GTEST_SKIP() << "python3-aiosmtpd or curl missing";
    web_daemon web("welcome_mail");
    ASSERT_FALSE(web.dir.empty());
    ASSERT_TRUE(run_ok(std::string("cp '") + dictionary + "' '" + web.dir + "/telsrvd.dat'"));
    ASSERT_TRUE(add_columns(web.dir + "/extensions/2.xml",
                            "<email_address>jo@example.com</email_address><web_pass>Old-Web-Pass-9</web_pass>"));
    int smtp_port = free_loopback_port(SOCK_STREAM);
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");
    // The mail an administrator sends from the account's page, started
    // through the report hook (features/email/test_mail.cpp) for account 2
    // (extension 101).
    setenv("TZ", "Europe/Berlin", 1);
    setenv("TELSRVD_TEST_REPORT", "welcome|2|http://localhost", 1);
    bool started = web.start({ { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                               { "email_from", "PBX &lt;pbx@example.com&gt;" } });
    unsetenv("TELSRVD_TEST_REPORT");
    unsetenv("TZ");
    ASSERT_TRUE(started) << web.log_text();
    std::string data = sink.wait_line("data ", 600);
    ASSERT_NE(data, "") << web.log_text();
    std::string path = web.dir + "/welcome.eml";
    std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
    std::map<std::string, std::string> m = read_received_mail(path);
    EXPECT_NE(m["subject"].find("101"), std::string::npos) << m["subject"];
    EXPECT_FALSE(m["message_id"].empty());
    EXPECT_TRUE(m["zone"] == "+0100" || m["zone"] == "+0200") << m["zone"];
    const std::string& text = m["text"];
    EXPECT_NE(text.find("SIP user name  101"), std::string::npos) << text;
    EXPECT_NE(text.find("SIP domain (registrar)  localhost"), std::string::npos) << text;
    EXPECT_NE(text.find("sign in as 101@localhost"), std::string::npos) << text;
    // The mail carries the code the login takes once (kept enciphered in
    // the account's row), and no password.
    std::smatch code;
    EXPECT_TRUE(std::regex_search(text, code, std::regex("\r?\n([A-Za-z0-9]{12})\r?\n"))) << text;
    EXPECT_NE(row_file_text(web.dir + "/extensions/2.xml").find("<web_recover encrypted=\"true\">"), std::string::npos);
    EXPECT_EQ(m["html"].find("Old-Web-Pass-9"), std::string::npos);
    EXPECT_EQ(text.find("Old-Web-Pass-9"), std::string::npos);
    std::string html_path = web.dir + "/welcome.html";
    std::ofstream(html_path, std::ios::binary) << m["html"];
    if (have("chromium")) {
        EXPECT_GT(draw_html(html_path, web.dir + "/welcome.png"), 5000);
    }
    sink.stop();
}

} // namespace
