// A trunk with a script of its own (code "t1") through the built daemon:
// 100 calls out through it to a SIPp carrier (tests/sip_call_fixture.h),
// and "trunk-t1.js" in the copy's js/ decides the INVITE's headers instead
// of the trunk's templates; a change of the file reaches the next call.
#include "tests/sip_call_fixture.h"

#include <fstream>

namespace {

class ScriptTrunk : public SipCallCarrier {
protected:
    ScriptTrunk()
    {
        trunk_columns = "<code>t1</code>";
        extra_settings = { { "http_content", "all" } };
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_dir() + "/script/js'/* '" + dir + "/js/'"));
    }
    void put(const std::string& name, const std::string& text)
    {
        std::ofstream(dir + "/js/" + name, std::ios::binary) << text;
    }
    // 100 calls 0891234567; the INVITE the carrier got.
    std::string carrier_invite(const std::string& tag)
    {
        std::string scenario = "call_uas.xml";
        unlink((dir + "/" + scenario + ".msg").c_str());
        pid_t carrier = sipp_background(scenario, "called.csv", called, carrier_port, "-m 1 -timeout 30s");
        EXPECT_EQ(sipp("attendant_caller_brief.xml", "caller.csv", caller, uac_port,
                       "-m 1 -timeout 30s -s 0891234567"),
                  0)
            << tag << ": " << report("attendant_caller_brief.xml");
        int status = 0;
        EXPECT_TRUE(wait_for_exit(carrier, status, 40000)) << tag;
        guard.reaped(carrier);
        EXPECT_TRUE(exited_with(status, 0)) << tag << ": " << report(scenario);
        std::vector<std::string> invites = received_invites(read_file(dir + "/" + scenario + ".msg"));
        if (invites.size() != 1) {
            read_until(d.err_fd, err, "\n\n\n", 1, 1000);
            ADD_FAILURE() << tag << ": no INVITE at the carrier\n" << err;
        }
        return invites.size() == 1 ? invites[0] : "";
    }
};

} // namespace

TEST_F(ScriptTrunk, HeaderScriptReplacesTheTemplatesAndIsReadEveryCall)
{
    put("trunk-t1.js", "function header(a) {\n"
                       "    return { From: { name: 'Desk', uri: 'sip:200@example.com' },\n"
                       "             'p-asserted-identity': '<sip:+4930@example.com>' };\n"
                       "}\n");
    std::string invite = carrier_invite("first call");
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(sip_header(invite, "From").rfind("\"Desk\" <sip:200@example.com>", 0), 0u) << invite;
    EXPECT_EQ(sip_header(invite, "P-Asserted-Identity"), "<sip:+4930@example.com>") << invite;
    // Not the template's "{from}" with the trunk's style of 100's number.
    EXPECT_EQ(invite.find("030555100"), std::string::npos) << invite;

    put("trunk-t1.js", "function header(a) {\n"
                       "    return { from: { name: 'Other ' + a.number, uri: 'sip:201@example.com' } };\n"
                       "}\n");
    invite = carrier_invite("second call");
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(sip_header(invite, "From").rfind("\"Other 0891234567\" <sip:201@example.com>", 0), 0u) << invite;
    EXPECT_EQ(sip_header(invite, "P-Asserted-Identity"), "") << invite;
}
