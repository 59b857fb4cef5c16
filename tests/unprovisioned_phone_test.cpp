// A desk phone that discovery has seen but nobody has assigned registers
// by its MAC: SIPp as the phone on a copy of the one-domain fixture with a
// "macs" row that asks for a re-sync, tshark counting the NOTIFYs on
// loopback. The test build's TELSRVD_TEST_DEVICES stands in for discovery
// and its /test/device route reads the daemon's memory of the phone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/capture_util.h"
#include "tests/web_daemon_util.h"

namespace {

const std::string mac = "0004f2a1b2c3";

class UnprovisionedPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("curl"))
            GTEST_SKIP() << "sipp or curl missing";
        web = std::make_unique<web_daemon>("unprovisioned_phone");
        ASSERT_FALSE(web->dir.empty());
        // The phone's "macs" row: just assigned to account 1 (start-up drops
        // rows without a user), while the phone still registers by its MAC
        // and has not re-synced.
        ASSERT_TRUE(run_ok("mkdir -p '" + web->dir + "/macs'"));
        write(web->dir + "/macs/1.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><adr>" + mac +
                  "</adr><domain>1</domain><user>1</user><check-sync>false</check-sync></row>");
        write(web->dir + "/macs/index.txt", "2");
        udp_port = free_loopback_port(SOCK_DGRAM);
        sipp_port = free_loopback_port(SOCK_DGRAM);
        setenv("TELSRVD_TEST_DEVICES", (mac + " 0004f2ffffff").c_str(), 1);
        bool up = web->start({ { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port) },
                               { "min_expires", "3" },
                               { "max_expires", "360" } });
        unsetenv("TELSRVD_TEST_DEVICES");
        ASSERT_TRUE(up) << web->log_text();
    }
    void TearDown() override
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "") << web->log_text();
        }
    }
    static void write(const std::string& path, const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string get(const std::string& path)
    {
        return run("timeout 60 curl -s " + web->url(path));
    }
    int sipp(const std::string& scenario, const std::string& options)
    {
        std::string out = web->dir + "/" + scenario + ".out";
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario +
                          "' -t u1 -i 127.0.0.1 -p " + std::to_string(sipp_port) + " " + options +
                          " -timeout_error -nostdin -trace_err -error_file " + web->dir + "/" +
                          scenario + ".err 127.0.0.1:" + std::to_string(udp_port) + " >" + out +
                          " 2>&1";
        return system(cmd.c_str());
    }
    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture("udp port " + std::to_string(sipp_port), pcap, web->dir + "/tshark.err", 300,
                                      web->guard, tshark);
    }

    std::unique_ptr<web_daemon> web;
    int udp_port = 0, sipp_port = 0;
};

} // namespace

TEST_F(UnprovisionedPhone, RegistersIsResyncedOnceAndForgotten)
{
    bool capture = have("tshark");
    std::string pcap = web->dir + "/phone.pcap";
    pid_t tshark = 0;
    if (capture) {
        ASSERT_TRUE(start_capture(pcap, tshark)) << read_file(web->dir + "/tshark.err");
    }

    ASSERT_EQ(sipp("unprovisioned_phone.xml",
                   "-m 1 -timeout 30s -key mac " + mac + " -oocsf '" + source_dir() +
                       "/tests/fixtures/sip/unprovisioned_phone_notify.xml'"),
              0)
        << read_file(web->dir + "/unprovisioned_phone.xml.out")
        << read_file(web->dir + "/unprovisioned_phone.xml.err") << web->log_text();
    EXPECT_EQ(get("/test/device?mac=" + mac), "known=true check-sync=true");
    // Discovery knows this one, but it never registered.
    EXPECT_EQ(get("/test/device?mac=0004f2ffffff"), "known=false check-sync=");
    std::string acl = get("/test/state?from=127.0.0.1");
    EXPECT_NE(acl.find(std::to_string(sipp_port)), std::string::npos) << acl;

    // 3 s of lifetime and 10 s of grace after the last REGISTER: wait for
    // the daemon to let go, at most a minute.
    std::string state;
    for (int i = 0; i < 600; i++) {
        state = get("/test/device?mac=" + mac);
        if (state.rfind("known=false", 0) == 0)
            break;
        usleep(100000);
    }
    EXPECT_EQ(state, "known=false check-sync=true");
    EXPECT_EQ(get("/test/device?mac=" + mac + "&resync=1"), "sent=false");
    acl = get("/test/state?from=127.0.0.1");
    EXPECT_EQ(acl.find(std::to_string(sipp_port)), std::string::npos) << acl;

    if (capture) {
        kill(tshark, SIGINT);
        int status = 0;
        waitpid(tshark, &status, 0);
        // One NOTIFY transaction (a lost answer would bring retransmissions
        // of the same Call-ID and CSeq, counted once).
        std::string notifies = run("tshark -r '" + pcap +
                                   "' -Y 'sip.Method == \"NOTIFY\"' -T fields -e sip.Call-ID "
                                   "-e sip.CSeq -e sip.Event | sort -u");
        EXPECT_EQ(std::count(notifies.begin(), notifies.end(), '\n'), 1) << notifies;
        EXPECT_NE(notifies.find("\tcheck-sync\n"), std::string::npos) << notifies;
        std::string answered = run("tshark -r '" + pcap +
                                   "' -Y 'sip.Status-Code == 200 && sip.CSeq.method == \"NOTIFY\"'"
                                   " -T fields -e sip.Call-ID | sort -u | wc -l");
        EXPECT_EQ(answered, "1\n");
    }
}

// Registered by its MAC, the phone still has no account whose state it
// could watch: its SUBSCRIBE gets 404, with or without a registration.
TEST_F(UnprovisionedPhone, SubscribeIsRefused)
{
    ASSERT_EQ(sipp("unprovisioned_subscribe.xml", "-m 1 -timeout 30s -key mac " + mac), 0)
        << read_file(web->dir + "/unprovisioned_subscribe.xml.out")
        << read_file(web->dir + "/unprovisioned_subscribe.xml.err") << web->log_text();
    ASSERT_EQ(sipp("unprovisioned_phone.xml",
                   "-m 1 -timeout 30s -key mac " + mac + " -oocsf '" + source_dir() +
                       "/tests/fixtures/sip/unprovisioned_phone_notify.xml'"),
              0)
        << read_file(web->dir + "/unprovisioned_phone.xml.out") << web->log_text();
    EXPECT_EQ(get("/test/device?mac=" + mac), "known=true check-sync=true");
    ASSERT_EQ(sipp("unprovisioned_subscribe.xml", "-m 1 -timeout 30s -key mac " + mac), 0)
        << read_file(web->dir + "/unprovisioned_subscribe.xml.out")
        << read_file(web->dir + "/unprovisioned_subscribe.xml.err") << web->log_text();
}
