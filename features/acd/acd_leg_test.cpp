// The agent group's call record: what an event loads from the call object
// and what destroy leaves there, through the real table store.
#include "features/acd/acd_leg.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "features/acd/service_leg.h"

namespace {

using namespace control_test;

// Collects the calls committed during a test. It is a static list because the hook below is a
// lambda without captures and cannot reach the fixture's members.
std::vector<int>& commits()
{
    static std::vector<int> calls;
    return calls;
}

// Sets up a group "sales" and a call of type "acd" with one main leg whose id is "42". Each test
// gets a fresh set, and the commit hook is wrapped so that commits can be counted.
class AcdLeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list outlives a single test, so entries left by the one before must go first.
        commits().clear();
        service_leg_commit = [](int call) {
            commits().push_back(call);
            // The real commit still runs after the call is noted, which keeps the store behaving
            // as it does in use.
            service_leg_commit_row(call);
        };
        group = h.add_account("sales", "acds");
        call = h.add_call("q1@host");
        set(cobjs, call, cobjs_type, S("acd"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(group), false, false);
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("42"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    }
    // The hook is global; left in place, the wrapper would also serve tests outside this fixture.
    void TearDown() override { service_leg_commit = service_leg_commit_row; }

    harness h;
    int group = 0, call = 0, leg = 0;
};

// Passing leg 0 must lead to the call's main leg, its id, and the group's account and domain.
TEST_F(AcdLeg, LoadsTheMainLegAndTheGroup)
{
    acd_leg r;
    acd_leg_create(r, call, 0);
    EXPECT_EQ(r.call, static_cast<uint32_t>(call));
    EXPECT_EQ(r.leg, static_cast<uint32_t>(leg));
    EXPECT_EQ(to_std(r.leg_call_id), "42");
    EXPECT_EQ(r.account, static_cast<uint32_t>(group));
    EXPECT_EQ(r.domain, h.domain);
    acd_leg_destroy(r);

    // A call object without a main leg: leg 0 and no leg reference.
    set(cobjs, call, cobjs_leg, S(""), false, false);
    // The same record is created again after its destroy, which shows that a released record can
    // be reused and keeps nothing of the old leg.
    acd_leg_create(r, call, 0);
    EXPECT_EQ(r.leg, 0u);
    EXPECT_EQ(to_std(r.leg_call_id), "");
    acd_leg_destroy(r);
}

// Each row: the columns as a previous event left them, what the record
// reads, and what one event that changes nothing writes back.
TEST_F(AcdLeg, RoundTripsTheWorkingColumns)
{
    static const struct {
        const char *i4, *i5, *i6, *i7;
        uint32_t spare, outbound;
        bool confirm;
        uint64_t wait_ms;
        const char *want_i4, *want_i5, *want_i6, *want_i7;
    } rows[] = {
        // Empty columns take their written forms after the first event.
        { "", "", "", "", 0, 0, false, 0, "0", "0", "false", "0.0" },
        // "i7" is seconds and a millisecond count, not a decimal fraction.
        { "9", "3", "true", "12.5", 9, 3, true, 12005, "9", "3", "true", "12.5" },
        { "0", "0", "false", "12.500", 0, 0, false, 12500, "0", "0", "false", "12.500" },
        { "0", "0", "false", "12.05", 0, 0, false, 12005, "0", "0", "false", "12.5" },
        { "0", "0", "false", "1772366400.999", 0, 0, false, 1772366400999ull, "0", "0", "false",
          "1772366400.999" },
        // Only the exact "true" confirms; other integer texts read as numbers.
        { " 12", "7x", "TRUE", "5", 12, 7, false, 5000, "12", "7", "false", "5.0" },
    };
    // Each row passes through two events. The first compares the values read and the texts written
    // back, the second proves that the written form means the same.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.i4) + "|" + row.i5 + "|" + row.i6 + "|" + row.i7);
        set(cobjs, call, cobjs_i4, S(row.i4), false, false);
        set(cobjs, call, cobjs_i5, S(row.i5), false, false);
        set(cobjs, call, cobjs_i6, S(row.i6), false, false);
        set(cobjs, call, cobjs_i7, S(row.i7), false, false);
        acd_leg r;
        acd_leg_create(r, call, 0);
        EXPECT_EQ(r.spare_number, row.spare);
        EXPECT_EQ(r.outbound_row, row.outbound);
        EXPECT_EQ(r.confirm_pending, row.confirm);
        EXPECT_EQ(r.wait_start.value, row.wait_ms);
        acd_leg_destroy(r);
        EXPECT_EQ(cell(cobjs, call, cobjs_i4), row.want_i4);
        EXPECT_EQ(cell(cobjs, call, cobjs_i5), row.want_i5);
        EXPECT_EQ(cell(cobjs, call, cobjs_i6), row.want_i6);
        EXPECT_EQ(cell(cobjs, call, cobjs_i7), row.want_i7);
        // What was written reads back to the same values.
        acd_leg_create(r, call, 0);
        // This catches a format that drifts: "12.05" is read as 12005 and written as "12.5", which
        // must again give 12005 and not 12500.
        EXPECT_EQ(r.wait_start.value, row.wait_ms);
        EXPECT_EQ(r.spare_number, row.spare);
        acd_leg_destroy(r);
    }
}

// Changes fields of several kinds and expects each in its own column, which would expose a mix-up
// in the column order.
TEST_F(AcdLeg, WritesWhatTheHandlerChanged)
{
    set(cobjs, call, cobjs_if, S("kept"), false, false);
    acd_leg r;
    acd_leg_create(r, call, 0);
    r.state = S("waiting");
    r.announce_cycle = S("3 2");
    r.pending_prompt = S("$a/acd_position.wav");
    r.agent = S("17");
    r.wait_start.value = 1772366400005ull;
    r.outbound_row = 44;
    r.confirm_pending = true;
    acd_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "waiting");
    // The handler did not touch this field, so the text has to survive the round trip.
    EXPECT_EQ(cell(cobjs, call, cobjs_if), "kept");
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), "3 2");
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "$a/acd_position.wav");
    EXPECT_EQ(cell(cobjs, call, cobjs_i3), "17");
    EXPECT_EQ(cell(cobjs, call, cobjs_i5), "44");
    EXPECT_EQ(cell(cobjs, call, cobjs_i6), "true");
    // 1772366400005 splits into 1772366400 seconds and 5 milliseconds, and the 5 is written
    // without leading zeros.
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "1772366400.5");
    // Nine columns are written but the row is committed once.
    EXPECT_EQ(commits(), std::vector<int>{ call });
}

// Covers the two cases in which destroy must leave the store alone: the record's call was set to
// 0, or the row was deleted during the event.
TEST_F(AcdLeg, WritesNothingForAGoneOrHandedOnCall)
{
    set(cobjs, call, cobjs_is, S("waiting"), false, false);
    acd_leg r;
    acd_leg_create(r, call, 0);
    r.state = S("connected");
    r.call = 0; // handed on through dial_number
    acd_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "waiting");
    // An untouched column shows that nothing at all was written, because even an unchanged record
    // would have turned the empty "i6" into "false".
    EXPECT_EQ(cell(cobjs, call, cobjs_i6), "");

    acd_leg_create(r, call, 0);
    r.state = S("connected");
    // The row goes between create and destroy, so the record still holds a call number that is not
    // 0 and only the row check can stop the write.
    delete_row(cobjs, call); // the call ended during the handler
    acd_leg_destroy(r);
    EXPECT_FALSE(row_exists(cobjs, call));
    // Checked at the end, so it covers both halves of the test.
    EXPECT_TRUE(commits().empty());
}

// Checks the wording of the prefix and that the level decides what reaches the log.
TEST_F(AcdLeg, LogsWithTheGroupName)
{
    acd_leg r;
    acd_leg_create(r, call, 0);
    str text;
    acd_log_text(text, r, S("Caller entered the queue"));
    EXPECT_EQ(to_std(text), "Call " + std::to_string(call) + ": [ACD sales] Caller entered the queue");
    // At level 5 a message of level 5 is still admitted, while one of level 6 is dropped.
    set_log_level(LOG_APP, S("5"));
    acd_log(r, 5, S("hello"));
    acd_log(r, 6, S("too detailed"));
    acd_leg_destroy(r);
    std::string prefix = "Call " + std::to_string(call) + ": [ACD sales] ";
    EXPECT_TRUE(was_logged(prefix + "hello"));
    EXPECT_FALSE(was_logged(prefix + "too detailed"));
}

// Looks at the command sent for a looping list, a list played once and an empty list. Even the
// empty list sends one, since the caller's leg still has to be answered.
TEST_F(AcdLeg, AnswersAndPlays)
{
    static const struct {
        const char* list;
        bool loop;
        const char *want_loop, *want_report;
    } rows[] = {
        { "$m/moh.wav", true, "true", "false" },
        { "$a/acd_welcome.wav space20", false, "false", "true" },
        { "", false, "false", "true" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        // Takes out commands left from the setup or the previous row, so the count below is of
        // this call alone.
        h.commands();
        acd_leg r;
        acd_leg_create(r, call, 0);
        acd_answer_and_play(r, S(row.list), row.loop);
        acd_leg_destroy(r);
        auto sent = h.commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, 65);
        // Turns the numbered fields into a map, so the checks do not depend on their order in the
        // command.
        std::map<int, std::string> f(sent[0].values.begin(), sent[0].values.end());
        EXPECT_EQ(f[19], "42");
        EXPECT_EQ(f[136], "200");
        EXPECT_EQ(f[137], "Ok");
        EXPECT_EQ(f[100], row.want_loop);
        // The report flag is the opposite of the loop flag in each row, matching the pair passed
        // by acd_answer_and_play.
        EXPECT_EQ(f[98], row.want_report);
        EXPECT_EQ(f[16], "false");
    }
}

} // namespace
