// Crash safety of row files: a writer killed at random points loses no row
// it acknowledged and leaves no half file, and a full disk keeps the old
// file, says so, and writes the row once space is back.
#include "store/row_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "store/table_test_util.h"

namespace fs = std::filesystem;

namespace {

using std::string;

// "v" holds the sequence number, "pad" filler of a length that varies, and
// "check" both of them again, so a file cut short or mixed shows up.
const std::vector<string> crash_columns = { "v", "pad", "check" };

string check_of(const string& v, const string& pad) { return v + "/" + std::to_string(pad.size()); }

// The writer: loads the table, then writes rows for ever, telling fd
// "ack <round> <id> <seq>" once each write_row has returned.
[[noreturn]] void run_writer(int fd, const string& dir, int round, int64_t first_seq,
                             uint32_t seed)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    table t;
    make_table(t, crash_columns, true);
    if (round % 2 == 1)
        enable_binary_rows(t);
    set_table_sync(t, TABLE_SYNC_NONE); // a killed process keeps its page cache
    load_table(t, S(dir));
    std::mt19937 rng(seed);
    for (int64_t seq = first_seq; seq < first_seq + 100000; seq++) {
        int id;
        if (row_count(t) < 80) {
            id = create_row(t, false);
        } else {
            // A row created but killed before its write has no file.
            id = 1 + static_cast<int>(rng() % static_cast<uint32_t>(t.next_id - 1));
            if (!row_exists(t, id))
                continue;
        }
        string v = std::to_string(seq);
        string pad(rng() % 1500, static_cast<char>('a' + seq % 26));
        set(t, id, S("v"), S(v), false, false);
        set(t, id, S("pad"), S(pad), false, false);
        set(t, id, S("check"), S(check_of(v, pad)), false, false);
        write_row(t, id, false);
        string ack = "ack " + std::to_string(round) + " " + std::to_string(id) + " " + v + "\n";
        if (write(fd, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
            _exit(2);
    }
    _exit(0);
}

struct writer_request {
    int round;
    int64_t first_seq;
    uint32_t seed;
};

// Forks the writers from a process that stays small: forking the test
// process itself, whose sanitizer heap grows round by round, costs tens of
// milliseconds each time. It reports each writer's pid on pids and, once
// the writer is dead, "done <round>" behind its acknowledgements on acks.
[[noreturn]] void run_spawner(int requests, int pids, int acks, const string& dir)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    writer_request r;
    while (read(requests, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        pid_t pid = fork();
        if (pid == 0)
            run_writer(acks, dir, r.round, r.first_seq, r.seed);
        if (write(pids, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            _exit(2);
        waitpid(pid, nullptr, 0);
        string done = "done " + std::to_string(r.round) + "\n";
        if (write(acks, done.data(), done.size()) != static_cast<ssize_t>(done.size()))
            _exit(2);
    }
    _exit(0);
}

// 200 rounds of write, kill, reload, over one directory. Each round is a
// few milliseconds.
TEST(RowFileCrash, KilledWriterKeepsEveryAcknowledgedRow)
{
    const string dir = "crash";
    fs::remove_all(dir);
    int requests[2], pids[2], acks[2];
    ASSERT_EQ(pipe(requests), 0);
    ASSERT_EQ(pipe(pids), 0);
    ASSERT_EQ(pipe(acks), 0);
    pid_t spawner = fork();
    ASSERT_GE(spawner, 0);
    if (spawner == 0) {
        close(requests[1]);
        close(pids[0]);
        close(acks[0]);
        run_spawner(requests[0], pids[1], acks[1], dir);
    }
    close(requests[0]);
    close(pids[1]);
    close(acks[1]);

    std::mt19937 rng(11);
    std::map<int, int64_t> acked; // id -> latest acknowledged sequence
    int64_t seq = 1;
    int max_acked_id = 0;
    string buffer;
    for (int round = 0; round < 200 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        writer_request r{ round, seq, static_cast<uint32_t>(rng()) };
        ASSERT_EQ(write(requests[1], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        pid_t writer = 0;
        ASSERT_EQ(read(pids[0], &writer, sizeof writer), static_cast<ssize_t>(sizeof writer));
        // Let it acknowledge a random number of writes, then kill it: it is
        // several writes ahead by then, in the middle of one of them.
        int wanted = static_cast<int>(rng() % 25);
        const string done = "done " + std::to_string(round) + "\n";
        char chunk[4096];
        auto lines = [&] { return static_cast<int>(std::count(buffer.begin(), buffer.end(), '\n')); };
        while (lines() < wanted && buffer.find(done) == string::npos) {
            ssize_t n = read(acks[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<size_t>(n));
        }
        kill(writer, SIGKILL);
        while (buffer.find(done) == string::npos) {
            ssize_t n = read(acks[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<size_t>(n));
        }
        for (const string& line : lines_of(buffer.substr(0, buffer.find(done)))) {
            int line_round = 0;
            int id = 0;
            long long s = 0;
            if (sscanf(line.c_str(), "ack %d %d %lld", &line_round, &id, &s) != 3)
                continue; // a line the kill cut short
            acked[id] = s;
            seq = std::max<int64_t>(seq, s + 1);
            max_acked_id = std::max(max_acked_id, id);
        }
        buffer.erase(0, buffer.find(done) + done.size());
        seq += 1000; // past what the killed writer may have written unacknowledged

        table t;
        make_table(t, crash_columns, true);
        load_table(t, S(dir));
        EXPECT_GT(t.next_id, max_acked_id) << "index.txt is past every acknowledged id";
        std::vector<int> ids;
        list_row_ids(S(dir), ids);
        EXPECT_EQ(static_cast<int>(ids.size()), row_count(t));
        for (int id : ids) {
            string v = to_std(get(t, id, S("v")));
            string pad = to_std(get(t, id, S("pad")));
            if (to_std(get(t, id, S("check"))) != check_of(v, pad) || v.empty())
                ADD_FAILURE() << "row file " << id << " is not whole";
        }
        for (const auto& [id, value] : acked) {
            string v = to_std(get(t, id, S("v")));
            if (v.empty() || std::stoll(v) < value)
                ADD_FAILURE() << "row " << id << " lost acknowledged value " << value;
        }
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] == '.')
                ADD_FAILURE() << "the load left " << e.path().filename();
    }
    close(requests[1]); // the spawner ends
    waitpid(spawner, nullptr, 0);
    close(pids[0]);
    close(acks[0]);
    EXPECT_GT(acked.size(), 60u) << "the writers got far enough to matter";
}

// --- a full disk ------------------------------------------------------------

class RowFileFullDisk : public ::testing::Test {
protected:
    string mount_point = "full_disk";
    bool mounted = false;

    void SetUp() override
    {
        log_capture_all();
        umount2(mount_point.c_str(), MNT_DETACH);
        fs::create_directories(mount_point);
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a 1 MiB tmpfs was refused (" << strerror(errno)
                         << "): the full-disk test needs root in a namespace that may mount";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount2(mount_point.c_str(), MNT_DETACH);
    }
};

// Fills the file system with one file; its size in bytes.
int64_t fill_up(const string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    string block(4096, 'f');
    int64_t total = 0;
    for (;;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        total += n;
    }
    close(fd);
    return total;
}

TEST_F(RowFileFullDisk, OldFileSurvivesAndTheRowIsWrittenLater)
{
    const string dir = mount_point + "/rows";
    table t;
    make_table(t, { "v" }, true);
    load_table(t, S(dir));
    set(t, 5, S("v"), S("old"), true, false);
    const string path = dir + "/5.xml";
    const string old_file = read_whole(path);
    ASSERT_NE(old_file.find("old"), string::npos);
    ASSERT_GT(fill_up(mount_point + "/filler"), 0);

    clear_log();
    set(t, 5, S("v"), S(string(20000, 'n')), true, false);
    EXPECT_TRUE(was_logged("Could not write " + path));
    EXPECT_EQ(read_whole(path), old_file);
    EXPECT_TRUE(find_row_record(t, 5)->dirty);
    // A row created meanwhile: its next id cannot be saved either.
    set(t, 9, S("v"), S("x"), false, false);
    EXPECT_NE(t.saved_next_id, t.next_id);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "no temporary file is left";

    fs::remove(mount_point + "/filler");
    write_row(t, 5, false);
    EXPECT_FALSE(find_row_record(t, 5)->dirty);
    EXPECT_NE(read_whole(path).find(string(20000, 'n')), string::npos);
    write_next_id(t);
    EXPECT_EQ(read_whole(dir + "/index.txt"), "10");
    table back;
    make_table(back, { "v" }, true);
    load_table(back, S(dir));
    EXPECT_EQ(to_std(get(back, 5, S("v"))), string(20000, 'n'));
}

} // namespace
