// Billing rows: units, the call line, and the months kept.
#include "features/callrecords/billing_records.h"

#include <gtest/gtest.h>

#include "features/callrecords/cdr_test_util.h"

using cdr_test::S;

TEST(BillingUnits, CeilOfTalkOverInterval)
{
    const struct {
        int64_t talk, interval, units;
    } cases[] = {
        { 61, 60, 2 }, { 60, 60, 1 }, { 0, 60, 0 }, { 61, 0, 2 }, { 61, -5, 2 }, { 59, 30, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(billing_units(c.talk, c.interval), c.units) << c.talk << "/" << c.interval;
}

class BillingRows : public ::testing::Test {
protected:
    cdr_test::harness h;
    // 2021-01-28 13:45:07 UTC, then the first of some months of 2021.
    void row(const char* start, const char* price = "0.25")
    {
        write_cdr_csv(h.box.domain, S(start), S("\"Jo\" <sip:201@pbx.example>"),
                      S("<sip:5551234@pbx.example>"), S("0.50"), S(price), S("national"), 2);
    }
};

TEST_F(BillingRows, RowAndCallLine)
{
    row("1611841507.100");
    std::vector<int> rows = h.rows(billcdr);
    ASSERT_EQ(rows.size(), 1u);
    int r = rows[0];
    EXPECT_EQ(h.value(billcdr, r, billcdr_d), std::to_string(h.box.domain));
    EXPECT_EQ(h.value(billcdr, r, billcdr_s), "1611841507.100");
    EXPECT_EQ(h.value(billcdr, r, billcdr_y), "202101");
    EXPECT_EQ(h.value(billcdr, r, billcdr_m), "2");
    EXPECT_EQ(h.value(billcdr, r, billcdr_c), "0.50");
    EXPECT_EQ(h.value(billcdr, r, billcdr_r), "0.25");
    EXPECT_EQ(h.value(billcdr, r, billcdr_t), "national");
    EXPECT_EQ(h.value(billcdr, r, billcdr_l), "2021-01-28;13:45:07;201;5551234;0.25;0.50\n");
    // No rate name, no row; no user part, an empty field.
    write_cdr_csv(h.box.domain, S("1611841507"), S("x"), S("y"), S("1"), S("1"), S(""), 1);
    EXPECT_EQ(h.rows(billcdr).size(), 1u);
    write_cdr_csv(h.box.domain, S("1611841507"), S("<sip:pbx.example>"), S("<sip:9@pbx.example>"),
                  S("1"), S(""), S("r"), 1);
    EXPECT_EQ(h.value(billcdr, h.rows(billcdr).back(), billcdr_l), "2021-01-28;13:45:07;;9;;1\n");
}

TEST_F(BillingRows, RowsThreeMonthsOldGo)
{
    const char* march = "1614556800";  // 2021-03-01
    const char* april = "1617235200";
    const char* may = "1619827200";
    const char* june = "1622505600";
    row(march);
    row(march);
    row(april);
    row(may);
    clear_log();
    row(june);
    std::vector<std::string> months;
    for (int r : h.rows(billcdr))
        months.push_back(h.value(billcdr, r, billcdr_y));
    EXPECT_EQ(months, (std::vector<std::string>{ "202104", "202105", "202106" }));
    EXPECT_TRUE(h.logged("Dropping 2 records"));
}

TEST_F(BillingRows, AtMostAHundredDropsPerRow)
{
    for (int i = 0; i < BILLING_DROPS_PER_ROW + 5; i++)
        row("1614556800");
    row("1622505600");
    EXPECT_EQ(h.rows(billcdr).size(), 6u);
    row("1622505600");
    EXPECT_EQ(h.rows(billcdr).size(), 2u);
}
