// SIP over the daemon's own UDP and TCP ports on loopback: SIPp as the
// peer for the OPTIONS exchanges, plain sockets for the framing edges,
// python3 for STUN and the RFC 4475 messages.
//
// The SIPp scenarios are in tests/fixtures/sip/; the python3 tools in
// tests/tools/: stun_probe.py (Binding from 127.0.0.1 and ::1),
// sip_torture.py (RFC 4475 over UDP and TCP), sip_uas.py (silent,
// challenging and TCP user agents, a registrar that decodes keep-alives).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string options_from(const std::string& via_host, int via_port, const std::string& branch,
                         int cseq, const std::string& extra = "")
{
    return "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via_host + ":" +
           std::to_string(via_port) + ";branch=" + branch +
           ";rport\r\nFrom: <sip:probe@127.0.0.1>;tag=t" + branch +
           "\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + branch + "@probe\r\nCSeq: " +
           std::to_string(cseq) + " OPTIONS\r\n" + extra + "Content-Length: 0\r\n\r\n";
}



class SipWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "sip_wire");
        ASSERT_FALSE(dir.empty());
        udp_port = free_loopback_port(SOCK_DGRAM);
        tcp_port = free_loopback_port(SOCK_STREAM);
        std::string settings = quiet_settings();
        auto set = [&](const std::string& name, const std::string& value) { set_setting(settings, name, value); };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port) + " [::1]:" +
                                   std::to_string(udp_port));
        set("ip_sip_tcp_port", "127.0.0.1:" + std::to_string(tcp_port));
        // Out-of-dialog OPTIONS are answered only when asked for.
        set("out_of_dialog_options", "true");
        if (extra_settings.empty())
            set("blacklist_attempts", "5");
        for (const auto& [name, value] : extra_settings)
            set(name, value);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, DAEMON_START_MS))
            << err;
        // The SIP port opens once the threads run: ask until it answers.
        // The asking socket is not the tests' probe: a loaded daemon
        // answers an earlier ask after the next one was sent, and such a
        // late answer must not count as a test's. It stays open until the
        // test ends: closed, its port could be handed to the probe, which
        // would then receive those late answers.
        int asker_port = 0;
        int asker = udp_on("127.0.0.1", asker_port);
        ASSERT_GE(asker, 0);
        guard.fds.push_back(asker);
        bool up = false;
        for (int i = 0; i < 300 && !up; i++) {
            send_udp(asker, udp_port, options_from("127.0.0.1", asker_port, "z9hG4bKup" + std::to_string(i), 1));
            up = !udp_answers(asker, 200).empty();
        }
        ASSERT_TRUE(up) << err;
        probe = udp_on("127.0.0.1", probe_port);
        ASSERT_GE(probe, 0);
        guard.fds.push_back(probe);
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }
    // What the daemon logged so far (its standard error).
    const std::string& log_text()
    {
        read_until(d.err_fd, err, "\x01never\x01", 1, 300);
        return err;
    }
    int sipp(const std::string& scenario, const std::string& transport)
    {
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario +
                          "' -t " + transport + " -i 127.0.0.1 -m 1 -trace_msg -message_file " + dir + "/" + scenario + ".msg -timeout 10s -timeout_error "
                          "-nostdin 127.0.0.1:" +
                          std::to_string(transport == "t1" ? tcp_port : udp_port) +
                          " >" + dir + "/" + scenario + ".out 2>&1";
        return system(cmd.c_str());
    }
    int stream()
    {
        int fd = connect_loopback(tcp_port);
        guard.fds.push_back(fd);
        return fd;
    }

    std::vector<std::pair<std::string, std::string>> extra_settings;
    std::string dir, err;
    int udp_port = 0, tcp_port = 0, probe = -1, probe_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

TEST_F(SipWire, SippOptionsIsAnsweredOverUdpAndTcp)
{
    if (!have("sipp"))
        GTEST_SKIP() << "sipp missing";
    EXPECT_EQ(sipp("options.xml", "u1"), 0) << read_file(dir + "/options.xml.out");
    EXPECT_EQ(sipp("options.xml", "t1"), 0) << read_file(dir + "/options.xml.out");
    EXPECT_EQ(sipp("options_rport.xml", "u1"), 0) << read_file(dir + "/options_rport.xml.out");
}

// SIPp takes a second identical answer for a retransmission, so the
// repeat is sent by hand.
TEST_F(SipWire, RepeatOverUdpGetsTheStoredAnswerAgain)
{
    std::string m = options_from("127.0.0.1", probe_port, "z9hG4bKudp1", 1);
    send_udp(probe, udp_port, m);
    auto first = udp_answers(probe, 20000);
    send_udp(probe, udp_port, m);
    auto second = udp_answers(probe, 20000);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << first[0];
    EXPECT_EQ(second[0], first[0]);
    EXPECT_TRUE(read_until(d.err_fd, err, "Message repetition, packet dropped", 1, 30000));
}

TEST_F(SipWire, RepeatOverTcpIsAnsweredOnce)
{
    int fd = stream();
    ASSERT_GE(fd, 0);
    std::string m = options_from("127.0.0.1", 5060, "z9hG4bKtcp1", 1);
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    std::string got;
    ASSERT_TRUE(read_until(fd, got, "SIP/2.0 200 Ok\r\n", 1, 20000)) << got;
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    // A second answer would come within this look.
    got += client_sees(fd, true);
    EXPECT_EQ(count_of(got, "SIP/2.0 200 Ok\r\n"), 1) << got;
    // Two in one segment: two answers.
    std::string two = options_from("127.0.0.1", 5060, "z9hG4bKtcp2", 1) +
                      options_from("127.0.0.1", 5060, "z9hG4bKtcp3", 1);
    ASSERT_EQ(send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    std::string both;
    EXPECT_TRUE(read_until(fd, both, "SIP/2.0 200 Ok\r\n", 2, 20000)) << both;
}

TEST_F(SipWire, StreamsWithoutAMessageEndAreBounded)
{
    int waits = stream();
    int cut = stream();
    ASSERT_GE(waits, 0);
    ASSERT_GE(cut, 0);
    std::string head = "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nX-Pad: ";
    std::string sixty = head + std::string(60000 - head.size(), 'a');
    std::string seventy = head + std::string(70000 - head.size(), 'a');
    ASSERT_EQ(send(waits, sixty.data(), sixty.size(), 0), static_cast<ssize_t>(sixty.size()));
    size_t off = 0;
    while (off < seventy.size()) {
        ssize_t n = send(cut, seventy.data() + off, seventy.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    std::string end;
    EXPECT_TRUE(read_to_end(cut, end, 20000)) << "the daemon closes the stream past its limit";
    EXPECT_EQ(client_sees(waits, false), "(open)");
}

TEST_F(SipWire, KeepAlives)
{
    std::string notify = "NOTIFY sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                         std::to_string(probe_port) +
                         ";branch=z9hG4bKka;rport\r\nFrom: <sip:p@127.0.0.1>;tag=1\r\n"
                         "To: <sip:100@127.0.0.1>\r\nCall-ID: ka@probe\r\nCSeq: 1 NOTIFY\r\n"
                         "Event: keep-alive\r\nContent-Length: 0\r\n\r\n";
    send_udp(probe, udp_port, notify);
    auto got = udp_answers(probe, 20000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u) << got[0];

    int fd = stream();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, notify.data(), notify.size(), 0), static_cast<ssize_t>(notify.size()));
    // Over TCP the NOTIFY is no keep-alive: it goes on to request dispatch,
    // which answers it as any NOTIFY outside a dialog.
    std::string seen;
    ASSERT_TRUE(read_until(fd, seen, "\r\n\r\n", 1, 20000)) << seen;
    EXPECT_EQ(seen.rfind("SIP/2.0 ", 0), 0u) << seen;
    EXPECT_EQ(seen.find("Keep Alive"), std::string::npos) << seen;
    EXPECT_EQ(client_sees(fd, false), "(open)");
    std::string ping = "PING sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKp\r\n"
                       "From: <sip:p@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\n"
                       "Call-ID: ping@probe\r\nCSeq: 1 PING\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(send(fd, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
    std::string answer;
    EXPECT_TRUE(read_until(fd, answer, "\r\n\r\n", 1, 20000)) << answer;
    EXPECT_EQ(answer.rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u) << answer;
}

TEST_F(SipWire, ScannersAreIgnoredAndBlacklisted)
{
    send_udp(probe, udp_port, options_from("127.0.0.1", probe_port, "z9hG4bKscan", 1,
                                           "User-Agent: friendly-scanner\r\n"));
    EXPECT_TRUE(udp_answers(probe, 2000).empty());

    // A new User-Agent every time: the user-agent list never sees it, the
    // counting does.
    int scanner_port = 0;
    int scanner = udp_on("127.0.0.3", scanner_port);
    ASSERT_GE(scanner, 0);
    guard.fds.push_back(scanner);
    for (int i = 0; i < 5; i++)
        send_udp(scanner, udp_port,
                 "INVITE sip:" + std::to_string(100 + i) + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" +
                     std::to_string(scanner_port) + ";branch=z9hG4bKr" + std::to_string(i) +
                     "\r\nFrom: <sip:" + std::to_string(100 + i) + "@127.0.0.1>;tag=r" +
                     std::to_string(i) + "\r\nTo: <sip:" + std::to_string(100 + i) +
                     "@127.0.0.1>\r\nCall-ID: inv" + std::to_string(i) +
                     "\r\nCSeq: 1 INVITE\r\nUser-Agent: agent-" + std::to_string(i) +
                     "\r\nContent-Length: 0\r\n\r\n");
    std::string want = "The IP address 127.0.0.3:" + std::to_string(scanner_port) +
                       " has been blacklisted";
    EXPECT_TRUE(read_until(d.err_fd, err, want, 1, 30000)) << err;
    // Dispatch may still be answering the INVITEs sent before the block;
    // only the later request must go
    // unanswered.
    udp_answers(scanner, 500, 500);
    send_udp(scanner, udp_port, options_from("127.0.0.3", scanner_port, "z9hG4bKafter", 1));
    for (const std::string& answer : udp_answers(scanner, 1000))
        EXPECT_EQ(answer.find("z9hG4bKafter"), std::string::npos) << "blocked now: " << answer;
}

TEST_F(SipWire, StunBindingFromBothFamilies)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    std::string cmd = "python3 '" + source_dir() + "/tests/tools/stun_probe.py' " +
                      std::to_string(udp_port) + " >" + dir + "/stun.out 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << read_file(dir + "/stun.out");
}

// Nothing of the torture run may blacklist its source: every message must
// reach the parser.
class SipWireTorture : public SipWire {
protected:
    void SetUp() override
    {
        extra_settings = { { "blacklist_attempts", "1000000" } };
        SipWire::SetUp();
    }
};

TEST_F(SipWireTorture, MessagesLeaveTheDaemonAnswering)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    std::string cmd = "python3 '" + source_dir() + "/tests/tools/sip_torture.py' '" +
                      source_dir() + "/sip/message/testdata' " + std::to_string(udp_port) + " " +
                      std::to_string(tcp_port) + " >" + dir + "/torture.out 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << read_file(dir + "/torture.out");
    send_udp(probe, udp_port, options_from("127.0.0.1", probe_port, "z9hG4bKlater", 1));
    auto got = udp_answers(probe, 20000);
    ASSERT_FALSE(got.empty()) << log_text();
    EXPECT_EQ(got[0].rfind("SIP/2.0 200 Ok\r\n", 0), 0u);
}

} // namespace

// An INVITE answered with a failure and never acknowledged: the daemon
// sends the answer again at T1 doubling up to T2 (0.5 s, 1, 2, then every
// 4 s) and gives up when timer H (64 x T1 = 32 s) fires. Timers only fire
// late on a loaded machine, so the lower bounds are firm and the upper ones
// leave room.
TEST_F(SipWire, UnacknowledgedFailureStopsAtTimerH)
{
    const std::string branch = "z9hG4bKtimerh";
    std::string invite = "INVITE sip:nobody@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                         std::to_string(probe_port) + ";branch=" + branch +
                         ";rport\r\nFrom: <sip:probe@127.0.0.1>;tag=th\r\nTo: <sip:nobody@127.0.0.1>\r\n"
                         "Call-ID: timerh@probe\r\nCSeq: 1 INVITE\r\nContact: <sip:probe@127.0.0.1:" +
                         std::to_string(probe_port) + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    // Each answer is timed by the kernel as it arrives: a test that reads
    // late on a loaded machine would see two retransmissions closer
    // together than the daemon sent them.
    int on = 1;
    ASSERT_EQ(setsockopt(probe, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    send_udp(probe, udp_port, invite);
    std::vector<double> at; // seconds since the first final answer
    std::string first;
    timespec start = {};
    for (;;) {
        // 10 s of silence ends the wait: more than twice T2.
        pollfd p = { probe, POLLIN, 0 };
        if (poll(&p, 1, first.empty() ? 20000 : 10000) <= 0)
            break;
        char buf[65536];
        char control[CMSG_SPACE(sizeof(timespec))];
        iovec part = { buf, sizeof buf };
        msghdr h = {};
        h.msg_iov = &part;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        ssize_t n = recvmsg(probe, &h, 0);
        if (n <= 0)
            break;
        timespec now = {};
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                memcpy(&now, CMSG_DATA(c), sizeof now);
        ASSERT_NE(now.tv_sec, 0) << "no arrival time";
        const std::string m(buf, static_cast<size_t>(n));
        if (m.rfind("SIP/2.0 1", 0) == 0)
            continue;
        if (first.empty()) {
            first = m;
            start = now;
        }
        EXPECT_EQ(m, first) << "a retransmission is the same answer";
        at.push_back(double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9);
        ASSERT_LT(at.back(), 60.0) << "still retransmitting after a minute";
    }
    ASSERT_FALSE(first.empty()) << log_text();
    EXPECT_EQ(first.rfind("SIP/2.0 ", 0), 0u);
    EXPECT_GE(std::stoi(first.substr(8, 3)), 300) << first;
    // 0.5, 1.5, 3.5, 7.5, then every 4 s until 32 s: eleven copies at most.
    ASSERT_GE(at.size(), 6u) << "retransmissions went on for well over 16 s";
    EXPECT_LE(at.size(), 11u);
    EXPECT_GE(at[1], 0.4);
    EXPECT_GE(at[2] - at[1], 0.9);
    EXPECT_GE(at.back(), 20.0);
    EXPECT_LE(at.back(), 40.0);
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_GE(at[i] - at[i - 1], 0.4) << i;
}
