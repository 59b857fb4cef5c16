#include "sip/transport/dialog_ids.h"

#include <gtest/gtest.h>

#include "runtime/log_test_util.h"
#include "sip/transport/transport_test_util.h"

namespace {

class DialogIds : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
    }
    str c = str_from_cstr("call-1");
    str t = str_from_cstr("tag-1");
    str u = str_from_cstr("tag-2");
};

int next(const char* method, const str& call_id, const str& tag)
{
    return next_cseq(str_from_cstr(method), call_id, tag);
}

} // namespace

TEST_F(DialogIds, InviteByeAckShareTheCounter)
{
    register_call_id(c, t, 1);
    EXPECT_EQ(next("CANCEL", c, t), 0) << "no INVITE yet";
    int n = next("INVITE", c, t);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 32767);
    static const struct { const char* method; int offset; } rows[] = {
        { "BYE", 1 }, { "ACK", 0 }, { "CANCEL", 0 }, { "INFO", 2 }, { "INVITE", 3 },
        { "ACK", 3 }, { "REGISTER", 4 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        EXPECT_EQ(next(r.method, c, t), n + r.offset);
    }
    EXPECT_EQ(find_call_id_entry(str_from_cstr("REGISTER"), c, t), n + 5)
        << "the number the next request carries";
    EXPECT_EQ(find_call_id_entry(str_from_cstr("ACK"), c, t), n + 3);
}

TEST_F(DialogIds, KeysAndTheirMoves)
{
    register_call_id(c, t, 1);
    int first = next("BYE", c, t);
    register_call_id(c, t, 0);
    EXPECT_EQ(next("BYE", c, t), first + 1) << "registering again keeps the counter";

    register_call_id(c, str(), 0);
    EXPECT_EQ(call_id_table_size(), 2) << "an empty tag is the Call-ID alone";

    update_call_id_entry(c, t, u);
    EXPECT_EQ(next("BYE", c, u), first + 2);
    EXPECT_EQ(find_call_id_entry(str_from_cstr("BYE"), c, t), 0);
    update_call_id_entry(c, u, u);
    EXPECT_EQ(next("BYE", c, u), first + 3) << "a move onto itself changes nothing";
    update_call_id_entry(c, t, u);
    EXPECT_EQ(next("BYE", c, u), first + 4) << "a missing old key moves nothing";

    unregister_call_id(c, u);
    unregister_call_id(c, u);
    EXPECT_EQ(find_call_id_entry(str_from_cstr("BYE"), c, u), 0);
    EXPECT_EQ(call_id_table_size(), 1);
}

TEST_F(DialogIds, UnknownKeyGetsRandomNumbers)
{
    int a = next("NOTIFY", c, t);
    int b = next("NOTIFY", c, t);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b) << "two draws of 31 bits";
    EXPECT_TRUE(was_logged("Unregistered subscription call-1 (tag=tag-1)"));
    clear_log();
    EXPECT_GT(next("BYE", c, t), 0);
    EXPECT_FALSE(was_logged("Unregistered subscription call-1 (tag=tag-1)")) << "NOTIFY only";
    EXPECT_EQ(call_id_table_size(), 0) << "no entry is created";
}
