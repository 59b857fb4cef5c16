// The SOAP administration of the running daemon on a copy of the
// one-domain fixture, driven by curl: an extension created over SOAP
// registers by both its names with its new password (SIPp) until it is
// deleted; a trunk and a dial plan made over SOAP carry 100's call to a
// SIPp carrier until the trunk goes; credit sums match Python's decimal
// arithmetic; a domain created with aliases serves registrations by each
// name, and its removal takes them away.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

// Checks what the daemon does over SIP after each SOAP change, not just what it answers. The suite
// starts one daemon and shares it through static members, so changes made by one test stay for the
// next; the tests keep apart by using extension numbers, trunks and domains of their own. A test
// sends a body with soap(), compares the reply as text with answer() or takes the new row's number
// with index_of(), then proves the effect with a SIPp run. The helpers reuse fixed file names in
// the daemon's directory, so requests and registrations must run one after another.
class SoapAdminApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A missing tool leaves web null, and SetUp() turns that into a skip of each test. The
        // check comes before the daemon is made, so there is nothing to stop later.
        if (!have("curl") || !have("sipp") || !have("python3"))
            return;
        web = new web_daemon("soap_admin_api");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        sip_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) } }))
            << web->log_text();
        std::string users = read_file(dir + "/users.csv");
        // The newline in the search ties 100 to the start of a row, so a row for 2100 does not
        // match. It also means the row cannot be the file's first line, which in a SIPp data file
        // is the SEQUENTIAL header.
        size_t at = users.find("\n100;");
        ASSERT_NE(at, std::string::npos);
        std::string line = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
        // The password is the last field: a row "100;localhost;secret" gives "secret". The trunk
        // test needs it to place calls as the fixture's own extension 100.
        password100 = line.substr(line.rfind(';') + 1);
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            // EXPECT and not ASSERT: a fatal failure would return here and leave the object
            // undeleted.
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl, sipp or python3 missing";
    }

    // The answer body of one SOAP request.
    static std::string soap(const std::string& body)
    {
        // The stream is a temporary, closed at the end of this statement, so the whole request is
        // on disk before curl opens the file.
        std::ofstream(dir + "/request.xml", std::ios::binary)
            << "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:p=\"http://telsrvd.net/pbx\"><soap:Body>"
            << body << "</soap:Body></soap:Envelope>";
        // The empty Expect header stops curl from asking for a 100 Continue before larger bodies,
        // and --data-binary sends the file's bytes without stripping line breaks.
        run("timeout 120 curl -s -o '" + dir + "/answer.xml' -H 'Expect:' -H 'Content-Type: text/xml' "
            "--data-binary @'" + dir + "/request.xml' " + web->url("/soap") + " 2>&1");
        return read_file(dir + "/answer.xml");
    }
    static std::string answer(const std::string& inner)
    {
        // Replies are compared character by character, so the env and sns prefixes and the closing
        // line break are part of what is tested. The request uses other prefixes, soap and p, for
        // the same namespaces.
        return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:sns=\"http://telsrvd.net/pbx\"><env:Body>" +
               inner + "</env:Body></env:Envelope>\r\n";
    }
    // The number between <Index> and </Index>; -1 when there is none.
    static long index_of(const std::string& text)
    {
        // The offset 7 is the length of "<Index>", and atol stops at the next tag:
        // "<Index>12</Index>" gives 12. A refused creation carries 0 and a reply without the
        // element gives -1, so callers test for a value above 0.
        size_t at = text.find("<Index>");
        return at == std::string::npos ? -1 : atol(text.c_str() + at + 7);
    }
    // One REGISTER (scenario) as user@domain with the password; SIPp's exit
    // status. Each run uses a port of its own.
    static int register_as(const std::string& user, const std::string& domain, const std::string& password,
                           const char* scenario)
    {
        // One row, in the order user, domain, password. The file is rewritten for each
        // registration, so two of them must not overlap.
        std::ofstream(dir + "/reg.csv") << "SEQUENTIAL\n" << user << ";" << domain << ";" << password << "\n";
        std::string command = "timeout 60 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) +
                              "' -inf '" + dir + "/reg.csv' -key expires 60 -i 127.0.0.1 -p " +
                              std::to_string(free_loopback_port(SOCK_DGRAM)) +
                              " -m 1 -timeout 20s -timeout_error -nostdin 127.0.0.1:" + std::to_string(sip_port) +
                              " >'" + dir + "/reg.out' 2>&1";
        // Status 0 means that the scenario ran as written, not that the registration was accepted:
        // rest_phone_once.xml is used where it should succeed and soap_register_gone.xml where it
        // should be refused. The outer limit of 60 s is longer than SIPp's own 20 s, which leaves
        // SIPp time to write its report.
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Holds the output of the latest register_as() alone, so it has to be read before the next
    // one.
    static std::string sipp_report() { return read_file(dir + "/reg.out"); }

    static web_daemon* web;
    static std::string dir;
    static std::string password100;
    static int sip_port;
};

web_daemon* SoapAdminApi::web = nullptr;
std::string SoapAdminApi::dir;
std::string SoapAdminApi::password100;
int SoapAdminApi::sip_port = 0;

TEST_F(SoapAdminApi, CreatedExtensionRegistersByEveryNameUntilDeleted)
{
    // The Extension value lists two names separated by a space, both for one account. The id
    // element is there to be rejected: it must be logged as unknown without stopping the creation.
    std::string got = soap("<p:CreateExtension><Extension>201 +15551234567</Extension><Domain>localhost</Domain>"
                           "<password>pw1</password><FIRST_NAME>Ann</FIRST_NAME><id>7</id></p:CreateExtension>");
    long id = index_of(got);
    ASSERT_GT(id, 0) << got;
    EXPECT_TRUE(web->logged_within("Unknown parameter id"));
    EXPECT_EQ(register_as("201", "localhost", "pw1", "rest_phone_once.xml"), 0) << sipp_report();
    EXPECT_EQ(register_as("+15551234567", "localhost", "pw1", "rest_phone_once.xml"), 0) << sipp_report();
    // A wrong password is tried while the account exists, which shows that the two successes above
    // depended on the password.
    EXPECT_EQ(register_as("201", "localhost", "wrong", "soap_register_gone.xml"), 0) << sipp_report();
    // The change log's row files name the change and keep the password out.
    EXPECT_NE(run("grep -rl 'SOAP: Create extension value password to [*]\\{8\\}' '" + dir + "/extlog'"), "");
    // An empty result means something because the search before it found row files in the same
    // directory.
    EXPECT_EQ(run("grep -rl 'pw1' '" + dir + "/extlog'"), "");

    // A name already in use is answered with index 0 in a normal response, not with a fault; the
    // reason appears in the log.
    EXPECT_EQ(soap("<p:CreateExtension><Extension>201</Extension><Domain>localhost</Domain></p:CreateExtension>"),
              answer("<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>"));
    EXPECT_TRUE(web->logged_within("User already exists 201"));

    // Deleting by one name must remove the account under both, so the second name is tried as
    // well.
    EXPECT_EQ(soap("<p:DeleteExtension><Extension>201</Extension><domain>localhost</domain></p:DeleteExtension>"),
              answer("<sns:DeleteExtensionResponse><Ok>true</Ok></sns:DeleteExtensionResponse>"));
    EXPECT_EQ(register_as("201", "localhost", "pw1", "soap_register_gone.xml"), 0) << sipp_report();
    EXPECT_EQ(register_as("+15551234567", "localhost", "pw1", "soap_register_gone.xml"), 0) << sipp_report();
}

TEST_F(SoapAdminApi, ResetWithoutKeepingClearsTheSipPassword)
{
    // The password is shown to work before any reset, so the refusal at the end can be put down to
    // the reset.
    long id = index_of(soap("<p:CreateExtension><Extension>205</Extension><Domain>localhost</Domain>"
                            "<password>pw5</password></p:CreateExtension>"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(register_as("205", "localhost", "pw5", "rest_phone_once.xml"), 0) << sipp_report();
    // The reply element is named SetExtensionParameterResponse although the request was a reset;
    // the exact comparison pins that name. TRUE in capitals has to count as yes here.
    EXPECT_EQ(soap("<p:ResetExtensionParameterRequest><Extension>205@localhost</Extension>"
                   "<KeepPassword>TRUE</KeepPassword></p:ResetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>"));
    EXPECT_EQ(register_as("205", "localhost", "pw5", "rest_phone_once.xml"), 0) << sipp_report();
    EXPECT_EQ(soap("<p:ResetExtensionParameterRequest><Extension>205@localhost</Extension>"
                   "<KeepPassword>no</KeepPassword></p:ResetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>"));
    EXPECT_EQ(register_as("205", "localhost", "pw5", "soap_register_gone.xml"), 0) << sipp_report();
}

TEST_F(SoapAdminApi, TrunkAndDialPlanCarryTheCallUntilTheTrunkGoes)
{
    int carrier_port = free_loopback_port(SOCK_DGRAM);
    // A gateway trunk does not register, so the carrier scenario has no REGISTER to answer and can
    // simply wait for the call on this port.
    std::string got = soap("<p:CreateTrunk><Name>carrier</Name><Domain>localhost</Domain><type>gateway</type>"
                           "<reg_registrar>127.0.0.1:" + std::to_string(carrier_port) + "</reg_registrar>"
                           "<hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></p:CreateTrunk>");
    long trunk = index_of(got);
    ASSERT_GT(trunk, 0) << got;
    // The entry refers to the trunk by its name. The number dialled below, 9123, matches 9* and so
    // leaves through this trunk.
    long plan = index_of(soap("<p:CreateDialplan><Name>out</Name><Domain>localhost</Domain><Entry><pattern>9*</pattern>"
                              "<replacement>9*</replacement><preference>10</preference><trunk>carrier</trunk>"
                              "</Entry></p:CreateDialplan>"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(soap("<p:SetExtensionParameterRequest><Extension>100@localhost</Extension><Parameter>dial_plan"
                   "</Parameter><Value>out</Value></p:SetExtensionParameterRequest>"),
              answer("<sns:SetExtensionParameterResponse></sns:SetExtensionParameterResponse>"));

    std::ofstream(dir + "/caller.csv") << "SEQUENTIAL\n100;localhost;" << password100 << "\n";
    std::ofstream(dir + "/called.csv") << "SEQUENTIAL\ncarrier;localhost;x\n";
    // The output and trace files are named after the scenario, so a second run of the same
    // scenario uses the same files as the first.
    auto sipp = [&](const char* scenario, const std::string& users, const std::string& options) {
        return "timeout 90 sipp -sf '" + source_path(std::string("tests/fixtures/sip/") + scenario) + "' -inf '" + dir +
               "/" + users + "' -au 100 -ap '" + password100 + "' -i 127.0.0.1 -mi 127.0.0.1 " + options +
               " -timeout_error -nostdin -trace_msg -message_file '" + dir + "/" + scenario + ".msg' 127.0.0.1:" +
               std::to_string(sip_port) + " >'" + dir + "/" + scenario + ".out' 2>&1";
    };
    process_guard guard;
    pid_t carrier = start_shell(sipp("carrier_refuses_503.xml", "called.csv",
                                     "-p " + std::to_string(carrier_port) + " -m 1 -timeout 60s"),
                                guard);
    // The command is kept because the same call is made again after the trunk is deleted. Its
    // scenario expects the call to fail, so it exits with 0 both times: with the trunk the carrier
    // refuses with 503, without it there is no route. The carrier's trace tells the two apart.
    std::string call = sipp("attendant_caller_fails.xml", "caller.csv",
                            "-p " + std::to_string(free_loopback_port(SOCK_DGRAM)) + " -s 9123 -m 1 -timeout 60s");
    EXPECT_EQ(system(call.c_str()), 0) << read_file(dir + "/attendant_caller_fails.xml.out");
    int status = 0;
    // The wait is 10 s longer than SIPp's own timeout, so a carrier that gets no call ends by
    // itself and is reported by its exit status.
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/carrier_refuses_503.xml.out");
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
    carrier = start_shell(sipp("carrier_refuses_503.xml", "called.csv",
                               "-p " + std::to_string(carrier_port) + " -m 1 -timeout 60s"),
                          guard);
    EXPECT_EQ(system(call.c_str()), 0) << read_file(dir + "/attendant_caller_fails.xml.out");
    // No call is expected to arrive, so the carrier would otherwise sit until its 60 s timeout.
    // Its exit status is not checked because it was ended by this signal.
    kill(carrier, SIGTERM);
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    EXPECT_EQ(read_file(dir + "/carrier_refuses_503.xml.msg").find("INVITE sip:"), std::string::npos);
}

TEST_F(SoapAdminApi, CreditSumsMatchPythonDecimal)
{
    // The rows cover an empty balance counted as zero, a trailing zero dropped (10 + 2.50 = 12.5),
    // a sum that becomes whole (10.5 + 2.50 = 13), a negative result (1 - 3 = -2) and unequal
    // numbers of decimals (0.07 + 1234.5678 = 1234.6378).
    static const struct {
        const char* before;
        const char* amount;
    } rows[] = { { "10", "2.50" }, { "", "2.5" }, { "10.5", "2.50" }, { "1", "-3" }, { "0.07", "1234.5678" } };
    long id = index_of(soap("<p:CreateExtension><Extension>210</Extension><Domain>localhost</Domain>"
                            "</p:CreateExtension>"));
    ASSERT_GT(id, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " + " + r.amount);
        // Writes the starting balance straight into the row, so each case is independent of the
        // sum left by the one before.
        soap("<p:DBSet><Table>users</Table><Index>" + std::to_string(id) +
             "</Index><Column><Name>credit</Name><Value>" + r.before + "</Value></Column></p:DBSet>");
        // normalize() drops trailing zeros but would turn 20 into 2E+1; the "f" format writes it
        // out as 20. The quotes keep an empty balance as an argument of its own, so the amount
        // stays in second place.
        std::string python = run(std::string("python3 -c 'import decimal,sys; d=decimal.Decimal(sys.argv[1] or \"0\")"
                                             "+decimal.Decimal(sys.argv[2]); d=d.normalize(); "
                                             "print(format(d, \"f\"), end=\"\")' '") +
                                 r.before + "' '" + r.amount + "'");
        EXPECT_EQ(soap(std::string("<p:AddCredit><Extension>210</Extension><Domain>localhost</Domain><Amount>") +
                       r.amount + "</Amount></p:AddCredit>"),
                  answer("<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>" + python +
                         "</CreditBalance></sns:AddCreditResponse>"));
    }
    // An amount without a digit before the point is refused, and the reply then has no balance
    // element.
    EXPECT_EQ(soap("<p:AddCredit><Extension>210</Extension><Domain>localhost</Domain><Amount>.5</Amount></p:AddCredit>"),
              answer("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"));
    // Without an Extension the credit goes to the domain. Its earlier balance is not set by this
    // test, so only the presence of a balance is checked.
    std::string domain_credit = soap("<p:AddCredit><Domain>localhost</Domain><Amount>3</Amount></p:AddCredit>");
    EXPECT_NE(domain_credit.find("<Ok>true</Ok><CreditBalance>"), std::string::npos) << domain_credit;
}

TEST_F(SoapAdminApi, DomainWithAliasesServesEachNameUntilRemoved)
{
    // Two spaces separate the aliases, so the gap between them must not count as a name.
    std::string got = soap("<p:CreateDomain><Name>a.example</Name><alias>b.example  c.example</alias>"
                           "<credit>5</credit></p:CreateDomain>");
    long domain = index_of(got);
    ASSERT_GT(domain, 0) << got;
    EXPECT_EQ(soap("<p:CreateDomain><Name>-bad.example</Name></p:CreateDomain>"),
              answer("<sns:CreateDomainResponse><Index>0</Index></sns:CreateDomainResponse>"));
    EXPECT_TRUE(web->logged_within("domain -bad.example creation failed"));
    // The extension is created under an alias and must then register under the main name and both
    // aliases, since all three stand for one domain.
    long ext = index_of(soap("<p:CreateExtension><Extension>300</Extension><Domain>b.example</Domain>"
                             "<password>pw3</password></p:CreateExtension>"));
    ASSERT_GT(ext, 0);
    for (const char* name : { "a.example", "b.example", "c.example" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(register_as("300", name, "pw3", "rest_phone_once.xml"), 0) << sipp_report();
    }
    std::string kept = answer("<sns:DeleteDomainResponse><Index>" + std::to_string(domain) +
                              "</Index></sns:DeleteDomainResponse>");
    // With alias set to true only the name a.example goes: the domain keeps its index and its
    // extension, which still registers under b.example.
    EXPECT_EQ(soap("<p:DeleteDomain><Name>a.example</Name><alias>true</alias></p:DeleteDomain>"), kept);
    EXPECT_EQ(register_as("300", "b.example", "pw3", "rest_phone_once.xml"), 0) << sipp_report();
    // Without the alias flag the whole domain is removed, even though it is addressed by an alias.
    // That is why c.example, which was not named in either request, must refuse the registration
    // afterwards.
    EXPECT_EQ(soap("<p:DeleteDomain><Name>b.example</Name></p:DeleteDomain>"), kept);
    EXPECT_EQ(register_as("300", "c.example", "pw3", "soap_register_gone.xml"), 0) << sipp_report();
}

} // namespace
