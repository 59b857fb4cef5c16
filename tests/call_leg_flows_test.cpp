// Call flows through the built daemon with SIPp at both ends: extension 100
// calls 101 of the one-domain fixture through call control and the
// attendant. The callee registers first; a build whose REGISTER goes
// unanswered skips the flows. The test builds' call policy watches the
// control side (TELSRVD_TEST_CALL_POLICY=watch): it logs the hang-ups, holds
// and transfers that reach it ("Test call policy: 18 <leg> cancel") and
// answers a REFER itself, so the SIP side of a REFER is seen without a
// transfer (tests/call_transfer_test.cpp runs call control's transfers).
// What SIPp received is read from its -trace_msg file, the policy's lines
// from the daemon's standard error, kept as daemon.log in the test's
// folder.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

bool have_sipp() { return system("command -v sipp >/dev/null 2>&1") == 0; }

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
        dir = locked_fresh_dir(dir_lock, "call_leg_flows");
        ASSERT_FALSE(dir.empty());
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
        setenv("TELSRVD_TEST_CALL_POLICY", "watch", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
    }
    void TearDown() override
    {
        if (d.pid <= 0)
            return;
        std::string report = stop_daemon(d, guard, err);
        std::ofstream(dir + "/daemon.log") << err;
        EXPECT_EQ(report, "") << err;
    }
    // SIPp on its own loopback port (SIPp's default 5060 may be taken by
    // another test on the machine), answering challenges as the extension.
    std::string sipp_command(const std::string& scenario, int local_port, const std::string& options,
                             const std::string& user = "101", const std::string& users = "called.csv")
    {
        return "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) + "' -inf '" + dir + "/" + users +
               "' -au " + user + " -ap " + password_of(user) +
               " -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(local_port) + " -m 1 " + options +
               " -trace_msg -message_file '" + dir + "/" + scenario + ".msg' -timeout_error -nostdin 127.0.0.1:" +
               std::to_string(udp_port) + " >'" + dir + "/" + scenario + ".out' 2>&1";
    }
    // A SIPp run in the background; its pid.
    pid_t start_sipp(const std::string& command) { return start_shell(command, guard); }
    // The extension's password in the fixture's users.csv.
    std::string password_of(const std::string& user)
    {
        std::string line = users_csv_line(dir, user);
        return line.empty() ? "" : line.substr(line.rfind(';') + 1);
    }
    // Waits until the test call policy has logged the message type with
    // that value for some leg ("Test call policy: 18 0 cancel").
    bool policy_logged(int type, const std::string& value)
    {
        std::string head = "Test call policy: " + std::to_string(type) + " ";
        for (int waited = 0; waited < 10000; waited += 100) {
            for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
                size_t end = err.find('\n', at);
                if (end == std::string::npos)
                    break;
                // "<leg> <value>"
                std::string rest = err.substr(at + head.size(), end - at - head.size());
                size_t blank = rest.find(' ');
                if (blank != std::string::npos && rest.substr(blank + 1) == value)
                    return true;
            }
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
        }
        return false;
    }
    // The SIP messages SIPp received in the scenario's run, in order.
    std::vector<std::string> trace(const std::string& scenario)
    {
        return sipp_received_messages(read_file(dir + "/" + scenario + ".msg"));
    }
    // The caller's run against the answering callee (call_uas.xml); both
    // must finish their scenario.
    void call_answered_by_callee(const std::string& scenario, const std::string& options = "",
                                 const std::string& users = "called.csv")
    {
        pid_t callee = start_sipp(sipp_command("call_uas.xml", uas_port, "-timeout 30s"));
        EXPECT_EQ(system(sipp_command(scenario, uac_port, "-timeout 20s " + options, "100", users).c_str()), 0)
            << read_file(dir + "/" + scenario + ".out") << read_file(dir + "/" + scenario + ".msg");
        int status = 0;
        ASSERT_TRUE(wait_for_exit(callee, status, 30000));
        guard.reaped(callee);
        EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/call_uas.xml.out");
    }
    void check_cancel_of_ringing_callee(const std::string& reason);

    // Registers 101 at the callee's port (or another); the SIP port opens
    // once the daemon's threads run, so it is tried a few times.
    bool register_callee(int port = 0)
    {
        std::ofstream(dir + "/called.csv") << "SEQUENTIAL\n101;localhost;" << password_of("101") << "\n";
        for (int i = 0; i < 10; i++)
            if (system(sipp_command("call_register.xml", port != 0 ? port : uas_port, "-timeout 2s").c_str()) == 0)
                return true;
        return false;
    }

    std::string dir, err;
    int udp_port = 0, uas_port = 0, uac_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

} // namespace

// The daemon cancels the ringing callee (callee_ringing.xml) with the
// INVITE's branch and CSeq number, without a Contact, and with the given
// Reason ("" for none).
void CallLegFlows::check_cancel_of_ringing_callee(const std::string& reason)
{
    std::string invite, cancel;
    for (const std::string& m : trace("callee_ringing.xml")) {
        if (m.rfind("INVITE ", 0) == 0)
            invite = m;
        else if (m.rfind("CANCEL ", 0) == 0)
            cancel = m;
    }
    ASSERT_FALSE(invite.empty());
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(branch_of(sip_header(cancel, "Via")), branch_of(sip_header(invite, "Via")));
    std::string invite_cseq = sip_header(invite, "CSeq");
    EXPECT_EQ(sip_header(cancel, "CSeq"), invite_cseq.substr(0, invite_cseq.find(' ')) + " CANCEL");
    EXPECT_EQ(sip_header(cancel, "Contact"), "");
    EXPECT_EQ(sip_header(cancel, "m"), "");
    EXPECT_EQ(sip_header(cancel, "Reason"), reason) << cancel;
}

// The caller's CANCEL gets 200 "Ok" and its INVITE 487 (RFC 3261 9), the
// control side hears "cancel", and the ringing callee is cancelled without
// a Reason.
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
    EXPECT_TRUE(policy_logged(18, "cancel")) << err;
    check_cancel_of_ringing_callee("");
}

// 101 registered from two phones: one answers, and the CANCEL to the other
// says the call was answered elsewhere (RFC 3326).
TEST_F(CallLegFlows, CancelOfTheOtherPhoneCarriesTheReason)
{
    int second_port = free_loopback_port(SOCK_DGRAM);
    if (!register_callee() || !register_callee(second_port))
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    std::ofstream(dir + "/caller.csv") << "SEQUENTIAL\n100;localhost;" << password_of("100") << "\n";
    pid_t ringing = start_sipp(sipp_command("callee_ringing.xml", second_port, "-timeout 30s"));
    call_answered_by_callee("call_uac.xml", "", "caller.csv");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(ringing, status, 30000));
    guard.reaped(ringing);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/callee_ringing.xml.out");
    check_cancel_of_ringing_callee("SIP;cause=200;text=\"Call completed elsewhere\"");
}

// RFC 3261 9.2: a CANCEL after the 200 cancels nothing; it gets 200 and the
// daemon ends the call with a BYE, to the caller and to the callee.
TEST_F(CallLegFlows, CancelAfterTheAnswerEndsTheCallWithBye)
{
    if (!register_callee())
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    call_answered_by_callee("caller_cancels_late.xml");
    std::vector<std::string> got = trace("caller_cancels_late.xml");
    bool cancel_ok = false, bye = false;
    for (const std::string& m : got) {
        cancel_ok = cancel_ok || (m.rfind("SIP/2.0 200 ", 0) == 0 && sip_header(m, "CSeq") == "2 CANCEL");
        bye = bye || m.rfind("BYE ", 0) == 0;
        EXPECT_NE(m.rfind("SIP/2.0 487", 0), 0u) << m;
    }
    EXPECT_TRUE(cancel_ok);
    EXPECT_TRUE(bye);
    EXPECT_TRUE(policy_logged(18, "cancel")) << err;
}

// A re-INVITE offering a=sendonly puts the call on hold: the answer is
// a=recvonly and the control side hears "sendonly"; a=sendrecv resumes
// it ("sendrecv") and the answer no longer holds.
TEST_F(CallLegFlows, HoldAndResumeByReinvite)
{
    if (!register_callee())
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    call_answered_by_callee("caller_holds.xml");
    std::vector<std::string> answers;
    for (const std::string& m : trace("caller_holds.xml"))
        if (m.rfind("SIP/2.0 200 ", 0) == 0 && sip_header(m, "CSeq").find(" INVITE") != std::string::npos &&
            (answers.empty() || sip_header(answers.back(), "CSeq") != sip_header(m, "CSeq")))
            answers.push_back(m);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(sip_header(answers[1], "CSeq"), "3 INVITE");
    EXPECT_NE(answers[1].find("\na=recvonly"), std::string::npos) << answers[1];
    EXPECT_EQ(sip_header(answers[2], "CSeq"), "4 INVITE");
    for (const char* held : { "\na=recvonly", "\na=sendonly", "\na=inactive" })
        EXPECT_EQ(answers[2].find(held), std::string::npos) << answers[2];
    // RFC 3264 8: a changed answer has a higher version in its o= line.
    auto version = [](const std::string& m) {
        std::string sdp = "\n" + sip_body(m);
        size_t at = sdp.find("\no=");
        std::istringstream o(at == std::string::npos ? "" : sdp.substr(at + 3));
        std::string user, session, v;
        o >> user >> session >> v;
        return atoll(v.c_str());
    };
    EXPECT_GT(version(answers[1]), version(answers[0])) << answers[1];
    EXPECT_GT(version(answers[2]), version(answers[1])) << answers[2];
    EXPECT_TRUE(policy_logged(19, "sendonly")) << err;
    EXPECT_TRUE(policy_logged(19, "sendrecv")) << err;
}

// RFC 3515: a REFER in the dialog, once its challenge is answered, reaches
// the control side (message 21) with its target, named in full or in
// compact form; the 202 names the REFER's CSeq, and the progress follows in
// a NOTIFY of the refer event whose sipfrag body is the status line.
TEST_F(CallLegFlows, ReferIsAcceptedAndItsProgressNotified)
{
    if (!register_callee())
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    struct {
        const char* line;
        const char* target;
    } rows[] = {
        { "Refer-To: <sip:102@localhost>", "<sip:102@localhost>" },
        { "r: <sip:103@localhost>", "<sip:103@localhost>" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        call_answered_by_callee("caller_refers.xml", std::string("-key refer_to '") + row.line + "'");
        std::string challenge, accepted, notify;
        for (const std::string& m : trace("caller_refers.xml")) {
            if (m.rfind("SIP/2.0 401 ", 0) == 0)
                challenge = m;
            else if (m.rfind("SIP/2.0 202 ", 0) == 0)
                accepted = m;
            else if (m.rfind("NOTIFY ", 0) == 0)
                notify = m;
        }
        // The REFER goes to our Contact's address; the challenge still
        // names the domain's realm, which the phone's password is for.
        EXPECT_NE(sip_header(challenge, "WWW-Authenticate").find("realm=\"localhost\""), std::string::npos)
            << challenge;
        EXPECT_EQ(sip_header(accepted, "CSeq"), "4 REFER") << accepted;
        EXPECT_EQ(sip_header(notify, "Event"), "refer") << notify;
        EXPECT_EQ(sip_header(notify, "Content-Type"), "message/sipfrag") << notify;
        EXPECT_EQ(sip_body(notify).substr(0, 16), "SIP/2.0 200 OK\r\n") << notify;
        EXPECT_TRUE(policy_logged(21, row.target)) << err;
    }
}

// RFC 4488: with "Refer-Sub: false" the REFER is accepted and no NOTIFY
// follows (SIPp would fail the call on one).
TEST_F(CallLegFlows, ReferWithoutSubscriptionGetsNoNotify)
{
    if (!register_callee())
        GTEST_SKIP() << "REGISTER not answered: no registrar in this build";
    call_answered_by_callee("caller_refers_no_subscription.xml");
    bool accepted = false;
    for (const std::string& m : trace("caller_refers_no_subscription.xml")) {
        accepted = accepted || m.rfind("SIP/2.0 202 ", 0) == 0;
        EXPECT_NE(m.rfind("NOTIFY ", 0), 0u) << m;
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(policy_logged(21, "<sip:102@localhost>")) << err;
}
