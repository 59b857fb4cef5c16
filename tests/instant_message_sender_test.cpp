// Who may send a SIP MESSAGE as an extension: 101 is registered at the
// called phone's port, which answers what reaches it (im_answer.xml). A
// MESSAGE claiming 100 from a port 100 never registered is challenged; left
// unanswered it goes nowhere, answered with 100's password it reaches 101.
// From the port 100 registered it goes through without a challenge.
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

class InstantMessageSender : public SipCall {
protected:
    int send(const std::string& scenario, const credentials& as, const std::string& body)
    {
        return sipp(scenario, "caller.csv", as, uac_port, "-m 1 -s 101 -key body " + body + " -timeout 30s");
    }
    // The bodies of the MESSAGEs that reached 101's phone, in order.
    std::vector<std::string> delivered()
    {
        std::vector<std::string> out;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/im_answer.xml.msg")))
            if (m.rfind("MESSAGE ", 0) == 0) {
                std::string body = sip_body(m);
                while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
                    body.pop_back();
                out.push_back(sip_header(m, "From").find("sip:100@") != std::string::npos ? body
                                                                                           : "not from 100: " + body);
            }
        return out;
    }
};

TEST_F(InstantMessageSender, AForgedSenderIsChallengedAndTheAnswerDelivers)
{
    pid_t phone = sipp_background("im_answer.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    EXPECT_EQ(send("im_send_forged.xml", caller, "forged"), 0) << report("im_send_forged.xml");
    // The wrong password gets 401 with a Warning, no 200.
    credentials wrong = caller;
    wrong.password = "not-the-password";
    EXPECT_EQ(send("im_send_wrong.xml", wrong, "guessed"), 0) << report("im_send_wrong.xml");
    EXPECT_EQ(send("im_send_digest.xml", caller, "genuine"), 0) << report("im_send_digest.xml");
    EXPECT_EQ(wait_peer(phone), 0) << report("im_answer.xml") << err;
    // The phone takes one MESSAGE: had an earlier one gone through, it
    // would be that one.
    EXPECT_EQ(delivered(), std::vector<std::string>{ "genuine" }) << read_file(dir + "/im_answer.xml.msg");
}

TEST_F(InstantMessageSender, TheRegisteredPortNeedsNoChallenge)
{
    ASSERT_EQ(sipp("call_register.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    pid_t phone = sipp_background("im_answer.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    EXPECT_EQ(send("im_send_plain.xml", caller, "registered"), 0) << report("im_send_plain.xml");
    EXPECT_EQ(wait_peer(phone), 0) << report("im_answer.xml") << err;
    EXPECT_EQ(delivered(), std::vector<std::string>{ "registered" }) << read_file(dir + "/im_answer.xml.msg");
}

} // namespace
