/*
 * Checks the clock module mostly through tables of inputs and expected values: unit conversions,
 * deadline sums, the fallback between clocks, and the two text forms in both directions. Real
 * clocks are read only for order comparisons, so the results do not depend on the time of the run.
 * The fallback test changes the global clock choice and the logging switch and sets both back at
 * its end.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include "core/records.h"
#include "core/test_util.h"
#include "runtime/log.h"

namespace {

// Half a unit is added before a division that truncates toward zero. So -1500000 ns becomes
// -1000000 and gives -1 ms, while -400000 ns becomes 100000 and gives 0. The 8 kHz sample count
// adds nothing: 249999 / 125000 is 1.
TEST(Clock, ConversionsRoundHalfUpAndTruncateTowardZero)
{
    static const struct {
        const char* name;
        int64_t (*f)(int64_t);
        int64_t in;
        int64_t want;
    } rows[] = {
        { "ns_to_ms", ns_to_ms, 499999, 0 },
        { "ns_to_ms", ns_to_ms, 500000, 1 },
        { "ns_to_ms", ns_to_ms, -1500000, -1 },
        { "ns_to_ms", ns_to_ms, -400000, 0 },
        { "ns_to_seconds", ns_to_seconds, 499999999, 0 },
        { "ns_to_seconds", ns_to_seconds, 1500000000, 2 },
        { "ns_to_us", ns_to_us, 499, 0 },
        { "ns_to_us", ns_to_us, 1500, 2 },
        { "ns_to_8khz_samples", ns_to_8khz_samples, 249999, 1 },
        { "ns_to_8khz_samples", ns_to_8khz_samples, 250000, 2 },
        { "ns_to_8khz_samples", ns_to_8khz_samples, 124999, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.in));
        EXPECT_EQ(r.f(r.in), r.want);
    }
    EXPECT_EQ(ms_to_ns(-3), -3000000);
    EXPECT_EQ(seconds_to_ns(3000), 3000000000000LL); // no 32-bit overflow
    EXPECT_EQ(ns_diff(5, 7), -2);
    // The difference is 1999500001 ns, just past the half, so it rounds up to 2000 ms.
    EXPECT_EQ(ns_diff_ms(3000000000LL, 1000499999LL), 2000);
    EXPECT_EQ(ns_diff_seconds(3000000000LL, 1000000000LL), 2);
}

TEST(Clock, WallClockDifferences)
{
    // Unlike the ns conversions this one truncates, so 999 ms count as no second at all.
    EXPECT_EQ(ms_diff_seconds(1999, 1000), 0u); // 999 ms
    EXPECT_EQ(ms_diff_seconds(2000, 1000), 1u);
    // Only the low 32 bits count, so a difference across a 2^32 boundary is exact.
    EXPECT_EQ(ms_diff(0x100000005ULL, 0xFFFFFFFEULL), 7);
    // The unsigned difference wraps, and reading it as signed gives the negative result when the
    // earlier time comes first.
    EXPECT_EQ(ms_diff(1000, 3000), -2000);

    uint64_t t = 1000;
    add_seconds(t, -1);
    EXPECT_EQ(t, 0u);
    ms_time m;
    m.value = 5;
    add_seconds(m, 2);
    EXPECT_EQ(m.value, 2005u);
    int64_t v = 10;
    add_to_time(v, -15);
    EXPECT_EQ(v, -5);
}

TEST(Clock, DeadlineNormalisesNanoseconds)
{
    // The second row carries by the smallest step: 999999999 ns plus 1000000 ns is 1000999999 ns,
    // which is one more second and 999999 ns.
    static const struct {
        timespec now;
        uint32_t ms;
        timespec want;
    } rows[] = {
        { { 12, 600000000 }, 1500, { 14, 100000000 } },
        { { 12, 999999999 }, 1, { 13, 999999 } },
        { { 0, 0 }, 0, { 0, 0 } },
        // -1 taken as unsigned: 4294967295 ms, about 49.7 days.
        { { 0, 0 }, static_cast<uint32_t>(-1), { 4294967, 295000000 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ms);
        timespec got = deadline_from(r.now, r.ms);
        EXPECT_EQ(got.tv_sec, r.want.tv_sec);
        EXPECT_EQ(got.tv_nsec, r.want.tv_nsec);
    }
    timespec before;
    // Read before the call, so the deadline can only be later than this reading plus 2 s; no upper
    // bound on the seconds is checked, as a slow run would break it.
    clock_gettime(CLOCK_MONOTONIC, &before);
    timespec d = monotonic_deadline_after_ms(2000);
    EXPECT_GE(d.tv_sec, before.tv_sec + 2);
    EXPECT_LT(d.tv_nsec, 1000000000);
}

// A resolution probe on which only the monotonic clock fails. The odd 123 ns show that the
// precision is truncated to whole microseconds.
int fail_monotonic(int clock, timespec* out)
{
    if (clock == CLOCK_MONOTONIC)
        return -1;
    out->tv_sec = 0;
    out->tv_nsec = 4000123;
    return 0;
}

TEST(Clock, FallsBackToRealTimeAndStatesItsPrecision)
{
    clock_init_with(fail_monotonic);
    EXPECT_EQ(clock_id, CLOCK_REALTIME);
    EXPECT_EQ(scheduler_precision_us, 4000);
    EXPECT_EQ(media_tick_ns, 10000000);
    // Ticks now come from the real-time clock.
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    // The real-time reading is taken first, so the tick cannot be behind it unless the wall clock
    // is set back in between.
    EXPECT_GE(clock_now_ns() / 1000000000, static_cast<int64_t>(real.tv_sec));

    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("8"));
    set_log_length(-1);
    log_scheduler_precision();
    const log_node* last = global_log().entries.tail;
    // Stops here when nothing was logged, since the checks below read through the pointer.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(to_std(last->entry.text), "Scheduler precision is 4000 us");
    EXPECT_EQ(last->entry.level, 8);
    EXPECT_EQ(last->entry.category, LOG_GENERAL);
    logging_active = 0;

    // Puts the monotonic clock back for the tests that follow.
    clock_init();
    EXPECT_EQ(clock_id, CLOCK_MONOTONIC);
    int64_t a = clock_now_ns();
    EXPECT_GE(clock_now_ns(), a);
}

TEST(Clock, SecondsAndMillisecondsText)
{
    // The last row holds 4294967295 s, the largest count that fits the 32 bits format_sec_ms keeps
    // its seconds in.
    static const struct {
        uint64_t ms;
        const char* text;
    } rows[] = {
        { 0, "0.0" },
        { 1600000000005ULL, "1600000000.5" },
        { 1600000000500ULL, "1600000000.500" },
        { 999, "0.999" },
        { 4294967295999ULL, "4294967295.999" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(format_sec_ms(r.ms)), r.text);
        EXPECT_EQ(parse_sec_ms(str_from_cstr(r.text)), r.ms);
    }
    // Empty fields are skipped, so ".5" reads as 5 whole seconds and "3..7" as 3 s 7 ms. Text
    // without digits counts as 0.
    static const struct {
        const char* text;
        uint64_t want;
    } parse_rows[] = {
        { "12", 12000 }, { ".5", 5000 }, { "", 0 }, { "3..7", 3007 }, { "abc", 0 },
    };
    for (const auto& r : parse_rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_sec_ms(str_from_cstr(r.text)), r.want);
    }
}

TEST(Clock, HexTextOfTicks)
{
    EXPECT_EQ(to_std(u64_to_hex(1)), "0100000000000000");
    EXPECT_EQ(to_std(u64_to_hex(0x0123456789abcdefULL)), "efcdab8967452301");
    EXPECT_EQ(hex_to_u64(u64_to_hex(0xfedcba9876543210ULL)), 0xfedcba9876543210ULL);
    // In order: empty, 7 bytes, 9 bytes, a letter that is no hex digit, and a blank inside a text
    // of the right length.
    static const char* bad[] = {
        "", "01000000000000", "010000000000000000", "0g00000000000000", "01000000 0000000",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hex_to_u64(str_from_cstr(text)), 0u);
    }
}

} // namespace
