// Call-object callbacks: replacement by type, kept records, cancellation,
// and a randomized run against a plain list model of the callback list.
#include "calls/control/call_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "calls/control/control_test_util.h"
#include "calls/control/teardown.h"
#include "calls/control/call_objects.h"

using namespace control_test;

namespace {

// One fired callback as the handler saw it, with the id it was fired under.
struct fired {
    int call, leg;
    std::string type, argument;
    int id;
};

std::vector<fired>& fires()
{
    static std::vector<fired> list;
    return list;
}

// The id is not among the handler's arguments; it has to be read now, as it is valid only during
// the firing.
void record_fire(int call, int leg, const str& type, const str& argument)
{
    fires().push_back({ call, leg, to_std(type), to_std(argument), firing_call_callback_id() });
}

// Leaves out the ids, so that tests with a fixed sequence do not depend on how many callbacks
// earlier tests scheduled.
std::string describe(const std::vector<fired>& list)
{
    std::string out;
    for (const fired& f : list)
        out += std::to_string(f.call) + "/" + std::to_string(f.leg) + "/" + f.type + "/" + f.argument + " ";
    return out;
}

// With ids, for the random run, where two records can look alike in every other respect.
std::string describe_with_ids(const std::vector<fired>& list)
{
    std::string out;
    for (const fired& f : list)
        out += "#" + std::to_string(f.id) + " " + std::to_string(f.call) + "/" + std::to_string(f.leg) +
               "/" + f.type + "/" + f.argument + " ";
    return out;
}

// Sends fired callbacks to the recorder in place of on_timeout() and gives each test one call
// object to schedule on.
class CallCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        fires().clear();
        set_call_callback_handler(record_fire);
        call = h.add_call("cb@host");
    }
    // The handler is a global pointer, so it is taken back for tests that expect on_timeout().
    void TearDown() override { set_call_callback_handler(nullptr); }
    harness h;
    int call = 0;
};

TEST_F(CallCallbacks, SchedulingReplacesTheSameType)
{
    schedule_call_callback(call, 1000, S("mute"), S("first"), false);
    schedule_call_callback(call, 3000, S("mute"), S("second"), false);
    EXPECT_EQ(call_callback_count(), 1);
    // Far past both delays: the first callback would have fired at 1000 ms had it not been
    // replaced.
    h.advance_ms(5000);
    EXPECT_EQ(describe(fires()), std::to_string(call) + "/0/mute/second ");

    // A call-wide one of a type also replaces the leg callbacks of that type.
    schedule_leg_callback(call, 7, 1000, S("wait"), S("leg"), false);
    schedule_leg_callback(call, 8, 1000, S("wait"), S("leg8"), false);
    schedule_leg_callback(call, 7, 1000, S("prompt"), S("other type"), false);
    // Removes "wait" on legs 7 and 8 but leaves "prompt", which is due at 1000 ms and so comes
    // before the new call-wide one at 2000 ms.
    schedule_call_callback(call, 2000, S("wait"), S("call"), false);
    fires().clear();
    h.advance_ms(3000);
    EXPECT_EQ(describe(fires()), std::to_string(call) + "/7/prompt/other type " +
                                     std::to_string(call) + "/0/wait/call ");
    EXPECT_FALSE(has_call_callbacks(call));
}

TEST_F(CallCallbacks, KeptTicksSurviveAllButTheForcedCancellation)
{
    schedule_leg_callback(call, 3, 1000, S("tocrg"), S("true"), true);
    // The same type and leg again, yet both stay, since replacement passes over kept records.
    schedule_leg_callback(call, 3, 1000, S("tocrg"), S("true"), true);
    cancel_call_callbacks(call, false);
    cancel_call_callback_type(call, S("tocrg"));
    cancel_leg_callback_type(call, 3, S("tocrg"));
    EXPECT_EQ(call_callback_count(), 2);
    h.advance_ms(1000);
    EXPECT_EQ(fires().size(), 2u);
    // Fired, the records are gone: nothing without a timer piles up.
    EXPECT_EQ(call_callback_count(), 0);
    EXPECT_FALSE(has_call_callbacks(call));

    schedule_leg_callback(call, 3, 1000, S("tocrg"), S("true"), true);
    int leg = create_leg(true, S("3"), S("cb@host"), S(""), S(""), call, false);
    (void)leg;
    // Ending the call must remove even kept records, so that no tick fires for a call that is
    // over.
    hangup_call(call, 486, S("Busy Here"), false);
    EXPECT_EQ(call_callback_count(), 0);
    fires().clear();
    h.advance_ms(2000);
    EXPECT_TRUE(fires().empty());
}

TEST_F(CallCallbacks, RescheduleFromTheHandlerFiresAgainWithANewId)
{
    // Static because the handler is a plain function pointer: the lambda may not capture, but it
    // can use a static local. It is set separately below, as an initializer would run only once.
    static int calls_left;
    calls_left = 2;
    set_call_callback_handler([](int c, int leg, const str& type, const str& argument) {
        record_fire(c, leg, type, argument);
        // Starting from 2, the first firing leaves 1 and schedules again, the second leaves 0 and
        // stops. The two firings fall at 500 and 1000 ms.
        if (--calls_left > 0)
            schedule_call_callback(c, 500, type, S("again"), false);
    });
    schedule_call_callback(call, 500, S("next_stage"), S("once"), false);
    // Stops 100 ms short of the deadline to show that nothing fires early.
    h.advance_ms(400);
    EXPECT_TRUE(fires().empty());
    h.advance_ms(100);
    EXPECT_EQ(fires().size(), 1u);
    h.advance_ms(500);
    EXPECT_EQ(describe(fires()), std::to_string(call) + "/0/next_stage/once " + std::to_string(call) +
                                     "/0/next_stage/again ");
    ASSERT_EQ(fires().size(), 2u);
    EXPECT_EQ(fires()[1].id, fires()[0].id + 1);
}

TEST_F(CallCallbacks, GoneCallsAndClearFireNothing)
{
    // Read before scheduling, because the log line checked below names the record by this id.
    int id = next_call_callback_id();
    schedule_call_callback(call, 0, S("press"), S(""), false);
    // Deletes the row directly, without the usual teardown, so the record is still pending when
    // its call is gone. It must then be logged and dropped without reaching the handler.
    delete_row(cobjs, call);
    h.advance_ms(1);
    EXPECT_TRUE(fires().empty());
    EXPECT_EQ(count_logged("Call object callback " + std::to_string(id) + " could not be executed"), 1);
    EXPECT_EQ(call_callback_count(), 0);

    int other = h.add_call("cb2@host");
    schedule_call_callback(other, 100, S("a"), S(""), false);
    schedule_leg_callback(other, 4, 100, S("b"), S(""), true);
    clear_call_callbacks();
    h.advance_ms(1000);
    EXPECT_TRUE(fires().empty());
    // Cancelling on a call with no records has to be harmless.
    cancel_call_callback_type(other, S("never scheduled"));
}

// The callback list as plain records in scheduling order, each with its
// deadline; firing takes the earliest deadline, then the earliest armed.
struct model_record {
    int id, call, leg;
    std::string type, argument;
    bool keep;
    int64_t deadline;
};

// A deliberately simple copy of the rules: one list searched from end to end, with no index and no
// timers, so that an error in the real bookkeeping is not repeated here.
struct callback_model {
    std::vector<model_record> list;
    int next_id = 1;
    // With by_leg false the leg is ignored, as for call-wide scheduling, which replaces a type on
    // all legs of the call.
    void cancel(int call, int leg, const std::string& type, bool by_leg)
    {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const model_record& r) {
                       return !r.keep && r.call == call && r.type == type && (!by_leg || r.leg == leg);
                   }),
                   list.end());
    }
    void cancel_all(int call, bool forced)
    {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const model_record& r) {
                       return r.call == call && (forced || !r.keep);
                   }),
                   list.end());
    }
    void schedule(int call, int leg, int64_t deadline, const std::string& type,
                  const std::string& argument, bool keep, bool by_leg)
    {
        // Cancels before it takes the new id, in the same order as the real code, so the ids stay
        // equal on both sides.
        cancel(call, leg, type, by_leg);
        list.push_back({ next_id++, call, leg, type, argument, keep, deadline });
    }
    // Fires everything due by now, in deadline then id order.
    void run_until(int64_t now, std::vector<fired>& out)
    {
        // Takes one record per round until none is due. The comparison is strict, so of two equal
        // deadlines the one earlier in the list wins, and that is the lower id.
        for (;;) {
            auto due = list.end();
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->deadline <= now && (due == list.end() || it->deadline < due->deadline))
                    due = it;
            if (due == list.end())
                return;
            out.push_back({ due->call, due->leg, due->type, due->argument, due->id });
            list.erase(due); // fired records go, kept ones too
        }
    }
};

// Applies the same random operations to the real list and the model and compares them after each
// step, then compares all firings at the end of each seed.
TEST_F(CallCallbacks, RandomRunMatchesTheListModel)
{
    // The empty text is a type like any other and must replace and cancel only itself.
    static const char* const types[] = { "mute", "wait", "tocrg", "prompt", "" };
    std::vector<int> calls = { call, h.add_call("r2@host"), h.add_call("r3@host") };
    for (uint32_t seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fixed seed gives the same sequence on each run, so the seed and step in a failure
        // message are enough to repeat it.
        std::mt19937 random(seed);
        callback_model model;
        clear_call_callbacks();
        // The real ids go on counting after a clear, so the model has to start from the same
        // number.
        model.next_id = next_call_callback_id();
        fires().clear();
        std::vector<fired> want;
        int64_t now_ms = 0;
        for (int step = 0; step < 400; step++) {
            int c = calls[random() % calls.size()];
            // Leg 0 is drawn on purpose: it is also the leg of call-wide records, so the two kinds
            // can replace each other.
            int leg = static_cast<int>(random() % 3);
            std::string type = types[random() % 5];
            std::string argument = std::to_string(step);
            bool keep = random() % 4 == 0;
            // Ranges from -5 to 44 ms, which covers negative and zero delays. The model counts
            // those as due now, hence the max() below.
            int delay = static_cast<int>(random() % 50) - 5;
            // Five of the eight values schedule and only three cancel or let time pass, so several
            // records are usually pending.
            switch (random() % 8) {
            case 0: case 1: case 2:
                schedule_call_callback(c, delay, from_std(type), from_std(argument), keep);
                model.schedule(c, 0, now_ms + std::max(delay, 0), type, argument, keep, false);
                break;
            case 3: case 4:
                schedule_leg_callback(c, leg, delay, from_std(type), from_std(argument), keep);
                model.schedule(c, leg, now_ms + std::max(delay, 0), type, argument, keep, true);
                break;
            case 5:
                cancel_call_callback_type(c, from_std(type));
                model.cancel(c, 0, type, false);
                break;
            case 6: {
                bool forced = random() % 2 == 0;
                cancel_call_callbacks(c, forced);
                model.cancel_all(c, forced);
                break;
            }
            default: {
                // May be 0, which still runs the queue and fires what was scheduled with no delay.
                int64_t step_ms = random() % 20;
                now_ms += step_ms;
                model.run_until(now_ms, want);
                h.advance_ms(step_ms);
                break;
            }
            }
            // Checked after each step, so a difference shows up where it arises and not only in
            // the final comparison.
            ASSERT_EQ(call_callback_count(), static_cast<int>(model.list.size())) << "step " << step;
            for (int cc : calls) {
                bool any = std::any_of(model.list.begin(), model.list.end(),
                                       [&](const model_record& r) { return r.call == cc; });
                ASSERT_EQ(has_call_callbacks(cc), any) << "step " << step;
            }
        }
        // More than the longest delay of 44 ms, so every record still pending fires before the
        // lists are compared.
        now_ms += 100;
        model.run_until(now_ms, want);
        h.advance_ms(100);
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(describe_with_ids(fires()), describe_with_ids(want));
    }
}

} // namespace
