// WIRE_START_DIALOG_SET's order towards the control side, and
// WIRE_DIALOG_STATE_SET for a Call-ID without a port: what each class of
// state code leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/srv/srv_handler_test_util.h"

using namespace handler_test;

namespace {

struct StartAndStateCommands : handler_fixture {};

// A ringing or answering state only logs; a failure also tells the
// control side that the leg is gone (18 "nomedia"), so its leg row ends;
// a redirect (3xx) does neither.
TEST_F(StartAndStateCommands, MissingCallIdByStateCode)
{
    const struct {
        const char* code;
        const char* line;
        bool hangup;
    } cases[] = {
        { "200", "Not setting dialog state of non-existing call port (call-id=gone@pbx)", false },
        { "486", "Cannot terminate non-existing call port (call-id=gone@pbx)", true },
        { "302", nullptr, false },
    };
    port_at(3, "other@pbx");
    srv_test::take_posted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clear_log();
        run(65, { { 19, "gone@pbx" }, { 136, c.code }, { 137, "Reason" } });
        std::vector<std::string> want;
        if (c.hangup)
            want.push_back(to_std(srv_test::command(18, { { 19, "gone@pbx" }, { 107, "nomedia" }, { 117, "" } })));
        EXPECT_EQ(srv_test::take_posted(), want);
        if (c.line != nullptr) {
            EXPECT_TRUE(was_logged(c.line));
        } else {
            for (const std::string& line : logged_lines())
                EXPECT_EQ(line.find("non-existing call port"), std::string::npos) << line;
        }
        // The port in use is left alone.
        EXPECT_FALSE(call_port_is_free(P(3)));
    }
}

// The control side learns the new leg's port (83) before its INVITE goes
// out (58), so that no answer can come for a leg it does not know.
TEST_F(StartAndStateCommands, NewLegPortIsPostedBeforeItsInvite)
{
    run(78, { { 19, "new-leg@pbx" },
              { 150, "<sip:101@192.0.2.20:5062>" },
              { 57, "<sip:100@pbx.example>" },
              { 144, "<sip:101@pbx.example>" } });
    std::vector<int> types;
    std::string port;
    for (const sip_test::posted_message& m : sip_test::take_messages()) {
        types.push_back(m.type);
        if (m.type == 83) {
            EXPECT_EQ(m.fields.at(87), "new-leg@pbx");
            port = m.fields.at(86);
        }
    }
    ASSERT_EQ(std::count(types.begin(), types.end(), 83), 1);
    ASSERT_EQ(std::count(types.begin(), types.end(), 58), 1);
    EXPECT_LT(std::find(types.begin(), types.end(), 83), std::find(types.begin(), types.end(), 58));
    EXPECT_EQ(port, std::to_string(lookup_index(str_from_cstr("new-leg@pbx"))));
}

} // namespace
