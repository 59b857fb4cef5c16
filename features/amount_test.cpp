// Charge checks of amounts against whole numbers, decimals aligned.
#include "features/amount.h"

#include <gtest/gtest.h>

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
