// Tests of the sampling profiler. Samples are taken by raising SIGPROF
// with the interval timer stopped, so counts are exact; one test lets the
// real timer run and only checks which point the report puts first.
#include "runtime/profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"

namespace {

// Registered once per test program, as a point in code is.
int new_point(const char* name)
{
    int id;
    profile_register(id, name);
    EXPECT_GE(id, 0);
    return id;
}

void enable_log()
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("1"));
    set_log_length(-1);
}

const log_entry* last_entry() { return global_log().entries.tail ? &global_log().entries.tail->entry : nullptr; }

// Profiling on with the timer stopped: only raise() samples.
void start_without_timer()
{
    start_profiling();
    struct itimerval off = {};
    setitimer(ITIMER_PROF, &off, nullptr);
}

void sample(int times = 1)
{
    for (int i = 0; i < times; i++)
        raise(SIGPROF);
}

std::vector<std::string> report_lines()
{
    const log_entry* e = last_entry();
    if (e == nullptr || to_std(e->text) != "Profiling stats")
        return {};
    std::vector<std::string> lines;
    std::string all = to_std(e->attachment);
    size_t start = 0;
    for (;;) {
        size_t lf = all.find('\n', start);
        lines.push_back(all.substr(start, lf - start));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

TEST(Profiler, CountsEveryOpenPointAndOnlyWhileOn)
{
    static const int outer = new_point("open outer");
    static const int inner = new_point("open inner");
    start_without_timer();
    {
        profile_scope a;
        profile_enter(a, outer);
        sample();
        {
            profile_scope b;
            profile_enter(b, inner);
            sample(2);
        } // left at the end of the block
        sample();
    }
    sample(); // nothing open
    EXPECT_EQ(profile_samples(outer), 4);
    EXPECT_EQ(profile_samples(inner), 2);
    profiling_stats();
    EXPECT_FALSE(profiling_running());

    // Off: entering pushes nothing, and the counts stay until the next start.
    profile_scope c;
    profile_enter(c, outer);
    EXPECT_FALSE(c.pushed);
    profile_leave(c);
    EXPECT_EQ(profile_samples(outer), 4);
    start_without_timer();
    EXPECT_EQ(profile_samples(outer), 0);
    profiling_stats();
}

TEST(Profiler, NestingPastTheStackRecordsNothingAndStaysBalanced)
{
    static const int point = new_point("deep");
    start_without_timer();
    {
        std::vector<std::unique_ptr<profile_scope>> scopes;
        for (int i = 0; i <= PROFILE_STACK_DEPTH; i++) {
            scopes.push_back(std::make_unique<profile_scope>());
            profile_enter(*scopes.back(), point);
        }
        EXPECT_FALSE(scopes.back()->pushed);
        sample();
        EXPECT_EQ(profile_samples(point), PROFILE_STACK_DEPTH);
        // The 257th leave must not take the 256th point's slot.
        profile_leave(*scopes.back());
        sample();
        EXPECT_EQ(profile_samples(point), 2 * PROFILE_STACK_DEPTH);
        profile_leave(*scopes[PROFILE_STACK_DEPTH - 1]);
        sample();
        EXPECT_EQ(profile_samples(point), 3 * PROFILE_STACK_DEPTH - 1);
    }
    sample();
    EXPECT_EQ(profile_samples(point), 3 * PROFILE_STACK_DEPTH - 1);
    profiling_stats();
}

TEST(Profiler, PointsOpenAcrossStopAndStartKeepTheStackRight)
{
    static const int held = new_point("held across stop");
    static const int late = new_point("entered while off");
    start_without_timer();
    {
        profile_scope a;
        profile_enter(a, held);
        profiling_stats();
    } // left while off: its slot must still go
    start_without_timer();
    sample();
    EXPECT_EQ(profile_samples(held), 0);

    profile_scope x;
    profile_enter(x, held);
    profiling_stats();
    {
        profile_scope b;
        profile_enter(b, late); // off: no slot
        start_without_timer();
    } // must not pop the slot of x
    sample();
    EXPECT_EQ(profile_samples(held), 1);
    EXPECT_EQ(profile_samples(late), 0);
    profile_leave(x);
    profiling_stats();
}

TEST(Profiler, UnknownIdsAreHarmless)
{
    start_without_timer();
    {
        profile_scope a, b;
        profile_enter(a, -1);
        profile_enter(b, PROFILE_POINT_CAPACITY + 7);
        sample();
    }
    EXPECT_EQ(profile_samples(-1), 0);
    EXPECT_EQ(profile_samples(PROFILE_POINT_CAPACITY + 7), 0);
    profiling_stats();
}

TEST(Profiler, ReportListsTopTenByCountThenId)
{
    enable_log();
    // Twelve points with samples, so the zero-count points of other tests
    // cannot enter the top ten.
    static const int counts[] = { 1, 5, 3, 3, 2, 7, 1, 1, 4, 2, 6, 1 };
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        for (size_t i = 0; i < std::size(counts); i++)
            v.push_back(new_point(("report " + std::to_string(i)).c_str()));
        return v;
    }();
    start_without_timer();
    for (size_t i = 0; i < std::size(counts); i++) {
        profile_scope s;
        profile_enter(s, ids[i]);
        sample(counts[i]);
    }
    profiling_stats();
    const std::vector<std::string> want = {
        "    7: report 5", "    6: report 10", "    5: report 1", "    4: report 8",
        "    3: report 2", "    3: report 3",  "    2: report 4", "    2: report 9",
        "    1: report 0", "    1: report 6",
    };
    EXPECT_EQ(report_lines(), want);
}

TEST(Profiler, ReportListsZeroCountPointsWhenFewHaveSamples)
{
    enable_log();
    static const int busy = new_point("few busy");
    start_without_timer();
    {
        profile_scope s;
        profile_enter(s, busy);
        sample(3);
    }
    profiling_stats();
    std::vector<std::string> lines = report_lines();
    int expected = std::min(10, profile_point_count());
    ASSERT_EQ(static_cast<int>(lines.size()), expected);
    EXPECT_EQ(lines[0], "    3: few busy");
    // The rest have no samples and come by registration order.
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i].substr(0, 7), "    0: ") << lines[i];
}

TEST(Profiler, StatsWhileOffLogNothing)
{
    enable_log();
    profiling_stats();
    log_add_message_global(LOG_GENERAL, 1, 0, str_from_cstr("marker"), empty_str);
    int size = global_log().entries.size;
    profiling_stats();
    EXPECT_EQ(global_log().entries.size, size);
    EXPECT_EQ(to_std(last_entry()->text), "marker");
    EXPECT_EQ(global_log().repeat_count, 0);
}

TEST(Profiler, MediaLoadSwitchesAtTheThreshold)
{
    static const struct { int threshold, load; bool on; } rows[] = {
        { 50, 50, false }, { 50, 51, true }, { 50, 100, true }, { 50, 101, false },
        { 0, 0, false },   { 0, 1, true },   { 1000, 100, false }, { 100, 100, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.threshold) + " " + std::to_string(r.load));
        profiling_threshold = r.threshold;
        profiling_on_media_load(r.load);
        EXPECT_EQ(profiling_running(), r.on);
        profiling_on_media_load(r.load); // the same load again keeps the state
        EXPECT_EQ(profiling_running(), r.on);
        profiling_stats();
    }
    startup_options_reset();
}

// The real timer: a point burning processor time must head the report
// once the load falls back. Bounded: gives up after a fixed amount of work.
TEST(Profiler, ReportsBusyPointFirstWhenLoadPassesThreshold)
{
    enable_log();
    static const int idle = new_point("media idle");
    static const int busy = new_point("media busy");
    profiling_threshold = 40;
    profiling_on_media_load(40);
    ASSERT_FALSE(profiling_running());
    profiling_on_media_load(41);
    ASSERT_TRUE(profiling_running());
    EXPECT_EQ(to_std(last_entry()->text), "Start profiling");
    // A sample must not make a blocking call of the interrupted thread fail.
    struct sigaction installed = {};
    sigaction(SIGPROF, nullptr, &installed);
    EXPECT_TRUE(installed.sa_flags & SA_RESTART);
    {
        profile_scope s;
        profile_enter(s, idle);
    }
    {
        profile_scope s;
        profile_enter(s, busy);
        volatile uint64_t sink = 1;
        for (long round = 0; round < 20000 && profile_samples(busy) < 10; round++) {
            for (int i = 0; i < 100000; i++)
                sink = sink * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    profiling_on_media_load(40);
    EXPECT_FALSE(profiling_running());
    std::vector<std::string> lines = report_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(lines[0].find(':')), ": media busy") << lines[0];
    EXPECT_GE(std::stoi(lines[0]), 10);
    startup_options_reset();
}

} // namespace
