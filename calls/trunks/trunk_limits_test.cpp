/*
 * Checks the counting of trunk legs, the call limit with its notice, and the credit check, each
 * against a small set of rows built per case. The fixture supplies a domain and a trunk and
 * records mails through the notification hook; the credit test also installs `rates` as the rate
 * hook. Expected results cover the return value, the mails and the log lines, because a refusal
 * has to show in all the places a caller or administrator looks.
 */
#include "calls/trunks/trunk_limits.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/trunk_hooks.h"
#include "core/amount.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

// Static because the recording lambda is stored as a plain function and cannot capture a list of
// the test.
std::vector<std::string>& mails()
{
    static std::vector<std::string> sent;
    return sent;
}

// Sets up one domain with country code 49 and area code 030 and one named trunk. The mail list and
// hooks outlive the object, so the constructor empties the list and the destructor resets both
// hooks, which keeps one table row from seeing the state of another.
struct fixture {
    fixture()
    {
        mails().clear();
        // Records setting number, subject and body, so the 60 and 59 that open the expected mails
        // are the settings for trunk calls and low credit.
        trunk_status_hooks.send_notification = [](int, int setting, const str& subject,
                                                  const str& body) {
            mails().push_back(std::to_string(setting) + " " + to_std(subject) + ": " + to_std(body));
        };
        set(domains, h.domain, domains_country_code, S("49"), false, false);
        set(domains, h.domain, domains_area_code, S("030"), false, false);
        trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_name, S("Carrier"), false, false);
        set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);
    }
    ~fixture()
    {
        trunk_status_hooks.send_notification = nullptr;
        trunk_hooks.find_rate = nullptr;
    }
    // A call object with legs of the given kinds: "in", "out", "lo", "ext".
    int call_with(std::initializer_list<const char*> kinds)
    {
        // The counter gives each call object of a fixture its own name: "c1", "c2" and so on.
        int call = h.add_call(("c" + std::to_string(++calls)).c_str());
        for (const char* kind : kinds) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_ref, str_from_int(call), false, false);
            // An extension leg keeps an empty trunk, which is what excludes it from the count.
            if (std::string(kind) == "ext")
                continue;
            set(legs, leg, legs_trunk, S(std::string(kind) == "lo" ? "lo" : "1"), false, false);
            set(legs, leg, legs_inbound, S(std::string(kind) == "in" ? "true" : "false"), false, false);
        }
        return call;
    }
    harness h;
    int trunk = 0;
    int calls = 0;
};

// Rates by prefix: "+4989" has one, everything else the "*" rate, and
// "+1" none at all (the hook's table has no "*" then).
bool rates(int, bool outbound, const str& number, amount& connect, int& interval, amount& price,
           str& name)
{
    // Makes the inbound table differ from the outbound one: the same +49 number has a rate only
    // when dialled out.
    if (!outbound && string_starts_with(number, S("+49")))
        return false;
    if (string_starts_with(number, S("+1")))
        return false;
    bool munich = string_starts_with(number, S("+4989"));
    // Connection plus one interval comes to 0.02 + 0.03 = 0.05 for Munich and 0.10 + 0.20 = 0.30
    // elsewhere; the credits in the table below sit at or just under these sums.
    connect = amount_parse(S(munich ? "0.02" : "0.10"));
    price = amount_parse(S(munich ? "0.03" : "0.20"));
    interval = 60;
    name = S(munich ? "munich" : "world");
    return true;
}

} // namespace

TEST(TrunkLimits, CountsEveryTrunkLegOfTheDomain)
{
    fixture f;
    f.call_with({ "in", "out" });   // from one trunk to another: two
    f.call_with({ "ext", "lo" });   // a loopback leg is an outbound trunk call
    f.call_with({ "ext" });
    int other = create_row(domains, false);
    int foreign = f.h.add_call("x");
    set(cobjs, foreign, cobjs_domain, str_from_int(other), false, false);
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(f.h.domain, total, inbound, outbound);
    // The legs "in", "out" and "lo" make three; the two extension legs add nothing.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(inbound, 1);
    EXPECT_EQ(outbound, 2);
}

TEST(TrunkLimits, TheLimitCountsTheNewCall)
{
    // `legs` is what exists before the check, and the mails show that number plus one. In the row
    // with limit 2 and threshold 3 the refused call still sends its notice, since the notice comes
    // before the verdict.
    static const struct {
        const char* max;
        const char* notify;
        int legs;
        bool allowed;
        const char* mail; // "" for none
        const char* log;  // "" for none
    } rows[] = {
        { "2", "", 2, false, "",
          "Domain pbx.example has already 2 trunk calls, rejecting additional outbound call because of maximum 2" },
        { "2", "", 1, true, "", "" },
        { "", "1", 5, true, "", "" }, // no limit: no notice either
        { "9", "3", 2, true,
          "60 Trunk call threshold: Domain pbx.example has reached 3 trunk calls (threshold is 9, inbound 1, outbound 1)",
          "" },
        { "2", "3", 2, false,
          "60 Trunk call threshold: Domain pbx.example has reached 3 trunk calls (threshold is 2, inbound 1, outbound 1)",
          "Domain pbx.example has already 2 trunk calls, rejecting additional outbound call because of maximum 2" },
        // Stored garbage would count as 0 and refuse every call: no limit.
        { "ten", "", 2, true, "", "Domain pbx.example: trunk call limit ten is not a number, no limit applies" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.max) + "/" + r.notify + "/" + std::to_string(r.legs));
        fixture f;
        set(domains, f.h.domain, domains_max_trunk_calls, S(r.max), false, false);
        set(domains, f.h.domain, domains_max_trunk_notify, S(r.notify), false, false);
        // Two legs are built as a single call object, which shows that the limit counts legs and
        // not calls.
        if (r.legs == 2)
            f.call_with({ "in", "out" });
        else if (r.legs == 1)
            f.call_with({ "in" });
        else
            for (int i = 0; i < r.legs; i++)
                f.call_with({ "out" });
        // Drops whatever the setup logged, since some rows expect no line at all.
        clear_log();
        EXPECT_EQ(check_trunk_call_limit(f.h.domain), r.allowed);
        // Gives the same answer again because the check itself adds no leg. A row with a notice
        // sends it twice, which is why only the first mail is compared below.
        EXPECT_EQ(check_trunk_call_limit(f.h.domain), r.allowed); // the garbage line only once
        EXPECT_EQ(mails().empty() ? std::string() : mails()[0], r.mail);
        if (std::string(r.max) == "ten") {
            // Two checks but one line, because the limit code remembers the pair of domain and
            // value.
            EXPECT_EQ(count_logged(r.log), 1);
        } else if (*r.log != 0) {
            EXPECT_TRUE(was_logged(r.log));
        } else {
            EXPECT_TRUE(logged_lines().empty());
        }
    }
}

TEST(TrunkLimits, CreditPaysTheConnectionAndOneInterval)
{
    // The last row has plenty of credit and still fails: without a rate the credit is never looked
    // at, and the rate name stays empty.
    static const struct {
        const char* account_credit;
        const char* domain_credit;
        const char* number;
        int result;
        const char* rate;
    } rows[] = {
        { "0.05", "", "+49891234567", CREDIT_OK, "munich" },      // 0.02 + 0.03
        { "0.050", "", "+49891234567", CREDIT_OK, "munich" },     // the same amount
        { "0.04", "", "+49891234567", CREDIT_TOO_LOW, "munich" },
        { "", "0.04", "+49891234567", CREDIT_TOO_LOW, "munich" }, // the domain's credit
        { "", "", "+49891234567", CREDIT_OK, "munich" },          // unlimited
        { "0.29", "", "+4430123456", CREDIT_TOO_LOW, "world" },   // the "*" rate
        { "0.30", "", "+4430123456", CREDIT_OK, "world" },
        { "100", "", "+12125551234", CREDIT_NO_RATE, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.account_credit) + "/" + r.domain_credit + "/" + r.number);
        fixture f;
        trunk_hooks.find_rate = rates;
        int account = f.h.add_extension("100");
        set(users, account, users_credit, S(r.account_credit), false, false);
        set(domains, f.h.domain, domains_credit, S(r.domain_credit), false, false);
        // Left without values, as the check writes all of the rate's parts before it does anything
        // else.
        amount connect, price;
        int interval = 0;
        str rate;
        clear_log();
        EXPECT_EQ(check_call_credit(f.h.domain, account, f.trunk, true, S(r.number),
                                    S("sip:x@carrier"), connect, interval, price, rate),
                  r.result);
        // The rate name is filled even when credit is too low, so the result alone tells whether
        // the call may proceed.
        EXPECT_EQ(to_std(rate), r.rate);
        if (r.result == CREDIT_TOO_LOW) {
            EXPECT_TRUE(was_logged("Extension 100 has not enough credit for destination sip:x@carrier on trunk Carrier"));
            ASSERT_EQ(mails().size(), 1u);
            // Compares just the 39 characters up to the colon, as the body varies with the number;
            // its full text is checked after the loop.
            EXPECT_EQ(mails()[0].substr(0, 39), "59 Not enough credit to place the call:");
        } else {
            EXPECT_TRUE(mails().empty());
        }
        if (r.result == CREDIT_NO_RATE) {
            EXPECT_TRUE(was_logged("No rate found for destination sip:x@carrier on trunk Carrier"));
        }
    }
    // The body names the caller and the number as the domain dials it.
    fixture f;
    trunk_hooks.find_rate = rates;
    int account = f.h.add_extension("100");
    set(users, account, users_credit, S("0"), false, false);
    amount connect, price;
    int interval = 0;
    str rate;
    check_call_credit(f.h.domain, account, f.trunk, true, S("+49891234567"), S("d"), connect, interval,
                      price, rate);
    ASSERT_EQ(mails().size(), 1u);
    // The country code 49 turns +49891234567 into 0891234567. The body has 67 characters, so the
    // width of 72 leaves it on one line.
    EXPECT_EQ(mails()[0], "59 Not enough credit to place the call: Not enough credit to place call from "
                          "100@pbx.example to 0891234567.\r\n");
    // Inbound checks only learn the rate: no line, no mail, no verdict.
    mails().clear();
    clear_log();
    // Without a rate an outbound call would write a log line here; inbound leaves the log empty.
    EXPECT_EQ(check_call_credit(f.h.domain, account, f.trunk, false, S("+4989"), S("d"), connect,
                                interval, price, rate),
              CREDIT_NO_RATE);
    EXPECT_TRUE(logged_lines().empty());
    // The account still has credit "0", far below the 0.30 of this rate, yet the call passes
    // because inbound calls are not charged against it here.
    EXPECT_EQ(check_call_credit(f.h.domain, account, f.trunk, false, S("+4430"), S("d"), connect,
                                interval, price, rate),
              CREDIT_OK);
    EXPECT_TRUE(mails().empty());
    // Without billing nothing has a rate.
    trunk_hooks.find_rate = nullptr;
    EXPECT_EQ(check_call_credit(f.h.domain, account, f.trunk, true, S("+4989"), S("d"), connect,
                                interval, price, rate),
              CREDIT_NO_RATE);
}
