// Whether an agent may be offered a queued call, check by check, with the
// monotonic clock of call control driven by the test; the night-service
// tests over the primary list; and the CSTA agent states.
#include "features/acd/acd_availability.h"

#include <gtest/gtest.h>

#include <memory>

#include "features/acd/acd_leg.h"
#include "features/acd/acd_queue_pages.h"
#include "features/acd/acd_test_util.h"

namespace {

using namespace acd_test;

// A group "sales" with agent 40, registered, and one waiting caller.
struct world {
    world()
    {
        // Starts the clock at 100 seconds, so a stamp a few seconds old is still a positive time.
        virtual_clock::now_ns() = 100 * 1000000000LL;
        agent = f.agent("40");
        // The group must exist before its settings row is looked up and a call is queued in it.
        group = f.group("sales", { { "all_agents", "40" } });
        row = acd_settings_row(group);
        call = f.queued_call(group, "waiting", fixture::wall_now(), "<sip:+15550100@pbx.example>");
        f.registration(agent);
        // Drops whatever the setup logged, so a test sees only its own lines.
        clear_log();
    }
    bool available() { return acd_agent_available(call, row, S("40"), agent, 5); }
    // The one refusal line, or "" for none.
    std::string refusal()
    {
        // Matching lines are joined without a separator, so a second refusal spoils the comparison
        // instead of passing unnoticed.
        std::string found;
        for (const std::string& line : logged_lines())
            if (line.rfind("Extension ", 0) == 0 || line.rfind("Free agent", 0) == 0)
                found += line;
        return found;
    }
    // An "avail" stamp the given ms before now.
    void ended_ms_ago(int64_t ms)
    {
        // The stamp is the clock in nanoseconds, written as hex. With the clock at 100 s, 4400 ms
        // gives 95.6 s; a negative argument puts the stamp ahead of the clock, so -3600000 gives
        // 3700 s.
        f.setting(agent, "avail",
                  to_std(u64_to_hex(static_cast<uint64_t>(virtual_clock::now_ns() - ms * 1000000))).c_str());
    }

    // The constructor body fills the numbers below through this fixture: agent and group are
    // accounts, row is the group's "acds" row and call the waiting call.
    fixture f;
    int agent = 0, group = 0, row = 0, call = 0;
};

class AcdAvailability : public ::testing::Test {
protected:
    void SetUp() override { w = std::make_unique<world>(); }
    void TearDown() override { w.reset(); }
    std::unique_ptr<world> w;
};

TEST_F(AcdAvailability, ChecksInOrderWithOneLineEach)
{
    // One case: arrange changes a fresh world in a single respect or a few, and line is the exact
    // text that must be logged.
    struct setup_row {
        const char* name;
        void (*arrange)(world& t);
        const char* line; // "" when available
    };
    // The cases follow the order of the checks. The two wrap-up rows around 4.5 seconds pin the
    // rounding: 4400 ms must count as less than 5 seconds, 4600 ms must not.
    static const setup_row rows[] = {
        { "free", [](world&) {}, "" },
        { "dnd", [](world& t) { t.f.setting(t.agent, "dnd", "true"); }, "Extension 40 is on DND" },
        { "wrap-up 4.4 of 5", [](world& t) { t.ended_ms_ago(4400); },
          "Extension 40 is in wrap-up time" },
        { "wrap-up 4.6 of 5", [](world& t) { t.ended_ms_ago(4600); }, "" },
        { "stamp not 16 digits", [](world& t) { t.f.setting(t.agent, "avail", "12ab"); }, "" },
        // A stamp from before a reboot lies ahead of the clock: long over.
        { "stamp ahead", [](world& t) { t.ended_ms_ago(-3600000); },
          "Extension 40 has a wrap-up stamp ahead of the clock, treated as expired" },
        { "resident", [](world& t) { t.f.setting(t.agent, "euse", "resident"); },
          "Extension 40 is residential" },
        { "other call", [](world& t) { t.f.leg(t.f.h.add_call("x@h"), t.agent); },
          "Extension 40 has another call" },
        { "this call, no multicall", [](world& t) { t.f.leg(t.call, t.agent); },
          "Extension 40 has another call" },
        { "multicall, other call",
          [](world& t) {
              set(acds, t.row, acds_multicall, S("true"), false, false);
              // The leg belongs to a new call, not to the waiting one, so the check for a leg in
              // the same call lets it pass.
              t.f.leg(t.f.h.add_call("x@h"), t.agent);
          },
          "" },
        { "multicall, cw off",
          [](world& t) {
              set(acds, t.row, acds_multicall, S("true"), false, false);
              // Multicall is on here, otherwise the leg would be refused as another call before
              // call waiting is looked at.
              t.f.setting(t.agent, "cw", "false");
              t.f.leg(t.f.h.add_call("x@h"), t.agent);
          },
          "Extension 40 has call waiting disabled" },
        { "multicall, ringing here",
          [](world& t) {
              set(acds, t.row, acds_multicall, S("true"), false, false);
              // The leg refers to the waiting call itself, which multicall does not excuse.
              t.f.leg(t.call, t.agent);
          },
          "Extension 40 is already in the call" },
        { "line limit",
          [](world& t) {
              set(acds, t.row, acds_multicall, S("true"), false, false);
              // One line and one leg reach the limit. Multicall has to be on for the check to get
              // this far.
              t.f.setting(t.agent, "lines", "1");
              t.f.leg(t.f.h.add_call("x@h"), t.agent);
          },
          "Extension 40 cannot have more calls" },
        { "no contact, no cell",
          [](world&) { clear_table(registrations); },
          "Extension 40 has no registrations and has no registrations and does not include cell phone" },
        { "no contact, cell unreg",
          [](world& t) {
              // Removes the registration made by the world's constructor, which leaves the agent
              // without a contact. "unreg" then has to admit it by way of the cell phone.
              clear_table(registrations);
              t.f.setting(t.agent, "cell_acd", "unreg");
          },
          "" },
        { "no contact, cell unreg, ncf",
          [](world& t) {
              clear_table(registrations);
              // The cell phone would be allowed by this value, so the refusal can only come from
              // the group's "ncf".
              t.f.setting(t.agent, "cell_acd", "unreg");
              set(acds, t.row, acds_ncf, S("true"), false, false);
          },
          "Extension 40 has no registrations and will not get calls on cell phone in this ACD" },
        { "no contact, cell off for this caller",
          [](world& t) {
              clear_table(registrations);
              // This value alone would admit the agent; the cell phone test for the caller comes
              // first and refuses it.
              t.f.setting(t.agent, "cell_acd", "true");
              t.f.setting(t.agent, "disable_cell", "true");
          },
          "Extension 40 cell phone is not enabled" },
        { "outside hours, app only",
          [](world& t) {
              clear_table(registrations);
              // The push token is now the only contact. Outside working hours it is cleared, and
              // nothing is left to ring.
              t.f.push_token(t.agent, "tok1");
              int flag = t.f.h.add_account("night", "srvflags");
              set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S("true"), false, false);
              // The setting names the service flag by its account number; the flag was switched on
              // above, which puts the cell phone outside its hours.
              t.f.setting(t.agent, "cell_night", std::to_string(flag).c_str());
              // Even with the cell phone allowed, the agent stays refused, because the hours check
              // ends the matter before this setting is read.
              t.f.setting(t.agent, "cell_acd", "true");
          },
          "Extension 40 is outside of working hours" },
        { "outside hours, desk phone",
          [](world& t) {
              int flag = t.f.h.add_account("night", "srvflags");
              set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S("true"), false, false);
              // The registration from the constructor stays, so the hours line is logged and the
              // agent is available all the same.
              t.f.setting(t.agent, "cell_night", std::to_string(flag).c_str());
          },
          "Extension 40 is outside of working hours" },
    };
    // One result per row, in the same order. It can't be derived from the log line: "stamp ahead"
    // and "outside hours, desk phone" log one and are still available.
    static const bool want_available[] = {
        true, false, false, true, true, true, false, false, false, true, false, false, false,
        false, true, false, false, false, true,
    };
    // Catches a row added without its result, or the reverse, at compile time.
    static_assert(sizeof want_available / sizeof want_available[0] == sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        SCOPED_TRACE(rows[i].name);
        // The old world must go first: make_unique would otherwise build the new one while the old
        // one still exists, and both work on the same tables and clock.
        w.reset();
        w = std::make_unique<world>();
        rows[i].arrange(*w);
        // Arranging a case may log as well; only the lines of the check itself are to be compared.
        clear_log();
        EXPECT_EQ(w->available(), want_available[i]);
        EXPECT_EQ(w->refusal(), rows[i].line);
    }
    // The stamp from before the reboot is reported once.
    w->ended_ms_ago(-3600000);
    clear_log();
    EXPECT_TRUE(w->available());
    EXPECT_EQ(w->refusal(), "");
}

TEST_F(AcdAvailability, HigherPriorityGroupWithCallersKeepsTheAgent)
{
    // Agent 40 is now in the lists of both groups, so "urgent" can compete with "sales" for it.
    int urgent = w->f.group("urgent", { { "all_agents", "40" } });
    // mine is the priority of "sales", theirs that of "urgent". Only the first row refuses, since
    // 1 is non-zero, below 2 and has a caller waiting. The others each break one condition: no
    // caller, own priority 0, other priority 0, equal, and other priority lower in rank.
    static const struct {
        const char *mine, *theirs;
        bool caller_waiting, want;
    } rows[] = {
        { "2", "1", true, false }, { "2", "1", false, true }, { "0", "1", true, true },
        { "2", "0", true, true },  { "2", "2", true, true },  { "1", "2", true, true },
    };
    int waiting = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mine) + " vs " + r.theirs + (r.caller_waiting ? " waiting" : ""));
        set(acds, w->row, acds_prio, S(r.mine), false, false);
        w->f.setting(urgent, "prio", r.theirs);
        // The caller of the previous row must leave, or a row without a waiting caller would still
        // find one in "urgent".
        if (waiting != 0)
            delete_row(cobjs, waiting);
        waiting = r.caller_waiting ? w->f.queued_call(urgent, "next", fixture::wall_now()) : 0;
        clear_log();
        EXPECT_EQ(w->available(), r.want);
        // The line must appear exactly when the agent is refused, so a refusal for some other
        // reason fails here.
        EXPECT_EQ(was_logged("Free agent 40 is not selected because a higher priority ACD has calls waiting for it"),
                  !r.want);
    }
}

TEST_F(AcdAvailability, NightServiceTestsOverThePrimaryList)
{
    int a41 = w->f.agent("41");
    acd_leg record;
    // The tests take the group and domain from this record, not from the world.
    acd_leg_create(record, w->call, 0);
    w->f.setting(w->group, "all_agents", "");
    EXPECT_TRUE(acd_primary_agents_logged_out(record));
    EXPECT_TRUE(acd_all_agents_unregistered(record));
    EXPECT_TRUE(acd_all_agents_busy(record));

    // "sales" is a group and is skipped. 41 is logged in without DND, which settles the first
    // test; 40 is registered and free, which settles the other two.
    w->f.setting(w->group, "all_agents", "sales 41 40");
    EXPECT_FALSE(acd_primary_agents_logged_out(record));
    EXPECT_TRUE(was_logged("Call " + std::to_string(w->call) + ": [ACD sales] Account sales is not an extension"));
    EXPECT_FALSE(acd_all_agents_unregistered(record));
    EXPECT_FALSE(acd_all_agents_busy(record));

    // 40 on do-not-disturb, 41 logged in without a phone.
    w->f.setting(w->agent, "dnd", "true");
    EXPECT_FALSE(acd_primary_agents_logged_out(record)); // 41 is in and free of DND
    EXPECT_FALSE(acd_all_agents_unregistered(record));           // 40 still registered
    // 40 fails on do-not-disturb and 41 has no contact, so neither is free, although both are
    // logged in.
    EXPECT_TRUE(acd_all_agents_busy(record));
    // Logs 41 out of this group by its number. Only 40 is left to count, and its do-not-disturb
    // makes the first test true.
    w->f.setting(a41, "loggedout", std::to_string(w->group).c_str());
    EXPECT_TRUE(acd_primary_agents_logged_out(record));
    w->f.setting(w->agent, "dnd", "");
    // 40 is registered and off do-not-disturb again; the leg alone makes it busy.
    w->f.leg(w->f.h.add_call("x@h"), w->agent);
    EXPECT_TRUE(acd_all_agents_busy(record));
    // With call 0 the record no longer holds the call when it is destroyed, as after a handler has
    // handed the call on.
    record.call = 0;
    acd_leg_destroy(record);
}

TEST_F(AcdAvailability, CstaAgentStates)
{
    int a41 = w->f.agent("41");
    // A recover time below 1 counts as 5 seconds, which the wrap-up state below relies on.
    w->f.setting(w->group, "recover_time", "0");
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("nobody"))), "agentNull");
    // 41 is an extension but not in the group's list, so it gets the same state as an unknown
    // name.
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("41"))), "agentNull");
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("40"))), "agentReady");
    // 3 seconds are less than the 5 in force, so the agent is still in wrap-up.
    w->ended_ms_ago(3000);
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("40"))), "agentWorkingAfterCall");
    // Now the same 3 seconds exceed the wrap-up of 2, and the agent is ready without a new stamp.
    w->f.setting(w->group, "recover_time", "2");
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("40"))), "agentReady");
    w->f.leg(w->f.h.add_call("x@h"), w->agent);
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("40"))), "agentBusy");
    // The leg is still there, so this shows that do-not-disturb outranks busy.
    w->f.setting(w->agent, "dnd", "true");
    EXPECT_EQ(to_std(acd_agent_csta_state(w->f.h.domain, w->group, S("40"))), "dnd");
    // Do-not-disturb comes before the missing registration.
    w->f.setting(a41, "dnd", "true");
    EXPECT_EQ(to_std(agent_csta_state(a41, 5)), "dnd");
    w->f.setting(a41, "dnd", "");
    // Asked without a group, 41 gets its own state here, not the "agentNull" it had through the
    // group.
    EXPECT_EQ(to_std(agent_csta_state(a41, 5)), "not registered");
}

} // namespace
