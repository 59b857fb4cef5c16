#include "runtime/log_thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <ftw.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/syslog.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

std::string keep_setting = "3";

str read_setting(int index)
{
    return index == 2 ? from_std(keep_setting) : empty_str;
}

// Seconds of a local date and time, in whatever zone the machine runs.
time_t local_seconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

log_entry entry_at(time_t seconds, int level, const char* text, const char* attachment = "")
{
    log_entry e;
    log_entry_init(e);
    e.level = level;
    e.category = LOG_GENERAL;
    e.time = static_cast<uint64_t>(seconds) * 1000 + 250;
    e.text = str_from_cstr(text);
    e.attachment = str_from_cstr(attachment);
    return e;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void touch(const std::string& path) { std::ofstream(path) << "old\n"; }

std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            out.insert(name);
    }
    closedir(d);
    return out;
}

void remove_tree(const std::string& path)
{
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The tests' scratch working directory gets one fresh folder per test.
class LogThread : public ::testing::Test {
protected:
    std::string dir;
    log_thread_state state;

    void SetUp() override
    {
        dir = std::string("lt-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        remove_tree(dir);
        mkdir(dir.c_str(), 0755);
        keep_setting = "3";
        log_setting_reader = read_setting;
        log_thread_state_init(state);
    }
    void TearDown() override
    {
        log_thread_state_destroy(state);
        log_setting_reader = nullptr;
        syslog_configure(global_syslog, empty_str);
    }

    void write(const log_entry& e, const std::string& name)
    {
        log_thread_write_entry(state, e, from_std(name));
    }
};

TEST_F(LogThread, FirstDollarTakesTheLocalDate)
{
    const time_t t = local_seconds(2026, 1, 28, 9, 30, 15);
    static const struct {
        const char* name;
        const char* want;
    } rows[] = {
        { "pbx-$.log", "pbx-2026-01-28.log" },
        { "logs/$", "logs/2026-01-28" },
        { "a$b$c", "a2026-01-28b$c" },
        { "plain.log", "plain.log" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(log_dated_file_name(str_from_cstr(r.name), t)), r.want);
    }
    EXPECT_EQ(to_std(log_dated_file_name(str_from_cstr("$"), local_seconds(2026, 12, 5, 0, 0, 1))),
              "2026-12-05");
}

TEST_F(LogThread, LinesHaveLevelDateTimeAndText)
{
    const std::string name = dir + "/pbx-$.log";
    write(entry_at(local_seconds(2026, 1, 28, 9, 30, 15), 5, "T"), name);
    write(entry_at(local_seconds(2026, 1, 28, 9, 30, 16), 2, "with", "line1\nline2"), name);
    write(entry_at(local_seconds(2026, 1, 28, 23, 59, 59), 10, "late"), name);
    const std::string file = dir + "/pbx-2026-01-28.log";
    EXPECT_EQ(read_file(file), "[5] 20260128093015: T\n"
                               "[2] 20260128093016: with\nline1\nline2\n"
                               "[10] 20260128235959: late\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files_in(dir), std::set<std::string>{ "pbx-2026-01-28.log" });
}

TEST_F(LogThread, MidnightSwitchesFileAndRemovesTheOneKeepDaysBack)
{
    const std::string name = dir + "/pbx-$.log";
    for (const char* day : { "2026-01-25", "2026-01-26", "2026-01-27" })
        touch(dir + "/pbx-" + day + ".log");
    write(entry_at(local_seconds(2026, 1, 28, 23, 59, 59), 5, "before"), name);
    write(entry_at(local_seconds(2026, 1, 29, 0, 0, 1), 5, "after"), name);
    // Only the file three days before the new date goes; older ones stay.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{ "pbx-2026-01-25.log", "pbx-2026-01-27.log",
                                                     "pbx-2026-01-28.log",
                                                     "pbx-2026-01-29.log" }));
    EXPECT_EQ(read_file(dir + "/pbx-2026-01-28.log"), "[5] 20260128235959: before\n");
    EXPECT_EQ(read_file(dir + "/pbx-2026-01-29.log"), "[5] 20260129000001: after\n");
}

TEST_F(LogThread, KeepOfZeroOrLessRemovesNothing)
{
    for (const char* keep : { "0", "-2", "abc", "" }) {
        SCOPED_TRACE(keep);
        keep_setting = keep;
        log_thread_state_destroy(state);
        log_thread_state_init(state);
        const std::string name = dir + "/k-$.log";
        touch(dir + "/k-2026-02-26.log");
        write(entry_at(local_seconds(2026, 2, 28, 12, 0, 0), 5, "a"), name);
        write(entry_at(local_seconds(2026, 3, 1, 12, 0, 0), 5, "b"), name);
        EXPECT_TRUE(exists(dir + "/k-2026-02-26.log"));
    }
}

TEST_F(LogThread, ClockSteppingBackAppendsToTheEarlierFile)
{
    const std::string name = dir + "/c-$.log";
    write(entry_at(local_seconds(2026, 3, 10, 23, 0, 0), 5, "one"), name);
    write(entry_at(local_seconds(2026, 3, 11, 0, 30, 0), 5, "two"), name);
    write(entry_at(local_seconds(2026, 3, 10, 23, 50, 0), 5, "three"), name);
    EXPECT_EQ(read_file(dir + "/c-2026-03-10.log"),
              "[5] 20260310230000: one\n[5] 20260310235000: three\n");
    EXPECT_EQ(read_file(dir + "/c-2026-03-11.log"), "[5] 20260311003000: two\n");
}

TEST_F(LogThread, NameWithoutDollarIsOneFileNeverPruned)
{
    const std::string plain = dir + "/plain.log";
    touch(dir + "/plain-2026-01-01.log");
    write(entry_at(local_seconds(2026, 1, 4, 12, 0, 0), 1, "a"), plain);
    write(entry_at(local_seconds(2026, 1, 5, 12, 0, 0), 1, "b"), plain);
    EXPECT_EQ(read_file(plain), "[1] 20260104120000: a\n[1] 20260105120000: b\n");
    // A changed name closes the old file and opens the new one.
    write(entry_at(local_seconds(2026, 1, 5, 12, 0, 1), 1, "c"), dir + "/other.log");
    EXPECT_EQ(read_file(dir + "/other.log"), "[1] 20260105120001: c\n");
    EXPECT_EQ(files_in(dir),
              (std::set<std::string>{ "plain-2026-01-01.log", "plain.log", "other.log" }));
}

TEST_F(LogThread, FileThatCannotOpenIsTriedAgain)
{
    const std::string name = dir + "/later/x-$.log";
    write(entry_at(local_seconds(2026, 4, 1, 8, 0, 0), 5, "lost"), name);
    EXPECT_FALSE(exists(dir + "/later"));
    mkdir((dir + "/later").c_str(), 0755);
    write(entry_at(local_seconds(2026, 4, 1, 8, 0, 1), 5, "kept"), name);
    EXPECT_EQ(read_file(dir + "/later/x-2026-04-01.log"), "[5] 20260401080001: kept\n");
}

TEST_F(LogThread, ClearedNameClosesTheFileWhileSyslogGoesOn)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    syslog_configure(global_syslog, from_std("127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    auto receive = [fd]() -> std::string {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 10000) != 1)
            return "(none)";
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n < 0 ? "(error)" : std::string(buffer, static_cast<size_t>(n));
    };

    const std::string name = dir + "/s-$.log";
    write(entry_at(local_seconds(2026, 5, 5, 14, 7, 9), 6, "in file"), name);
    write(entry_at(local_seconds(2026, 5, 5, 14, 7, 10), 6, "syslog only"), "");
    write(entry_at(local_seconds(2026, 5, 5, 14, 7, 11), 8, "still", "att"), "");
    EXPECT_EQ(state.fd, -1);
    EXPECT_EQ(read_file(dir + "/s-2026-05-05.log"), "[6] 20260505140709: in file\n");
    const std::string host = to_std(syslog_host_name(global_syslog));
    EXPECT_EQ(receive(), "<133>May 05 14:07:09 " + host + " in file ");
    EXPECT_EQ(receive(), "<133>May 05 14:07:10 " + host + " syslog only ");
    EXPECT_EQ(receive(), "<135>May 05 14:07:11 " + host + " still att");
    close(fd);
}

// The whole road: log calls queue entries, one pass of the loop writes them.
TEST_F(LogThread, PendingEntriesAreWrittenByOnePass)
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("9"));
    set_log_file(from_std(dir + "/q-$.log"));
    log_add_message_global(LOG_GENERAL, 3, 0, str_from_cstr("queued one"), empty_str);
    log_add_message_global(LOG_GENERAL, 4, 0, str_from_cstr("queued two"), str_from_cstr("x"));
    mutex_lock(log_mutex, "test", 1);
    EXPECT_EQ(log_pending_size(), 2);
    log_thread_step(state, 0);
    EXPECT_EQ(log_pending_size(), 0);
    mutex_unlock(log_mutex, "test", 2);
    set_log_file(empty_str);
    logging_active = 0;

    const auto names = files_in(dir);
    ASSERT_EQ(names.size(), 1u);
    const std::string file = *names.begin();
    ASSERT_EQ(file.size(), std::string("q-2026-01-01.log").size()) << file;
    EXPECT_EQ(file.substr(0, 2), "q-");
    const std::string date = file.substr(2, 10); // YYYY-MM-DD
    const std::string digits = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);

    const std::string text = read_file(dir + "/" + file);
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].substr(0, 12), "[3] " + digits);
    EXPECT_EQ(lines[0].substr(18), ": queued one");
    EXPECT_EQ(lines[1].substr(0, 12), "[4] " + digits);
    EXPECT_EQ(lines[1].substr(18), ": queued two");
    EXPECT_EQ(lines[2], "x");
}

// Two threads log while the logging thread runs its loop: every line lands
// in the file once, each thread's lines in their order.
TEST_F(LogThread, LinesFromSeveralThreadsAllArrive)
{
    mutex_threads_started();
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("9"));
    set_log_length(0);
    set_log_file(from_std(dir + "/t.log"));

    std::atomic<bool> done{ false };
    std::thread consumer([&] {
        mutex_lock(log_mutex, "test consumer", 1);
        while (!done.load())
            log_thread_step(state, 60000);
        mutex_unlock(log_mutex, "test consumer", 2);
    });
    constexpr int per_thread = 500;
    auto produce = [](char who) {
        for (int i = 0; i < per_thread; i++) {
            std::string text = std::string(1, who) + std::to_string(i);
            log_add_message_global(LOG_GENERAL, 5, 0, from_std(text), empty_str);
        }
    };
    std::thread a(produce, 'a'), b(produce, 'b');
    a.join();
    b.join();
    done.store(true);
    event_signal(log_wakeup_event);
    consumer.join();
    mutex_lock(log_mutex, "test", 1);
    log_thread_drain(state);
    mutex_unlock(log_mutex, "test", 2);
    set_log_file(empty_str);
    logging_active = 0;

    std::stringstream s(read_file(dir + "/t.log"));
    int next_a = 0, next_b = 0;
    for (std::string line; std::getline(s, line);) {
        ASSERT_GT(line.size(), 20u) << line;
        const std::string text = line.substr(20);
        int& next = text[0] == 'a' ? next_a : next_b;
        ASSERT_EQ(text.substr(1), std::to_string(next)) << line;
        next++;
    }
    EXPECT_EQ(next_a, per_thread);
    EXPECT_EQ(next_b, per_thread);
}

} // namespace
