/*
 * Checks call limits and night mode against real table rows, with the threshold notice and the
 * service-flag state replaced by test functions. The fixture saves the two global hooks before a
 * test and restores them after it, and its helpers fill the call, leg and domain tables.
 * Table-driven cases then compare the result and the exact log line.
 */
#include "calls/control/call_limits.h"

#include <gtest/gtest.h>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/presence/presence_hooks.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

// Holds the arguments of the latest threshold notice together with a running count, so a test can
// also prove that no further notice came.
struct notice {
    int calls = 0;
    int domain = 0, total = 0, inbound = 0, outbound = 0;
};
// The replacement hook is a plain function pointer and cannot carry a fixture object, so the
// record is reached through a function-local static.
notice& last_notice()
{
    static notice n;
    return n;
}
void record_notice(int domain, int total, int inbound, int outbound)
{
    notice& n = last_notice();
    n.calls++;
    n.domain = domain;
    n.total = total;
    n.inbound = inbound;
    n.outbound = outbound;
}

// Lives outside the fixture for the same reason: the lambda put into the presence hook may not
// capture anything.
std::string& flag_state()
{
    static std::string s;
    return s;
}

class CallLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is static and outlives a test, so it is cleared here to keep counts from one
        // test out of the next.
        last_notice() = notice();
        saved_notice = call_limits_threshold_notice;
        call_limits_threshold_notice = record_notice;
        saved_presence = presence_hooks;
    }
    void TearDown() override
    {
        call_limits_threshold_notice = saved_notice;
        presence_hooks = saved_presence;
        // An empty value means no system limit, so a limit written by one test does not refuse
        // calls in another.
        ctrl_write_registry(SETTING_MAX_CALLS, str(), false);
    }
    // n call objects in the domain, each with one leg ("trunk" set for the
    // first trunk_legs of them, inbound for the first inbound of those).
    void calls(int domain, int n, int trunk_legs = 0, int inbound = 0)
    {
        for (int i = 0; i < n; i++) {
            // The call's domain has to be set before its leg is created, because create_leg copies
            // the domain from the call into the leg.
            int call = create_row(cobjs, false);
            set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
            int leg = create_leg(i < inbound, S(""), S("cid"), S("<sip:a@x>"), S("<sip:b@x>"), call,
                                 false);
            // Marks the leg as a trunk leg by giving it a trunk value. With n = 6 and trunk_legs =
            // 4, the first four legs count against the trunk limit and the other two do not.
            if (i < trunk_legs)
                set(legs, leg, legs_trunk, S("1"), false, false);
        }
    }
    void domain_limits(const char* max_calls, const char* max_trunk_calls)
    {
        set(domains, h.domain, domains_max_calls, S(max_calls), false, false);
        set(domains, h.domain, domains_max_trunk_calls, S(max_trunk_calls), false, false);
    }

    harness h;
    void (*saved_notice)(int, int, int, int) = nullptr;
    presence_services saved_presence;
};

// Pairs of rows sit on both sides of a limit: 8 calls and 5 more are refused at 12 and allowed at
// 13. A limit of "0" refuses the first call, unlike an empty limit.
TEST_F(CallLimits, InclusiveLimitsOfSystemDomainAndTrunk)
{
    static const struct {
        const char* system;
        const char* domain;
        const char* trunk;
        int calls, trunk_legs, additional;
        bool trunk_call;
        bool allowed;
        const char* line;
    } rows[] = {
        { "", "", "", 50, 0, 1, true, true, nullptr },
        { "", "10", "", 9, 0, 1, false, true, nullptr },
        { "", "10", "", 10, 0, 1, false, false,
          "Domain pbx.example has already 10 calls, rejecting additional 1 calls because of maximum 10" },
        // A page to 5 members with 8 calls in the domain.
        { "", "12", "", 8, 0, 5, false, false,
          "Domain pbx.example has already 8 calls, rejecting additional 5 calls because of maximum 12" },
        { "", "13", "", 8, 0, 5, false, true, nullptr },
        { "8", "", "", 8, 0, 1, false, false,
          "System has already 8 calls, rejecting additional 1 calls because of maximum 8" },
        { "9", "", "", 8, 0, 1, false, true, nullptr },
        { "", "", "4", 6, 4, 1, true, false,
          "Domain pbx.example has already 4 trunk calls, rejecting additional call because of maximum 4" },
        { "", "", "5", 6, 4, 1, true, true, nullptr },
        // The trunk limit is for trunk calls only.
        { "", "", "4", 6, 4, 1, false, true, nullptr },
        { "", "0", "", 0, 0, 1, false, false,
          "Domain pbx.example has already 0 calls, rejecting additional 1 calls because of maximum 0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.system) + "/" + r.domain + "/" + r.trunk + " with " +
                     std::to_string(r.calls) + " calls +" + std::to_string(r.additional));
        // Calls, legs and log lines would otherwise pile up from row to row and falsify both the
        // counts and the check that an allowed call logs nothing.
        clear_table(cobjs);
        clear_table(legs);
        clear_log();
        ctrl_write_registry(SETTING_MAX_CALLS, S(r.system), false);
        domain_limits(r.domain, r.trunk);
        calls(h.domain, r.calls, r.trunk_legs);
        EXPECT_EQ(check_call_limits(h.domain, r.additional, r.trunk_call), r.allowed);
        if (r.line != nullptr)
            EXPECT_TRUE(was_logged(r.line)) << testing::PrintToString(logged_lines());
        else
            EXPECT_EQ(logged_lines().size(), 0u) << testing::PrintToString(logged_lines());
    }
}

TEST_F(CallLimits, CallsOfOtherDomainsCountOnlyForTheSystem)
{
    int other = create_row(domains, false);
    calls(other, 5, 5, 5);
    // All five trunk calls belong to the other domain, so this one stands at 0 and one more just
    // reaches its limits of 1.
    domain_limits("1", "1");
    EXPECT_TRUE(check_call_limits(h.domain, 1, true));
    // The system count takes in both domains: 5 existing calls and 1 more make 6, above the limit
    // of 5.
    ctrl_write_registry(SETTING_MAX_CALLS, S("5"), false);
    EXPECT_FALSE(check_call_limits(h.domain, 1, true));
}

TEST_F(CallLimits, ThresholdNoticeSeesTheNewTrunkCall)
{
    domain_limits("", "4");
    calls(h.domain, 4, 4, 1);
    // The call is refused, since 4 trunk legs and 1 more exceed 4, yet the notice must still have
    // been given.
    EXPECT_FALSE(check_call_limits(h.domain, 1, true));
    EXPECT_EQ(last_notice().calls, 1);
    EXPECT_EQ(last_notice().domain, h.domain);
    EXPECT_EQ(last_notice().total, 5);
    EXPECT_EQ(last_notice().inbound, 1);
    // Of the four existing legs one is inbound, leaving three. The new call appears in the total
    // of 5 but in neither direction.
    EXPECT_EQ(last_notice().outbound, 3);
    // No trunk limit, no notice.
    domain_limits("", "");
    // The count staying at 1 shows that the notice depends on a trunk limit being set, even for a
    // trunk call.
    EXPECT_TRUE(check_call_limits(h.domain, 1, true));
    EXPECT_EQ(last_notice().calls, 1);
}

// Covers the order of pairs, uneven lists, empty positions and conditions that are not service
// flags. In the row with two blanks, "#t" becomes the third condition while there are two
// destinations, so nothing matches.
TEST_F(CallLimits, NightModeFirstMatchingPositionWins)
{
    int flag = h.add_account("nightflag", "srvflags");
    h.add_extension("100");
    // Reads the state at the time of the call, which lets each row switch the flag without
    // installing the hook again.
    presence_hooks.service_flag_state = [](int) { return from_std(flag_state()); };
    (void)flag;
    static const struct {
        const char* conditions;
        const char* destinations;
        const char* state;
        const char* want;
        const char* line;
    } rows[] = {
        { "#T", "100", "false", "100", "Night mode: Redirect all calls to 100" },
        { "nightflag #t", "200 300", "true", "200", "Night mode: Goto night service 200" },
        { "nightflag #t", "200 300", "false", "300", "Night mode: Redirect all calls to 300" },
        // Conditions past the last destination are never looked at.
        { "nightflag nightflag #t", "200 300", "false", "", nullptr },
        // Every blank separates, so an empty entry's position is skipped.
        { " #t", "400 500", "false", "500", "Night mode: Redirect all calls to 500" },
        { "#t #t", " 600", "false", "600", "Night mode: Redirect all calls to 600" },
        { "nightflag  #t", "200 300", "false", "", nullptr },
        { "nobody #t", "200 300", "false", "300", "Night mode: Account nobody is not a Service Flag" },
        { "100 #t", "200 300", "true", "300", "Night mode: Account 100 is not a Service Flag" },
        { "", "", "true", "", nullptr },
        // Destinations lose their fill characters.
        { "#t", "(5)55-1", "false", "5551", "Night mode: Redirect all calls to 5551" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.conditions) + " / " + r.destinations + " / " + r.state);
        clear_log();
        flag_state() = r.state;
        EXPECT_EQ(to_std(night_mode(h.domain, S(r.conditions), S(r.destinations))), r.want);
        if (r.line != nullptr) {
            EXPECT_TRUE(was_logged(r.line)) << testing::PrintToString(logged_lines());
        }
    }
}

// With no state provider night mode falls back to "false", so a valid service-flag account does
// not redirect and the result is empty.
TEST_F(CallLimits, NightModeWithoutServiceFlagsTreatsFlagsAsOff)
{
    h.add_account("nightflag", "srvflags");
    presence_hooks.service_flag_state = nullptr;
    EXPECT_EQ(to_std(night_mode(h.domain, S("nightflag"), S("200"))), "");
}

} // namespace
