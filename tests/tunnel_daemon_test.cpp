// The tunnel on the daemon's HTTP port, with python3 as the tunnel client:
// a datagram goes through the server side and its answer comes back as a
// type 2 frame; a peer without an allow entry is closed. Only a manual
// allow entry lets a tunnel be served, so the test writes one into the
// "accesslist" table of its working directory.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <string>

#include "net/tunnel_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

using namespace tunnel_test;

namespace {

std::string options_from(const std::string& host, int port, const std::string& branch)
{
    return "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + host + ":" + std::to_string(port) +
           ";branch=" + branch + ";rport\r\nFrom: <sip:probe@127.0.0.1>;tag=t" + branch +
           "\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + branch + "@probe\r\nCSeq: 1 OPTIONS\r\n"
           "Content-Length: 0\r\n\r\n";
}

class TunnelDaemon : public ::testing::Test {
protected:
    void start(const std::string& name, bool allow_loopback)
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        port = free_loopback_port(SOCK_STREAM);
        std::string settings = quiet_settings();
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(port));
        set_setting(settings, "out_of_dialog_options", "true");
        ASSERT_TRUE(write_text(dir + "/pbx.xml", settings));
        if (allow_loopback) {
            mkdir((dir + "/accesslist").c_str(), 0755);
            ASSERT_TRUE(write_text(dir + "/accesslist/index.txt", "2"));
            ASSERT_TRUE(write_text(dir + "/accesslist/1.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
                       "<comment>tunnel client</comment></row>"));
        }
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, DAEMON_START_MS))
            << err;
        // The listener opens once the threads run.
        int probe = connect_when_listening(port, DAEMON_START_MS);
        ASSERT_GE(probe, 0) << err;
        close(probe);
        // A full standard error would stop the daemon: read it while waiting.
        peer.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
        ASSERT_TRUE(peer.start({ "peer", std::to_string(port) }));
        ASSERT_NE(peer.wait_line("connected"), "") << err;
    }
    void TearDown() override
    {
        peer.stop();
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "");
        }
    }

    std::string dir;
    int port = 0;
    folder_lock dir_lock; // let go after the daemon stops
    spawned d;
    process_guard guard;
    std::string err;
    peer_process peer;
};

TEST_F(TunnelDaemon, AnAllowedPeersDatagramIsAnsweredThroughTheTunnel)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 is missing";
    start("tunnel_allowed", true);
    std::string claimed = v4(198, 51, 100, 7, 5070);
    std::string local = v4(127, 0, 0, 1, 5060);
    peer.command("send " + hex("ZRB!" + frame(1, event(options_from("198.51.100.7", 5070, "z9hG4bKt1"),
                                                        claimed, local))));
    std::string answer = peer.wait_line("frame 2 ", 2000);
    ASSERT_NE(answer, "") << err;
    std::string payload = unhex(answer.substr(8));
    // Sub-frame 3: where the datagram goes; sub-frame 1: the answer.
    EXPECT_EQ(payload.substr(0, 10), frame(3, claimed));
    std::string text = payload.substr(14);
    EXPECT_EQ(text.compare(0, 12, "SIP/2.0 200 "), 0) << text;
    EXPECT_NE(text.find("Call-ID: z9hG4bKt1@probe"), std::string::npos) << text;

    // Over a tunnelled SIP stream the answer finds its connection by the
    // "ttc" tag and returns as data for the stream's peer.
    std::string stream_peer = v4(198, 51, 100, 8, 5080);
    std::string over_tcp = options_from("198.51.100.8", 5080, "z9hG4bKt3");
    over_tcp.replace(over_tcp.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    peer.command("send " + hex(frame(2, event(over_tcp, stream_peer, v4(127, 0, 0, 1, 5060)))));
    std::string streamed = peer.wait_line("frame 1 ", 2000);
    ASSERT_NE(streamed, "") << err;
    std::string stream_payload = unhex(streamed.substr(8));
    EXPECT_EQ(stream_payload.substr(0, 10), frame(3, stream_peer));
    EXPECT_EQ(stream_payload.compare(14, 12, "SIP/2.0 200 "), 0) << stream_payload;
    EXPECT_NE(stream_payload.find("Call-ID: z9hG4bKt3@probe"), std::string::npos) << stream_payload;

    // STUN on the same tunnel is answered by the control side itself.
    std::string stun = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "transaction1";
    peer.command("send " + hex(frame(1, event(stun, claimed, local))));
    std::string binding = peer.wait_line("frame 2 ", 2000);
    ASSERT_NE(binding, "") << err;
    EXPECT_EQ(unhex(binding.substr(8)).substr(14, 2), std::string("\x01\x01", 2));
}

TEST_F(TunnelDaemon, APeerWithoutAnAllowEntryIsClosedUnanswered)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 is missing";
    start("tunnel_refused", false);
    std::string claimed = v4(198, 51, 100, 7, 5070);
    peer.command("send " + hex("ZRB!" + frame(1, event(options_from("198.51.100.7", 5070, "z9hG4bKt2"),
                                                        claimed, v4(127, 0, 0, 1, 5060)))));
    EXPECT_NE(peer.wait_line("closed", 2000), "") << err;
    EXPECT_TRUE(peer.lines.empty());
    read_until(d.err_fd, err, "has no allow entry in the access list, closed", 1, 10000);
    EXPECT_NE(err.find("Tunnel: 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find("has no allow entry in the access list, closed"), std::string::npos);
}

} // namespace
