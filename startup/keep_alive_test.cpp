#include "startup/keep_alive.h"

#include <gtest/gtest.h>

#include "runtime/timer.h"

namespace {

int64_t fake_now = 0;      // monotonic ns of the control queue
uint64_t fake_wall = 0;    // wall ms
int64_t read_fake_now() { return fake_now; }
uint64_t read_fake_wall() { return fake_wall; }

// Seconds of the day as wall ms on 2026-01-01.
uint64_t wall_at(int h, int m, int s, int ms = 0)
{
    return 1767225600000ull + ((h * 60 + m) * 60 + s) * 1000ull + ms;
}

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_timer_queue.clock = read_fake_now;
        keep_alive_set_wall_clock(read_fake_wall);
        fake_now = 1000000000;
    }
    void TearDown() override
    {
        clear(keep_alive_timeout);
        ctrl_timer_queue.clock = clock_now_ns;
        keep_alive_set_wall_clock(nullptr);
    }
    // Fires the job when its deadline has come on the fake clock.
    static bool fire_if_due()
    {
        if (ctrl_timer_queue.entries.empty() ||
            ctrl_timer_queue.entries.begin()->first > fake_now)
            return false;
        next(ctrl_timer_queue);
        return true;
    }
};

TEST_F(KeepAlive, SecondsToTheNextQuarterMinute)
{
    static const struct {
        uint64_t wall;
        int want;
    } rows[] = {
        { wall_at(12, 0, 7), 8 },
        { wall_at(12, 0, 0), 15 },
        { wall_at(12, 0, 14, 999), 1 },
        { wall_at(12, 0, 15), 15 },
        { wall_at(23, 59, 59, 500), 1 },
        { 0, 15 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wall);
        EXPECT_EQ(keep_alive_seconds_to_next(r.wall), r.want);
    }
}

TEST_F(KeepAlive, FirstRunAfterTenSecondsThenOnTheWallClockGrid)
{
    fake_wall = wall_at(12, 0, 0, 300);
    keep_alive_start();
    ASSERT_TRUE(timer_is_armed(keep_alive_timeout));
    EXPECT_EQ(keep_alive_timeout.position->first, fake_now + 10000000000);

    fake_now += 9999999999;
    fake_wall += 9999;
    EXPECT_FALSE(fire_if_due());

    // Runs at 12:00:10.3 and re-arms for 12:00:15.
    fake_now += 1;
    fake_wall += 1;
    ASSERT_TRUE(fire_if_due());
    ASSERT_TRUE(timer_is_armed(keep_alive_timeout));
    EXPECT_EQ(keep_alive_timeout.position->first, fake_now + 5000000000);

    // Each later run lands on the next multiple of 15 seconds.
    static const struct {
        int run_late_ms;  // how late the run comes after its deadline
        int want_seconds;
    } runs[] = {
        { 0, 15 }, { 0, 15 }, { 7000, 8 }, { 0, 15 }, { 14500, 1 },
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.run_late_ms);
        int64_t deadline = keep_alive_timeout.position->first;
        fake_wall += (deadline - fake_now) / 1000000 + r.run_late_ms;
        fake_now = deadline + static_cast<int64_t>(r.run_late_ms) * 1000000;
        ASSERT_TRUE(fire_if_due());
        ASSERT_TRUE(timer_is_armed(keep_alive_timeout));
        EXPECT_EQ(keep_alive_timeout.position->first, fake_now + seconds_to_ns(r.want_seconds));
        EXPECT_EQ((fake_wall / 1000 + r.want_seconds) % 15, 0u);
    }
}

TEST_F(KeepAlive, StartingAgainReplacesThePendingRun)
{
    fake_wall = wall_at(8, 0, 1);
    keep_alive_start();
    fake_now += 3000000000;
    keep_alive_start();
    EXPECT_EQ(timer_queue_size(ctrl_timer_queue), 1);
    EXPECT_EQ(keep_alive_timeout.position->first, fake_now + 10000000000);
}

} // namespace
