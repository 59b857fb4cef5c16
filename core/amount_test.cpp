// Charge checks of amounts against whole numbers, decimals aligned.
#include "core/amount.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

TEST(Amount, ChargeChecksAlignDecimals)
{
    static const struct {
        int64_t digits;
        int32_t decimals;
        int64_t n;
        bool positive, zero;
    } rows[] = {
        { 0, 0, 0, false, true },   // a zero amount is not positive
        { 0, 2, 0, false, true },
        { 1, 2, 0, true, false },   // 0.01
        { -1, 2, 0, false, false },
        { 50, 1, 5, false, true },  // 5.0 equals 5
        { 51, 1, 5, true, false },  // 5.1
        { 49, 1, 5, false, false },
        { 500, 2, 5, false, true },
        { -15, 1, -1, false, false }, // -1.5 is below -1
        { -5, 1, -1, true, false },   // -0.5 is above -1
        { 7, 0, 5, true, false },
        { INT64_MAX, 18, 9, true, false }, // 9.22..., no overflow when aligning
        { INT64_MAX, 18, 10, false, false },
        { INT64_MAX, 0, INT64_MAX, false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.digits << "e-" << r.decimals << " vs " << r.n);
        amount a;
        a.digits = r.digits;
        a.decimals = r.decimals;
        EXPECT_EQ(charge_check_positive(a, r.n), r.positive);
        EXPECT_EQ(charge_check_zero(a, r.n), r.zero);
    }
    EXPECT_EQ(amount_from_int(-3).digits, -3);
    EXPECT_EQ(amount_from_int(-3).decimals, 0);
}

TEST(Amount, ParsesAndFormatsDecimalText)
{
    static const struct {
        const char* in;
        bool ok;
        int64_t digits;
        int decimals;
        const char* printed;
    } rows[] = {
        { "0.10", true, 10, 2, "0.10" },
        { "12", true, 12, 0, "12" },
        { " -1.250 ", true, -1250, 3, "-1.250" },
        { "+3.5", true, 35, 1, "3.5" },
        { ".5", true, 5, 1, "0.5" },
        { "7.", true, 7, 0, "7" },
        { "-0.05", true, -5, 2, "-0.05" },
        { "", false, 0, 0, "0" },
        { "-", false, 0, 0, "0" },
        { "1.2.3", false, 0, 0, "0" },
        { "1,50", false, 0, 0, "0" },
        { "abc", false, 0, 0, "0" },
        { "99999999999999999999", false, 0, 0, "0" }, // past 64 bits
        { "0.1234567890123456789", false, 0, 0, "0" }, // 19 decimals
        { "-9223372036854775807", true, -INT64_MAX, 0, "-9223372036854775807" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        amount a;
        EXPECT_EQ(amount_parse(str_from_cstr(r.in), a), r.ok);
        EXPECT_EQ(a.digits, r.digits);
        EXPECT_EQ(a.decimals, r.decimals);
        EXPECT_EQ(to_std(amount_format(a)), r.printed);
    }
    amount lowest;
    lowest.digits = INT64_MIN;
    lowest.decimals = 2;
    EXPECT_EQ(to_std(amount_format(lowest)), "-92233720368547758.08");
}

TEST(Amount, SumsAndComparisonsAlignDecimals)
{
    static const struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
        int order;
    } rows[] = {
        { "0.10", "0.05", "0.15", "0.05", 1 },
        { "1", "0.05", "1.05", "0.95", 1 },
        { "0.05", "0.050", "0.100", "0.000", 0 },
        { "0.9", "1", "1.9", "-0.1", -1 },
        { "-2.5", "1.25", "-1.25", "-3.75", -1 },
        { "9223372036854775807", "1", "9223372036854775807", "9223372036854775806", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b);
        amount a = amount_from_text(str_from_cstr(r.a));
        amount b = amount_from_text(str_from_cstr(r.b));
        EXPECT_EQ(to_std(amount_format(amount_add(a, b))), r.sum);
        EXPECT_EQ(to_std(amount_format(amount_subtract(a, b))), r.difference);
        EXPECT_EQ(amount_compare(a, b), r.order);
        EXPECT_EQ(amount_compare(b, a), -r.order);
    }
    // A value too large to align still compares by its size.
    amount huge = amount_from_text(str_from_cstr("9000000000000000000"));
    amount small = amount_from_text(str_from_cstr("0.01"));
    EXPECT_EQ(amount_compare(huge, small), 1);
    EXPECT_EQ(amount_compare(small, huge), -1);
    EXPECT_TRUE(amount_is_zero(amount_from_text(str_from_cstr("0.000"))));
    EXPECT_TRUE(amount_is_zero(amount_from_text(str_from_cstr("junk"))));
}
