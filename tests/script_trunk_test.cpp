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
        extra_settings = { { "http_content", "all" }, { "log_event_script", "5" } };
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_dir() + "/script/js'/* '" + dir + "/js/'"));
        // Loaded at start-up: the end of a call as the global context hears it.
        put("events.js", "system.on('call-hungup', function (o) {"
                         " console.log('HUNGUP ' + JSON.stringify(o.leg).slice(0, 40) + ' ' + o.user); });\n");
        put("manifest.json", "{\"events.js\":1}");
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

// The carrier calls 101 through the scripted trunk: the trunk's number()
// sees the call's users, and the global context hears the end of the call
// from outside as "call-hungup" with leg 0.
TEST_F(ScriptTrunk, IncomingCallRunsTheCallerIdScriptAndEndsWithHungup)
{
    put("trunk-t1.js", "function number(a) {\n"
                       "    console.log('NUMBER ' + [a.uri, a.to, a.from, a.settings.name].join());\n"
                       "    return { did: '101' };\n"
                       "}\n");
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 30s");
    EXPECT_EQ(sipp("trunk_carrier_invite.xml", "called.csv", called, carrier_port, "-m 1 -timeout 30s -s 101"), 0)
        << report("trunk_carrier_invite.xml");
    int status = 0;
    EXPECT_TRUE(wait_for_exit(phone, status, 40000));
    guard.reaped(phone);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    EXPECT_TRUE(read_until(d.err_fd, err, "NUMBER 101,101,089123456,Carrier\n", 1, 20000)) << err;
    EXPECT_TRUE(read_until(d.err_fd, err, "HUNGUP {\"ref\":0,\"leg\":0,\"id\":\"\",\"cid\":\"\",\"ext\": 2\n", 1,
                           20000))
        << err;
}
