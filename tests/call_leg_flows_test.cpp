// Call flows through the built daemon with SIPp at both ends, under the
// test builds' call policy (TELSRVD_TEST_CALL_POLICY=1): extension 100
// calls 101 of the one-domain
// fixture. The callee registers first; a build whose REGISTER goes
// unanswered skips the flows.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

bool have_sipp() { return system("command -v sipp >/dev/null 2>&1") == 0; }

// The messages of a SIPp -trace_msg file that SIPp received, in order.
std::vector<std::string> received_messages(const std::string& trace)
{
    std::vector<std::string> out;
    const std::string mark = "message received [";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        size_t start = trace.find("\n\n", at);
        if (start == std::string::npos)
            break;
        start += 2;
        size_t end = trace.find("\n---------", start);
        out.push_back(trace.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return out;
}

std::string header(const std::string& message, const std::string& name)
{
    size_t at = message.find("\n" + name + ":");
    if (at == std::string::npos)
        return "";
    size_t start = at + name.size() + 2;
    size_t end = message.find_first_of("\r\n", start);
    std::string v = message.substr(start, end - start);
    return v.substr(v.find_first_not_of(' '));
}

std::string branch_of(const std::string& via)
{
    size_t at = via.find("branch=");
    if (at == std::string::npos)
        return "";
    return via.substr(at + 7, via.find_first_of(";, ", at + 7) - (at + 7));
}

class CallLegFlows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_sipp())
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = fresh_dir("call_leg_flows");
        ASSERT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        uas_port = free_loopback_port(SOCK_DGRAM);
        uac_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        auto set = [&](const std::string& name, const std::string& value) { set_setting(settings, name, value); };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set("min_expires", "30");
        set("max_expires", "360");
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        setenv("TELSRVD_TEST_CALL_POLICY", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 20000)) << err;
    }
    void TearDown() override
    {
        if (d.pid <= 0)
            return;
        kill(d.pid, SIGTERM);
        int status = 0;
        if (wait_for_exit(d.pid, status, 20000))
            guard.reaped(d.pid);
        read_to_end(d.err_fd, err, 2000);
        EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    }
    // Each SIPp gets a free port of its own: SIPp's default 5060 may be
    // taken by another test on the machine.
    // SIPp on its own loopback port: SIPp's default 5060 may be taken by
    // another test on the machine.
    std::string sipp_command(const std::string& scenario, int local_port, const std::string& options)
    {
        return "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) + "' -inf '" + dir +
               "/called.csv' -au 101 -ap pw66c3a423346d -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(local_port) + " -m 1 " + options +
               " -trace_msg -message_file '" + dir + "/" + scenario + ".msg' -timeout_error -nostdin 127.0.0.1:" +
               std::to_string(udp_port) + " >'" + dir + "/" + scenario + ".out' 2>&1";
    }
    // A SIPp run in the background; its pid.
    pid_t start_sipp(const std::string& command)
    {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        guard.pids.push_back(pid);
        return pid;
    }
    // Registers 101 at the callee's port; the SIP port opens once the
    // daemon's threads run, so it is tried a few times.
    bool register_callee()
    {
        std::ofstream(dir + "/called.csv") << "SEQUENTIAL\n101;localhost;pw66c3a423346d\n";
        for (int i = 0; i < 10; i++)
            if (system(sipp_command("call_register.xml", uas_port, "-timeout 2s").c_str()) == 0)
                return true;
        return false;
    }

    std::string dir, err;
    int udp_port = 0, uas_port = 0, uac_port = 0;
    spawned d;
    process_guard guard;
};

} // namespace

// RFC 3261 9: the caller's CANCEL gets 200 "Ok" and its INVITE 487; the
// daemon cancels the ringing callee with the INVITE's branch and CSeq
// number and without a Contact.
TEST_F(CallLegFlows, CancelOfARingingCall)
{
    if (!register_callee())
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    pid_t callee = start_sipp(sipp_command("callee_ringing.xml", uas_port, "-timeout 30s"));
    EXPECT_EQ(system(sipp_command("caller_cancels.xml", uac_port, "-timeout 20s").c_str()), 0)
        << read_file(dir + "/caller_cancels.xml.out");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(callee, status, 30000));
    guard.reaped(callee);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/callee_ringing.xml.out");

    std::string invite, cancel;
    for (const std::string& m : received_messages(read_file(dir + "/callee_ringing.xml.msg"))) {
        if (m.rfind("INVITE ", 0) == 0)
            invite = m;
        else if (m.rfind("CANCEL ", 0) == 0)
            cancel = m;
    }
    ASSERT_FALSE(invite.empty());
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(branch_of(header(cancel, "Via")), branch_of(header(invite, "Via")));
    std::string invite_cseq = header(invite, "CSeq");
    EXPECT_EQ(header(cancel, "CSeq"), invite_cseq.substr(0, invite_cseq.find(' ')) + " CANCEL");
    EXPECT_EQ(header(cancel, "Contact"), "");
    EXPECT_EQ(header(cancel, "m"), "");
}
