// Command 65 for a Call-ID without a port: what each class of state code
// leaves behind.
#include <gtest/gtest.h>

#include "media/srv/srv_handler_test_util.h"

using namespace handler_test;

namespace {

struct DialogStateCommand : handler_fixture {};

// A ringing or answering state only logs; a failure also tells the
// control side that the leg is gone (18 "nomedia"), so its leg row ends;
// a redirect (3xx) does neither.
TEST_F(DialogStateCommand, MissingCallIdByStateCode)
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
            want.push_back(to_std(srv_test::command(18, { { 19, "gone@pbx" }, { 107, "nomedia" } })));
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

} // namespace
