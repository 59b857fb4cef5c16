// A call out through a trunk names its caller in From even when the
// extension has no caller ID of its own: 100 (no "ani", the domain none
// either) calls 0891234567 through the carrier fixture's trunk, whose From
// template is "{from}" (the caller number at the registrar). The carrier,
// SIPp, refuses the call; its INVITE's From must have a user part (here
// the caller's own number, the last source before "anonymous").
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

void replace_text(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class TrunkFromWithoutAni : public SipCallCarrier {
protected:
    TrunkFromWithoutAni()
    {
        row_additions = { { "domains/1.xml", "<country_code>49</country_code><area_code>030</area_code>"
                                             "<default_dialplan>1</default_dialplan>" } };
    }
};

TEST_F(TrunkFromWithoutAni, TheFromCarriesANumber)
{
    pid_t carrier = sipp_background("carrier_refuses_486.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s");
    ASSERT_GT(carrier, 0);
    std::string uac = read_file(source_dir() + "/tests/fixtures/sip/offer_refused_uac.xml");
    replace_text(uac, "sip:101@", "sip:0891234567@");
    replace_text(uac, "<recv response=\"488\">", "<recv response=\"486\">");
    std::ofstream(dir + "/trunk_uac.xml") << uac;
    {
        std::ofstream out(dir + "/trunk_caller.csv");
        out << "SEQUENTIAL\n"
            << caller.user << ";" << caller.domain << ";" << caller.password << ";RTP/AVP;8;a=rtpmap:8 PCMA/8000\n";
    }
    std::string cmd = sipp_command("trunk_uac.xml", "trunk_caller.csv", caller, uac_port, "-m 1 -timeout 30s");
    replace_text(cmd, source_dir() + "/tests/fixtures/sip/trunk_uac.xml", dir + "/trunk_uac.xml");
    // Only the carrier's INVITE matters here: how either SIPp ends the call
    // (the caller may give up first) is not what this test is about.
    pid_t uac_pid = start_shell(cmd, guard);
    wait_peer(uac_pid);
    wait_peer(carrier);
    std::vector<std::string> invites = received_invites(read_file(dir + "/carrier_refuses_486.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/carrier_refuses_486.xml.msg") << err;
    std::string from = sip_header(invites[0], "From");
    // "<sip:@host>" or "<sip:host>" would name nobody.
    EXPECT_EQ(from.find("<sip:127.0.0.1"), std::string::npos) << from;
    EXPECT_EQ(from.find("<sip:@"), std::string::npos) << from;
    EXPECT_NE(from.find("@127.0.0.1:" + std::to_string(carrier_port)), std::string::npos) << from;
}

} // namespace
