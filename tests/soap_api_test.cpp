// The SOAP API of the running daemon on a copy of the one-domain fixture:
// zeep driving the table-store operations from a WSDL, curl for the
// envelope rules, the levels, the body limits and the page route, and a
// SIPp phone whose password is changed over SOAP.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

class SoapApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("soap_api");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        std::string users = read_file(dir + "/users.csv");
        size_t at = users.find("\n100;");
        ASSERT_NE(at, std::string::npos);
        line100 = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
        std::ofstream(dir + "/100.csv") << "SEQUENTIAL\n" << line100 << "\n";
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } }))
            << web->log_text();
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
            GTEST_SKIP() << "curl or python3 missing";
    }

    struct reply {
        std::string status; // the status line
        std::string head;
        std::string body;
    };
    // One POST of body (from a file) with the extra curl arguments.
    static reply post(const std::string& path, const std::string& body, const std::string& args = "",
                      const std::string& type = "text/xml")
    {
        std::ofstream(dir + "/request.xml", std::ios::binary) << body;
        std::string out = run("timeout 120 curl -s -D - -o '" + dir + "/answer.xml' -H 'Expect:' -H 'Content-Type: " + type +
                              "' " + args + " --data-binary @'" + dir + "/request.xml' " + web->url(path) +
                              " 2>&1");
        reply r;
        r.head = out;
        r.status = out.substr(0, out.find("\r\n"));
        r.body = read_file(dir + "/answer.xml");
        return r;
    }
    static std::string envelope(const std::string& body)
    {
        return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:p=\"http://telsrvd.net/pbx\"><soap:Body>" +
               body + "</soap:Body></soap:Envelope>";
    }
    static std::string answer(const std::string& inner)
    {
        return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:sns=\"http://telsrvd.net/pbx\"><env:Body>" +
               inner + "</env:Body></env:Envelope>\r\n";
    }
    static std::string session(const std::string& query)
    {
        return run("timeout 60 curl -s " + web->url("/test/session?origin=&" + query));
    }
    static long rss_kib()
    {
        std::string status = read_file("/proc/" + std::to_string(web->d.pid) + "/status");
        size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
    }
    // One REGISTER of 100 with password; SIPp's exit status.
    static int register_100(const std::string& password, const char* scenario)
    {
        std::string line = line100.substr(0, line100.rfind(';') + 1) + password;
        std::ofstream(dir + "/reg.csv") << "SEQUENTIAL\n" << line << "\n";
        std::string command = "timeout 60 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) +
                              "' -inf '" + dir + "/reg.csv' -key expires 60 -i 127.0.0.1 -p " +
                              std::to_string(phone_port) + " -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" +
                              std::to_string(sip_port) + " >'" + dir + "/reg.out' 2>&1";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static web_daemon* web;
    static std::string dir;
    static std::string line100;
    static int sip_port;
    static int phone_port;
};

web_daemon* SoapApi::web = nullptr;
std::string SoapApi::dir;
std::string SoapApi::line100;
int SoapApi::sip_port = 0;
int SoapApi::phone_port = 0;

TEST_F(SoapApi, ZeepDrivesTheTableOperationsFromAWsdl)
{
    std::string out = run("timeout 120 /usr/bin/python3 '" + source_path("tests/tools/soap_zeep_client.py") + "' " +
                          web->url("/soap") + " '" + source_path("tests/fixtures/soap/pbx.wsdl") + "' 2>&1");
    if (out.find("missing zeep or xmlschema") != std::string::npos)
        GTEST_SKIP() << "python3-zeep or python3-xmlschema missing";
    // The fixture has no dial plans: the new row is 1.
    EXPECT_EQ(out, "set 1\n"
                   "get domain=1;name=x<&y\n"
                   "index 2\n"
                   "index of no table None\n"
                   "search 1\n")
        << web->log_text().substr(0, 4000);
}

TEST_F(SoapApi, EnvelopeRulesOverCurl)
{
    reply r = post("/soap", "<notanenvelope/>");
    EXPECT_EQ(r.status, "HTTP/1.1 500 Not Implemented");
    EXPECT_EQ(r.body, "");
    EXPECT_NE(r.head.find("Content-Type: application/xml"), std::string::npos) << r.head;

    // Two operations: both run, the second one's answer is sent.
    const std::string set = "<p:DBSet><Table>hunts</Table><Column><Name>name</Name><Value>h</Value></Column></p:DBSet>";
    r = post("/soap", envelope(set + set), "", "Application/XML; charset=UTF-8");
    EXPECT_EQ(r.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>2</Index></sns:DBSetResponse>"));
    r = post("/soap", envelope("<p:DBSearch><Table>hunts</Table></p:DBSearch>"));
    EXPECT_EQ(r.body, answer("<sns:DBSearchResponse><Index>1</Index><Index>2</Index></sns:DBSearchResponse>"));

    // A level-3 session's administration request runs nothing.
    std::string id = session("level=3&domain=1");
    r = post("/soap", envelope(set), "-H 'Cookie: session=" + id + "'");
    EXPECT_EQ(r.status, "HTTP/1.1 200 ");
    EXPECT_EQ(r.body, "");
    r = post("/soap", envelope("<p:DBIndex><Table>hunts</Table></p:DBIndex>"));
    EXPECT_EQ(r.body, answer("<sns:DBIndexResponse><Index>3</Index></sns:DBIndexResponse>"));
}

TEST_F(SoapApi, HostileBodiesStayCheap)
{
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; i++) {
        std::string ten;
        for (int k = 0; k < 10; k++)
            ten += "&lol" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
    }
    laughs += "]>";
    long before = rss_kib();
    reply r = post("/soap", laughs + envelope("<DBSet><Table>orbits</Table><Column><Name>name</Name>"
                                              "<Value>&lol9;</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    r = post("/soap", envelope("<DBGet><Table>orbits</Table><Index>1</Index><Column><Name>name</Name></Column>"
                               "</DBGet>"));
    EXPECT_EQ(r.body, answer("<sns:DBGetResponse><Column><Name>name</Name><Value>&amp;lol9;</Value></Column>"
                             "</sns:DBGetResponse>"));
    // Expanded, the entity would be three gigabytes.
    long after = rss_kib();
    EXPECT_LT(after - before, 64 * 1024) << before << " -> " << after;

    // A body above the HTTP limit is refused before it is read as SOAP.
    std::string big = envelope("<DBSet><Table>orbits</Table><Column><Name>name</Name><Value>" +
                               std::string(17 * 1024 * 1024, 'a') + "</Value></Column></DBSet>");
    r = post("/soap", big);
    EXPECT_EQ(r.status.substr(0, 12), "HTTP/1.1 413") << r.status;
    r = post("/soap", envelope("<DBIndex><Table>orbits</Table></DBIndex>"));
    EXPECT_EQ(r.body, answer("<sns:DBIndexResponse><Index>2</Index></sns:DBIndexResponse>"));
}

TEST_F(SoapApi, ThePageRouteRunsOnlyItsVerbForTheUsersOwnDevice)
{
    std::string id = session("level=3&domain=1&user=1");
    std::string cookie = "-H 'Cookie: session=" + id + "'";
    const std::string page = "/ajax.htm?action=csta&cmd=MakeCall";
    struct row {
        const char* what;
        std::string body;
    };
    const row rows[] = {
        { "another verb in the envelope", envelope("<setforwarding><device>100</device><forwardingType>"
                                                   "forwardImmediate</forwardingType><activateForward>true"
                                                   "</activateForward><forwardDN>555</forwardDN></setforwarding>") },
        { "another user's device", envelope("<MakeCall><callingDevice>101</callingDevice><calledDirectoryNumber>"
                                            "555</calledDirectoryNumber></MakeCall>") },
        { "administration", envelope("<DBSet><Table>conferences</Table><Column><Name>name</Name><Value>x</Value>"
                                     "</Column></DBSet>") },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reply got = post(page, r.body, cookie, "text/plain");
        EXPECT_EQ(got.status, "HTTP/1.1 200 ");
        EXPECT_EQ(got.body, "");
    }
    // Nothing was written, and no call was started for 101.
    reply got = post("/soap", envelope("<DBSearch><Table>conferences</Table></DBSearch>"));
    EXPECT_EQ(got.body.find("<Index>"), std::string::npos) << got.body;
    EXPECT_EQ(web->log_text().find("Click-to-dial"), std::string::npos);
    // A page of another site cannot make the browser post it.
    got = post(page, rows[1].body, cookie + " -H 'Origin: http://elsewhere.example'", "text/plain");
    EXPECT_EQ(got.status.substr(0, 12), "HTTP/1.1 403") << got.status;
}

TEST_F(SoapApi, APasswordSetOverSoapReachesTheRegistrar)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    phone_port = free_loopback_port(SOCK_DGRAM);
    std::string old_password = line100.substr(line100.rfind(';') + 1);
    ASSERT_EQ(register_100(old_password, "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
    // Another letter case names no column: nothing changes.
    reply r = post("/soap", envelope("<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>Password</Name>"
                                     "<Value>New-Pass-100</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    ASSERT_EQ(register_100(old_password, "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
    r = post("/soap", envelope("<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>password</Name>"
                               "<Value>New-Pass-100</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    EXPECT_EQ(register_100(old_password, "soap_register_refused.xml"), 0) << read_file(dir + "/reg.out");
    EXPECT_EQ(register_100("New-Pass-100", "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
}

} // namespace
