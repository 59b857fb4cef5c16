// Rates: the table text as python3's csv module writes it, the longest
// prefix with its log lines, the credit of users and domains, and the
// advice-of-charge body.
#include "features/billing/rates.h"

#include <gtest/gtest.h>

#include "features/billing/billing_test_util.h"

using namespace billing_test;

namespace {

// The command without its arguments; the caller appends the mode and the output file.
std::string script() { return "/usr/bin/python3 " + source_path("features/billing/testdata/billing_check.py"); }

// The outputs of one find_rate call, with texts and amounts as standard strings so that gtest can
// compare and print them.
struct found {
    bool ok;
    std::string name, price, connect;
    int interval;
};

found rated(int domain, bool outbound, const char* number)
{
    // The outputs start with marker values, so a failed lookup that wrote to them would show up as
    // something other than "7", -1 or "untouched".
    amount connect = amount_parse(S("7")), price = amount_parse(S("7"));
    int interval = -1;
    str name = S("untouched");
    found f;
    f.ok = find_rate(domain, outbound, S(number), connect, interval, price, name);
    f.name = to_std(name);
    f.price = to_std(amount_format(price));
    f.connect = to_std(amount_format(connect));
    f.interval = interval;
    return f;
}

} // namespace

TEST(Rates, LoadsTheTableWrittenByPythonCsv)
{
    harness h;
    if (!run_ok(script() + " rates rates.csv"))
        GTEST_SKIP() << "python3 missing";
    set(billcfg, h.plan, billcfg_rates, from_std(read_whole("rates.csv")), false, false);
    load_all_rates();
    // Uses at() so that a plan the loader missed throws here, where operator[] would quietly add
    // an empty set.
    const rate_set& set = rate_sets.at(h.plan);
    // The comment, "abc", the empty prefix and the prices "1." and "x" go.
    static const struct {
        const char* name;
        const char* prefix;
        const char* price;
        uint32_t interval;
        const char* connect;
        bool inbound;
    } want[] = {
        { "local", "1", "0.05", 60, "0.1", false },
        { "quoted, name", "12", "0.02", 60, "0", false },
        { "in", "49", "0.5", 30, "0", true },
        { "plus", "+44", "0.5", 60, "0", false },
        { "wild", "*", "0.9", 60, "1", false },
        { "later", "12", "0.03", 60, "0", false },
    };
    // Must be an ASSERT: the loop below indexes rate_list by the length of the expected table, and
    // a shorter list would be read past its end.
    ASSERT_EQ(set.rate_list.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(want[i].name);
        const rate& r = set.rate_list[i];
        EXPECT_EQ(to_std(r.name), want[i].name);
        EXPECT_EQ(to_std(r.prefix), want[i].prefix);
        EXPECT_EQ(to_std(amount_format(r.price)), want[i].price);
        EXPECT_EQ(r.interval, want[i].interval);
        EXPECT_EQ(to_std(amount_format(r.connect_charge)), want[i].connect);
        EXPECT_EQ(r.inbound, want[i].inbound);
    }
    // The later "12" wins the map; both stay in the list.
    EXPECT_EQ(set.outbound_prefixes.at(S("12")), 5);
    // Five outbound rates were kept, but the two "12" lines share one key, which leaves "1", "12",
    // "+44" and "*".
    EXPECT_EQ(set.outbound_prefixes.size(), 4u);
    EXPECT_EQ(set.inbound_prefixes.size(), 1u);

    // Clearing keeps the map entry, so at() still works and the reference "set" stays valid.
    // Removing erases the entry, and "set" must not be used after that.
    clear_rate_set(h.plan);
    EXPECT_TRUE(rate_sets.at(h.plan).rate_list.empty());
    EXPECT_EQ(to_std(rate_set_name(h.plan)), "");
    remove_rates(h.plan);
    EXPECT_EQ(rate_sets.count(h.plan), 0u);
}

TEST(Rates, LongestPrefixThenWildcard)
{
    harness h;
    // The short second and third records leave out trailing columns. The inbound one needs its
    // empty connect field, since otherwise "i" would be read as the connect charge and the rate
    // would become outbound.
    load_rates(h.plan, S("one,1,0.10,60,0.05\ntwelve,12,0.20,30\nrest,*,0.50\ninbound,49,0.01,60,,i\n"));
    int other = create_row(domains, false);
    // The plan needs a real billcfg row, because find_rate checks the row before it looks for the
    // loaded set.
    int bare = create_row(billcfg, false);
    set(domains, other, domains_bill_plan, str_from_int(bare), false, false);
    load_rates(bare, S("inbound,49,0.01,60,,i\n"));
    // "123" stops at "12" although "1" matches too, and "13" falls back to "1". The second plan
    // has no "*", so a miss there is a real failure: "4930" is asked in the wrong direction, and
    // "+4930" differs from "49" in its first character.
    static const struct {
        int which; // 0: the plan with a wildcard, 1: the inbound-only one
        bool outbound;
        const char* number;
        bool ok;
        const char* name;
        const char* line;
    } rows[] = {
        { 0, true, "123", true, "twelve", "Found rate for destination 123" },
        { 0, true, "13", true, "one", "Found rate for destination 13" },
        { 0, true, "2", true, "rest", "Found wildcard rate for destination 2" },
        { 0, false, "4930", true, "inbound", "Found rate for destination 4930" },
        { 1, true, "4930", false, "untouched", "Found no rate for destination 4930" },
        { 1, false, "+4930", false, "untouched", "Found no rate for destination +4930" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        // Cleared for each row, so a line logged by an earlier row cannot satisfy the check.
        clear_log();
        found f = rated(r.which == 0 ? h.domain : other, r.outbound, r.number);
        EXPECT_EQ(f.ok, r.ok);
        EXPECT_EQ(f.name, r.name);
        EXPECT_TRUE(was_logged(r.line));
    }
    // The "12" record ends after its interval, so the connect charge is zero; the price "0.20"
    // comes back without its trailing zero.
    found twelve = rated(h.domain, true, "1234");
    EXPECT_EQ(twelve.price, "0.2");
    EXPECT_EQ(twelve.interval, 30);
    EXPECT_EQ(twelve.connect, "0");
    found one = rated(h.domain, true, "19");
    EXPECT_EQ(one.connect, "0.05");

    // No plan, a plan row that is gone, a plan without a set: silently none.
    int plain = create_row(domains, false);
    set(domains, plain, domains_bill_plan, S("999"), false, false);
    // This row exists but load_rates is not called for it, so the lookup gets past the row check
    // and stops at the missing set.
    int unloaded = create_row(billcfg, false);
    int unloaded_domain = create_row(domains, false);
    set(domains, unloaded_domain, domains_bill_plan, str_from_int(unloaded), false, false);
    clear_log();
    for (int d : { plain, unloaded_domain, create_row(domains, false) }) {
        found f = rated(d, true, "123");
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.price, "7");
        EXPECT_EQ(f.interval, -1);
    }
    // The empty log tells these early exits apart from an ordinary miss, which would have logged
    // "Found no rate".
    EXPECT_TRUE(logged_lines().empty());
}

TEST(Rates, CreditOfTheUserElseTheDomain)
{
    harness h;
    int prepaid = h.account("100");
    int shared = h.account("101");
    set(users, prepaid, users_credit, S("0.10"), false, false);
    EXPECT_FALSE(has_credit(prepaid, amount_parse(S("0.25"))));
    // The charge equals the credit as an amount though the texts differ, and an equal credit is
    // enough.
    EXPECT_TRUE(has_credit_for_text(prepaid, S("0.100")));
    deduct_credit(prepaid, amount_parse(S("0.25")));
    EXPECT_EQ(h.cell(users, prepaid, users_credit), "-0.15");
    // The balance is now 0.10 - 0.25 = -0.15, so even a zero charge is refused.
    EXPECT_FALSE(has_credit_for_text(prepaid, S("0")));

    // Neither credit set: no limit, nothing changes.
    EXPECT_TRUE(has_credit(shared, amount_parse(S("1000"))));
    deduct_credit(shared, amount_parse(S("1")));
    EXPECT_EQ(h.cell(users, shared, users_credit), "");
    EXPECT_EQ(h.cell(domains, h.domain, domains_credit), "");

    set(domains, h.domain, domains_credit, S("5"), false, false);
    set(domains, h.domain, domains_recharge, S("10"), false, false);
    EXPECT_TRUE(has_credit(shared, amount_parse(S("5"))));
    EXPECT_FALSE(has_credit(shared, amount_parse(S("5.01"))));
    // Leaves 5 - 1 = 4, under the mark of 10, so one refill is asked for, although the credit was
    // below the mark before.
    deduct_credit(shared, amount_parse(S("1")));
    EXPECT_EQ(h.cell(domains, h.domain, domains_credit), "4");
    EXPECT_EQ(refills(), (std::vector<std::string>{ "refill 0 " + std::to_string(h.domain) }));
    // Not below the recharge mark: no refill.
    set(domains, h.domain, domains_recharge, S("3"), false, false);
    // Leaves 4 - 0.5 = 3.5, which is above 3; the refill count therefore stays at one.
    deduct_credit(shared, amount_parse(S("0.5")));
    EXPECT_EQ(h.cell(domains, h.domain, domains_credit), "3.5");
    EXPECT_EQ(refills().size(), 1u);
    // Without a script entry the deduction still happens.
    feature_hooks.js_bill_account = nullptr;
    // Leaves 3.5 - 1 = 2.5, below the mark of 3, so the null check on the hook is really reached.
    deduct_credit(shared, amount_parse(S("1")));
    EXPECT_EQ(h.cell(domains, h.domain, domains_credit), "2.5");
}

TEST(Rates, CurrencyAndAdviceOfCharge)
{
    harness h;
    EXPECT_EQ(to_std(currency(h.domain)), "");
    set(billcfg, h.plan, billcfg_data, S("{\"currency\":\"EUR\",\"x\":1}"), false, false);
    EXPECT_EQ(to_std(currency(h.domain)), "EUR");
    EXPECT_EQ(to_std(aoc_xml(S("0.25"), S("EUR"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>EUR</currency-id><currency-amount>0.25"
              "</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging"
              "</billing-id></aoc-d></aoc>");
    // An empty currency keeps its element in the body, with nothing inside.
    std::string empty = to_std(aoc_xml(S("1"), S("")));
    EXPECT_NE(empty.find("<currency-id></currency-id><currency-amount>1</currency-amount>"), std::string::npos);
    // A plan's data is editable over REST: its text cannot open markup.
    std::string hostile = to_std(aoc_xml(S("1<x>"), S("E</currency-id><a>&")));
    EXPECT_NE(hostile.find("<currency-id>E&lt;/currency-id&gt;&lt;a&gt;&amp;</currency-id>"), std::string::npos);
    EXPECT_NE(hostile.find("<currency-amount>1&lt;x&gt;</currency-amount>"), std::string::npos);
}
