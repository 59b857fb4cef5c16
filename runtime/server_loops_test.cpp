#include "runtime/server_loops.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/threads.h"
#include "runtime/timer.h"

namespace {

constexpr int64_t MS = 1000000;

// Start ticks far from 0, which means "unset".
constexpr int64_t T0 = 1000 * MS;

} // namespace

TEST(MediaLoad, FollowsBusyShareInWindowsOf200Ms)
{
    static const struct {
        const char* name;
        std::vector<int64_t> busy_idle_ms; // pairs, one per round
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
            int64_t wait_start = prev + r.busy_idle_ms[i] * MS;
            int64_t now = wait_start + r.busy_idle_ms[i + 1] * MS;
            performance_statistics(prev, wait_start, now);
            t = now;
        }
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
        performance_statistics(r.prev, r.wait_start, r.now);
        // A following good window alone decides the load.
        performance_statistics(T0, T0 + 200 * MS, T0 + 200 * MS);
        EXPECT_EQ(media_load_hundredths(), 1250);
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
        sip_loop_count_idle(state);
        for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
            lines.push_back(std::to_string(round) + " " +
                            std::string(str_peek(n->entry.text),
                                        static_cast<size_t>(string_length(n->entry.text))));
        clear_log();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{ "61 SIP client waited for 3660 sec!",
                                                "121 SIP client waited for 7260 sec!" }));
    logging_active = 0;
}

TEST(MediaLoop, RunsEveryDueTimerBeforeTheSockets)
{
    media_loop_state state;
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
    clear(later);
}

TEST(Affinity, MaskFromSetting)
{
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

// Not an assertion: how late the 10 ms media clock fires over 10 seconds,
// on this machine, with the media thread's scheduling where allowed.
TEST(MediaClockJitter, MeasuredOverTenSeconds)
{
    clock_init();
    static std::vector<int64_t> fired_at;
    static timeout tick;
    static int64_t deadline;
    fired_at.clear();
    fired_at.reserve(1100);
    deadline = clock_now_ns() + media_tick_ns;
    // Re-armed on a fixed grid as a call port's clock is.
    static void (*on_tick)() = [] {
        fired_at.push_back(clock_now_ns() - deadline);
        deadline += media_tick_ns;
        callback_at(tick, media_timer_queue, deadline, callback_argument_void(on_tick));
    };
    callback_at(tick, media_timer_queue, deadline, callback_argument_void(on_tick));

    bool realtime = set_media_thread_priority();
    media_loop_state state;
    while (fired_at.size() < 1000)
        run_pbxsrv_rtp_round(state);
    clear(tick);
    // The rest of this process runs with ordinary scheduling again.
    sched_param ordinary = {};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);

    std::vector<int64_t> late = fired_at;
    std::sort(late.begin(), late.end());
    double sum = 0, sum2 = 0;
    for (int64_t v : late) {
        sum += static_cast<double>(v);
        sum2 += static_cast<double>(v) * static_cast<double>(v);
    }
    double n = static_cast<double>(late.size());
    double mean = sum / n;
    double sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    printf("media clock over %zu ticks of 10 ms (%s): lateness us min %.1f median %.1f "
           "p99 %.1f max %.1f mean %.1f sd %.1f\n",
           late.size(), realtime ? "SCHED_RR" : "ordinary scheduling", late.front() / 1e3,
           late[late.size() / 2] / 1e3, late[late.size() * 99 / 100] / 1e3, late.back() / 1e3,
           mean / 1e3, sd / 1e3);
    EXPECT_EQ(late.size(), 1000u);
}
