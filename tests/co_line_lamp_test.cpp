// A CO line's lamp on a real carrier call: the trunk of the one-domain
// fixture, an address-trusted gateway at SIPp's port, has one line, line1,
// an account that 102 may watch. 102 watches line1 (Event: dialog, with
// digest) while the carrier calls +49301234567, which the trunk's rule
// sends to 101. The call takes the line and the lamp shows it; the line is
// free again once the call's leg is gone. The NOTIFY bodies are read back
// by python3's expat (calls/presence/testdata/dialog_info_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/presence_util.h"

namespace {

class ColineLamp : public presence_daemon {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("python3"))
            GTEST_SKIP() << "sipp or python3 missing";
        copy_fixture("co_line_lamp");
        if (HasFatalFailure())
            return;
        carrier_port = free_loopback_port(SOCK_DGRAM);
        add_to_row("domains/1.xml", "<country_code>49</country_code><area_code>030</area_code>");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/trunks' '" + dir + "/colines'"));
        std::ofstream(dir + "/trunks/index.txt") << "2";
        std::ofstream(dir + "/trunks/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Carrier</name>"
               "<type>gateway</type><reg_registrar>127.0.0.1:"
            << carrier_port << "</reg_registrar><dial_extension>!^1234567$!101!t</dial_extension></row>";
        std::ofstream(dir + "/colines/index.txt") << "2";
        std::ofstream(dir + "/colines/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><trunk>1</trunk></row>";
        // Account 101 is the line, alias 101 its name.
        std::ofstream(dir + "/users/index.txt") << "102";
        std::ofstream(dir + "/users/101.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><alias>101</alias>"
               "<dialog_subscribe>102</dialog_subscribe><domain>1</domain><id>1</id><type>colines</type></row>";
        std::ofstream(dir + "/user_alias/index.txt") << "102";
        std::ofstream(dir + "/user_alias/101.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>line1</name>"
               "<type>acc</type><user>101</user></row>";
        phones({ "101", "102" });
        if (HasFatalFailure())
            return;
        start_daemon();
    }
    int carrier_port = 0;
};

} // namespace

TEST_F(ColineLamp, TheLineShowsTheCarrierCall)
{
    pid_t watcher = -1;
    ASSERT_TRUE(watch("watch_line1", "102", "line1", 4, watcher))
        << read_file(dir + "/watch_line1.out") << read_file(dir + "/watch_line1.log") << log_text();
    pid_t callee = start(sipp_command("attendant_presence_uas.xml", "101", uas_port, "-timeout 30s"));
    EXPECT_EQ(system(sipp_command("trunk_carrier_invite.xml", "101", carrier_port,
                                  "-timeout 30s -s +49301234567", "carrier")
                         .c_str()),
              0)
        << read_file(dir + "/carrier.out") << log_text();
    EXPECT_TRUE(finished(callee, "attendant_presence_uas.xml"));
    EXPECT_TRUE(finished(watcher, "watch_line1"));

    std::vector<std::string> got = received("watch_line1", "NOTIFY ");
    // No call, the call on the line (before and while 101 rings, then
    // answered), the call gone; the refresh repeats the last document.
    ASSERT_EQ(got.size(), 6u) << read_file(dir + "/watch_line1.msg") << log_text();
    EXPECT_EQ(sip_body(got[5]), sip_body(got[4]));
    std::string head = sip_body(got[0]);
    head = head.substr(std::min(head.find("<dialog-info"), head.size()));
    int first = std::atoi(xml_attribute(head, "version").c_str());
    // Display names in the domain's national grouping (Berlin: own area
    // numbers lose the 030).
    const char* parties = " local identity=089-123456:sip:+4989123456@localhost remote "
                          "identity=1234567:sip:+49301234567@localhost";
    std::vector<std::string> steps = { "", "confirmed", "early", "confirmed", "terminated", "terminated" };
    std::vector<std::string> want;
    for (size_t i = 0; i < steps.size(); i++)
        want.push_back(std::to_string(first + static_cast<int>(i < 5 ? i : 4)) + " full sip:line1@localhost | " +
                       (steps[i].empty() ? "" : "1 " + steps[i] + parties));
    EXPECT_EQ(documents(got, "watch_line1"), want) << read_file(dir + "/watch_line1.msg");
    // The line is free again, on disk too.
    EXPECT_EQ(read_file(dir + "/colines/1.xml").find("<leg>"), std::string::npos)
        << read_file(dir + "/colines/1.xml");
}
