/*
 * Drives the load average, the SIP idle report, the media loop's timers and the affinity mask
 * parser with fixed inputs, calling each directly without starting a server thread. The load
 * figures are process-wide, so the load tests reset them before each row and again at the end;
 * otherwise one row's average would flow into the next. The loop tests build their own state
 * object per test, but their timers go into the shared media_timer_queue, which each test has to
 * leave empty. The log test works on the global log, switches logging on for its own run and off
 * afterwards.
 */
#include "runtime/server_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/threads.h"
#include "runtime/timer.h"

namespace {

// Clock ticks per millisecond, which makes a tick one nanosecond.
constexpr int64_t MS = 1000000;

// Start ticks far from 0, which means "unset".
constexpr int64_t T0 = 1000 * MS;

} // namespace

TEST(MediaLoad, FollowsBusyShareInWindowsOf200Ms)
{
    static const struct {
        const char* name;
        std::vector<int64_t> busy_idle_ms; // pairs, one per round
        // Load in hundredths of a percent: a window busy throughout counts as 10000 before
        // smoothing.
        int want_hundredths;
    } rows[] = {
        // One window of 200 ms at half load: (0 * 7 + 5000 + 4) / 8.
        { "one window half busy", { 100, 100 }, 625 },
        // Under 200 ms nothing is computed yet.
        { "short of a window", { 50, 100 }, 0 },
        // Two windows fully busy: 1250, then (1250 * 7 + 10000 + 4) / 8.
        { "two busy windows", { 200, 0, 200, 0 }, 2344 },
        // Rounds add up until the window is full.
        { "rounds summed", { 20, 80, 20, 80 }, 250 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        media_load_reset();
        int64_t t = T0;
        for (size_t i = 0; i + 1 < r.busy_idle_ms.size(); i += 2) {
            int64_t prev = t;
            // Each round is busy from prev to wait_start and idle from there to now; the next
            // round starts where this one ended, so no time is lost between them.
            int64_t wait_start = prev + r.busy_idle_ms[i] * MS;
            int64_t now = wait_start + r.busy_idle_ms[i + 1] * MS;
            performance_statistics(prev, wait_start, now);
            t = now;
        }
        // For "rounds summed", 40 of 200 ms are busy, which is 2000 hundredths, and (0 * 7 + 2000
        // + 4) / 8 gives 250.
        EXPECT_EQ(media_load_hundredths(), r.want_hundredths);
    }
    media_load_reset();
}

TEST(MediaLoad, IgnoresUnsetAndBackwardTicks)
{
    static const struct {
        const char* name;
        int64_t prev, wait_start, now;
    } rows[] = {
        { "prev unset", 0, T0, T0 + 300 * MS },
        { "wait start unset", T0, 0, T0 + 300 * MS },
        { "now unset", T0, T0 + 100 * MS, 0 },
        { "busy negative", T0 + 100 * MS, T0, T0 + 300 * MS },
        { "idle negative", T0, T0 + 300 * MS, T0 + 200 * MS },
        { "nothing elapsed", T0, T0, T0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        media_load_reset();
        // Had this sample been counted in part, its ticks would shift the window or the average,
        // and the figure below would differ from 1250.
        performance_statistics(r.prev, r.wait_start, r.now);
        // A following good window alone decides the load.
        performance_statistics(T0, T0 + 200 * MS, T0 + 200 * MS);
        EXPECT_EQ(media_load_hundredths(), 1250);
        // 1250 hundredths are 12.5 percent, and the percent figure rounds half up.
        EXPECT_EQ(media_load_percent(), 13);
    }
    media_load_reset();
}

TEST(SipLoop, ReportsLongSilenceOncePerHour)
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("9"));
    set_log_length(-1);
    clear_log();
    sip_loop_state state;
    std::vector<std::string> lines;
    for (int round = 1; round <= 122; round++) {
        // Each idle round stands for 60 seconds. Round 60 makes exactly 3600 and stays silent;
        // round 61 makes 3660 and reports, and the next report comes 60 rounds later.
        sip_loop_count_idle(state);
        for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
            lines.push_back(std::to_string(round) + " " +
                            std::string(str_peek(n->entry.text),
                                        static_cast<size_t>(string_length(n->entry.text))));
        // Emptied every round, so that a message is collected once, under the round that wrote it.
        clear_log();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{ "61 SIP client waited for 3660 sec!",
                                                "121 SIP client waited for 7260 sec!" }));
    logging_active = 0;
}

TEST(MediaLoop, RunsEveryDueTimerBeforeTheSockets)
{
    media_loop_state state;
    // Being static lets the lambda count without a capture; the reset below matters when the test
    // is repeated in one process.
    static int fired;
    fired = 0;
    std::vector<timeout> timers(5);
    for (timeout& t : timers)
        callback(t, media_timer_queue, 0, callback_argument_void([] { fired++; }));
    run_pbxsrv_rtp_round(state);
    EXPECT_EQ(fired, 5);
    EXPECT_EQ(state.timers_run, 5);
    EXPECT_EQ(timer_queue_size(media_timer_queue), 0);
}

TEST(MediaLoop, LeavesTimersThatAreNotDue)
{
    media_loop_state state;
    static int fired;
    fired = 0;
    timeout later;
    // Far away: the round waits its 200 ms at most and fires nothing early.
    callback(later, media_timer_queue, 350 * MS, callback_argument_void([] { fired++; }));
    run_pbxsrv_rtp_round(state);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer_is_armed(later));
    // Takes the timer out of the shared queue before the local object goes away.
    clear(later);
}

TEST(Affinity, MaskFromSetting)
{
    // Blanks around a number are accepted; text that is empty, negative or not wholly a number
    // falls back to mask 1.
    static const struct {
        const char* value;
        unsigned want;
    } rows[] = {
        { "", 1 }, { "abc", 1 }, { "6", 6 }, { " 3 ", 3 }, { "4294967295", 4294967295u },
        { "-1", 1 }, { "12x", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(affinity_mask_from_setting(str_from_cstr(r.value)), r.want);
    }
}

