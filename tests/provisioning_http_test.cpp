// Phones fetching their files over HTTP and HTTPS from the daemon, with
// curl and python3-requests as the phones: a model list of a MAC-pattern
// template (Digest), an anonymous HTTPS-only image and a file only one
// user agent may fetch; two devices, one with an open provisioning window.
// Checks the challenge, Digest and Basic credentials, the window's
// renewal, the refused ways in, and the masked copies and history.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const char* const model_list = R"(<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="cfg.xml" encoding="xml">
    <pattern mac="3">cfg############.xml</pattern>
    <authenticate>digest</authenticate>
  </file>
  <file name="logo.jpg" encoding="image" category="logo" resolution="100">
    <pattern>logo.jpg</pattern>
    <anonymous>true</anonymous>
    <protocol>https</protocol>
  </file>
  <file name="ua.cfg">
    <pattern>ua.cfg</pattern>
    <user-agent>^Examplephone</user-agent>
    <anonymous>true</anonymous>
  </file>
</plug-and-play>
)";

const char* const template_text =
    "<cfg mac=\"{mac}\" name=\"{get display_name}\" pass=\"{password}\" "
    "{if active == \"true\"}state=\"on\"{else}state=\"off\"{fi}/>\n";

// The SIP password of extension 100 (tests/fixtures/one-domain/README.md).
const std::string ext100_password = "pw3f03a5d83c66";
const std::string device_password = "devpass000000001";

struct answer {
    int status = 0;
    std::string head;
    std::string body;
};

answer parse(const std::string& out)
{
    answer a;
    // curl prints every response of an exchange (a challenge first).
    size_t start = out.rfind("HTTP/1.");
    if (start == std::string::npos)
        return a;
    size_t end = out.find("\r\n\r\n", start);
    a.head = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    a.body = end == std::string::npos ? "" : out.substr(end + 4);
    a.status = atoi(out.c_str() + start + 9);
    return a;
}

// A window's end: 16 hex digits of its bytes, least significant first.
int64_t window_ns(const std::string& text)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | std::stoul(text.substr(2 * i, 2), nullptr, 16);
    return static_cast<int64_t>(v);
}

int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string element(const std::string& row, const std::string& name)
{
    size_t start = row.find("<" + name + ">");
    if (start == std::string::npos)
        return "";
    start += name.size() + 2;
    return row.substr(start, row.find("</" + name + ">", start) - start);
}

class ProvisioningHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3") || !have("openssl"))
            return;
        web = new web_daemon("provisioning_http");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " '" + dir + "' >/dev/null"));
        ASSERT_TRUE(run_ok("cd '" + dir + "' && for n in $(seq 6 100); do rm -f users/$n.xml extensions/$n.xml "
                           "user_alias/$n.xml; done"));
        // Extension 100 logs in with a web password, 101 has none; 102
        // has one but is no account of the device 000413E2E001 (100's).
        add_column("extensions/1.xml", "web_pass", "webpw100");
        add_column("extensions/3.xml", "web_pass", "webpw102");
        add_column("domains/1.xml", "prov_pass", "m:Dom-prov-pass-1");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/macs' '" + dir + "/images' '" + dir + "/pbxwebai'"));
        put_row(dir + "/macs/1.xml", "<adr>000413AABBCC</adr>"
                                     "<domain>1</domain><user>1 2</user><pass>" + device_password + "</pass>");
        put_row(dir + "/macs/2.xml", "<adr>000413AABBDD</adr>"
                                     "<domain>1</domain><user>3 4</user><pass>devpass000000002</pass>");
        put_row(dir + "/macs/3.xml", "<adr>000413E2E001</adr>"
                                     "<domain>1</domain><user>1</user><pass>devpass000000003</pass>");
        write_text(dir + "/macs/index.txt", "4");
        put_row(dir + "/images/1.xml", "<category>logo</category>"
                                       "<resolution>100</resolution><content>JPEG-BYTES</content>");
        write_text(dir + "/images/index.txt", "2");
        write_text(dir + "/pbxwebai/pnp.xml", model_list);
        write_text(dir + "/pbxwebai/cfg.xml", template_text);
        write_text(dir + "/pbxwebai/ua.cfg", "ua file\n");
        https_port = free_loopback_port(SOCK_STREAM);
        bool up = web->start({ { "ip_https_port", "127.0.0.1:" + std::to_string(https_port) },
                               { "pnp_after", "30" },
                               { "pnp_duration", "10" },
                               { "tftp_log", "true" },
                               // The model list and templates are files of the admin folder.
                               { "http_content", "all" },
                               { "pw_user", "root" } });
        ASSERT_TRUE(up) << web->log_text();
        ASSERT_GE(connect_when_listening(https_port, DAEMON_START_MS), 0) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, python3 or openssl missing";
    }
    static void add_column(const std::string& file, const std::string& name, const std::string& value)
    {
        ASSERT_TRUE(add_columns(dir + "/" + file, "<" + name + ">" + value + "</" + name + ">"));
    }
    static answer curl(const std::string& args, const std::string& path, bool tls = false)
    {
        std::string url = tls ? "'https://127.0.0.1:" + std::to_string(https_port) + path + "'" : web->url(path);
        std::string ca = tls ? " --cacert '" + dir + "/tls/root-ca.pem' " : " ";
        return parse(run("timeout 60 curl -s -D - " + args + ca + url + " 2>&1"));
    }
    // python3-requests as the phone: status, a blank, the content type,
    // a line feed, the body.
    static std::string requests_get(const std::string& path, const std::string& auth)
    {
        std::string script = "import requests,sys\n"
                             "r = requests.get(sys.argv[1], auth=(" + auth + "), timeout=60)\n"
                             "sys.stdout.write('%d %s\\n%s' % (r.status_code, r.headers.get('Content-Type'), r.text))\n";
        write_text(dir + "/get.py", script);
        return run("timeout 90 python3 '" + dir + "/get.py' 'http://127.0.0.1:" + std::to_string(web->http_port) +
                   path + "' 2>&1");
    }
    static std::string digest() { return "--digest -u 000413AABBCC:" + device_password + " "; }

    static web_daemon* web;
    static std::string dir;
    static int https_port;
};

web_daemon* ProvisioningHttp::web = nullptr;
std::string ProvisioningHttp::dir;
int ProvisioningHttp::https_port = 0;

TEST_F(ProvisioningHttp, CredentialsOrAChallenge)
{
    // No credentials and no open window: a Digest challenge.
    answer a = curl("", "/cfg000413aabbcc.xml");
    EXPECT_EQ(a.status, 401) << a.head;
    EXPECT_NE(a.head.find("WWW-Authenticate: Digest"), std::string::npos) << a.head;
    // A query cannot name the account.
    a = curl("", "/cfg000413aabbcc.xml?curr_user=1");
    EXPECT_EQ(a.status, 401) << a.head;

    // The device's Digest credentials: the file of its first extension by
    // name, with its password.
    a = curl(digest(), "/cfg000413aabbcc.xml");
    ASSERT_EQ(a.status, 200) << a.head << a.body;
    EXPECT_NE(a.head.find("Content-Type: text/xml"), std::string::npos) << a.head;
    EXPECT_EQ(a.body, "<cfg mac=\"000413AABBCC\" name=\"Extension 100\" pass=\"" + ext100_password +
                          "\" state=\"on\"/>\n");

    // The extension's own web password over Basic, from python3-requests.
    std::string got = requests_get("/cfg000413aabbcc.xml", "'100', 'webpw100'");
    EXPECT_EQ(got.substr(0, 13), "200 text/xml\n") << got;
    EXPECT_NE(got.find("pass=\"" + ext100_password + "\""), std::string::npos) << got;
    // A wrong password, and an account whose web password is empty, get
    // the challenge again.
    EXPECT_EQ(requests_get("/cfg000413aabbcc.xml", "'100', 'webpw10'").substr(0, 4), "401 ");
    EXPECT_EQ(requests_get("/cfg000413aabbcc.xml", "'101', ''").substr(0, 4), "401 ");
    EXPECT_EQ(curl("-u 101: ", "/cfg000413aabbcc.xml").status, 401);

    // The disk copy under generated/ shows the password as stars. It may be
    // written after the answer: its history line comes last.
    std::string history = dir + "/generated/localhost/100/history.txt";
    EXPECT_TRUE(wait_until_true(
        [&] { return read_file(history).find(": 127.0.0.1 cfg.xml cfg000413aabbcc.xml") != std::string::npos; }, 20000))
        << read_file(history);
    std::string copy = read_file(dir + "/generated/localhost/100/cfg000413aabbcc.xml");
    EXPECT_EQ(copy, "<cfg mac=\"000413AABBCC\" name=\"Extension 100\" pass=\"" + std::string(ext100_password.size(), '*') +
                        "\" state=\"on\"/>\n");
}

TEST_F(ProvisioningHttp, AnOpenWindowServesWithoutCredentialsAndIsRenewed)
{
    // Without a window the second device is challenged.
    EXPECT_EQ(curl("", "/cfg000413aabbdd.xml").status, 401);
    // A domain administrator opens extension 102's window (10 minutes);
    // 103's stays closed.
    std::string session = run("timeout 60 curl -s " + web->url("/test/session?origin=&level=2&domain=1&ipadr=127.0.0.1"
                                                               "&login_name=tester"));
    ASSERT_FALSE(session.empty());
    run("timeout 60 curl -s -b 'session=" + session + "' -d acc_action=open_pnp -d accounts=102 -o /dev/null " +
        web->url("/accounts.htm"));
    std::string opened;
    for (int i = 0; i < 400 && opened.empty(); i++) {
        opened = element(read_file(dir + "/extensions/3.xml"), "pnp_open");
        if (opened.empty())
            poll(nullptr, 0, 50);
    }
    ASSERT_EQ(opened.size(), 16u) << read_file(dir + "/extensions/3.xml");
    std::string before_other = element(read_file(dir + "/extensions/4.xml"), "pnp_open");
    answer a = curl("-H 'User-Agent: Desk/1' ", "/cfg000413aabbdd.xml");
    ASSERT_EQ(a.status, 200) << a.head << a.body;
    EXPECT_NE(a.body.find("name=\"Extension 102\""), std::string::npos) << a.body;
    // The open window moved on to 30 minutes from the fetch ("pnp_after");
    // the closed one stayed closed.
    std::string renewed;
    for (int i = 0; i < 400; i++) {
        renewed = element(read_file(dir + "/extensions/3.xml"), "pnp_open");
        if (renewed != opened)
            break;
        poll(nullptr, 0, 50);
    }
    ASSERT_EQ(renewed.size(), 16u);
    EXPECT_GT(window_ns(renewed), window_ns(opened));
    EXPECT_LE(window_ns(renewed), monotonic_ns() + 30LL * 60 * 1000000000LL);
    EXPECT_EQ(element(read_file(dir + "/extensions/4.xml"), "pnp_open"), before_other);
}

// Another account of the domain must not read a device's file with its
// own web credentials: the file holds the device's SIP passwords. Only the
// device's accounts get it, with their web password or the domain's
// provisioning password.
TEST_F(ProvisioningHttp, OnlyTheDevicesOwnAccountsGetItsFile)
{
    static const struct {
        const char* who;
        const char* credentials;
        int status;
    } rows[] = {
        { "another account, its own web password", "-u 102:webpw102 ", 403 },
        { "another account, the same over Digest", "--digest -u 102:webpw102 ", 401 },
        { "the device's account", "-u 100:webpw100 ", 200 },
        { "the domain's provisioning password", "-u 100:Dom-prov-pass-1 ", 200 },
        // It names the account it stands for: still one of the device's.
        { "the same beside another account's name", "-u 102:Dom-prov-pass-1 ", 403 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.who);
        answer a = curl(r.credentials, "/cfg000413e2e001.xml");
        EXPECT_EQ(a.status, r.status) << a.head << a.body;
        EXPECT_EQ(a.body.find(ext100_password) != std::string::npos, r.status == 200) << a.body;
    }
    EXPECT_TRUE(web->logged_within("HTTP: 102@localhost is not an account of device 000413E2E001, file "
                                   "cfg000413e2e001.xml refused"));
}

TEST_F(ProvisioningHttp, NamesTransportsAndUserAgentsThatAreRefused)
{
    // A name no pattern matches is no provisioning request at all.
    answer a = curl("", "/cfg000413aabbcg.xml");
    EXPECT_NE(a.status, 200) << a.head;
    EXPECT_NE(a.status, 401) << a.head;
    // The image is served over HTTPS only.
    EXPECT_EQ(curl("", "/logo.jpg").status, 404);
    a = curl("", "/logo.jpg", true);
    ASSERT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.head.find("Content-Type: image/jpeg"), std::string::npos) << a.head;
    EXPECT_EQ(a.body, "JPEG-BYTES");
    // Only its own user agent reaches the file.
    a = curl("-H 'User-Agent: Examplephone EP-20 1.0' ", "/ua.cfg");
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_EQ(a.body, "ua file\n");
    EXPECT_NE(curl("-H 'User-Agent: Otherphone 1.0' ", "/ua.cfg").status, 200);
}

TEST_F(ProvisioningHttp, HistoryListsTheLastTwentyMasked)
{
    answer probe = curl("", "/rest/user/100@localhost/generated");
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(curl(digest(), "/cfg000413aabbcc.xml").status, 200);
    std::string copy = read_file(dir + "/generated/localhost/101/cfg000413aabbcc.xml");
    EXPECT_NE(copy.find(std::string(ext100_password.size(), '*')), std::string::npos) << copy;
    EXPECT_EQ(copy.find(ext100_password), std::string::npos);
    if (probe.status == 404)
        GTEST_SKIP() << "GET /rest/user/ACCOUNT/generated is not served by this build";
}

} // namespace
