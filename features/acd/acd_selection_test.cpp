// Which agents a stage rings and in what order, the usage list, the wait
// history behind the expected-wait announcement, and the state change.
#include "features/acd/acd_selection.h"

#include <gtest/gtest.h>

#include "features/acd/acd_leg.h"
#include "features/acd/acd_test_util.h"

namespace {

using namespace acd_test;

// Holds one group, its settings row, one waiting call and the leg record that the selection
// functions take. SetUp has to build them in that order, since the row and the call need the group
// and the record needs the call.
class AcdSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        group = f.group("sales");
        row = acd_settings_row(group);
        call = f.queued_call(group, "waiting", fixture::wall_now());
        acd_leg_create(record, call, 0);
    }
    void TearDown() override
    {
        // The record lets go of its call first, so that destroying it works on a record that names
        // no call.
        record.call = 0;
        acd_leg_destroy(record);
        // The generator is a global pointer that outlives the fixture. Without this a later test
        // would draw from the key list of the random test.
        acd_random_source = std::rand;
    }
    resultset ids(std::initializer_list<int> values)
    {
        resultset out;
        for (int v : values)
            resultset_insert(out, v);
        return out;
    }
    fixture f;
    int group = 0, row = 0, call = 0;
    acd_leg record;
};

TEST_F(AcdSelection, IdleOrderAndSpeedLimit)
{
    set(acds, row, acds_algorithm, S("idle"), false, false);
    // The wanted ids are written in ascending order, not in the order of choice: the speed limit
    // decides who is in the set, and the set is what is compared.
    static const struct {
        const char* usage;
        const char* speed;
        std::vector<int> want;
    } rows[] = {
        // Never-connected 7 first, then the least recently connected.
        { "9 5", "1", { 7 } },
        { "9 5", "2", { 7, 9 } },
        { "9 5", "3", { 5, 7, 9 } },
        { "9 5", "", { 7 } },
        { "9 5", "0", { 7 } },
        { "9 5", "2/10", { 7, 9 } },
        // A used agent that is no longer available is passed over.
        { "11 5 9", "2", { 5, 7 } },
        // Without usage the highest id leads.
        { "", "1", { 9 } },
        { "  0 -3 x ", "2", { 7, 9 } },
    };
    // In the row "11 5 9" with limit 2, agent 11 is not available, so the order is 7, 5, 9 and the
    // set is 5 and 7. In the last row no word gives a usable id, so 9 and 7 lead as the highest
    // ids.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.usage) + " / " + r.speed);
        set(acds, row, acds_usage, S(r.usage), false, false);
        set(acds, row, acds_speed_limit, S(r.speed), false, false);
        EXPECT_EQ(members(acd_select_agents(record, row, ids({ 5, 7, 9 }))), r.want);
    }
}

// The lists give the order 42, 40, 41, as "all_agents" comes before "pool2" and the second mention
// of 40 adds nobody. The double blank must not produce an empty name.
TEST_F(AcdSelection, ListOrderSkipsUnknownNames)
{
    int a40 = f.agent("40"), a41 = f.agent("41"), a42 = f.agent("42");
    set(acds, row, acds_algorithm, S("list"), false, false);
    set(acds, row, acds_all_agents, S("ghost 42  40"), false, false);
    set(acds, row, acds_pool2, S("41 40"), false, false);
    static const struct {
        const char* speed;
        std::vector<int> want;
    } rows[] = { { "1", { a42 } }, { "2", { a40, a42 } }, { "5", { a40, a41, a42 } } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        set(acds, row, acds_speed_limit, S(r.speed), false, false);
        EXPECT_EQ(members(acd_select_agents(record, row, ids({ a40, a41, a42 }))), r.want);
    }
    // "ghost" stands first in the list, so the search meets it before any limit is reached.
    EXPECT_TRUE(was_logged("Call " + std::to_string(call) + ": [ACD sales] User ghost not found"));
    // Only available agents are picked.
    EXPECT_EQ(members(acd_select_agents(record, row, ids({ a41 }))), std::vector<int>{ a41 });
}

// Leaves the algorithm unset to get the random pick, with a generator that plays back a fixed list
// of keys.
TEST_F(AcdSelection, RandomOrderFromTheGenerator)
{
    // Static because a lambda without captures is what converts to the plain function pointer, and
    // such a lambda can reach static variables but not locals.
    static std::vector<int> keys;
    keys = { 30, 10, 10, 20 }; // the second 10 is drawn again
    acd_random_source = [] {
        int k = keys.front();
        keys.erase(keys.begin());
        return k;
    };
    set(acds, row, acds_speed_limit, S("2"), false, false);
    // 5 gets 30, 7 gets 10, 9 draws 10 again and then 20.
    EXPECT_EQ(members(acd_select_agents(record, row, ids({ 5, 7, 9 }))), (std::vector<int>{ 7, 9 }));
    // All four keys must be used up. A leftover 20 would mean that the repeated 10 was accepted
    // for agent 9.
    EXPECT_TRUE(keys.empty());
}

// Covers a move from the front, a first entry, a list with stray blanks that comes back with
// single ones, and an agent who is already alone in the list.
TEST_F(AcdSelection, UsageMovesTheAgentToTheEnd)
{
    static const struct {
        const char* before;
        int agent;
        const char* after;
    } rows[] = { { "5 9 7", 5, "9 7 5" }, { "", 3, "3" }, { " 9  5 ", 9, "5 9" }, { "7", 7, "7" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        set(acds, row, acds_usage, S(r.before), false, false);
        acd_note_agent_usage(record, row, r.agent);
        EXPECT_EQ(cell(acds, row, acds_usage), r.after);
    }
}

TEST_F(AcdSelection, WaitHistoryAndExpectedWait)
{
    // A whole second in milliseconds, so that offsets show up directly in the part after the dot.
    const uint64_t t0 = 1772366400000ull;
    // The first row averages 75 seconds, and 75 + 30 stays below two minutes. The waits 29, 30, 89
    // and 90 sit on both sides of the half-minute borders; 7199999 and 7200000 sit on both sides
    // of the age limit.
    static const struct {
        std::vector<std::pair<int, int64_t>> waits; // seconds waited, recorded ms after t0
        int64_t reference_ms;                       // after t0
        int want;
    } rows[] = {
        { { { 100, 0 }, { 50, 0 } }, 1000, 1 },
        { { { 29, 0 } }, 0, 0 },
        { { { 30, 0 } }, 0, 1 },
        { { { 89, 0 } }, 0, 1 },
        { { { 90, 0 } }, 0, 2 },
        { { { 600, 0 } }, 7199999, 10 },
        { { { 600, 0 } }, 7200000, 0 },
        // Recorded after the caller started waiting: not counted.
        { { { 600, 5000 } }, 4000, 0 },
        { {}, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reference_ms);
        set(acds, row, acds_lastwait, S(""), false, false);
        // The entries are written by acd_record_wait itself, so each row also checks that the
        // reader understands the writer's text.
        for (const auto& w : r.waits)
            acd_record_wait(group, w.first, t0 + w.second);
        EXPECT_EQ(acd_expected_wait_minutes(group, t0 + r.reference_ms), r.want);
    }
    // Four entries at most; the text form of the time keeps plain millis.
    set(acds, row, acds_lastwait, S(""), false, false);
    // Five recordings into an empty list: the fifth finds four entries and pushes out the one with
    // wait 1.
    for (int i = 1; i <= 5; i++)
        acd_record_wait(group, i, t0 + 5);
    EXPECT_EQ(cell(acds, row, acds_lastwait),
              "2:1772366400.5 3:1772366400.5 4:1772366400.5 5:1772366400.5");
    // An edited list of six loses one entry per recording.
    set(acds, row, acds_lastwait, S("1:1.0 2:1.0  3:1.0 4:1.0 5:1.0 6:1.0"), false, false);
    // 2000 ms is written as "2.0". The entry with wait 1 goes out as the new one comes in, so the
    // length stays six.
    acd_record_wait(group, 7, 2000);
    EXPECT_EQ(cell(acds, row, acds_lastwait), "2:1.0 3:1.0 4:1.0 5:1.0 6:1.0 7:2.0");
}

TEST_F(AcdSelection, StateChangeStampsAndRecords)
{
    // Called for its effect: it takes away the commands left by the set-up, so that the check
    // below sees what the state change itself sends.
    f.h.commands();
    // Puts the start of the wait 42 seconds back, which the "connected" step must write as "42:".
    record.wait_start.value = fixture::wall_now() - 42000;
    record.state = S("waiting");
    // Going to the state the record already has must do nothing: no command and no log line.
    acd_set_state(record, S("waiting"));
    EXPECT_TRUE(f.h.commands().empty());
    EXPECT_FALSE(was_logged("Call " + std::to_string(call) + ": [ACD sales] Go from state waiting to state waiting"));

    acd_set_state(record, S("ringing"));
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "ringing");
    EXPECT_EQ(cell(cobjs, call, cobjs_st), "dr");
    EXPECT_TRUE(was_logged("Call " + std::to_string(call) + ": [ACD sales] Go from state waiting to state ringing"));
    // Ringing is not yet the end of the wait, so the history must still be empty here.
    EXPECT_EQ(cell(acds, row, acds_lastwait), "");

    acd_set_state(record, S("connected"));
    EXPECT_EQ(to_std(record.state), "connected");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    EXPECT_EQ(cell(cobjs, call, cobjs_st), "dt");
    // Compares the waited seconds alone, since the rest of the entry is the connection time and
    // changes from run to run.
    EXPECT_EQ(cell(acds, row, acds_lastwait).substr(0, 3), "42:");
    EXPECT_FALSE(f.h.commands().empty()); // the music stops

    // "obc" stops the music too but records no wait and leaves "sc".
    set(cobjs, call, cobjs_sc, S("487"), false, false);
    // Sets the state directly, so the step to "obc" starts from "obs" without the effects of
    // another transition.
    record.state = S("obs");
    acd_set_state(record, S("obc"));
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "487");
    // Entries are separated by blanks, so a list without a blank still holds just the one entry of
    // the "connected" step.
    EXPECT_EQ(cell(acds, row, acds_lastwait).find(' '), std::string::npos);
    EXPECT_FALSE(f.h.commands().empty());
}

} // namespace
