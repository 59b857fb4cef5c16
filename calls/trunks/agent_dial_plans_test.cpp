#include "calls/trunks/agent_dial_plans.h"

#include <gtest/gtest.h>
#include <climits>
#include "calls/control/dialling.h"
#include "calls/trunks/dial_plan.h"
#include "calls/trunks/dial_plan_fixture.h"

using namespace control_test;

namespace {

// Group 300 (account 10) has plan 2, group 301 (account 11) none.
struct fixture {
    fixture()
    {
        load_dial_plan_fixture();
        dial_service_hooks = dial_service_defaults();
        clear_log();
    }
    ~fixture() { dial_service_hooks = dial_service_defaults(); }
    harness h;
};

int logged_into = 0;

void agent_of(int group)
{
    logged_into = group;
    set(extensions, 1, extensions_use_acd_dp, S("true"), false, false);
    dial_service_hooks.acd_agent_logged_in = [](int agent, int acd) {
        return agent == 1 && acd == logged_into;
    };
}

} // namespace

TEST(AgentDialPlans, TheGroupsPlanElseTheDomainDefault)
{
    fixture f;
    EXPECT_EQ(acd_dial_plan(1, 10, 1), 2);
    EXPECT_EQ(acd_dial_plan(1, 11, 1), 1);
    EXPECT_EQ(acd_dial_plan(1, 0, 1), 0);
    set(domains, 1, domains_default_dialplan, S(""), false, false);
    EXPECT_EQ(acd_dial_plan(2, 11, 1), 0);
    EXPECT_EQ(logged_lines(), (std::vector<std::string>{
                                  "Agent 100 using ACD 300 dialplan",
                                  "Agent 100 on ACD 301 trying to use domain default dialplan",
                                  "Agent 101 on ACD 301 trying to use domain default dialplan",
                                  "Domain pbx.example does not have dialplan set",
                              }));
}

// The plan a call of extension 100 dials with: its own, the group's
// while it is an agent asking for that, and the domain's otherwise.
TEST(AgentDialPlans, ThePlanOfTheAgentsCalls)
{
    fixture f;
    EXPECT_EQ(account_dial_plan(1), 1);
    agent_of(10);
    EXPECT_EQ(account_dial_plan(1), 2);
    agent_of(11);
    EXPECT_EQ(account_dial_plan(1), 1);
    agent_of(0); // asks, but is in no group
    set(extensions, 1, extensions_dial_plan, S("99"), false, false);
    EXPECT_EQ(account_dial_plan(1), 1);
}

TEST(AgentDialPlans, TheCodeTheEntryAsksFor)
{
    fixture f;
    set(dial_plan_entry, 1, dial_plan_entry_dis, S("true"), false, false);
    set(dial_plan_entry, 6, dial_plan_entry_cmc, S("c"), false, false);
    static const struct {
        const char* number;
        int coline;
        int group;
        const char* cmc;
    } rows[] = {
        { "0891234", 0, 0, "" },  // row 5 (the disabled trunk 8) is found first
        { "0891234", 1, 0, "p" }, // a line of trunk 7: rows 5 and 6 are passed over
        { "0891234", 3, 0, "c" }, // a line of trunk 9
        { "0891234", 0, 10, "c" }, // the group's plan 2
        { "0891234", 0, 11, "" },  // group 301 has none: the domain's
        { "09001234", 1, 0, "" },  // the forbidding row decides, and has no code
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.number) + " " + std::to_string(r.coline) + " " +
                     std::to_string(r.group));
        if (r.group != 0)
            agent_of(r.group);
        else
            set(extensions, 1, extensions_use_acd_dp, S(""), false, false);
        EXPECT_EQ(to_std(dial_plan_cmc(1, S(r.number), r.coline)), r.cmc);
    }
}

// The number can leave by another entry than the one this finds: with
// trunk 9 unregistered the call goes out through row 7, which asks for
// the PIN, while this answers from row 1, the entry at -2147483648 that
// the evaluation never tries. The trunk call therefore takes its code
// from the evaluation.
TEST(AgentDialPlans, TheCodeCanDifferFromTheEntryTheCallTakes)
{
    fixture f;
    set(trunks, 9, trunks_status, S("401"), false, false);
    EXPECT_EQ(to_std(dial_plan_cmc(1, S("0891234"), 0)), "");
    int trunk = 0, preference = 0;
    bool loopback = false;
    str destination, line, cmc;
    EXPECT_EQ(evaluate_dial_plan(1, 1, 1, S("0891234"), 0, trunk, destination, preference, INT_MIN,
                                 loopback, line, &cmc),
              DIAL_PLAN_TRUNK);
    EXPECT_EQ(trunk, 7);
    EXPECT_EQ(to_std(cmc), "p");
}

// An expression covers the number from its first character up to the
// domain; in the evaluation it may match anywhere.
TEST(AgentDialPlans, ExpressionsAreAnchoredHere)
{
    fixture f;
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, S("Anchors"), false, false);
    int entry = create_row(dial_plan_entry, false);
    set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_preference, S("1"), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_trunk, S("7"), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_pattern, S("(0[0-9]+)"), false, false);
    set(dial_plan_entry, entry, dial_plan_entry_cmc, S("c"), false, false);
    set(extensions, 2, extensions_dial_plan, str_from_int(plan), false, false);
    EXPECT_EQ(to_std(dial_plan_cmc(2, S("0891234"), 0)), "c");
    EXPECT_EQ(to_std(dial_plan_cmc(2, S("089-1234"), 0)), "");
    EXPECT_EQ(to_std(dial_plan_cmc(2, S("90891234"), 0)), "");

    int trunk = 0, preference = 0;
    bool loopback = false;
    str destination, line;
    EXPECT_EQ(evaluate_dial_plan(plan, 1, 2, S("9089-1234"), 0, trunk, destination, preference,
                                 INT_MIN, loopback, line),
              DIAL_PLAN_TRUNK);
    EXPECT_EQ(to_std(destination), "sip:089@a.example;user=phone");
}
