// The classic pages' form posts against the daemon, on a copy of the
// one-domain fixture (domain 1 "localhost") with the test routes: sessions
// of any level from /test/session, the form stand-ins' calls from
// /test/form-calls; the "upload" verb's files show what a post ran. curl
// posts URL-encoded and
// multipart (-F) forms with the session cookie; headless chromium
// (python3-selenium, tests/tools/form_browser.py) posts a real multipart
// form with an image button and is the victim of a page of another site.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "tests/web_daemon_util.h"

namespace {

class WebForms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = new web_daemon("web_forms");
        ASSERT_FALSE(web->dir.empty());
        https_port = free_loopback_port(SOCK_STREAM);
        udp_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + web->dir + "' >/dev/null"));
        ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/pbxwebai'"));
        // The public page that carries the multipart form; no script of its own.
        std::ofstream(web->dir + "/pbxwebai/welcome.htm")
            << "<!DOCTYPE html><html><head><title>welcome</title></head><body>"
               "<form method=\"post\" enctype=\"multipart/form-data\" action=\"/done.htm\">"
               "<input type=\"file\" name=\"upload_file\"><input type=\"hidden\" name=\"note\" value=\"n\">"
               "<input type=\"image\" name=\"restart\" width=\"40\" height=\"40\" alt=\"restart\" src=\"data:image/png;"
               "base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\">"
               "</form></body></html>\n";
        ASSERT_TRUE(web->start({ { "http_content", "plain" },
                                 { "pw_user", "admin" },
                                 // md5 of "pw"
                                 { "pw_pass", "8fe4c11451281c094a6578e6ddbf5eed" },
                                 { "ip_https_port", "127.0.0.1:" + std::to_string(https_port) },
                                 { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port) },
                                 { "pnp_open_on_creation", "true" },
                                 // The road by which an operator reads a generated SIP password.
                                 { "rest_show_passwords", "true" },
                                 { "pnp_duration", "30" } }))
            << web->log_text();
        ASSERT_GE(connect_when_listening(https_port, DAEMON_START_MS), 0);
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    static std::string curl(const std::string& args) { return run("timeout 60 curl -s " + args + " 2>&1"); }
    // A session of that level in domain 1; its id.
    static std::string session(int level, const std::string& more = "")
    {
        return curl(web->url("/test/session?origin=&level=" + std::to_string(level) + "&domain=1" + more));
    }
    static std::string cookie(const std::string& id) { return "-b 'session=" + id + "' "; }
    static std::string calls() { return curl(web->url("/test/form-calls")); }
    static std::string domain_row() { return read_file(web->dir + "/domains/1.xml"); }
    // The status line of a post.
    static std::string status_of(const std::string& args)
    {
        return curl("-o /dev/null -w '%{http_code}' " + args);
    }

    static web_daemon* web;
    static int https_port;
    static int udp_port;
};

web_daemon* WebForms::web = nullptr;
int WebForms::https_port = 0;
int WebForms::udp_port = 0;

TEST_F(WebForms, ADomainAdministratorEditsOnlyItsShare)
{
    std::string admin = session(2);
    ASSERT_EQ(admin.size(), 20u) << admin;
    curl(cookie(admin) + "-d 'editdomain=1&display=Front+Desk&x:area_code:y=212&name=evil.example&visible=false"
                         "&bill_plan=gold&google_client_id=stolen&max_calls=99' " + web->url("/domain.htm"));
    std::string row = domain_row();
    EXPECT_NE(row.find("<display>Front Desk</display>"), std::string::npos) << row;
    EXPECT_NE(row.find("<area_code>212</area_code>"), std::string::npos) << row;
    EXPECT_NE(row.find("<name>localhost</name>"), std::string::npos) << row;
    for (const char* kept : { "evil", "visible", "gold", "stolen", "max_calls" })
        EXPECT_EQ(row.find(kept), std::string::npos) << kept << " in " << row;

    // A user of the domain changes nothing, and reaches no bulk action.
    std::string user = session(3, "&id=5");
    curl(cookie(user) + "-d 'editdomain=1&display=Hacked' " + web->url("/domain.htm"));
    curl(cookie(user) + "-d 'delete_selected=1&addtrunk=1' " + web->url("/list.htm"));
    EXPECT_EQ(domain_row(), row);
    EXPECT_EQ(calls().find("delete_accounts_selected"), std::string::npos);
}

// The row file of the table that holds value in column, or "".
std::string row_with(const std::string& dir, const std::string& needle)
{
    return run("grep -l -a -F '" + needle + "' '" + dir + "'/*.xml 2>/dev/null | head -1");
}

TEST_F(WebForms, ADomainAdministratorAddsAnExtensionThatRegisters)
{
    std::string admin = session(2);
    curl(cookie(admin) + "--data-urlencode addacc=1 --data-urlencode type=extensions "
                         "--data-urlencode account_ext=201/alice --data-urlencode first_name=Alice "
                         "--data-urlencode last_name=Smith --data-urlencode department=Sales "
                         "--data-urlencode password= --data-urlencode mac=00:0b:82:aa:bb:cc " +
         web->url("/accounts.htm"));
    EXPECT_NE(row_with(web->dir + "/user_alias", "<name>alice</name>"), "");
    EXPECT_NE(row_with(web->dir + "/user_alias", "<name>201</name>"), "");
    EXPECT_NE(row_with(web->dir + "/users", "<department>Sales</department>"), "");
    EXPECT_NE(row_with(web->dir + "/macs", "<adr>000B82AABBCC</adr>"), "");
    // The plug-and-play window: the monotonic end, least significant byte
    // first, 30 minutes ("pnp_duration") from now.
    std::string now_ns = run("python3 -c 'import time; print(time.monotonic_ns())'");
    std::string ext = row_with(web->dir + "/extensions", "<pnp_open>");
    ASSERT_NE(ext, "");
    std::string row = read_file(ext.substr(0, ext.find('\n')));
    size_t at = row.find("<pnp_open>");
    std::string hex = row.substr(at + 10, 16);
    unsigned long long end = 0;
    for (int i = 0; i < 8; i++)
        end |= std::stoull(hex.substr(2 * i, 2), nullptr, 16) << (8 * i);
    long long ahead = static_cast<long long>(end) - std::stoll(now_ns);
    EXPECT_NEAR(static_cast<double>(ahead), 30.0 * 60 * 1e9, 2e9) << hex;
    // An 11-character MAC text binds no phone.
    curl(cookie(admin) + "-d 'addacc=1&type=extensions&account_ext=202&password=Reg-Pass-202&mac=000b82aabbc' " +
         web->url("/accounts.htm"));
    EXPECT_NE(row_with(web->dir + "/user_alias", "<name>202</name>"), "");
    EXPECT_EQ(row_with(web->dir + "/macs", "000B82AABBC<"), "");
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // The password was left empty, so the daemon drew one; the system
    // administrator reads it from the account's settings over REST.
    std::string settings = curl("-u admin:pw " + web->url("/rest/domain/localhost/user_settings/201"));
    std::ofstream(web->dir + "/settings201.json") << settings;
    std::string sip_password =
        run("python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"password\"], end=\"\")' '" +
            web->dir + "/settings201.json'");
    ASSERT_GE(sip_password.size(), 8u) << settings;
    ASSERT_EQ(sip_password.find_first_of(";\n '\\"), std::string::npos) << sip_password;
    std::ofstream(web->dir + "/reg201.csv") << "SEQUENTIAL\n201;localhost;" << sip_password << ";\n";
    int sipp_port = free_loopback_port(SOCK_DGRAM);
    std::string out = web->dir + "/reg201.out";
    int rc = system(("timeout 60 sipp -sf '" + source_path("tests/fixtures/sip/attendant_register_caller.xml") +
                     "' -inf '" + web->dir + "/reg201.csv' -t u1 -i 127.0.0.1 -p " + std::to_string(sipp_port) +
                     " -m 1 -timeout 10s -timeout_error -nostdin 127.0.0.1:" + std::to_string(udp_port) + " > '" +
                     out + "' 2>&1")
                        .c_str());
    EXPECT_EQ(rc, 0) << read_file(out) << web->log_text().substr(web->log_text().size() > 4000 ? web->log_text().size() - 4000 : 0);
}

TEST_F(WebForms, UploadsReachTheHandlerByteForByte)
{
    std::string binary = "  \t";
    std::mt19937 random(11);
    for (int i = 0; i < 70000; i++)
        binary += static_cast<char>(random() % 256);
    binary += std::string("\0\r\n--\t \r\n", 10);
    std::string path = web->dir + "/upload.bin";
    std::ofstream(path, std::ios::binary) << binary;
    std::string admin = session(0);
    // The "upload" verb writes the file part where "name" says.
    curl(cookie(admin) + "-F upload=1 -F 'file=@" + path + "' -F 'name=  got/upload.bin ' " + web->url("/moh.htm"));
    EXPECT_TRUE(run_ok("cmp '" + path + "' '" + web->dir + "/got/upload.bin'"));
    EXPECT_TRUE(web->logged_within("Uploaded file got/upload.bin (" + std::to_string(binary.size()) + " bytes)"));

    // Without its closing delimiter the body is refused and nothing runs.
    std::ofstream(web->dir + "/cut.txt", std::ios::binary)
        << "--B\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n1\r\n--B\r\n"
           "Content-Disposition: form-data; name=\"name\"\r\n\r\ncut.out\r\n--B\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nx\r\n--B\r\n";
    EXPECT_EQ(status_of(cookie(admin) + "-H 'Content-Type: multipart/form-data; boundary=B' --data-binary '@" +
                        web->dir + "/cut.txt' " + web->url("/moh.htm")),
              "400");
    EXPECT_FALSE(run_ok("test -e '" + web->dir + "/cut.out'"));
}

TEST_F(WebForms, VerbsRunOnlyFromTheirOwnSite)
{
    std::string admin = session(0);
    std::string other = "http://127.0.0.2:" + std::to_string(web->http_port);
    std::string own = "http://127.0.0.1:" + std::to_string(web->http_port);
    // Each try writes its own file with the "upload" verb.
    auto verb = [](const char* name) { return std::string("upload=1&file=x&name=site-") + name + ".txt"; };
    EXPECT_EQ(status_of(cookie(admin) + "-H 'Origin: " + other + "' -d '" + verb("origin") + "' " + web->url("/log.htm")),
              "403");
    EXPECT_EQ(status_of(cookie(admin) + "-H 'Referer: " + other + "/x.html' " + web->url("/log.htm?" + verb("referer"))),
              "403");
    EXPECT_EQ(status_of(cookie(admin) + "-H 'Sec-Fetch-Site: cross-site' " + web->url("/log.htm?" + verb("fetch-site"))),
              "403");
    EXPECT_EQ(status_of(cookie(admin) + "-H 'Origin: " + other + "' -F upload=1 -F file=x -F name=site-multipart.txt " +
                        web->url("/log.htm")),
              "403");
    for (const char* name : { "origin", "referer", "fetch-site", "multipart" })
        EXPECT_FALSE(run_ok("test -e '" + web->dir + "/site-" + name + ".txt'")) << name;
    curl(cookie(admin) + "-H 'Origin: " + own + "' -d '" + verb("own") + "' " + web->url("/log.htm"));
    EXPECT_EQ(read_file(web->dir + "/site-own.txt"), "x");
}

TEST_F(WebForms, ABrowserPostsFormsOnlyFromTheSameOrigin)
{
    if (!have("chromium") || !have("chromedriver") || !run_ok("/usr/bin/python3 -c 'import selenium' 2>/dev/null"))
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
    std::string path = web->dir + "/browser-upload.bin";
    std::ofstream(path, std::ios::binary) << std::string("\0 upload \t", 10);
    std::string before = calls();
    std::string result = web->dir + "/browser.json";
    std::string base = "https://localhost:" + std::to_string(https_port);
    run("timeout 240 /usr/bin/python3 " + source_path("tests/tools/form_browser.py") + " '" + base + "' " +
        web->url("/test/form-calls") + " 'admin 8fe4c11451281c094a6578e6ddbf5eed' '" + web->dir + "/chromium' '" + path +
        "' > '" + result + "' 2>&1");
    std::string out = read_file(result);
    auto step = [&](const char* key) {
        return run("tail -1 '" + result + "' | /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.stdin.read())[\"" +
                   key + "\"], end=\"\")' 2>&1");
    };
    std::string cross = step("cross"), same = step("same"), form = step("form");
    ASSERT_EQ(cross.rfind(before, 0), 0u) << out;
    EXPECT_EQ(cross, before) << out;
    // Each of the three fired from the page's own origin, none from the
    // other site.
    for (const char* kind : { "img", "form", "fetch" }) {
        EXPECT_EQ(read_file(web->dir + "/fired/same-" + kind + ".txt"), "x") << kind << " " << out;
        EXPECT_FALSE(run_ok("test -e '" + web->dir + "/fired/cross-" + kind + ".txt'")) << kind << " " << out;
    }
    // The image button "restart" ran the reboot, which the test daemon only
    // logs: the reason is on disk and the host went on.
    EXPECT_EQ(form, same) << out;
    EXPECT_EQ(read_file(web->dir + "/reboot.txt"), "{\"reason\":\"reboot\"}") << out;
    EXPECT_TRUE(web->logged_within("Reboot not done: TELSRVD_NO_REBOOT is set"));
    std::string reboot_log = web->log_text();
    size_t announced = reboot_log.find("The PBX will be rebooted in 10 seconds...");
    EXPECT_NE(announced, std::string::npos);
    EXPECT_NE(reboot_log.find("Reboot not done: TELSRVD_NO_REBOOT is set", announced), std::string::npos);
    // The session cookie is SameSite=Lax, so the browser left it off the
    // other site's three requests (none of which fired, above); the
    // server's own cross-site rule, for browsers that send it anyway, is
    // tried in tests/security_test.cpp and the router's tests.
    std::string origin = step("other");
    ASSERT_EQ(origin.rfind("http://127.0.0.2:", 0), 0u) << out;
    EXPECT_NE(out.find("\"sameSite\": \"Lax\""), std::string::npos) << out;
    EXPECT_EQ(count_of(web->log_text(), "Request from domain " + origin), 0) << out;
}

} // namespace
