// The SOAP API of the running daemon on a copy of the one-domain fixture:
// zeep driving the table-store operations from a WSDL, curl for the
// envelope rules, the levels, the body limits and the page route, and a
// SIPp phone whose password is changed over SOAP; the administration
// operations with SIPp phones and carrier: an extension created over SOAP
// registers by both its names until deleted, a trunk and dial plan made
// over SOAP carry 100's call until the trunk goes, credit sums match
// Python's decimal arithmetic, a domain's aliases serve registrations
// until the domain is removed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

// One daemon serves the whole suite and its tables keep what each test writes, so expected row
// numbers such as 1, 2 or 3 hold only while no earlier test adds rows to the same table. The
// helpers also share scratch files in dir: a new request or SIPp run overwrites the output of the
// one before, so read it first.
class SoapApi : public ::testing::Test {
protected:
    // Leaves web null when curl or python3 is missing, which SetUp turns into a skip of each test.
    // The SIP port has to be picked before start because it is handed to the daemon as a setting.
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("python3"))
            return;
        web = new web_daemon("soap_api");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        line100 = users_csv_line(dir, "100");
        ASSERT_FALSE(line100.empty());
        std::ofstream(dir + "/100.csv") << "SEQUENTIAL\n" << line100 << "\n";
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } }))
            << web->log_text();
    }
    // A non-empty text from stop fails the suite even when every test passed. When the suite was
    // skipped web is null, and deleting a null pointer does nothing.
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    // A skip raised in SetUp keeps the test body from running, so the tests can use web without
    // checking it.
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or python3 missing";
    }

    struct reply {
        std::string status; // the status line
        // Everything curl printed: the response headers, plus its error text because stderr is
        // merged in. Tests print it on failure.
        std::string head;
        std::string body;
    };
    // One POST of body (from a file) with the extra curl arguments.
    static reply post(const std::string& path, const std::string& body, const std::string& args = "",
                      const std::string& type = "text/xml")
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before curl opens it. Going through a file also lets a body of many megabytes pass,
        // which a command line could not hold.
        std::ofstream(dir + "/request.xml", std::ios::binary) << body;
        // Headers go to standard output and the body to a file, so the two need no splitting. The
        // empty Expect header stops curl from asking for a 100 Continue, whose status line would
        // otherwise come first and be taken for the answer's. The option --data-binary sends the
        // bytes with line ends untouched.
        std::string out = run("timeout 120 curl -s -D - -o '" + dir + "/answer.xml' -H 'Expect:' -H 'Content-Type: " + type +
                              "' " + args + " --data-binary @'" + dir + "/request.xml' " + web->url(path) +
                              " 2>&1");
        reply r;
        r.head = out;
        // Without a line end in the output, find gives npos and the whole text becomes the status,
        // so a curl failure shows up in the comparison.
        r.status = out.substr(0, out.find("\r\n"));
        r.body = read_file(dir + "/answer.xml");
        return r;
    }
    static std::string envelope(const std::string& body)
    {
        // The body is inserted as it stands, so callers must escape their own values. The prefix p
        // is declared for them, but several tests send their elements without it and expect the
        // same service.
        return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:p=\"http://telsrvd.net/pbx\"><soap:Body>" +
               body + "</soap:Body></soap:Envelope>";
    }
    static std::string answer(const std::string& inner)
    {
        // The full text of a successful answer, down to the closing line end. Tests compare it
        // byte for byte, so a change of prefix, element order or trailing CRLF in the daemon fails
        // them.
        return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:sns=\"http://telsrvd.net/pbx\"><env:Body>" +
               inner + "</env:Body></env:Envelope>\r\n";
    }
    static std::string session(const std::string& query)
    {
        // The response body is used unchanged as the value of the session cookie; query carries
        // the level, domain and user the session is to have.
        return run("timeout 60 curl -s " + web->url("/test/session?origin=&" + query));
    }
    static long rss_kib()
    {
        std::string status = read_file("/proc/" + std::to_string(web->d.pid) + "/status");
        size_t at = status.find("VmRSS:");
        // The label is six characters long; atol then skips the blanks and stops before the unit.
        // A line with 20480 kB gives 20480. An unreadable file or absent label gives -1.
        return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
    }
    // One REGISTER of 100 with password; SIPp's exit status.
    static int register_100(const std::string& password, const char* scenario)
    {
        // Keeps everything up to the last semicolon and swaps the final field, so a;b;old with the
        // password new becomes a;b;new. The other fields stay those of the fixture.
        std::string line = line100.substr(0, line100.rfind(';') + 1) + password;
        // The first line tells SIPp to take the records in order; the single record after it
        // supplies the fields of the scenario.
        std::ofstream(dir + "/reg.csv") << "SEQUENTIAL\n" << line << "\n";
        // The local port is phone_port, which a test must set beforehand. With -timeout_error a
        // scenario that stalls ends with an error status instead of counting as done.
        std::string command = "timeout 60 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) +
                              "' -inf '" + dir + "/reg.csv' -key expires 60 -i 127.0.0.1 -p " +
                              std::to_string(phone_port) + " -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" +
                              std::to_string(sip_port) + " >'" + dir + "/reg.out' 2>&1";
        int status = system(command.c_str());
        // Splits a normal exit from death by a signal, which gives -1. A run cut off by the
        // timeout command exits with a non-zero status, so that fails a comparison with 0 too.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The answer body of one SOAP request of the body's elements.
    static std::string soap(const std::string& elements) { return post("/soap", envelope(elements)).body; }
    // The number between <Index> and </Index>; -1 when there is none.
    static long index_of(const std::string& text)
    {
        // Reads the first index when an answer has several; 7 is the length of the opening tag.
        // Create operations answer 0 when they refuse, so callers require a value above 0, which
        // rules out both a refusal and an answer without an index.
        size_t at = text.find("<Index>");
        return at == std::string::npos ? -1 : atol(text.c_str() + at + 7);
    }
    // One REGISTER (scenario) as user@domain with the password, from a port
    // of its own; SIPp's exit status.
    static int register_as(const std::string& user, const std::string& domain, const std::string& password,
                           const char* scenario)
    {
        std::ofstream(dir + "/reg.csv") << "SEQUENTIAL\n" << user << ";" << domain << ";" << password << "\n";
        // Each call takes a fresh port, so successive registrations come from different addresses,
        // unlike those of register_100.
        std::string command = "timeout 60 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) +
                              "' -inf '" + dir + "/reg.csv' -key expires 60 -i 127.0.0.1 -p " +
                              std::to_string(free_loopback_port(SOCK_DGRAM)) +
                              " -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                              " >'" + dir + "/reg.out' 2>&1";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Holds the output of the latest registration only, since each run overwrites the file.
    static std::string sipp_report() { return read_file(dir + "/reg.out"); }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and null in
    // between only when the suite is skipped.
    static web_daemon* web;
    static std::string dir;
    // The fixture's record for 100, with the password as its last field. It is not updated when a
    // test changes the password in the daemon.
    static std::string line100;
    static int sip_port;
    // Stays 0 until the password test picks a port; the other registrations do not use it.
    static int phone_port;
};

web_daemon* SoapApi::web = nullptr;
std::string SoapApi::dir;
std::string SoapApi::line100;
int SoapApi::sip_port = 0;
int SoapApi::phone_port = 0;

TEST_F(SoapApi, ZeepDrivesTheTableOperationsFromAWsdl)
{
    // The script's whole transcript is compared, with stderr merged in so that a Python traceback
    // appears in the failure message. The name x<&y has to survive escaping on the way in and on
    // the way out, and index 2 is the next free row after the one just set.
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

TEST_F(SoapApi, ZeepCreditSumsAreItsOwnDecimals)
{
    // The script makes and removes an extension of its own, as the first and last lines of its
    // transcript show. Its five sums are the same pairs that CreditSumsMatchPythonDecimal sends by
    // hand.
    std::string out = run("timeout 120 /usr/bin/python3 '" + source_path("tests/tools/soap_zeep_credit.py") + "' " +
                          web->url("/soap") + " '" + source_path("tests/fixtures/soap/pbx.wsdl") + "' 2>&1");
    if (out.find("missing zeep") != std::string::npos)
        GTEST_SKIP() << "python3-zeep missing";
    EXPECT_EQ(out, "created yes\n"
                   "10 + 2.50: ok\n"
                   "empty + 2.5: ok\n"
                   "10.5 + 2.50: ok\n"
                   "1 + -3: ok\n"
                   "0.07 + 1234.5678: ok\n"
                   "deleted True\n");
}

TEST_F(SoapApi, EnvelopeRulesOverCurl)
{
    // A root element that is not an envelope gets an error status with an empty body, yet still an
    // XML content type.
    reply r = post("/soap", "<notanenvelope/>");
    EXPECT_EQ(r.status, "HTTP/1.1 500 Not Implemented");
    EXPECT_EQ(r.body, "");
    EXPECT_NE(r.head.find("Content-Type: application/xml"), std::string::npos) << r.head;

    // Two operations: both run, the second one's answer is sent.
    const std::string set = "<p:DBSet><Table>hunts</Table><Column><Name>name</Name><Value>h</Value></Column></p:DBSet>";
    // The content type differs in letter case and carries a charset parameter; the request must be
    // taken as XML all the same.
    r = post("/soap", envelope(set + set), "", "Application/XML; charset=UTF-8");
    EXPECT_EQ(r.status, "HTTP/1.1 200 Ok");
    // The table starts empty, so index 2 in the single response proves that the first operation
    // also stored its row.
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>2</Index></sns:DBSetResponse>"));
    r = post("/soap", envelope("<p:DBSearch><Table>hunts</Table></p:DBSearch>"));
    EXPECT_EQ(r.body, answer("<sns:DBSearchResponse><Index>1</Index><Index>2</Index></sns:DBSearchResponse>"));

    // A level-3 session's administration request runs nothing.
    std::string id = session("level=3&domain=1");
    // The same request without a cookie was carried out above; the level-3 session makes the
    // difference. The status has an empty reason text here, where a request that ran has Ok.
    r = post("/soap", envelope(set), "-H 'Cookie: session=" + id + "'");
    EXPECT_EQ(r.status, "HTTP/1.1 200 ");
    EXPECT_EQ(r.body, "");
    // DBIndex reports the next free index without adding a row. After two rows it is 3; had the
    // session's request been carried out, it would be 4.
    r = post("/soap", envelope("<p:DBIndex><Table>hunts</Table></p:DBIndex>"));
    EXPECT_EQ(r.body, answer("<sns:DBIndexResponse><Index>3</Index></sns:DBIndexResponse>"));
}

TEST_F(SoapApi, HostileBodiesStayCheap)
{
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    // Each entity is ten references to the one before it, so lol9 stands for ten to the ninth
    // copies of the three letters in lol0.
    for (int i = 1; i <= 9; i++) {
        std::string ten;
        for (int k = 0; k < 10; k++)
            ten += "&lol" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + ten + "\">";
    }
    laughs += "]>";
    // Taken just before the request, so the later difference covers what this test makes the
    // daemon hold and not what earlier tests did.
    long before = rss_kib();
    reply r = post("/soap", laughs + envelope("<DBSet><Table>orbits</Table><Column><Name>name</Name>"
                                              "<Value>&lol9;</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    // Reads the value back to show that the reference was stored as plain text: its ampersand
    // comes out escaped, as that of any other text would.
    r = post("/soap", envelope("<DBGet><Table>orbits</Table><Index>1</Index><Column><Name>name</Name></Column>"
                               "</DBGet>"));
    EXPECT_EQ(r.body, answer("<sns:DBGetResponse><Column><Name>name</Name><Value>&amp;lol9;</Value></Column>"
                             "</sns:DBGetResponse>"));
    // Expanded, the entity would be three gigabytes.
    long after = rss_kib();
    // The figures are in KiB, so the bound is 64 MiB: room for ordinary growth, but far below the
    // size of the expanded entity.
    EXPECT_LT(after - before, 64 * 1024) << before << " -> " << after;

    // A body above the HTTP limit is refused before it is read as SOAP.
    std::string big = envelope("<DBSet><Table>orbits</Table><Column><Name>name</Name><Value>" +
                               std::string(17 * 1024 * 1024, 'a') + "</Value></Column></DBSet>");
    r = post("/soap", big);
    // The first twelve characters cover the protocol and the code, so the reason text is free to
    // change.
    EXPECT_EQ(r.status.substr(0, 12), "HTTP/1.1 413") << r.status;
    // The next free index is still 2, so row 1 is the only one and the refused body stored
    // nothing.
    r = post("/soap", envelope("<DBIndex><Table>orbits</Table></DBIndex>"));
    EXPECT_EQ(r.body, answer("<sns:DBIndexResponse><Index>2</Index></sns:DBIndexResponse>"));
}

TEST_F(SoapApi, ThePageRouteRunsOnlyItsVerbForTheUsersOwnDevice)
{
    std::string id = session("level=3&domain=1&user=1");
    std::string cookie = "-H 'Cookie: session=" + id + "'";
    // The route names its operation in cmd. An envelope holding a different one, as in the first
    // and third rows below, must not be run through it.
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
    // Each refusal gives the same quiet 200 with an empty body, so the answer alone cannot tell
    // whether something ran. The table search and the log check after the loop settle that.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reply got = post(page, r.body, cookie, "text/plain");
        EXPECT_EQ(got.status, "HTTP/1.1 200 ");
        EXPECT_EQ(got.body, "");
    }
    // Nothing was written, and no call was started for 101.
    reply got = post("/soap", envelope("<DBSearch><Table>conferences</Table></DBSearch>"));
    EXPECT_EQ(got.body.find("<Index>"), std::string::npos) << got.body;
    // This searches the whole log of the shared daemon, so a click-to-dial logged for an earlier
    // test would fail it as well.
    EXPECT_EQ(web->log_text().find("Click-to-dial"), std::string::npos);
    // A page of another site cannot make the browser post it.
    got = post(page, rows[1].body, cookie + " -H 'Origin: http://elsewhere.example'", "text/plain");
    // The same body, cookie and type got a 200 in the loop, so the foreign Origin header is what
    // causes the 403. A browser may send text/plain to another site without asking first, which is
    // why the header has to be checked.
    EXPECT_EQ(got.status.substr(0, 12), "HTTP/1.1 403") << got.status;
}

TEST_F(SoapApi, APasswordSetOverSoapReachesTheRegistrar)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // Picked once, so that all registrations of this test come from the same address and differ in
    // the password alone.
    phone_port = free_loopback_port(SOCK_DGRAM);
    std::string old_password = line100.substr(line100.rfind(';') + 1);
    // Shows that the fixture's password works to begin with; otherwise the later refusal would
    // prove nothing about the change.
    ASSERT_EQ(register_100(old_password, "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
    // Another letter case names no column: nothing changes.
    reply r = post("/soap", envelope("<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>Password</Name>"
                                     "<Value>New-Pass-100</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    ASSERT_EQ(register_100(old_password, "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
    // The change lasts for the rest of the suite, since the daemon is shared. Later tests that
    // need 100's password have to set it themselves.
    r = post("/soap", envelope("<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>password</Name>"
                               "<Value>New-Pass-100</Value></Column></DBSet>"));
    EXPECT_EQ(r.body, answer("<sns:DBSetResponse><Index>1</Index></sns:DBSetResponse>"));
    // SIPp exits with 0 when the scenario runs to its end. With the refusing scenario, success
    // therefore means that the daemon turned the old password down.
    EXPECT_EQ(register_100(old_password, "soap_register_refused.xml"), 0) << read_file(dir + "/reg.out");
    EXPECT_EQ(register_100("New-Pass-100", "rest_phone_once.xml"), 0) << read_file(dir + "/reg.out");
}

TEST_F(SoapApi, CreatedExtensionRegistersByEveryNameUntilDeleted)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // One Extension element carries two names separated by a blank, and both belong to the one new
    // row. The id element is no known parameter: it is logged and the creation goes on.
    std::string got = soap("<p:CreateExtension><Extension>201 +15551234567</Extension><Domain>localhost</Domain>"
                           "<password>pw1</password><FIRST_NAME>Ann</FIRST_NAME><id>7</id></p:CreateExtension>");
    long id = index_of(got);
    ASSERT_GT(id, 0) << got;
    EXPECT_TRUE(web->logged_within("Unknown parameter id"));
    EXPECT_EQ(register_as("201", "localhost", "pw1", "rest_phone_once.xml"), 0) << sipp_report();
    EXPECT_EQ(register_as("+15551234567", "localhost", "pw1", "rest_phone_once.xml"), 0) << sipp_report();
    // A wrong password is checked with the same scenario as the deleted extension below, so that
    // scenario does not tell the two cases apart.
    EXPECT_EQ(register_as("201", "localhost", "wrong", "soap_register_gone.xml"), 0) << sipp_report();
    // The change log's row files name the change and keep the password out.
    EXPECT_NE(run("grep -rl 'SOAP: Create extension value password to [*]\\{8\\}' '" + dir + "/extlog'"), "");
    // The option -l prints names of matching files, so an empty result means that no file holds
    // the password. The search before it found a row file in the same directory, so this one is
    // not passing for want of files.
    EXPECT_EQ(run("grep -rl 'pw1' '" + dir + "/extlog'"), "");

    // A name already taken is answered with index 0 and a log line instead of an error status.
    EXPECT_EQ(soap("<p:CreateExtension><Extension>201</Extension><Domain>localhost</Domain></p:CreateExtension>"),
              answer("<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>"));
    EXPECT_TRUE(web->logged_within("User already exists 201"));

    // Deleting by one name has to remove the other as well, which is why both are tried
    // afterwards.
    EXPECT_EQ(soap("<p:DeleteExtension><Extension>201</Extension><domain>localhost</domain></p:DeleteExtension>"),
              answer("<sns:DeleteExtensionResponse><Ok>true</Ok></sns:DeleteExtensionResponse>"));
    EXPECT_EQ(register_as("201", "localhost", "pw1", "soap_register_gone.xml"), 0) << sipp_report();
    EXPECT_EQ(register_as("+15551234567", "localhost", "pw1", "soap_register_gone.xml"), 0) << sipp_report();
}

TEST_F(SoapApi, ResetWithoutKeepingClearsTheSipPassword)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    long id = index_of(soap("<p:CreateExtension><Extension>205</Extension><Domain>localhost</Domain>"
                            "<password>pw5</password></p:CreateExtension>"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(register_as("205", "localhost", "pw5", "rest_phone_once.xml"), 0) << sipp_report();
    // The answer is named after SetExtensionParameter although the request is a reset. The flag is
    // sent in capitals and must still count as true, which the registration after it confirms.
    EXPECT_EQ(soap("<p:ResetExtensionParameterRequest><Extension>205@localhost</Extension>"
                   "<KeepPassword>TRUE</KeepPassword></p:ResetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>"));
    EXPECT_EQ(register_as("205", "localhost", "pw5", "rest_phone_once.xml"), 0) << sipp_report();
    EXPECT_EQ(soap("<p:ResetExtensionParameterRequest><Extension>205@localhost</Extension>"
                   "<KeepPassword>no</KeepPassword></p:ResetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>"));
    // The same password worked a moment ago, so its failure here comes from the second reset.
    EXPECT_EQ(register_as("205", "localhost", "pw5", "soap_register_gone.xml"), 0) << sipp_report();
}

TEST_F(SoapApi, TrunkAndDialPlanCarryTheCallUntilTheTrunkGoes)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // Chosen before the trunk is created, because the trunk's registrar address has to name the
    // port where the carrier will listen.
    int carrier_port = free_loopback_port(SOCK_DGRAM);
    std::string got = soap("<p:CreateTrunk><Name>carrier</Name><Domain>localhost</Domain><type>gateway</type>"
                           "<reg_registrar>127.0.0.1:" + std::to_string(carrier_port) + "</reg_registrar>"
                           "<hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></p:CreateTrunk>");
    long trunk = index_of(got);
    ASSERT_GT(trunk, 0) << got;
    // The entry refers to the trunk by name, and its pattern 9* covers the number 9123 that the
    // caller dials below.
    long plan = index_of(soap("<p:CreateDialplan><Name>out</Name><Domain>localhost</Domain><Entry><pattern>9*</pattern>"
                              "<replacement>9*</replacement><preference>10</preference><trunk>carrier</trunk>"
                              "</Entry></p:CreateDialplan>"));
    ASSERT_GT(plan, 0);
    // The expected answer is an empty response element, without the Ok that the password change
    // below gets from the same operation.
    EXPECT_EQ(soap("<p:SetExtensionParameterRequest><Extension>100@localhost</Extension><Parameter>dial_plan"
                   "</Parameter><Value>out</Value></p:SetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse></sns:SetExtensionParameterResponse>"));

    // 100's password as this test sets it: the one of the fixture may have
    // been changed by an earlier test.
    const std::string password = "Trunk-Pass-100";
    EXPECT_EQ(soap("<p:SetExtensionParameterRequest><Extension>100@localhost</Extension><Parameter>password"
                   "</Parameter><Value>" + password + "</Value></p:SetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>"));
    std::ofstream(dir + "/caller.csv") << "SEQUENTIAL\n100;localhost;" << password << "\n";
    std::ofstream(dir + "/called.csv") << "SEQUENTIAL\ncarrier;localhost;x\n";
    // Only builds the command text; the callers decide whether it runs in the foreground or the
    // background. Output and message trace are named after the scenario, so a second run of one
    // scenario uses the same files.
    auto sipp = [&](const char* scenario, const std::string& users, const std::string& options) {
        return "timeout 90 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) + "' -inf '" + dir +
               "/" + users + "' -au 100 -ap '" + password + "' -i 127.0.0.1 -mi 127.0.0.1 " + options +
               " -timeout_error -nostdin -trace_msg -message_file '" + dir + "/" + scenario + ".msg' 127.0.0.1:" +
               std::to_string(sip_port) + " >'" + dir + "/" + scenario + ".out' 2>&1";
    };
    process_guard guard;
    // Started in the background before the call, so that a carrier is there when the daemon passes
    // the call on.
    pid_t carrier = start_shell(sipp("carrier_refuses_503.xml", "called.csv",
                                     "-p " + std::to_string(carrier_port) + " -m 1 -timeout 60s"),
                                guard);
    // The text is built once and run twice, so both calls use the same caller port, number and
    // password and differ only in whether the trunk exists.
    std::string call = sipp("attendant_caller_fails.xml", "caller.csv",
                            "-p " + std::to_string(free_loopback_port(SOCK_DGRAM)) + " -s 9123 -m 1 -timeout 60s");
    EXPECT_EQ(system(call.c_str()), 0) << read_file(dir + "/attendant_caller_fails.xml.out");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    // Once waited for, the process number may be given to another process, so the guard has to be
    // told to let go of it.
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/carrier_refuses_503.xml.out");
    // The caller's scenario passes both with and without the trunk, so only the carrier's trace
    // shows whether the call got there. Finding an INVITE here also gives the later search for
    // none its meaning.
    EXPECT_NE(read_file(dir + "/carrier_refuses_503.xml.msg").find("INVITE sip:"), std::string::npos);

    EXPECT_EQ(soap("<p:DeleteTrunk><Name>carrier</Name><Domain>localhost</Domain></p:DeleteTrunk>"),
              answer("<sns:DeleteTrunkResponse><Ok>true</Ok></sns:DeleteTrunkResponse>"));
    // The entry that named the trunk went with it.
    std::string entries = soap("<p:DBSearch><Table>dial_plan_entry</Table><Column><Name>id</Name><Value>" +
                               std::to_string(plan) + "</Value></Column></p:DBSearch>");
    EXPECT_EQ(entries.find("<Index>"), std::string::npos) << entries;
    // Another carrier listens at the old address; the call fails without
    // reaching it: its trace has no INVITE once the caller is done.
    std::remove((dir + "/carrier_refuses_503.xml.msg").c_str());
    // It listens on the port the deleted trunk pointed to, so a call still routed there would show
    // up in its trace.
    carrier = start_shell(sipp("carrier_refuses_503.xml", "called.csv",
                               "-p " + std::to_string(carrier_port) + " -m 1 -timeout 60s"),
                          guard);
    EXPECT_EQ(system(call.c_str()), 0) << read_file(dir + "/attendant_caller_fails.xml.out");
    // No call is expected, so this carrier would otherwise wait for its timeout. It is ended by a
    // signal, which is why its exit status is not checked this time.
    kill(carrier, SIGTERM);
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    EXPECT_EQ(read_file(dir + "/carrier_refuses_503.xml.msg").find("INVITE sip:"), std::string::npos);
}

TEST_F(SoapApi, CreditSumsMatchPythonDecimal)
{
    static const struct {
        const char* before;
        const char* amount;
    } rows[] = { { "10", "2.50" }, { "", "2.5" }, { "10.5", "2.50" }, { "1", "-3" }, { "0.07", "1234.5678" } };
    long id = index_of(soap("<p:CreateExtension><Extension>210</Extension><Domain>localhost</Domain>"
                            "</p:CreateExtension>"));
    ASSERT_GT(id, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " + " + r.amount);
        // Writes the balance directly into the row, using the index that CreateExtension returned.
        // This resets it for each pair, so the sums do not build on one another.
        soap("<p:DBSet><Table>users</Table><Index>" + std::to_string(id) +
             "</Index><Column><Name>credit</Name><Value>" + r.before + "</Value></Column></p:DBSet>");
        // An empty balance counts as 0. Normalizing drops trailing zeros, so 10 + 2.50 gives 12.5
        // and 10.5 + 2.50 gives 13, and the f format avoids an exponent such as 1E+1 for 10. The
        // empty end keeps a line break out of the expected answer.
        std::string python = run(std::string("python3 -c 'import decimal,sys; d=decimal.Decimal(sys.argv[1] or \"0\")"
                                             "+decimal.Decimal(sys.argv[2]); d=d.normalize(); "
                                             "print(format(d, \"f\"), end=\"\")' '") +
                                 r.before + "' '" + r.amount + "'");
        EXPECT_EQ(soap(std::string("<p:AddCredit><Extension>210</Extension><Domain>localhost</Domain><Amount>") +
                       r.amount + "</Amount></p:AddCredit>"),
                  answer("<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>" + python +
                         "</CreditBalance></sns:AddCreditResponse>"));
    }
    // An amount without a digit before the point is refused, and the answer then has no balance
    // element.
    EXPECT_EQ(soap("<p:AddCredit><Extension>210</Extension><Domain>localhost</Domain><Amount>.5</Amount></p:AddCredit>"),
              answer("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"));
    // Without an Extension the credit goes to the domain. Its starting balance is not set by this
    // test, so only the presence of a balance is checked.
    std::string domain_credit = soap("<p:AddCredit><Domain>localhost</Domain><Amount>3</Amount></p:AddCredit>");
    EXPECT_NE(domain_credit.find("<Ok>true</Ok><CreditBalance>"), std::string::npos) << domain_credit;
}

TEST_F(SoapApi, DomainWithAliasesServesEachNameUntilRemoved)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    // The two aliases are separated by two blanks on purpose: both must still be recognised, as
    // the registrations in the loop show.
    std::string got = soap("<p:CreateDomain><Name>a.example</Name><alias>b.example  c.example</alias>"
                           "<credit>5</credit></p:CreateDomain>");
    long domain = index_of(got);
    ASSERT_GT(domain, 0) << got;
    // A name starting with a hyphen is refused with index 0 and a log line.
    EXPECT_EQ(soap("<p:CreateDomain><Name>-bad.example</Name></p:CreateDomain>"),
              answer("<sns:CreateDomainResponse><Index>0</Index></sns:CreateDomainResponse>"));
    EXPECT_TRUE(web->logged_within("domain -bad.example creation failed"));
    // Created under an alias, the extension must still belong to the domain itself and so register
    // under all three names.
    long ext = index_of(soap("<p:CreateExtension><Extension>300</Extension><Domain>b.example</Domain>"
                             "<password>pw3</password></p:CreateExtension>"));
    ASSERT_GT(ext, 0);
    for (const char* name : { "a.example", "b.example", "c.example" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(register_as("300", name, "pw3", "rest_phone_once.xml"), 0) << sipp_report();
    }
    std::string kept = answer("<sns:DeleteDomainResponse><Index>" + std::to_string(domain) +
                              "</Index></sns:DeleteDomainResponse>");
    // With the alias flag only the name a.example is given up. The answer carries the index of the
    // domain, which lives on, and b.example still registers.
    EXPECT_EQ(soap("<p:DeleteDomain><Name>a.example</Name><alias>true</alias></p:DeleteDomain>"), kept);
    EXPECT_EQ(register_as("300", "b.example", "pw3", "rest_phone_once.xml"), 0) << sipp_report();
    // Without the flag the whole domain goes, even though it is addressed by an alias. The answer
    // is the same as before, so the failing registration under c.example, a name not mentioned in
    // either request, is what shows the difference.
    EXPECT_EQ(soap("<p:DeleteDomain><Name>b.example</Name></p:DeleteDomain>"), kept);
    EXPECT_EQ(register_as("300", "c.example", "pw3", "soap_register_gone.xml"), 0) << sipp_report();
}

} // namespace
