/*
 * Pins the lenient number readers, the two strict checkers and the number writers to exact
 * results. Reader and checker tables turn C strings into str values and compare what comes back,
 * while writer tables turn values into text and compare it through to_std. A separate loop joins
 * both directions by feeding writer output back into the readers. The tests share no state, so
 * their order does not matter, and a failing table row does not stop the rows after it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/str.h"
#include "core/test_util.h"

TEST(Numbers, ToIntSkipsBlanksAndWraps)
{
    // The sign skip takes one '+' and then one '-', in that order: "+-7" reads as -7, while "-+7"
    // meets '+' where a digit is due and gives 0. Overflow keeps the low 32 bits, so 4294967295
    // (all bits set) becomes -1.
    static const struct { const char* in; int32_t want; } rows[] = {
        { " \t 42abc", 42 },
        { "+-7", -7 },
        { "-+7", 0 },
        { "abc", 0 },
        { "", 0 },
        { "-", 0 },
        { "- 5", 0 },
        { "\n5", 0 },       // only blanks and tabs are skipped
        { "12 34", 12 },
        { "007", 7 },
        { "2147483647", 2147483647 },
        { "-2147483648", INT32_MIN },
        { "2147483648", INT32_MIN },
        { "4294967295", -1 },
        { "4294967296", 0 },
        { "99999999999", 1215752191 }, // 99999999999 mod 2^32
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_int(str_from_cstr(r.in)), r.want);
    }
}

TEST(Numbers, ToLongWrapsModulo64Bits)
{
    // The digits of "-9223372036854775808" add up to 2^63 unsigned; negating that modulo 2^64
    // gives 2^63 again, which reads as INT64_MIN.
    static const struct { const char* in; int64_t want; } rows[] = {
        { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN },
        { "9223372036854775808", INT64_MIN },
        { "18446744073709551615", -1 },
        { "18446744073709551616", 0 },
        { "4294967296", 4294967296LL },
        { "\t+-3x", -3 },
        { "-+3", 0 },
        { "x1", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_long(str_from_cstr(r.in)), r.want);
    }
}

TEST(Numbers, ToUnsignedStopsAtMinus)
{
    // A minus is not skipped here, so "-1" holds no leading digit and gives 0 rather than the
    // wrapped 4294967295.
    static const struct { const char* in; uint32_t want; } rows[] = {
        { "4294967295", 4294967295u },
        { "4294967296", 0 },
        { "4294967297", 1 },
        { "-1", 0 },
        { "+5", 5 },
        { " \t8 9", 8 },
        { "", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_unsigned(str_from_cstr(r.in)), r.want);
    }
}

TEST(Numbers, ParsersReadOnlyTheView)
{
    // The bytes after a view's end belong to someone else.
    str whole = str_from_cstr("12.5999 77");
    // A reader that ran past the one-byte view would return 12.
    EXPECT_EQ(to_int(substr(whole, 0, 1)), 1);
    EXPECT_EQ(to_long(substr(whole, 0, 2)), 12);
    EXPECT_EQ(to_unsigned(substr(whole, 0, 1)), 1u);
    // The scan needs a terminated text, so to_double must copy the four bytes first; scanning the
    // original buffer would give 12.5999.
    EXPECT_DOUBLE_EQ(to_double(substr(whole, 0, 4)), 12.5);
    // One byte further stands a '.', which would turn this into false.
    EXPECT_TRUE(is_number(substr(whole, 0, 2)));
    EXPECT_TRUE(is_decimal_number(substr(whole, 0, 4)));
}

TEST(Numbers, ToDoubleReadsLikeScanf)
{
    // Exponents are read here, although is_decimal_number refuses them. When the scan finds no
    // number at all, as in "abc" or ".", the result is 0.
    static const struct { const char* in; double want; } rows[] = {
        { "1.5", 1.5 },
        { " 2e3", 2000 },
        { "\n\t 7", 7 }, // the scan skips all white space
        { "-0.25x", -0.25 },
        { "abc", 0 },
        { "", 0 },
        { ".", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_DOUBLE_EQ(to_double(str_from_cstr(r.in)), r.want);
    }
    // Longer than any stack copy.
    EXPECT_DOUBLE_EQ(to_double(from_std(std::string(300, ' ') + "3.25")), 3.25);
    // The scan also accepts the word "inf", so a caller can receive a value that is not finite.
    EXPECT_TRUE(std::isinf(to_double(str_from_cstr("inf"))));
}

TEST(Numbers, IsNumberTable)
{
    // The checker is stricter than to_int: a leading '+' and trailing letters are refused, though
    // to_int reads "+12" as 12 and "12a" as 12.
    static const struct { const char* in; bool want; } rows[] = {
        { " -12 ", true }, { "\t7\t", true }, { "007", true }, { "-0", true },
        { "+12", false }, { "1 2", false }, { "-", false }, { "12a", false },
        { "", false }, { " ", false }, { "--1", false }, { "1-", false },
        { "1.5", false }, { "- 1", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(is_number(str_from_cstr(r.in)), r.want);
    }
}

TEST(Numbers, IsDecimalNumberTable)
{
    // A minus is accepted until the first digit, hence ".-5" passes and ".5-" fails. In "1 .5" the
    // blank ends the number, and after that only blanks and tabs may follow.
    static const struct { const char* in; bool want; } rows[] = {
        { "-.5", true }, { "5.", true }, { " 3.25 ", true }, { ".-5", true },
        { "3", true }, { "-3.", true }, { "\t.5\t", true },
        { ".5-", false }, { "1.2.3", false }, { "1e5", false }, { "+1", false },
        { ".", false }, { "", false }, { "-", false }, { "--5", false },
        { "5-", false }, { "1 .5", false }, { "-.", false }, { "1,5", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(is_decimal_number(str_from_cstr(r.in)), r.want);
    }
}

TEST(Numbers, IntegerWritersPadToMinimumDigits)
{
    enum { INT, UNSIGNED, LONG, ULONG };
    // Signed rows use value and unsigned rows uvalue, because UINT64_MAX does not fit in int64_t.
    // The minimum counts the sign: -12 with minimum 4 leaves three places and gives "-012". A zero
    // or negative minimum still writes one digit.
    static const struct { int type; int64_t value; uint64_t uvalue; int min; const char* want; } rows[] = {
        { INT, 7, 0, 2, "07" },
        { INT, -7, 0, 2, "-7" },
        { INT, -7, 0, 3, "-07" },
        { INT, 123, 0, 2, "123" },
        { INT, 5, 0, 12, "5" },
        { INT, 0, 0, 0, "0" },
        { INT, 0, 0, 1, "0" },
        { INT, 0, 0, 5, "00000" },
        { INT, 42, 0, -3, "42" },
        { INT, 7, 0, 10, "0000000007" },
        { INT, 7, 0, 11, "7" },           // beyond the 10 positions: no zeros
        { INT, -7, 0, 11, "-0000000007" }, // the sign takes one of the 11
        { INT, -7, 0, 12, "-7" },
        { INT, INT32_MIN, 0, 0, "-2147483648" },
        { INT, INT32_MIN, 0, 11, "-2147483648" },
        { INT, INT32_MAX, 0, 0, "2147483647" },
        { UNSIGNED, 0, 4294967295u, 0, "4294967295" },
        { UNSIGNED, 0, 5, 10, "0000000005" },
        { UNSIGNED, 0, 5, 11, "5" },
        { LONG, INT64_MIN, 0, 0, "-9223372036854775808" },
        { LONG, INT64_MAX, 0, 0, "9223372036854775807" },
        { LONG, 3, 0, 19, "0000000000000000003" },
        { LONG, 3, 0, 20, "3" },
        { LONG, -1, 0, 19, "-000000000000000001" },
        { LONG, -12, 0, 4, "-012" },
        { ULONG, 0, UINT64_MAX, 0, "18446744073709551615" },
        { ULONG, 0, 3, 20, "00000000000000000003" },
        { ULONG, 0, 3, 21, "3" },
        { ULONG, 0, 0, 0, "0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.want) + " min " + std::to_string(r.min));
        str got;
        switch (r.type) {
        // The casts lose nothing, since each row's value fits the type its writer takes.
        case INT: got = str_from_int(static_cast<int32_t>(r.value), r.min); break;
        case UNSIGNED: got = str_from_unsigned(static_cast<uint32_t>(r.uvalue), r.min); break;
        case LONG: got = str_from_long(r.value, r.min); break;
        default: got = str_from_ulong(r.uvalue, r.min); break;
        }
        EXPECT_EQ(to_std(got), r.want);
    }
    EXPECT_EQ(to_std(str_from_int(12)), "12"); // the default is the plain value
}

TEST(Numbers, IntegerWritersRoundTripThroughParsers)
{
    // The fixed seed repeats the same values on every run. It must not be 0, because the shifts
    // and xors below would then yield 0 forever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The growing shift varies the length of the numbers: round 0 keeps all 64 bits, round 63
        // leaves only 0 or 1.
        int64_t v = static_cast<int64_t>(x >> (i % 64));
        // Odd rounds have shifted by at least one bit, so v is not negative here and the negation
        // cannot overflow.
        if (i & 1) v = -v;
        int32_t v32 = static_cast<int32_t>(v);
        // ASSERT ends the test at the first mismatch, where EXPECT could report up to 2000 rounds.
        ASSERT_EQ(to_long(str_from_long(v)), v);
        ASSERT_EQ(to_int(str_from_int(v32)), v32);
        ASSERT_EQ(to_unsigned(str_from_unsigned(static_cast<uint32_t>(v))), static_cast<uint32_t>(v));
        char want[32];
        // Values above INT64_MAX do not fit to_long, so snprintf supplies the expected text; 32
        // bytes hold its 20 digits at most.
        snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(x));
        ASSERT_EQ(to_std(str_from_ulong(x)), want);
    }
}

TEST(Numbers, DoubleWriterTrimsZeros)
{
    // Six decimals are printed, then trailing zeros and a bare dot are cut: 1e-7 becomes
    // "0.000000" and then "0". The cut stops at the dot, so 100.0 keeps its integer zeros.
    static const struct { double in; const char* want; } rows[] = {
        { 1.5, "1.5" }, { 2.0, "2" }, { 100.0, "100" }, { 0.0, "0" }, { -0.25, "-0.25" },
        { 123.456, "123.456" }, { 0.1, "0.1" }, { 1e-7, "0" }, { 10.05, "10.05" },
        // Longer than 31 characters: printed whole, not cut.
        { 1e30, "1000000000000000019884624838656" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(str_from_double(r.in)), r.want);
    }

    char want[400];
    // Without decimals this is the sign and 309 digits, just what the writer must leave after
    // trimming ".000000".
    snprintf(want, sizeof want, "%.0f", -DBL_MAX);
    EXPECT_EQ(to_std(str_from_double(-DBL_MAX)), want);
    // "inf" ends in neither a zero nor a dot, so the trim leaves it whole.
    EXPECT_EQ(to_std(str_from_double(std::numeric_limits<double>::infinity())), "inf");
}
