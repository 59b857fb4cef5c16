// Charging ticks on the virtual clock: the worked examples of connect
// charges, running out of credit, warning tones and advice of charge, and
// the one chain a call keeps when a charged incoming call is answered.
#include "calls/control/charging.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/amount.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

// Prepaid credit in the account's "credit", else the domain's; none set
// never runs out.
bool test_has_credit(int account, const amount& price)
{
    str credit = get(users, account, users_credit);
    if (string_is_empty(credit))
        credit = get(domains, account_domain(account), domains_credit);
    return string_is_empty(credit) || amount_greater_equal(amount_parse(credit), price);
}

// Takes from the purse that test_has_credit reads: the account's own credit if set, else the
// domain's. With neither set nothing is written, so credit stays unlimited.
void test_deduct_credit(int account, const amount& price)
{
    if (!string_is_empty(get(users, account, users_credit))) {
        set(users, account, users_credit,
            amount_format(amount_subtract(amount_parse(get(users, account, users_credit)), price)), false, false);
        return;
    }
    int domain = account_domain(account);
    if (string_is_empty(get(domains, domain, domains_credit)))
        return;
    set(domains, domain, domains_credit,
        amount_format(amount_subtract(amount_parse(get(domains, domain, domains_credit)), price)), false, false);
}

std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// The call has the phone as its main leg, port 300, and a trunk leg, port 301. Neither is rated
// until a test calls rate, and the account has no credit set until a test gives it some, which
// means it never runs out.
class Charging : public ::testing::Test {
protected:
    harness h;
    int account = 0;
    int call = 0;
    int caller = 0;
    int trunk_leg = 0;

    void SetUp() override
    {
        call_hooks.has_credit = test_has_credit;
        call_hooks.deduct_credit = test_deduct_credit;
        call_hooks.currency = [](int) { return S("EUR"); };
        call_hooks.aoc_xml = [](const str& cost, const str& currency) {
            return S("<aoc>") + cost + S(" ") + currency + S("</aoc>");
        };
        ctrl_write_registry(SETTING_AOC_POLICY, S("flat"), false);
        account = h.add_extension("41");
        call = h.add_call("c@host");
        caller = create_leg(true, S("300"), S("caller@host"), S("<sip:41@pbx.example>"),
                            S("<sip:+15550100@pbx.example>"), call, false);
        trunk_leg = create_leg(false, S("301"), S("trunk@host"), S("<sip:41@pbx.example>"),
                               S("<sip:+15550100@pbx.example>"), call, false);
        set(legs, trunk_leg, legs_trunk, S("3"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        h.commands();
    }

    // Fills the fields charge_tick reads: charged account, seconds per tick, price per tick, cost
    // so far and the rate text, where only the presence of a slash matters.
    void rate(int leg, const char* seconds, const char* price, const char* cost, const char* rate_text = "0.05")
    {
        set(legs, leg, legs_cu, str_from_int(account), false, false);
        set(legs, leg, legs_cd, S(seconds), false, false);
        set(legs, leg, legs_cp, S(price), false, false);
        set(legs, leg, legs_cc, S(cost), false, false);
        set(legs, leg, legs_rate, S(rate_text), false, false);
    }
    std::string credit() { return cell(users, account, users_credit); }
    // The files played and advice bodies sent since the last look.
    std::vector<std::string> sounds()
    {
        // Turns the posted messages into short lines, in order, and ignores other codes. Reading
        // takes the messages away, so tests also call this just to discard them.
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            if (p.code == 74)
                out.push_back("play " + field(p, 19) + " " + field(p, 99));
            else if (p.code == 51)
                out.push_back("aoc " + field(p, 19));
            else if (p.code == 65)
                out.push_back("state " + field(p, 19) + " " + field(p, 136));
        }
        return out;
    }
};

// Credit 1.00 less the connect charge of 0.10 leaves 0.9, while the cost goes from 0.10 to 0.15 by
// the tick price. At 60 seconds the second tick takes 0.05 from the credit and adds it to the
// cost.
TEST_F(Charging, ConnectChargeThenTicks)
{
    set(users, account, users_credit, S("1.00"), false, false);
    rate(caller, "60", "0.05", "0.10");
    charge_tick(call, caller, S("300"), amount_parse(S("0.10")), true, true);
    EXPECT_EQ(credit(), "0.9");                     // the connect charge, not the tick
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.15");   // both go into the cost
    EXPECT_TRUE(was_logged("Set cost to 0.15"));
    h.advance_ms(59999);
    EXPECT_EQ(credit(), "0.9");
    h.advance_ms(1);
    EXPECT_EQ(credit(), "0.85");
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.2");
    // Only the next tick is waiting: a chain holds one callback at a time.
    EXPECT_EQ(call_callback_count(), 1);
}

TEST_F(Charging, RunningOutOfCreditDisconnects)
{
    set(users, account, users_credit, S("0.05"), false, false);
    rate(caller, "60", "0.05", "0");
    // Credit equal to the price is enough, so this tick is paid and leaves 0.
    charge_tick(call, caller, S("300"), amount(), true, true);
    EXPECT_EQ(credit(), "0");
    h.commands();
    h.advance_ms(60000);
    EXPECT_TRUE(was_logged("Disconnect call because account does not have enough money left"));
    // Both legs of the call get the 402, the trunk's too.
    EXPECT_EQ(sounds(), (std::vector<std::string>{ "state 300 402", "state 301 402" }));
    EXPECT_EQ(credit(), "0"); // the unpaid tick is not taken
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.05");

    // A connect charge the credit cannot cover ends the call at once.
    int other = h.add_call("d@host");
    int leg = create_leg(true, S("310"), S("x@host"), S("<sip:41@pbx.example>"), S("<sip:1@x>"), other, false);
    rate(leg, "60", "0.01", "0.50");
    set(users, account, users_credit, S("0.49"), false, false);
    // 0.49 against 0.50: the check comes before the deduction, so the credit stays whole.
    charge_tick(other, leg, S("310"), amount_parse(S("0.50")), true, true);
    EXPECT_TRUE(was_logged("Disconnect call because account does not have enough money left for connect charge"));
    EXPECT_EQ(credit(), "0.49");
}

TEST_F(Charging, WarningTones)
{
    set(domains, h.domain, domains_charge_beep, S("always"), false, false);
    set(users, account, users_credit, S("0.20"), false, false);
    // Credit of 0.20 pays exactly four ticks: the first one and the three in the loop.
    rate(caller, "10", "0.05", "0");
    charge_tick(call, caller, S("300"), amount(), true, true); // 0.15 left, no tone on the first
    sounds();
    std::vector<std::string> seen;
    for (int i = 0; i < 3; i++) {
        h.advance_ms(10000);
        for (const std::string& s : sounds())
            if (s.rfind("play", 0) == 0)
                seen.push_back(s);
    }
    // 0.10 and 0.05 left: the tick sound; 0.00 left: the low-credit one.
    EXPECT_EQ(seen, (std::vector<std::string>{ "play 300 audio_moh/bi_charge1.wav", "play 300 audio_moh/bi_charge1.wav",
                                               "play 300 audio_moh/bi_charge3.wav" }));
    set(domains, h.domain, domains_charge_beep, S("never"), false, false);
    set(users, account, users_credit, S("0.05"), false, false);
    // This tick is paid with the last 0.05 and leaves 0.00, which would bring the low-credit sound
    // under other settings; "never" silences that one as well.
    h.advance_ms(10000);
    for (const std::string& s : sounds())
        EXPECT_NE(s.rfind("play", 0), 0u) << s;
}

// The account has no credit set, so no row is cut off before the advice is sent. An empty policy
// acts like "flat": sent for 0.05, but not for a rate with a slash.
TEST_F(Charging, AdviceOfChargeByPolicy)
{
    static const struct { const char* policy; const char* rate; bool sent; } rows[] = {
        { "flat", "0.05", true }, { "flat", "0.05/0.02", false }, { "true", "0.05/0.02", true },
        { "false", "0.05", false }, { "", "0.05", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.rate);
        ctrl_write_registry(SETTING_AOC_POLICY, S(r.policy), false);
        rate(caller, "60", "0.05", "0", r.rate);
        cancel_call_callbacks(call, true);
        charge_tick(call, caller, S("300"), amount(), true, true);
        std::vector<std::string> want;
        if (r.sent)
            want = { "aoc 300" }; // the trunk's leg gets none
        EXPECT_EQ(sounds(), want);
    }
}

// The unanswered ticks add 0.05 each, taking the cost from 0.10 to 0.2, but deduct neither connect
// charge nor price; the credit still reads "1.00" because it was never rewritten.
TEST_F(Charging, UnansweredIncomingCallOnlyCounts)
{
    set(users, account, users_credit, S("1.00"), false, false);
    rate(caller, "60", "0.05", "0.10");
    charge_tick(call, caller, S("300"), amount_parse(S("0.10")), true, false);
    h.advance_ms(60000);
    EXPECT_EQ(credit(), "1.00");
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.2");
}

// The answer of a charged incoming call restarts the chain instead of
// running a second one beside the first.
TEST_F(Charging, AnswerReplacesTheUnansweredChain)
{
    set(users, account, users_credit, S("1.00"), false, false);
    rate(caller, "60", "0.05", "0.10");
    charge_tick(call, caller, S("300"), amount_parse(S("0.10")), true, false);
    // Half way to the next unanswered tick; the answer comes before it fires.
    h.advance_ms(30000);
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.15");
    // The answer takes the connect charge from the credit and adds one more tick price to the
    // cost, 0.15 to 0.2. It also cancels the waiting tick; otherwise two callbacks would be
    // counted below.
    charge_tick(call, caller, S("301"), amount_parse(S("0.10")), true, true);
    EXPECT_EQ(call_callback_count(), 1);
    EXPECT_EQ(credit(), "0.9");
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.2");
    sounds();
    // Runs past the moment when the cancelled tick would have come, 30 seconds in. Had it fired,
    // the cost would be above 0.25 and more than one advice would have gone out.
    h.advance_ms(60000);
    EXPECT_EQ(credit(), "0.85");
    EXPECT_EQ(cell(legs, caller, legs_cc), "0.25");
    EXPECT_EQ(sounds(), std::vector<std::string>{ "aoc 300" }); // once per tick
}

// The caller's leg has no rate, so the charge falls to the other legs in order. Both are billed to
// a second account, which shows that the money comes from the rated leg's account and not the
// fixture's.
TEST_F(Charging, TheRatedLegIsTheFirstLiveOtherOne)
{
    int trunk_account = h.add_extension("trunkpay");
    set(users, trunk_account, users_credit, S("2.00"), false, false);
    int late = create_leg(false, S("302"), S("late@host"), S("<sip:41@pbx.example>"), S("<sip:2@x>"), call, false);
    rate(trunk_leg, "60", "0.05", "0");
    rate(late, "60", "0.07", "0");
    set(legs, trunk_leg, legs_cu, str_from_int(trunk_account), false, false);
    set(legs, late, legs_cu, str_from_int(trunk_account), false, false);
    // trunk_leg was made before late and wins: 2.00 less 0.05, with late's 0.07 left aside.
    charge_tick(call, caller, S("300"), amount(), true, true);
    EXPECT_EQ(cell(users, trunk_account, users_credit), "1.95");
    EXPECT_EQ(cell(legs, trunk_leg, legs_cc), "0.05");

    // A terminated rated leg no longer charges; the next live one does.
    cancel_call_callbacks(call, true);
    set(legs, trunk_leg, legs_state, S("terminated"), false, false);
    // With trunk_leg terminated, late is charged: 1.95 less 0.07 gives 1.88.
    charge_tick(call, caller, S("300"), amount(), true, true);
    EXPECT_EQ(cell(users, trunk_account, users_credit), "1.88");
    EXPECT_EQ(cell(legs, late, legs_cc), "0.07");

    // Nothing rated: logged, no chain.
    cancel_call_callbacks(call, true);
    set(legs, late, legs_state, S("terminated"), false, false);
    // The other legs still exist, so the log speaks of a missing duration; the lonely call below
    // has no second leg at all and gets the trunk line instead.
    charge_tick(call, caller, S("300"), amount(), true, true);
    EXPECT_TRUE(was_logged("No duration for charge"));
    EXPECT_EQ(call_callback_count(), 0);
    int lonely = h.add_call("l@host");
    int only = create_leg(true, S("320"), S("o@host"), S("<sip:41@pbx.example>"), S("<sip:2@x>"), lonely, false);
    charge_tick(lonely, only, S("320"), amount(), true, true);
    EXPECT_TRUE(was_logged("No trunk for charge"));
}

} // namespace
