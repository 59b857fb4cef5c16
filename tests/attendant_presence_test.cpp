// Busy lamps on a real call: 102 watches 101's dialog state (Event: dialog,
// with digest) while 100 calls 101 through call control and the attendant,
// on a copy of the one-domain fixture with no test-build call policy and no
// presence driver. The lamps come from the legs the attendant rings, so the
// watcher sees what a phone would: no dialog, early, confirmed, terminated,
// no dialog, one version up each time. The NOTIFY bodies are read back by
// python3's expat (calls/presence/testdata/dialog_info_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/presence_util.h"

namespace {

class AttendantPresence : public presence_daemon {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("python3") || !have("sox"))
            GTEST_SKIP() << "sipp, python3 or sox missing";
        copy_fixture("attendant_presence");
        if (HasFatalFailure())
            return;
        // The attendant's sounds: tones that tell apart what is played.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en' && sox -n -r 8000 -c 1 -b 16 '" +
                           dir + "/audio_moh/noise.wav' synth 20 sine 300 && sox -n -r 8000 -c 1 -b 16 '" + dir +
                           "/audio_en/ringback.wav' synth 20 sine 700"));
        // The pickup code, so the early dialog names its pickup target, and
        // 102 on the list of who may watch 101 (account 2).
        add_to_row("domains/1.xml", "<code_pickup>*87</code_pickup>");
        add_to_row("users/2.xml", "<dialog_subscribe>102</dialog_subscribe>");
        phones({ "100", "101", "102" });
        if (HasFatalFailure())
            return;
        ASSERT_EQ(getenv("TELSRVD_TEST_CALL_POLICY"), nullptr);
        ASSERT_EQ(getenv("TELSRVD_TEST_PRESENCE"), nullptr);
        start_daemon();
    }
};

} // namespace

// 100 calls 101, which rings 1.5 s and answers; after 1.5 s 100 hangs up,
// then, on a second call, 101. Each time 102's lamp: no dialog, then the
// call early (with the pickup target), confirmed, terminated, and no
// dialog again, each one version up; the refresh of the subscription gets
// the last document again. The dialog is the leg the attendant rang: its
// Call-ID, 101 the side that was called, both parties with their
// accounts' display names.
TEST_F(AttendantPresence, LampFollowsACallThroughTheAttendant)
{
    const struct {
        const char* hangs_up;
        const char* caller;
        const char* called;
    } calls[] = {
        { "100", "attendant_presence_uac.xml", "attendant_presence_uas.xml" },
        { "101", "attendant_presence_uac_held.xml", "attendant_presence_uas_bye.xml" },
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.hangs_up) + " hangs up");
        std::string name = std::string("watch102_") + c.hangs_up;
        pid_t watcher = -1;
        ASSERT_TRUE(watch(name, "102", "101", 4, watcher))
            << read_file(dir + "/" + name + ".out") << read_file(dir + "/" + name + ".log");

        pid_t callee = start(sipp_command(c.called, "101", uas_port, "-timeout 30s"));
        EXPECT_EQ(system(sipp_command(c.caller, "100", free_loopback_port(SOCK_DGRAM), "-timeout 30s").c_str()), 0)
            << read_file(dir + "/" + c.caller + ".out") << log_text();
        EXPECT_TRUE(finished(callee, c.called));
        EXPECT_TRUE(finished(watcher, name));

        std::vector<std::string> invites = received(c.called, "INVITE ");
        ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/" + c.called + ".msg");
        std::string call_id = sip_header(invites[0], "Call-ID");
        // The caller's own call is not the leg to 101: the attendant rang it.
        std::vector<std::string> answers = received(c.caller, "SIP/2.0 200");
        ASSERT_FALSE(answers.empty());
        EXPECT_NE(sip_header(answers[0], "Call-ID"), call_id);

        std::vector<std::string> got = received(name, "NOTIFY ");
        // Five steps, then the refresh repeats the last document.
        ASSERT_EQ(got.size(), 6u) << read_file(dir + "/" + name + ".out") << read_file(dir + "/" + name + ".msg");
        EXPECT_EQ(sip_body(got[5]), sip_body(got[4]));
        std::string id = xml_attribute(sip_body(got[1]), "id");
        EXPECT_FALSE(id.empty()) << got[1];
        for (const std::string& m : got) {
            EXPECT_EQ(sip_header(m, "Event"), "dialog") << m;
            EXPECT_EQ(sip_header(m, "Content-Type"), "application/dialog-info+xml") << m;
            EXPECT_EQ(sip_header(m, "Subscription-State").rfind("active", 0), 0u) << m;
        }
        for (size_t v = 1; v < 4; v++) {
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "id"), id) << got[v];
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "call-id"), call_id) << got[v];
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "direction"), "recipient") << got[v];
        }
        // The versions go on from where the first document stands (the
        // second call's watcher starts where the first call left 101).
        std::string head = sip_body(got[0]);
        head = head.substr(std::min(head.find("<dialog-info"), head.size()));
        int first = std::atoi(xml_attribute(head, "version").c_str());
        const char* parties = " local identity=Phone Extension 101:sip:101@localhost remote identity=Phone Extension "
                              "100:sip:100@localhost";
        std::vector<std::string> steps = {
            "",
            id + " early" + parties + " target=sip:*87101@localhost",
            id + " confirmed" + parties,
            id + " terminated" + parties,
            "",
            "",
        };
        std::vector<std::string> want;
        for (size_t i = 0; i < steps.size(); i++)
            want.push_back(std::to_string(first + static_cast<int>(i < 5 ? i : 4)) + " full sip:101@localhost | " +
                           steps[i]);
        EXPECT_EQ(documents(got, name), want) << read_file(dir + "/" + name + ".msg");
    }
    // The calls went the real road: no test policy answered them.
    EXPECT_EQ(log_text().find("Test call policy"), std::string::npos);
}
