// A trunk of the one-domain fixture registers with a carrier's registrar:
// SIPp as the registrar challenges with qop=auth and checks the digest
// answer (verifyauth) of the first REGISTER and of the refresh. And a
// carrier's call on a trunk that trusts its address reaches the extension
// its destination rule names, the numbers in the domain's forms.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

class SipTrunk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "sip_trunk");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(system(("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'").c_str()), 0);
        udp_port = free_loopback_port(SOCK_DGRAM);
        registrar_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        std::ofstream(dir + "/pbx.xml") << settings;
        // The carrier grants 2 s and the trunk refreshes at half of it.
        ASSERT_EQ(system(("mkdir -p '" + dir + "/trunks'").c_str()), 0);
        std::ofstream(dir + "/trunks/index.txt") << "2";
    }
    // The trunk's row: a carrier at the registrar port, more columns given
    // as elements.
    void write_trunk(const std::string& more = "")
    {
        std::ofstream(dir + "/trunks/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Carrier</name>"
               "<type>register</type><reg_account>4930123</reg_account><reg_registrar>127.0.0.1:"
            << registrar_port
            << "</reg_registrar><reg_pass>trunk-secret</reg_pass><expires>60</expires>"
               "<fraction>128</fraction><minimum>1</minimum>"
            << more << "</row>";
    }
    void start_daemon()
    {
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }

    std::string dir, err;
    int udp_port = 0, registrar_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(SipTrunk, RegistersWithQopDigestAndRefreshesWithTheNextNonceCount)
{
    write_trunk();
    // The registrar listens before the daemon starts, so the first
    // REGISTER reaches it.
    std::string trace = dir + "/registrar_messages.log";
    std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/trunk_registrar.xml' -i 127.0.0.1 -p " +
                      std::to_string(registrar_port) + " -m 1 -timeout 60s -timeout_error -nostdin -trace_err -error_file '" +
                      dir + "/registrar.err' -trace_msg -message_file '" + trace + "' >'" + dir +
                      "/registrar.out' 2>&1";
    pid_t registrar = fork();
    if (registrar == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    guard.pids.push_back(registrar);
    bool listening = false;
    for (int i = 0; i < 200 && !listening; i++) {
        listening = udp_port_bound(registrar_port);
        if (!listening)
            usleep(50 * 1000);
    }
    ASSERT_TRUE(listening) << read_file(dir + "/registrar.out");
    start_daemon();
    int status = 0;
    ASSERT_TRUE(wait_for_exit(registrar, status, 70000));
    guard.reaped(registrar);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/registrar.out") << read_file(dir + "/registrar.err")
                                        << read_file(trace);
    // The daemon filled in its own address: no placeholder reached the wire.
    std::string text = read_file(trace);
    EXPECT_EQ(text.find("{x-"), std::string::npos) << text;
    EXPECT_NE(text.find("Contact: <sip:4930123@127.0.0.1:" + std::to_string(udp_port)), std::string::npos) << text;
}

// An outbound proxy asking for STUN keep-alives every second: after the
// 200, classic Binding requests (28 bytes, a CHANGE-REQUEST of four bytes)
// reach the registrar's address over the registration's flow.
TEST_F(SipTrunk, StunKeepAlivesReachTheRegistrar)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    write_trunk("<outbound_proxy>sip:127.0.0.1:" + std::to_string(registrar_port) +
                ";lr;keepalive=stun;interval=1</outbound_proxy>");
    std::string cmd = "python3 '" + source_dir() + "/tests/tools/sip_uas.py' keepalive " +
                      std::to_string(registrar_port) + " 8";
    FILE* registrar = popen(cmd.c_str(), "r");
    ASSERT_NE(registrar, nullptr);
    char buf[256];
    ASSERT_NE(fgets(buf, sizeof buf, registrar), nullptr);
    ASSERT_STREQ(buf, "ready\n");
    start_daemon();
    std::string lines;
    while (fgets(buf, sizeof buf, registrar) != nullptr)
        lines += buf;
    pclose(registrar);
    ASSERT_EQ(lines.rfind("REGISTER ", 0), 0u) << lines;
    int stun = 0;
    for (size_t at = lines.find('\n'); at != std::string::npos && at + 1 < lines.size(); at = lines.find('\n', at + 1)) {
        std::string line = lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
        if (line.rfind("REGISTER ", 0) == 0)
            continue;
        EXPECT_EQ(line, "stun 1 8 3 4 28") << lines;
        stun++;
    }
    // About one a second for the seconds after the answer.
    EXPECT_GE(stun, 3) << lines;
}

// The domain is German (country code 49, area code "030"): the carrier's
// "+49301234567" is matched in the national form of the domain's own
// area, "1234567", which the rule sends to extension 100; the caller's
// "089123456" reaches 100 in global form.
TEST_F(SipTrunk, CarrierCallReachesTheExtensionByTheLocalFormOfItsNumber)
{
    int phone_port = free_loopback_port(SOCK_DGRAM);
    int carrier_port = free_loopback_port(SOCK_DGRAM);
    // An address-trusted gateway at the carrier's port: no registration.
    std::ofstream(dir + "/trunks/1.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Carrier</name>"
           "<type>gateway</type><reg_registrar>127.0.0.1:"
        << carrier_port << "</reg_registrar><dial_extension>!^1234567$!100!t</dial_extension></row>";
    ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<country_code>49</country_code><area_code>030</area_code>"));

    ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, DAEMON_START_MS))
        << err;
    // At level 9 the log outruns the pipe: read it all the time.
    std::mutex log_mutex;
    std::atomic<bool> stop{ false };
    std::thread reader(drain_log, d.err_fd, std::ref(err), std::ref(log_mutex), std::cref(stop));
    struct joined {
        std::atomic<bool>& stop;
        std::thread& t;
        ~joined()
        {
            stop = true;
            t.join();
        }
    } join_reader{ stop, reader };

    auto sipp = [&](const char* scenario, const char* tag, int port, const std::string& options) {
        return "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -inf '" + dir +
               "/users.csv' -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file '" + dir + "/" + tag +
               ".err' -trace_msg -message_file '" + dir + "/" + tag + ".msg' 127.0.0.1:" +
               std::to_string(udp_port) + " >'" + dir + "/" + tag + ".out' 2>&1";
    };
    auto report = [&](const char* tag) {
        return read_file(dir + "/" + tag + ".out") + read_file(dir + "/" + tag + ".err");
    };
    // The SIP port opens once the threads run: 100's registration is
    // retried until it is answered.
    bool registered = false;
    for (int i = 0; i < 40 && !registered; i++)
        registered = system(sipp("attendant_register_caller.xml", "reg100", phone_port, "-m 1 -timeout 3s").c_str()) == 0;
    ASSERT_TRUE(registered) << report("reg100");
    pid_t phone = start_shell(sipp("attendant_callee.xml", "phone", phone_port, "-m 1 -timeout 60s"), guard);
    pid_t carrier = start_shell(
        sipp("trunk_carrier_invite.xml", "carrier", carrier_port, "-m 1 -timeout 60s -s +49301234567"), guard);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 90000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("carrier");
    ASSERT_TRUE(wait_for_exit(phone, status, 90000));
    guard.reaped(phone);
    EXPECT_TRUE(exited_with(status, 0)) << report("phone");

    std::vector<std::string> got = sipp_received_messages(read_file(dir + "/phone.msg"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].rfind("INVITE sip:100@", 0), 0u) << got[0];
    // The phone sees the caller in the domain's national form again.
    EXPECT_NE(sip_header(got[0], "From").find("<sip:089123456@localhost>"), std::string::npos) << got[0];
    // The call's record, written as the call ends, keeps the global form.
    std::string record;
    for (int i = 0; i < 400 && record.find("<sip:+4989123456@localhost>") == std::string::npos; i++) {
        poll(nullptr, 0, 50);
        record = read_file(dir + "/cdr/1.xml");
    }
    EXPECT_NE(record.find("<sip:+4989123456@localhost>"), std::string::npos) << record;
    std::lock_guard<std::mutex> hold(log_mutex);
    EXPECT_NE(err.find("Trying to match number 1234567 with ERE ^1234567$"), std::string::npos) << err;
}
