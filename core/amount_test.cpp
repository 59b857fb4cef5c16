// Money amounts: the text forms, the arithmetic against python3's decimal
// module on random operands, and the charge tick's whole-number checks.
#include "core/amount.h"

#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include "core/shell_test_util.h"
#include "core/test_util.h"

static amount parsed(const char* text) { return amount_parse(str_from_cstr(text)); }
static std::string text_of(const amount& a) { return to_std(amount_format(a)); }

TEST(Amount, ReadsAndWritesText)
{
    static const struct {
        const char* in;
        int64_t value;
        uint32_t decimals;
        const char* printed;
    } rows[] = {
        { "12.50", 125, 1, "12.5" },
        { "2.000", 2, 0, "2" },
        { "", 0, 0, "0" },
        { "abc", 0, 0, "0" },
        { "-", 0, 0, "0" },
        { "1.2.3", 12, 1, "1.2" },
        { "1..5", 15, 1, "1.5" },      // a run of points is one separator
        { "-0.25", -25, 2, "-0.25" },
        { "-.5", -5, 1, "-0.5" },
        { ".5", 5, 1, "0.5" },         // a fraction, not five units
        { "..25", 25, 2, "0.25" },
        { "  7", 7, 0, "7" },
        { "0.05", 5, 2, "0.05" },
        { "0.000", 0, 0, "0" },
        { "-0.0", 0, 0, "0" },
        { "100", 100, 0, "100" },
        { "1.5 ", 15, 1, "1.5" },      // the fraction ends at its first non-digit
        { "3.25\r\n", 325, 2, "3.25" },
        { "7.", 7, 0, "7" },
        { "2147483647.999999999", 2147483647999999999LL, 9, "2147483647.999999999" },
        { "-2147483648.5", -21474836485LL, 1, "-2147483648.5" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        amount a = parsed(r.in);
        EXPECT_EQ(a.value, r.value);
        EXPECT_EQ(a.decimals, r.decimals);
        EXPECT_EQ(text_of(a), r.printed);
    }
    static const struct {
        int64_t value;
        uint32_t decimals;
        const char* printed;
    } written[] = {
        { 125, 1, "12.5" }, { 5, 2, "0.05" }, { 25, 2, "0.25" }, { 100, 0, "100" },
        { -5, 2, "-0.05" }, { 0, 0, "0" },    { 10, 2, "0.10" }, { INT64_MIN, 2, "-92233720368547758.08" },
    };
    for (const auto& w : written) {
        amount a;
        a.value = w.value;
        a.decimals = w.decimals;
        EXPECT_EQ(text_of(a), w.printed);
    }
    EXPECT_EQ(text_of(amount_from_int(-3)), "-3");
    EXPECT_EQ(text_of(amount_zero()), "0");
}

TEST(Amount, ArithmeticAndOrder)
{
    static const struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
        int order;
    } rows[] = {
        { "0.1", "0.25", "0.35", "-0.15", -1 },
        { "0.35", "0.1", "0.45", "0.25", 1 },
        { "1.5", "1.5", "3", "0", 0 },
        { "1.5", "1.50", "3", "0", 0 },
        { "-0.5", "0", "-0.5", "-0.5", -1 },
        { "0.05", "0.050", "0.1", "0", 0 },
        { "9223372036854775807", "1", "9223372036854775807", "9223372036854775806", 1 }, // saturates
        { "-9223372036854775807", "-5", "-9223372036854775808", "-9223372036854775802", -1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b);
        amount a = parsed(r.a), b = parsed(r.b);
        EXPECT_EQ(text_of(amount_add(a, b)), r.sum);
        EXPECT_EQ(text_of(amount_subtract(a, b)), r.difference);
        EXPECT_EQ(amount_less(a, b), r.order < 0);
        EXPECT_EQ(amount_less_equal(a, b), r.order <= 0);
        EXPECT_EQ(amount_greater(a, b), r.order > 0);
        EXPECT_EQ(amount_greater_equal(a, b), r.order >= 0);
        EXPECT_EQ(amount_equal(a, b), r.order == 0);
    }
    amount product = amount_multiply(parsed("0.15"), 4);
    EXPECT_EQ(product.value, 6);
    EXPECT_EQ(product.decimals, 1u);
    EXPECT_EQ(text_of(amount_multiply(parsed("-0.25"), -3)), "0.75");
    EXPECT_EQ(text_of(amount_multiply(parsed("3.5"), 0)), "0");

    amount a = parsed("1.5"), b = parsed("0.125");
    amount_align(a, b);
    EXPECT_EQ(a.value, 1500);
    EXPECT_EQ(a.decimals, 3u);
    EXPECT_EQ(b.value, 125);
    amount_normalize(a);
    EXPECT_EQ(a.value, 15);
    EXPECT_EQ(a.decimals, 1u);

    EXPECT_DOUBLE_EQ(amount_to_double(parsed("12.5")), 12.5);
    EXPECT_DOUBLE_EQ(amount_to_double(parsed("-0.000000001")), -1e-9);
    amount ten;
    ten.value = 1;
    ten.decimals = 10;
    EXPECT_EQ(amount_to_double(ten), 0.0);
}

// Random operands of up to nine decimals, written with leading and trailing
// zeros the way stored columns may hold them.
TEST(Amount, AgreesWithPythonDecimal)
{
    if (!run_ok("/usr/bin/python3 -c 'import decimal'"))
        GTEST_SKIP() << "python3 missing";
    std::mt19937_64 random(20261220);
    std::ofstream out("amounts.txt");
    int identity_failures = 0;
    auto operand = [&]() {
        std::string t;
        if (random() % 2)
            t += '-';
        switch (random() % 3) {
        case 0: t += std::to_string(random() % 10); break;
        case 1: t += std::to_string(random() % 100000); break;
        default: t += std::to_string(random() % 2147483648ULL); break;
        }
        int decimals = static_cast<int>(random() % 10);
        if (decimals > 0) {
            t += '.';
            for (int i = 0; i < decimals; i++)
                t += static_cast<char>('0' + random() % 10);
        }
        return t;
    };
    auto check_identity = [&](const amount& r) {
        str t = amount_format(r);
        if (to_std(amount_format(amount_parse(t))) != to_std(t))
            identity_failures++;
        return to_std(t);
    };
    // The edge rows first, then the random ones.
    static const struct {
        const char *a, *b;
        int32_t n;
    } edges[] = {
        { "12.50", "0", 1 }, { "2.000", "0", 1 }, { "-0.25", "0", 1 }, { "-.5", ".5", 1 },
        { "0.1", "0.25", 1 }, { "0.35", "0.1", 1 }, { "1.5", "1.5", 1 }, { "1.5", "1.50", 1 },
        { "0.15", "0", 4 }, { "-0.5", "0", -2 }, { "2147483647.999999999", "-2147483648", 2147483647 },
    };
    const int total = 100000 + static_cast<int>(std::size(edges));
    for (int i = 0; i < total; i++) {
        bool edge = i < static_cast<int>(std::size(edges));
        std::string at = edge ? edges[i].a : operand();
        std::string bt = edge ? edges[i].b : i % 50 == 0 ? at : operand();
        int32_t n = edge ? edges[i].n : static_cast<int32_t>(random() % 3 == 0 ? random() : random() % 2000);
        amount a = amount_parse(from_std(at)), b = amount_parse(from_std(bt));
        out << at << ' ' << bt << ' ' << n << ' ' << check_identity(amount_add(a, b)) << ' '
            << check_identity(amount_subtract(a, b)) << ' ' << check_identity(amount_multiply(a, n))
            << ' ' << amount_less(a, b) << ' ' << amount_less_equal(a, b) << ' '
            << amount_greater(a, b) << ' ' << amount_greater_equal(a, b) << ' '
            << amount_equal(a, b) << '\n';
        check_identity(a);
    }
    out.close();
    EXPECT_EQ(identity_failures, 0);
    std::string verdict = run("/usr/bin/python3 " + source_path("core/amount_test.py") + " amounts.txt");
    EXPECT_EQ(verdict, "checked " + std::to_string(total) + "\n");
}

TEST(Amount, ChargeChecksAgainstWholeNumbers)
{
    static const struct {
        int64_t value;
        uint32_t decimals;
        int64_t n;
        bool positive, zero;
    } rows[] = {
        { 0, 0, 0, false, true },   // a zero amount is not positive
        { 0, 2, 0, false, true },
        { 1, 2, 0, true, false },   // 0.01
        { -1, 2, 0, false, false },
        { 50, 1, 5, false, true },  // 5.0 equals 5
        { 51, 1, 5, true, false },
        { 49, 1, 5, false, false },
        { -15, 1, -1, false, false }, // -1.5 is below -1
        { -5, 1, -1, true, false },
        { INT64_MAX, 18, 9, true, false }, // 9.22..., no overflow when aligning
        { INT64_MAX, 18, 10, false, false },
        { INT64_MAX, 0, INT64_MAX, false, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << "e-" << r.decimals << " vs " << r.n);
        amount a;
        a.value = r.value;
        a.decimals = r.decimals;
        EXPECT_EQ(charge_check_positive(a, r.n), r.positive);
        EXPECT_EQ(charge_check_zero(a, r.n), r.zero);
    }
}
