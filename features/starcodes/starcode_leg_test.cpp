// The star-code call's record: what destroy writes back, in which order,
// and when it writes nothing.
#include "features/starcodes/starcode_leg.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "features/acd/service_leg.h"

namespace {

using namespace control_test;

// The commit hook installed in SetUp captures nothing, so the list it fills has to be reachable
// without the fixture.
std::vector<int>& commits()
{
    static std::vector<int> calls;
    return calls;
}

class StarcodeLeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        commits().clear();
        // Records the call and then runs the real commit, so a test can count commits while the
        // row is still committed as usual.
        service_leg_commit = [](int c) {
            commits().push_back(c);
            service_leg_commit_row(c);
        };
        account = h.add_extension("100");
        call = h.add_call("sc@host");
        set(cobjs, call, cobjs_iu, str_from_int(account), false, false);
        set(cobjs, call, cobjs_is, S("pin"), false, false);
        set(cobjs, call, cobjs_i2, S("*98"), false, false);
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("42"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    }
    // The hook is global and outlives the fixture; left in place, it would keep recording for
    // later tests.
    void TearDown() override { service_leg_commit = service_leg_commit_row; }

    harness h;
    int account = 0, call = 0, leg = 0;
};

// Two columns change, "is" and "i1", yet one commit is expected; "i2" is left alone and must still
// read "*98".
TEST_F(StarcodeLeg, WritesChangedColumnsWithOneCommit)
{
    starcode_leg v;
    starcode_leg_create(v, call);
    EXPECT_EQ(v.leg, leg);
    EXPECT_EQ(to_std(v.leg_call_id), "42");
    EXPECT_EQ(v.account, account);
    EXPECT_EQ(v.domain, h.domain);
    EXPECT_EQ(to_std(v.state), "pin");
    v.state = S("wrongpin");
    v.i1 = S("12");
    starcode_leg_destroy(v);
    EXPECT_EQ(commits(), std::vector<int>{ call });
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "wrongpin");
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "12");
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "*98");

    // Nothing changed: no commit.
    starcode_leg_create(v, call);
    starcode_leg_destroy(v);
    // The size is still 1 because the list keeps the first round's commit; a needless second one
    // would make it 2.
    EXPECT_EQ(commits().size(), 1u);
}

TEST_F(StarcodeLeg, WritesNothingAfterAHandOverOrForAGoneRow)
{
    starcode_leg v;
    starcode_leg_create(v, call);
    v.state = S("");
    v.call = 0;
    starcode_leg_destroy(v);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "pin");

    // The first round wrote nothing, so this record starts from "pin" again. Here the call number
    // stays set and the row vanishes instead, which tests the other half of destroy's condition.
    // The commit list is cleared only in SetUp, so the final check covers both rounds.
    starcode_leg_create(v, call);
    v.state = S("unavail");
    delete_row(cobjs, call);
    starcode_leg_destroy(v);
    EXPECT_TRUE(commits().empty());
    EXPECT_FALSE(row_exists(cobjs, call));
}

} // namespace
