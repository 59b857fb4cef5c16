// Crash safety of disk-resident tables: a child writing and deleting rows
// of one block is killed at random, 200 times over one directory. Its block
// file is rewritten many times on the way (3 columns: a rewrite every
// 12,289 value changes). After each kill the table is loaded again (now and
// then with the block file cut short or its first byte zeroed) and checked
// against what the child acknowledged, and against a rebuild from the row
// files alone.
#include "store/paged_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/shell_test_util.h"
#include "runtime/log_test_util.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

const std::vector<string> crash_columns = { "*a", "*b", "c" };

string padded(char prefix, long long seq)
{
    string digits = std::to_string(seq);
    return prefix + string(11 - std::min<size_t>(11, digits.size()), '0') + digits;
}

// The indexed values are 12 bytes, so that the last s record of a write is
// 17 bytes and any cut of 1-8 bytes lands inside it. c carries its own
// check: "c<seq>/<pad length>/<pad>".
string value_a(long long seq) { return padded('a', seq); }
string value_b(long long seq) { return padded('b', seq); }
string value_c(long long seq, size_t pad)
{
    return "c" + std::to_string(seq) + "/" + std::to_string(pad) + "/" + string(pad, 'p');
}

long long seq_of(const string& v)
{
    if (v.size() < 2)
        return -1;
    size_t end = v.find_first_of("/-");
    return std::stoll(v.substr(1, end == string::npos ? string::npos : end - 1));
}

bool c_is_whole(const string& v)
{
    size_t one = v.find('/');
    size_t two = one == string::npos ? string::npos : v.find('/', one + 1);
    if (two == string::npos)
        return false;
    return std::stoul(v.substr(one + 1, two - one - 1)) == v.size() - two - 1;
}

void say(int fd, const string& line)
{
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(2);
}

// The child: loads the table, then for ever creates, changes or deletes
// rows, telling fd "begin <round> <id>" before and "ack <round> w <id>
// <seq>" or "ack <round> d <id>" after each. A change first sets the
// indexed columns to passing values a few times (each an s record), then
// to their final values, and writes the row.
[[noreturn]] void run_child(int fd, const string& dir, int round, long long first_seq,
                            uint32_t seed)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    paged_table t;
    declare(t, crash_columns);
    read_index(t, S(dir));
    std::mt19937 rng(seed);
    for (long long seq = first_seq; seq < first_seq + 100000; seq++) {
        std::vector<int> ids = ids_in(paged_row_ids(t));
        bool room = t.next_id < 2000; // every id stays in block 0
        int id;
        char op;
        if (room && ids.size() < 40) {
            op = 'c';
            id = static_cast<int>(t.next_id);
            while (paged_row_exists(t, id))
                id++;
        } else if (room && ids.size() > 20 && rng() % 40 == 0) {
            op = 'd';
            id = ids[rng() % ids.size()];
        } else {
            op = 'w';
            id = ids[rng() % ids.size()];
        }
        say(fd, "begin " + std::to_string(round) + " " + std::to_string(id) + "\n");
        if (op == 'd') {
            paged_delete_row(t, id);
            say(fd, "ack " + std::to_string(round) + " d " + std::to_string(id) + "\n");
            continue;
        }
        if (op == 'c' && paged_create_row(t, false) != id)
            _exit(3);
        int passing = static_cast<int>(rng() % 20);
        for (int j = 0; j < passing; j++) {
            paged_set(t, id, S("a"), S(value_a(seq) + "-" + std::to_string(j)), false);
            paged_set(t, id, S("b"), S(value_b(seq) + "-" + std::to_string(j)), false);
        }
        paged_set(t, id, S("a"), S(value_a(seq)), false);
        paged_set(t, id, S("b"), S(value_b(seq)), false);
        paged_set(t, id, S("c"), S(value_c(seq, rng() % 300)), false);
        paged_write_row(t, id);
        say(fd, "ack " + std::to_string(round) + " w " + std::to_string(id) + " " +
                    std::to_string(seq) + "\n");
    }
    _exit(0);
}

struct child_request {
    int round;
    long long first_seq;
    uint32_t seed;
};

// Forks the children from a process that stays small (forking the test
// process, whose sanitizer heap grows, costs tens of milliseconds). Reports
// each child's pid on pids and, once it is dead, "done <round>" on acks.
[[noreturn]] void run_spawner(int requests, int pids, int acks, const string& dir)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    child_request r;
    while (read(requests, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        pid_t pid = fork();
        if (pid == 0)
            run_child(acks, dir, r.round, r.first_seq, r.seed);
        if (write(pids, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            _exit(2);
        waitpid(pid, nullptr, 0);
        say(acks, "done " + std::to_string(r.round) + "\n");
    }
    _exit(0);
}

// Kind and start of the last record of a block file, by walking it ('?'
// when it does not parse).
char last_record(const string& f, size_t& start)
{
    size_t pos = 0;
    char kind = '?';
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(f[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(f[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(f[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(f[at + 3]));
    };
    while (pos < f.size()) {
        start = pos;
        kind = f[pos];
        size_t size;
        if (kind == 'x')
            size = 1;
        else if (kind == 'c' && pos + 1 < f.size())
            size = 2 + static_cast<unsigned char>(f[pos + 1]);
        else if (kind == 'r' && pos + 5 <= f.size())
            size = 5;
        else if ((kind == 'v' || kind == 's') && pos + 5 <= f.size())
            size = 5 + be32(pos + 1);
        else if (kind == 'i' && pos + 5 <= f.size())
            size = 5 + 4 * static_cast<size_t>(be32(pos + 1));
        else
            return '?';
        pos += size;
    }
    return pos == f.size() ? kind : '?';
}

// Loads dir as a start would and checks it against the acknowledgements:
// settled rows exactly, unsettled ones for being found by what they hold
// and no older than acknowledged, no other row, no ghost; then against a
// rebuild of a copy from its row files alone. A damaged directory must
// say that its block was repaired, and be left with a clean snapshot.
void check_load(const string& dir, bool damaged, const std::map<int, long long>& settled,
                const std::map<int, long long>& unsettled)
{
    SCOPED_TRACE(dir);
    fresh_log();
    paged_table t;
    declare(t, crash_columns);
    read_index(t, S(dir));
    bool repaired = false;
    for (const string& line : logged_lines())
        repaired = repaired || line.find("Index block " + dir + "/index/0.bin damaged at byte") == 0;
    EXPECT_EQ(repaired, damaged);
    if (damaged) {
        EXPECT_EQ(file_bytes(dir + "/index/0.bin"), to_std(index_block_snapshot(t, 0)));
    }
    expect_paged_invariants(t);

    for (const auto& [id, s] : settled) {
        SCOPED_TRACE("row " + std::to_string(id));
        ASSERT_TRUE(paged_row_exists(t, id)) << "an acknowledged row is gone";
        EXPECT_TRUE(fs::exists(dir + "/" + std::to_string(id) + ".xml")) << "a ghost row";
        EXPECT_EQ(to_std(paged_get(t, id, S("a"))), value_a(s));
        EXPECT_EQ(to_std(paged_get(t, id, S("b"))), value_b(s));
        string c = to_std(paged_get(t, id, S("c")));
        EXPECT_EQ(seq_of(c), s);
        EXPECT_TRUE(c_is_whole(c)) << c.substr(0, 40);
        EXPECT_EQ(paged_find_row(t, S("a"), S(value_a(s))), id);
        EXPECT_EQ(paged_find_row(t, S("b"), S(value_b(s))), id);
    }
    for (const auto& [id, floor] : unsettled) {
        if (!paged_row_exists(t, id))
            continue;
        SCOPED_TRACE("unsettled row " + std::to_string(id));
        str a = paged_get(t, id, S("a"));
        str b = paged_get(t, id, S("b"));
        EXPECT_EQ(paged_find_row(t, S("a"), a), id);
        EXPECT_EQ(paged_find_row(t, S("b"), b), id);
        if (floor > 0) {
            EXPECT_GE(seq_of(to_std(a)), floor);
            EXPECT_GE(seq_of(to_std(b)), floor);
            EXPECT_GE(seq_of(to_std(paged_get(t, id, S("c")))), floor);
        }
    }
    for (int id : ids_in(paged_row_ids(t)))
        EXPECT_TRUE(settled.count(id) != 0 || unsettled.count(id) != 0)
            << "row " << id << " was never acknowledged";

    fs::remove_all("rebuilt");
    fs::copy(dir, "rebuilt", fs::copy_options::recursive);
    fs::remove_all("rebuilt/index");
    paged_table rebuilt;
    declare(rebuilt, crash_columns);
    read_index(rebuilt, S("rebuilt"));
    auto replay_rows = rows_dump(t);
    auto rebuild_rows = rows_dump(rebuilt);
    for (auto* rows : { &replay_rows, &rebuild_rows })
        for (auto it = rows->begin(); it != rows->end();)
            it = settled.count(it->first) != 0 ? std::next(it) : rows->erase(it);
    EXPECT_EQ(replay_rows.size(), settled.size());
    expect_same_maps(replay_rows, rebuild_rows, "replay against rebuild");
}

// 200 rounds of work, kill, load and check. This takes 15-30 s under the
// sanitizers on a loaded machine: each round forks a child that replays a
// block file of up to 250 KB before it works, and each load is checked
// against a rebuild, which the rounds need to show that crashes never drift
// the two apart.
TEST(PagedCrash, KilledWriterKeepsEveryAcknowledgedRow)
{
    log_capture_all();
    store_failover = { nullptr, nullptr };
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

    std::mt19937 rng(16);
    // Settled rows: their last change was acknowledged, so they must read
    // back exactly. A row that a kill caught in the middle of a change is
    // unsettled until its next acknowledgement: its row file and its index
    // entries may each hold the old or the new values (the index may even
    // hold passing values set before the write), so it is checked for being
    // found by what it holds and for being no older than acknowledged.
    std::map<int, long long> settled; // id -> acknowledged sequence
    std::map<int, long long> unsettled; // id -> sequence it is no older than (0: none)
    long long seq = 1;
    string buffer;
    int rewrites_seen = 0, repairs = 0;
    size_t last_size = 0;
    for (int round = 0; round < 200 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        child_request r{ round, seq, static_cast<uint32_t>(rng()) };
        ASSERT_EQ(write(requests[1], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        pid_t child = 0;
        ASSERT_EQ(read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        // Let it acknowledge a random number of steps, then kill it in the
        // middle of whatever it does then.
        int wanted = 5 + static_cast<int>(rng() % 40);
        const string done = "done " + std::to_string(round) + "\n";
        char chunk[8192];
        auto acks_seen = [&] {
            int n = 0;
            for (size_t p = buffer.find("ack "); p != string::npos; p = buffer.find("ack ", p + 1))
                n++;
            return n;
        };
        while (acks_seen() < wanted && buffer.find(done) == string::npos) {
            ssize_t n = read(acks[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<size_t>(n));
        }
        kill(child, SIGKILL);
        while (buffer.find(done) == string::npos) {
            ssize_t n = read(acks[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<size_t>(n));
        }
        int in_flight = 0;
        for (const string& line : lines_of(buffer.substr(0, buffer.find(done)))) {
            int line_round = 0, id = 0;
            long long s = 0;
            char op = 0;
            if (sscanf(line.c_str(), "begin %d %d", &line_round, &id) == 2) {
                in_flight = id;
            } else if (sscanf(line.c_str(), "ack %d %c %d %lld", &line_round, &op, &id, &s) >= 3) {
                in_flight = 0;
                unsettled.erase(id);
                if (op == 'd') {
                    settled.erase(id);
                } else {
                    settled[id] = s;
                    seq = std::max(seq, s + 1);
                }
            }
        }
        buffer.erase(0, buffer.find(done) + done.size());
        seq += 100000; // past whatever the killed child did unacknowledged
        if (in_flight != 0) {
            auto known = settled.find(in_flight);
            unsettled[in_flight] = known == settled.end() ? 0 : known->second;
            settled.erase(in_flight);
        }

        const string block = dir + "/index/0.bin";
        string bytes = file_bytes(block);
        if (bytes.size() < last_size)
            rewrites_seen++;
        last_size = bytes.size();
        check_load(dir, false, settled, unsettled);

        // Now and then a copy of the directory with its block file damaged:
        // 1-8 bytes cut off a tail that is a value change (a cut that
        // removes exactly a whole record cannot be told from a shorter
        // file), or the first byte zeroed. It must load the same way. The
        // copy, not the directory, is damaged, so that the block file keeps
        // growing towards its rewrites.
        size_t start = 0;
        bool zero = round % 10 == 9 && !bytes.empty();
        bool cut = round % 10 == 4 && last_record(bytes, start) == 's' && bytes.size() - start >= 17;
        if (zero || cut) {
            fs::remove_all("damaged");
            fs::copy(dir, "damaged", fs::copy_options::recursive);
            if (zero)
                bytes[0] = 0;
            else
                bytes.resize(bytes.size() - 1 - rng() % 8);
            put_file("damaged/index/0.bin", bytes);
            check_load("damaged", true, settled, unsettled);
            repairs++;
        }
    }
    close(requests[1]);
    waitpid(spawner, nullptr, 0);
    close(pids[0]);
    close(acks[0]);
    EXPECT_GT(rewrites_seen, 5) << "the block file was rewritten as a snapshot now and then";
    EXPECT_GT(repairs, 10);
    EXPECT_GT(settled.size(), 20u);
}

} // namespace
