// Busy lamps and pickup lamps through the built daemon, with SIPp phones
// on a copy of the one-domain fixture: 102 and 104 watch 101's dialog state
// (Event: dialog, with digest), 103 and 106 the pickup code of their groups,
// 105 is refused; then 100 calls 101, a call that call control and the
// attendant write into the call tables as they ring 101. Every NOTIFY body is
// read back by python3's expat (calls/presence/testdata/dialog_info_check.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/presence_util.h"

namespace {

class SipPresence : public presence_daemon {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("python3"))
            GTEST_SKIP() << "sipp or python3 missing";
        copy_fixture("sip_presence");
        if (HasFatalFailure())
            return;
        // The pickup code; 103's pickup group, which holds 103 itself, and
        // 106's, which does not; who may watch 101, and that 104 may watch
        // but not pick up. Accounts 2 to 7 are 101 to 106.
        add_to_row("domains/1.xml", "<code_pickup>*87</code_pickup>");
        add_to_row("extensions/4.xml", "<pickups>101 103</pickups>");
        add_to_row("extensions/7.xml", "<pickups>101</pickups>");
        add_to_row("users/2.xml", "<dialog_subscribe>102 103 104:np 106</dialog_subscribe>");
        phones({ "100", "101", "102", "103", "104", "105", "106" });
        if (HasFatalFailure())
            return;
        start_daemon();
    }
    std::vector<std::string> notifies(const std::string& name) { return received(name, "NOTIFY "); }
};

} // namespace

// RFC 4235 through a call: the watchers' first NOTIFY holds no dialog, then
// every step of the call is one new version to each of them: the ringing
// call early with the pickup target (for the pickup lamps the pickup code
// alone, for 104, who may not pick up, confirmed without targets), the
// answered call confirmed, the ended call terminated once, then no dialog.
// A refresh of the subscription in its dialog gets the last document again.
TEST_F(SipPresence, LampsFollowACallToTheWatchedExtension)
{
    struct watcher {
        const char* name;
        const char* ext;
        const char* to;
        pid_t pid = -1;
    } watchers[] = {
        { "watch102", "102", "101" },
        { "pickup103", "103", "*87" },
        { "watch104", "104", "101" },
        { "pickup106", "106", "*87" },
    };
    for (watcher& w : watchers)
        ASSERT_TRUE(watch(w.name, w.ext, w.to, 4, w.pid))
            << w.name << ": " << read_file(dir + "/" + w.name + ".out") << read_file(dir + "/" + w.name + ".log");

    // 105 is not on 101's list.
    pid_t refused = -1;
    EXPECT_FALSE(watch("watch105", "105", "101", 0, refused));
    EXPECT_NE(read_file(dir + "/watch105.log").find("answer SIP/2.0 403"), std::string::npos)
        << read_file(dir + "/watch105.out");

    pid_t callee = start(sipp_command("call_uas.xml", "101", uas_port, "-timeout 30s"));
    EXPECT_EQ(system(sipp_command("call_uac.xml", "100", free_loopback_port(SOCK_DGRAM), "-timeout 20s").c_str()), 0)
        << read_file(dir + "/call_uac.xml.out");
    EXPECT_TRUE(finished(callee, "call_uas.xml"));
    for (watcher& w : watchers)
        EXPECT_TRUE(finished(w.pid, w.name)) << w.name;

    std::string invite;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/call_uas.xml.msg")))
        if (m.rfind("INVITE ", 0) == 0)
            invite = m;
    ASSERT_FALSE(invite.empty());
    std::string call_id = sip_header(invite, "Call-ID");

    // The parties by the accounts' display names, as the legs carry them.
    const std::string parties =
        "local identity=Phone Extension 101:sip:101@localhost remote identity=Phone Extension 100:sip:100@localhost";
    std::vector<std::string> want102 = {
        "1 full sip:101@localhost | ",
        "2 full sip:101@localhost | ID early " + parties + " target=sip:*87101@localhost",
        "3 full sip:101@localhost | ID confirmed " + parties,
        "4 full sip:101@localhost | ID terminated " + parties,
        "5 full sip:101@localhost | ",
    };
    std::vector<std::string> want104 = want102;
    replace_all(want104[1], "early", "confirmed");
    replace_all(want104[1], " target=sip:*87101@localhost", "");
    std::vector<std::string> want103 = want102;
    for (std::string& line : want103) {
        replace_all(line, "full sip:101@localhost", "full sip:*87@localhost");
        replace_all(line, "target=sip:*87101@", "target=sip:*87@");
    }
    // 103's group holds 103, so the start-up load computed its state
    // (version 1); 106's was never computed before its first subscription.
    std::vector<std::string> want106 = want103;
    for (std::string& line : want106)
        line = std::to_string(std::stoi(line) - 1) + line.substr(line.find(' '));
    const std::vector<std::string>* wanted[] = { &want102, &want103, &want104, &want106 };
    for (size_t i = 0; i < 4; i++) {
        const watcher& w = watchers[i];
        SCOPED_TRACE(w.name);
        std::vector<std::string> got = notifies(w.name);
        // Five steps, then the refresh repeats the last document.
        ASSERT_EQ(got.size(), 6u) << read_file(dir + "/" + w.name + ".out");
        EXPECT_EQ(sip_body(got[5]), sip_body(got[4]));
        std::string id = xml_attribute(sip_body(got[1]), "id");
        EXPECT_FALSE(id.empty()) << got[1];
        for (const std::string& m : got) {
            EXPECT_EQ(sip_header(m, "Event"), "dialog") << m;
            EXPECT_EQ(sip_header(m, "Content-Type"), "application/dialog-info+xml") << m;
            EXPECT_EQ(sip_header(m, "Subscription-State").rfind("active", 0), 0u) << m;
        }
        // The dialog is the called phone's: its Call-ID, and 101 is the
        // side that was called.
        for (size_t v = 1; v < 4; v++) {
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "call-id"), call_id) << got[v];
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "direction"), "recipient") << got[v];
        }
        std::vector<std::string> want = *wanted[i];
        want.push_back(want.back());
        for (std::string& line : want)
            replace_all(line, " ID ", " " + id + " ");
        EXPECT_EQ(documents(notifies(w.name), w.name), want);
    }
    EXPECT_TRUE(wait_until_true([&] { return log_text().find("Update pickup state for user 103") != std::string::npos; },
                                20000));
}
