// kill -9 of the daemon in the middle of a run of calls (SIPp 100 calling
// 101 at a steady rate), then a start on the same working directory: the
// call records ("cdr", "cdri") written before the kill are whole and kept,
// at most the one row being written when the process died is cut short,
// and the calls after the restart get ids that no earlier row had.
#include "tests/sip_call_fixture.h"

#include <dirent.h>

namespace {

// The rows of a record table: id → file bytes, from "<id>.xml".
std::map<int, std::string> row_files(const std::string& folder)
{
    std::map<int, std::string> out;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".xml") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        out[atoi(name.c_str())] = read_file(folder + "/" + name);
    }
    closedir(d);
    return out;
}

// A whole TLVB row: every name and value inside the file, to its last byte.
bool whole_row(const std::string& data)
{
    if (data.compare(0, 4, "TLVB") != 0)
        return false;
    size_t at = 4;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    while (at < data.size()) {
        if (at + 2 > data.size())
            return false;
        size_t name_len = ((byte(at) << 8) | byte(at + 1)) & 0x7fff;
        at += 2 + name_len;
        if (at + 4 > data.size())
            return false;
        size_t value_len = (size_t(byte(at)) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        at += 4 + value_len;
    }
    return at == data.size() && data.size() > 4;
}

int count_rows(const std::string& folder) { return int(row_files(folder).size()); }

bool wait_for_row_count(const std::string& folder, int want, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (count_rows(folder) >= want)
            return true;
        usleep(50000);
    }
    return false;
}

} // namespace

class CallCrash : public SipCall {
protected:
    // The daemon again on the same folder, as SetUp starts it.
    void restart()
    {
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", log_level });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        err.clear();
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("call_register.xml", "called.csv", called, uas_port, "-m 1 -timeout 2s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/call_register.xml.out");
    }
};


TEST_F(CallCrash, KillDuringCallsKeepsWholeRecordsAndReusesNoId)
{
    const std::string cdr = dir + "/cdr", cdri = dir + "/cdri";
    // Calls keep coming while the process dies: the caller's run is far
    // longer than the wait for the first records.
    // "exec", so that the pids are SIPp's own and the kill below stops them.
    pid_t uas = start_shell("exec " + sipp_command("call_uas.xml", "called.csv", called, uas_port,
                                                   "-m 2000 -timeout 300s"), guard);
    pid_t uac = start_shell("exec " + sipp_command("call_uac.xml", "caller.csv", caller, uac_port,
                                                   "-m 2000 -r 10 -timeout 300s"), guard);
    ASSERT_TRUE(wait_for_row_count(cdr, 25, 120000)) << report("call_uac.xml") << err;
    ASSERT_EQ(kill(d.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(d.pid, status, 20000));
    guard.reaped(d.pid);
    d.pid = 0;
    for (pid_t p : { uac, uas }) {
        kill(p, SIGKILL);
        ASSERT_TRUE(wait_for_exit(p, status, 20000));
        guard.reaped(p);
    }

    // The control side writes one row at a time, so the kill can have cut
    // at most one file of the two tables, and only the newest of its table.
    std::map<std::string, std::map<int, std::string>> before;
    int cut = 0;
    for (const std::string& table : { cdr, cdri }) {
        before[table] = row_files(table);
        ASSERT_FALSE(before[table].empty()) << table;
        for (const auto& [id, data] : before[table]) {
            if (whole_row(data))
                continue;
            cut++;
            EXPECT_EQ(id, before[table].rbegin()->first) << table << " row " << id << " is cut and not the newest";
        }
    }
    EXPECT_LE(cut, 1);
    printf("before the restart: %zu cdr rows (newest %d), %zu cdri rows (newest %d), %d cut\n",
           before[cdr].size(), before[cdr].rbegin()->first, before[cdri].size(), before[cdri].rbegin()->first, cut);

    ASSERT_NO_FATAL_FAILURE(restart());
    pid_t uas2 = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 5 -timeout 120s");
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 5 -r 5 -timeout 120s"), 0)
        << report("call_uac.xml");
    ASSERT_TRUE(wait_for_exit(uas2, status, 130000));
    guard.reaped(uas2);
    // The records of the five calls are written when each call ends.
    ASSERT_TRUE(wait_for_row_count(cdr, int(before[cdr].size()) + 5, 30000)) << err;
    ASSERT_TRUE(wait_for_row_count(cdri, int(before[cdri].size()) + 5, 30000)) << err;
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    d.pid = 0;

    for (const std::string& table : { cdr, cdri }) {
        std::map<int, std::string> after = row_files(table);
        int newest_before = before[table].rbegin()->first;
        int added = 0;
        for (const auto& [id, data] : after) {
            auto old = before[table].find(id);
            if (old == before[table].end()) {
                // A new call's row: past every id handed out before the kill.
                EXPECT_GT(id, newest_before) << table << " reused or went back to id " << id;
                EXPECT_TRUE(whole_row(data)) << table << " row " << id;
                added++;
            } else if (whole_row(old->second)) {
                EXPECT_EQ(data, old->second) << table << " row " << id << " changed after the restart";
            }
        }
        EXPECT_EQ(added, 5) << table;
        for (const auto& [id, data] : before[table]) {
            EXPECT_TRUE(!whole_row(data) || after.count(id)) << table << " lost row " << id;
        }
    }
}
