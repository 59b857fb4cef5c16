// Requests the server side sends itself (the test build's
// TELSRVD_TEST_SIP_REQUESTS hook) against python3 user agents on loopback:
// the retransmission times of a silent peer, one answer to a digest
// challenge, and an outgoing TCP client connection.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// One python3 user agent; its lines once it ends.
struct uas {
    FILE* pipe = nullptr;
    std::string lines;
    bool start(const std::string& mode, int port, int seconds)
    {
        std::string cmd = "python3 '" + source_dir() + "/tests/tools/sip_uas.py' " + mode + " " +
                          std::to_string(port) + " " + std::to_string(seconds);
        pipe = popen(cmd.c_str(), "r");
        if (pipe == nullptr)
            return false;
        char buf[256];
        return fgets(buf, sizeof buf, pipe) != nullptr && std::string(buf) == "ready\n";
    }
    std::vector<std::string> finish()
    {
        char buf[512];
        while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr)
            lines += buf;
        if (pipe != nullptr)
            pclose(pipe);
        pipe = nullptr;
        std::vector<std::string> out;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    ~uas() { finish(); }
};

class SipTransactions : public ::testing::Test {
protected:
    void start_daemon(const std::string& requests, const std::string& extra_settings = "")
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        if (system("command -v python3 >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 missing";
        dir = locked_fresh_dir(dir_lock, "sip_transactions");
        ASSERT_FALSE(dir.empty());
        std::string settings = quiet_settings();
        std::string empty = "<ip_sip_udp_port></ip_sip_udp_port>";
        settings.replace(settings.find(empty), empty.size(),
                         "<ip_sip_udp_port>127.0.0.1:" +
                             std::to_string(free_loopback_port(SOCK_DGRAM)) +
                             "</ip_sip_udp_port>\n<log_sip_other>true</log_sip_other>" +
                             extra_settings);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        setenv("TELSRVD_TEST_SIP_REQUESTS", requests.c_str(), 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_SIP_REQUESTS");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }
    std::string dir, err;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

// "ms method cseq branch" lines: the times, and one CSeq and branch for all.
std::vector<int> times_of(const std::vector<std::string>& lines, const std::string& method)
{
    std::vector<int> out;
    std::string first_rest;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int ms;
        std::string m, rest;
        in >> ms >> m;
        std::getline(in, rest);
        if (m != method)
            continue;
        if (first_rest.empty())
            first_rest = rest;
        EXPECT_EQ(rest, first_rest) << "a retransmission is the same transaction";
        out.push_back(ms);
    }
    return out;
}

// The sends of one silent transaction against the waits between them
// (`gaps`) and the transaction's 32 s life. Each resend is armed when the one
// before is sent, and delays add up: a wait may not be so long that a send
// could be missing from it (that wait would be three times as long), and a send is left out only where the
// delays pushed it past the end of the transaction. A send that leaves late
// on a loaded machine shortens the wait measured after it, so a wait may come
// short by up to a quarter: still far above the wait before it, half as long.
void expect_resends(const std::vector<int>& got, const std::vector<int>& gaps)
{
    const int early = 20, late = 450, life = 32000;
    SCOPED_TRACE(::testing::PrintToString(got));
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), gaps.size() + 1);
    EXPECT_EQ(got[0], 0);
    for (size_t i = 1; i < got.size(); i++) {
        int gap = got[i] - got[i - 1];
        EXPECT_GE(gap, gaps[i - 1] - gaps[i - 1] / 4) << "wait before send " << i;
        EXPECT_LE(gap, gaps[i - 1] + std::max(late, gaps[i - 1] / 2)) << "wait before send " << i;
        EXPECT_LT(got[i - 1] + gaps[i - 1], life + early) << "send " << i << " due after the transaction's end";
    }
    if (got.size() <= gaps.size()) {
        EXPECT_GE(got.back() + gaps[got.size() - 1], life - early) << "the sends stopped early";
    }
}

TEST_F(SipTransactions, SilentPeersGetTheRetransmissions)
{
    int options_port = free_loopback_port(SOCK_DGRAM);
    int invite_port = free_loopback_port(SOCK_DGRAM);
    uas options_peer, invite_peer;
    // Long enough for a slow start-up, and for 32 s after the first request.
    ASSERT_TRUE(options_peer.start("silent", options_port, 36));
    ASSERT_TRUE(invite_peer.start("silent", invite_port, 36));
    start_daemon("OPTIONS sip:o@127.0.0.1:" + std::to_string(options_port) +
                 "|INVITE sip:i@127.0.0.1:" + std::to_string(invite_port));
    if (IsSkipped())
        return;
    // T1 doubling up to T2 (4 s) for the OPTIONS, without a cap for the
    // INVITE: on a quiet machine 0, 500, 1500, 3500, 7500, 11500, ... 31500
    // and 0, 500, 1500, 3500, 7500, 15500, 31500.
    expect_resends(times_of(options_peer.finish(), "OPTIONS"),
                   { 500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000 });
    expect_resends(times_of(invite_peer.finish(), "INVITE"), { 500, 1000, 2000, 4000, 8000, 16000 });
}

TEST_F(SipTransactions, ChallengeIsAnsweredOnceWithCredentials)
{
    int port = free_loopback_port(SOCK_DGRAM);
    uas peer;
    ASSERT_TRUE(peer.start("challenge", port, 15));
    start_daemon("OPTIONS sip:c@127.0.0.1:" + std::to_string(port) + " alice secret");
    if (IsSkipped())
        return;
    std::vector<std::string> lines = peer.finish();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    std::istringstream first(lines[0]), second(lines[1]);
    std::string m1, b1, a1, m2, b2, a2;
    int c1 = 0, c2 = 0;
    first >> m1 >> c1 >> b1 >> a1;
    second >> m2 >> c2 >> b2 >> a2;
    EXPECT_EQ(m2, "OPTIONS");
    EXPECT_EQ(c2, c1 + 1);
    EXPECT_NE(b2, b1);
    EXPECT_EQ(a1, "auth=none");
    EXPECT_EQ(a2, "auth=ok");
}

TEST_F(SipTransactions, TcpRequestOpensAClientConnection)
{
    int port = free_loopback_port(SOCK_STREAM);
    uas peer;
    ASSERT_TRUE(peer.start("tcp", port, 25));
    start_daemon("OPTIONS sip:t@127.0.0.1:" + std::to_string(port) + ";transport=tcp");
    if (IsSkipped())
        return;
    std::string peer_text = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(read_until(d.err_fd, err, "Connect to TCP:" + peer_text, 1, 20000)) << err;
    EXPECT_TRUE(read_until(d.err_fd, err, "SIP Rx " + peer_text + ":", 1, 20000)) << err;
    std::vector<std::string> lines = peer.finish();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 8), "OPTIONS ");
}

} // namespace
