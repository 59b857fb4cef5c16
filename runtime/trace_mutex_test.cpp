/*
 * Drives trace_mutex through its public calls and checks the result twice: in the fields of the
 * mutex and in the text that lands in "mutex.txt". The report file is shared state, so a check
 * reads it through take_report, which also removes it, and report_lines and ring_lines cut the
 * text into comparable lines. The start-up flag goes one way: the first test needs it set, and the
 * fixture clears it for the tests that follow. Timing is tested with a clock that moves when the
 * test says so, so no test sleeps.
 */
#include "runtime/trace_mutex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/pool.h"
#include "core/test_util.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

// Reads and removes "mutex.txt" of the scratch folder; "" when absent.
std::string take_report()
{
    std::ifstream in("mutex.txt", std::ios::binary);
    if (!in)
        return "";
    std::stringstream text;
    text << in.rdbuf();
    // mutex_alert appends to the file, so text left behind here would show up again in the next
    // check.
    unlink("mutex.txt");
    return text.str();
}

// Splits at CR LF and drops the separators. For "a\r\nb\r\n" start ends at 6, the length of the
// text, and two lines come back; a tail without CR LF fails the expectation and is not returned.
// An empty report gives no lines, which the tests use as "nothing reported".
std::vector<std::string> report_lines(const std::string& report)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = report.find("\r\n", start);
        if (end == std::string::npos)
            break;
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, report.size()) << "every line ends with CR LF";
    return lines;
}

// The ring lines of a report: everything after "PID: ".
std::vector<std::string> ring_lines(const std::string& report)
{
    std::vector<std::string> lines = report_lines(report);
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("PID: ", 0) != 0)
        i++;
    // Without a "PID: " line i equals the line count, and the range is empty instead of starting
    // past the end.
    return std::vector<std::string>(lines.begin() + static_cast<long>(i < lines.size() ? i + 1 : i),
                                    lines.end());
}

// Plain variable without a lock: the test that installs fake_clock runs on one thread.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

// Declared first: it needs the start-up flag still set, which no test can
// bring back once another has cleared it.
TEST(TraceMutexStartup, EveryOperationReturnsAtOnceBeforeThreadsStart)
{
    if (!mutex_startup_flag)
        GTEST_SKIP() << "threads already started in this process";
    take_report();
    trace_mutex m;
    // Mode 2 is asked for because in mode 0 the ring and the owner would stay empty anyway and
    // prove nothing about the flag.
    mutex_set_debug(m, 2);
    // Unbalanced and out of order, as start-up code may be.
    mutex_unlock(m, "early", 1);
    mutex_lock(m, "early", 2);
    mutex_lock(m, "early", 3);
    mutex_must_own(m, "early", 4);
    mutex_must_not_own(m, "early", 5);
    EXPECT_EQ(m.entry_count, 0u);
    EXPECT_EQ(m.owner.load(), 0u);
    // This field of the glibc mutex holds the kernel thread id of the holder, so 0 shows that the
    // two unmatched locks above did not reach pthread.
    EXPECT_EQ(m.mutex.__data.__owner, 0); // the system mutex was never taken
    EXPECT_EQ(take_report(), "");
}

class TraceMutex : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_threads_started();
        take_report();
    }
    // Runs even when an ASSERT leaves a test early, so the fake clock cannot leak into the next
    // test.
    void TearDown() override { mutex_clock = clock_now_ns; }
};

TEST_F(TraceMutex, MustOwnIsReportedOnlyWhenTraced)
{
    trace_mutex m;
    mutex_lock(m, "held", 1);
    mutex_must_own(m, "held", 2);
    mutex_unlock(m, "held", 3);
    mutex_must_own(m, "check_site", 7);
    EXPECT_EQ(m.owner.load(), 0u) << "mode 0 records no owner";
    EXPECT_EQ(m.entry_count, 0u);
    EXPECT_EQ(take_report(), "");

    mutex_set_debug(m, 1);
    mutex_set_name(m, "test_mutex");
    mutex_lock(m, "holder", 1);
    // Another thread asserts ownership of the mutex this thread holds.
    std::thread other([&] { mutex_must_own(m, "check_site", 7); });
    // Joined before the holder goes on, so the failed check is reported while the ring holds the
    // single entry "holder:1", and the report has exactly five lines.
    other.join();
    mutex_must_own(m, "holder_check", 2); // the holder passes and is recorded
    mutex_unlock(m, "holder", 3);

    std::vector<std::string> lines = report_lines(take_report());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Must own: check_site 7");
    EXPECT_EQ(lines[1], "Name: test_mutex");
    EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
    long t = std::stol(lines[2].substr(6));
    EXPECT_GT(t, 1577836800); // 2020-01-01
    EXPECT_EQ(lines[3], "PID: " + std::to_string(getpid()));
    EXPECT_EQ(lines[4], "  [1] holder:1");
    EXPECT_EQ(lines.size(), 5u) << "the failed check records nothing";
    ASSERT_EQ(m.entry_count, 3u);
    // Slot 0 is the lock, slot 1 the passed check, slot 2 the unlock. The failed check left no
    // entry, which is why the count is 3 and not 4.
    EXPECT_EQ(m.ring[1].kind, 1);
    EXPECT_EQ(m.ring[1].depth, 1);
}

// The depth runs 1, 2, 1, 0 over the four calls. An entry stores the depth after its own call, so
// the newest-first listing reads 0, 1, 2, 1.
TEST_F(TraceMutex, NestedLocksCountDepthAndClearOwnerAtTheLastUnlock)
{
    trace_mutex m;
    mutex_set_debug(m, 1);
    uint64_t self = 0;
    mutex_lock(m, "a", 1);
    self = m.owner.load();
    EXPECT_NE(self, 0u);
    mutex_lock(m, "b", 2);
    mutex_unlock(m, "c", 3);
    EXPECT_EQ(m.owner.load(), self) << "still held once";
    mutex_unlock(m, "d", 4);
    EXPECT_EQ(m.owner.load(), 0u);
    EXPECT_EQ(m.lock_time, 0) << "mode 1 keeps no lock time";

    mutex_alert(m, 9, "Probe", nullptr);
    std::string report = take_report();
    EXPECT_EQ(report_lines(report)[0], "Alert: Probe 9");
    std::vector<std::string> want = { "  [0] d:4", "  [1] c:3", "  [2] b:2", "  [1] a:1" };
    EXPECT_EQ(ring_lines(report), want);

    // The holder in a nested lock asserts "must not own" against itself.
    mutex_lock(m, "e", 5);
    mutex_must_not_own(m, "not_mine", 6);
    mutex_unlock(m, "e", 7);
    EXPECT_EQ(report_lines(take_report())[0], "Must not own: not_mine 6");
    // The same assertion after the unlock passes, which shows that the report above came from
    // holding the mutex and not from the call itself.
    mutex_must_not_own(m, "not_mine", 8);
    EXPECT_EQ(take_report(), "");
}

TEST_F(TraceMutex, RingKeepsTheLast128EntriesNewestFirst)
{
    trace_mutex m;
    mutex_set_debug(m, 1);
    // 64 rounds of two calls write sites 1 to 128: odd numbers are locks with depth 1, even
    // numbers unlocks with depth 0. The ring is then exactly full and next_index has wrapped to 0.
    for (int i = 1; i <= 128; i += 2) {
        mutex_lock(m, "site", i);
        mutex_unlock(m, "site", i + 1);
    }
    EXPECT_EQ(m.entry_count, 128u);
    EXPECT_EQ(m.next_index, 0u);
    mutex_lock(m, "site", 129); // the 129th overwrites the oldest
    EXPECT_EQ(m.entry_count, 128u);
    EXPECT_EQ(m.next_index, 1u);
    // The alert comes before the unlock, so 129 is still the newest entry; site 130 would
    // otherwise push out site 2 as well.
    mutex_alert(m, 0, "Probe", "probe");
    mutex_unlock(m, "site", 130);

    std::vector<std::string> lines = ring_lines(take_report());
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines[0], "  [1] site:129");
    EXPECT_EQ(lines[1], "  [0] site:128");
    EXPECT_EQ(lines[127], "  [0] site:2"); // site 1 was overwritten
}

TEST_F(TraceMutex, TimingReportsAHoldOfMoreThan500ms)
{
    mutex_clock = fake_clock;
    trace_mutex m;
    mutex_set_debug(m, 2);
    // The hold time is rounded to whole milliseconds first and must then exceed 500, so the border
    // lies at 500.5 ms and not at 500. The last row, 30 s, no longer fits 32 bits as nanoseconds.
    static const struct {
        int64_t held_ns;
        bool reported;
    } rows[] = {
        { 500000000, false },
        { 500499999, false }, // rounds to 500 ms
        { 500500000, true },  // rounds to 501 ms
        { 501000000, true },
        { 30000000000LL, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.held_ns);
        // Starts above 0 so that a recorded lock_time can be told from the 0 that the unlock puts
        // back.
        fake_now = 1000000000;
        mutex_lock(m, "hold", 1);
        EXPECT_EQ(m.lock_time, fake_now);
        fake_now += r.held_ns;
        mutex_unlock(m, "hold", 2);
        EXPECT_EQ(m.lock_time, 0);
        std::vector<std::string> lines = report_lines(take_report());
        if (r.reported) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "Mutex was locked for more than 500 ms: hold 2");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }

    // Checks made while held carry their time; the report shows them in ms
    // from the latest lock.
    fake_now = 1000000000;
    mutex_lock(m, "outer", 1);
    // 250.4 ms prints as 250, and it stays below the hold limit, so the unlock adds no second
    // report to the one under test.
    fake_now += 250400000;
    mutex_must_own(m, "check", 3);
    mutex_alert(m, 0, "Probe", "probe");
    mutex_unlock(m, "outer", 2);
    std::vector<std::string> lines = ring_lines(take_report());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  [T] 250 check:3");
    EXPECT_EQ(lines[1], "  [1] outer:1");

    // Mode 1 records checks without a time.
    mutex_set_debug(m, 1);
    mutex_lock(m, "outer", 1);
    mutex_must_own(m, "check", 4);
    mutex_alert(m, 0, "Probe", "probe");
    mutex_unlock(m, "outer", 2);
    EXPECT_EQ(ring_lines(take_report())[0], "  [T] check:4");
}

TEST_F(TraceMutex, UnlockWithEmptyRingIsReportedAndStillReleases)
{
    trace_mutex m;
    mutex_lock(m, "untraced", 1); // mode 0: the ring stays empty
    mutex_set_debug(m, 1);
    // Tracing was switched on while the mutex was held, so this unlock finds no earlier entry. It
    // has to report that and still give the system mutex back.
    mutex_unlock(m, "late", 2);
    std::vector<std::string> lines = report_lines(take_report());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unlocking without previous locking: late 2");
    bool taken = false;
    // The attempt must come from another thread: the mutex is recursive, so its own holder would
    // get it again and a missed release would go unnoticed.
    std::thread other([&] {
        taken = pthread_mutex_trylock(&m.mutex) == 0;
        if (taken)
            pthread_mutex_unlock(&m.mutex);
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(TraceMutex, DestroyingAHeldMutexIsReported)
{
    // Raw storage lets the test end the object's life itself. A normal local would be destroyed a
    // second time at the end of the scope.
    alignas(trace_mutex) unsigned char storage[sizeof(trace_mutex)];
    trace_mutex* m = new (storage) trace_mutex();
    mutex_set_debug(*m, 1);
    mutex_lock(*m, "keeper", 1);
    m->~trace_mutex();
    std::vector<std::string> lines = report_lines(take_report());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Alert: Destructor called when mutex still locked 0");

    trace_mutex quiet;
    mutex_set_debug(quiet, 1);
    mutex_lock(quiet, "keeper", 1);
    mutex_unlock(quiet, "keeper", 2);
    quiet.~trace_mutex();
    new (&quiet) trace_mutex(); // for the real destructor at scope end
    EXPECT_EQ(take_report(), "");
}

TEST_F(TraceMutex, ContendedTracedLockStaysConsistent)
{
    trace_mutex m;
    mutex_set_debug(m, 1);
    // A plain int on purpose: it reaches 4 * 2000 = 8000 only if the lock really excludes the
    // other threads.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                mutex_lock(m, "worker", 1);
                mutex_lock(m, "worker", 2);
                mutex_must_own(m, "worker", 3);
                counter++;
                mutex_unlock(m, "worker", 4);
                mutex_unlock(m, "worker", 5);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(m.owner.load(), 0u);
    // The slot before next_index is the newest entry. With 4 * 2000 * 5 = 40000 entries next_index
    // is 64, and (64 + 127) % 128 gives slot 63, the last unlock.
    EXPECT_EQ(m.ring[(m.next_index + 127) % 128].depth, 0);
    EXPECT_EQ(take_report(), "");
}

TEST_F(TraceMutex, ThreadLevelSetsTheFiveModes)
{
    trace_mutex ip;
    ASSERT_TRUE(lock_timing_register("ip", ip));
    EXPECT_FALSE(lock_timing_register("bw", ip));
    static const struct {
        const char* text;
        uint32_t ctrl, srv, log, ip, str;
    } rows[] = {
        { "ctrl=2 srv=1", 2, 1, 0, 0, 0 },
        { "srv=2 bw=5", 0, 2, 0, 0, 0 },
        { "", 0, 0, 0, 0, 0 },
        { "log=1 ip=2 str=1 tls=4", 0, 0, 1, 2, 1 },
        { "ctrl=1 ctrl=2", 2, 0, 0, 0, 0 },          // the later item wins
        { "  ctrl=1   srv=-1 ", 1, 0xFFFFFFFFu, 0, 0, 0 }, // negative: trace with timing
        { "ctrl srv=x =1 other=3", 0, 0, 0, 0, 0 },
        { "ip==2", 0, 0, 0, 2, 0 },                   // runs of '=' count as one
    };
    // The rows run on the same mutexes without a reset in between, so the zeros also prove that a
    // key missing from the text switches its mutex back to 0. Row two, for example, has to undo
    // the ctrl=2 of row one.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        parse_lock_timing(str_from_cstr(r.text));
        EXPECT_EQ(ctrl_run_mutex.debug_mode.load(), r.ctrl);
        EXPECT_EQ(srv_run_mutex.debug_mode.load(), r.srv);
        EXPECT_EQ(log_mutex.debug_mode.load(), r.log);
        EXPECT_EQ(ip.debug_mode.load(), r.ip);
        EXPECT_EQ(string_mutex.debug_mode.load(), r.str);
    }
    // The side locks, the log mutex and string_mutex are global, so they are returned to mode 0
    // for whatever runs next.
    parse_lock_timing(str_from_cstr(""));
    EXPECT_EQ(take_report(), "");
}

} // namespace
