// Caller-ID lookup through the built daemon: a SIPp carrier calls 101 over
// the domain's trunk with spam screening on ("spamreject" "true",
// spam_provider "test"), and "lookup.js" in the copy's js/ decides. The
// call's score reaches the scripts' "call-received" event; the From
// display name reaches 101's INVITE (tests/sip_call_fixture.h).
#include "tests/sip_call_fixture.h"

#include <fstream>

namespace {

class ScriptLookup : public SipCallCarrier {
protected:
    ScriptLookup()
    {
        row_additions.push_back({ "domains/1.xml", "<spamreject>true</spamreject>" });
        extra_settings = { { "http_content", "all" },
                           { "log_event_script", "5" },
                           { "spam_provider", "test" },
                           // 85 is a suspect caller, not one to refuse.
                           { "spam_threshold", "90" },
                           { "lookup_timeout", "2" } };
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_dir() + "/script/js'/* '" + dir + "/js/'"));
        put("events.js", "system.on('call-received', function (o) {"
                         " console.log('RECEIVED score [' + o.call.score + ']'); });\n");
        put("manifest.json", "{\"events.js\":1}");
    }
    void put(const std::string& name, const std::string& text)
    {
        std::ofstream(dir + "/js/" + name, std::ios::binary) << text;
    }
    // The carrier calls 101; the INVITE 101 got.
    std::string call_101(const std::string& tag)
    {
        std::string scenario = "call_uas.xml";
        unlink((dir + "/" + scenario + ".msg").c_str());
        pid_t phone = sipp_background(scenario, "called.csv", called, uas_port, "-m 1 -timeout 60s");
        EXPECT_EQ(sipp("trunk_carrier_invite.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s -s 101"),
                  0)
            << tag << ": " << report("trunk_carrier_invite.xml");
        int status = 0;
        EXPECT_TRUE(wait_for_exit(phone, status, 70000)) << tag;
        guard.reaped(phone);
        EXPECT_TRUE(exited_with(status, 0)) << tag << ": " << report(scenario);
        std::vector<std::string> invites = received_invites(read_file(dir + "/" + scenario + ".msg"));
        EXPECT_EQ(invites.size(), 1u) << tag;
        return invites.empty() ? "" : invites[0];
    }
};

} // namespace

TEST_F(ScriptLookup, AnswerNamesTheCallerOnceAndUnansweredCallsGoOn)
{
    struct row {
        const char* name;
        const char* script;
        const char* display; // the From display 101 sees ("" for none)
        const char* score;
        const char* line;    // one more line the daemon writes, "" none
    };
    const row rows[] = {
        // A second answer in the same timer is dropped.
        { "answered after 1 s",
          "system.lookup = function (domain, provider, request, call, done) {\n"
          "  console.log('LOOKUP ' + provider + ' ' + request['from-number']);\n"
          "  system.setTimeout(function () {\n"
          "    done(call, { score: 85, 'from-display': 'Spam?' });\n"
          "    done(call, { score: 1, 'from-display': 'Again' });\n"
          "  }, 1000);\n"
          "  return true;\n"
          "};\n",
          "Spam?", "85", "answered for a call no longer held, dropped" },
        { "the string true",
          "system.lookup = function () { return 'true'; };\n", "", "0", "" },
        { "never answers",
          "system.lookup = function () { return true; };\n", "", "0", "did not answer in time" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        put("lookup.js", r.script);
        std::string invite = call_101(r.name);
        ASSERT_FALSE(invite.empty());
        std::string from = sip_header(invite, "From");
        if (*r.display != 0) {
            EXPECT_EQ(from.rfind(std::string("\"") + r.display + "\" <", 0), 0u) << from;
        } else {
            EXPECT_EQ(from.find("Spam?"), std::string::npos) << from;
        }
        EXPECT_TRUE(read_until(d.err_fd, err, std::string("RECEIVED score [") + r.score + "]\n", 1, 30000)) << err;
        if (*r.line != 0) {
            EXPECT_TRUE(read_until(d.err_fd, err, r.line, 1, 30000)) << err;
        }
        err.clear();
    }
}
