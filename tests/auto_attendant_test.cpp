// The auto attendant against the running daemon, with call control's own
// routing (no test call policy): a copy of the one-domain fixture gets an
// auto attendant on the number 500 and a sox tone as its default welcome
// file. Extension 100 registers, then calls 500 with SIPp; a python3
// receiver keeps the RTP, sox decodes it and the receiver finds the tone's
// frequency in it. With a night rule that sends every call to a number
// nobody has, the same call ends with dialling's 404 instead.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

constexpr int TONE_HZ = 1300;
const char* const ATTENDANT_NUMBER = "500";

class AutoAttendant : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "sipp", "sox", "python3" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // A folder per test, kept for a look after the run. Another run of
        // the same test in this build tree would wipe it under our daemon
        // and peers (the probe's lines and audio gone): it waits instead.
        std::string name =
            std::string("auto_attendant_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        udp_port = free_loopback_port(SOCK_DGRAM);
        phone_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        // Account 101 of the domain is the attendant (its "attendants" row
        // 1), dialled as 500.
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>attendants</type>");
        write_text(dir + "/users/index.txt", "102");
        put_row(dir + "/user_alias/101.xml",
                  "<display>" + std::string(ATTENDANT_NUMBER) + "</display><domain>1</domain><name>" +
                      ATTENDANT_NUMBER + "</name><type>acc</type><user>101</user>");
        write_text(dir + "/user_alias/index.txt", "102");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants'"));
        put_row(dir + "/attendants/1.xml", attendant_columns());
        write_text(dir + "/attendants/index.txt", "2");
        ASSERT_NO_FATAL_FAILURE(make_prompts());

        std::string line = users_csv_line(dir, "100");
        ASSERT_FALSE(line.empty());
        password = line.substr(line.rfind(';') + 1);
        write_text(dir + "/caller.csv", "SEQUENTIAL\n" + line + "\n");

        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, 30000,
                                          "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n"))
            << err;
        // 100 registers from the port it then calls from.
        bool registered = false;
        for (int i = 0; i < 20 && !registered; i++)
            registered = sipp("call_register.xml", "-timeout 3s") == 0;
        ASSERT_TRUE(registered) << report("call_register.xml");
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }

    // The columns of the attendant's row.
    virtual std::string attendant_columns() const { return ""; }
    // The welcome without a file of its own: "$a/aa_welcome_auto.wav",
    // "$a" being the prompt folder of the call's language (en).
    virtual void make_prompts()
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_en'"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/aa_welcome_auto.wav' synth 3 sine " +
                           std::to_string(TONE_HZ) + " vol 0.5"));
    }

    // Runs a scenario once as 100 towards the attendant's number; SIPp's
    // exit status. Its output, errors and messages go to <scenario>.out,
    // .err and .msg.
    int sipp(const std::string& scenario, const std::string& options)
    {
        std::string base = dir + "/" + scenario;
        std::string cmd = "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) + "' -inf '" + dir +
                          "/caller.csv' -au 100 -ap '" + password + "' -s " + ATTENDANT_NUMBER +
                          " -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(phone_port) + " -m 1 " + options +
                          " -timeout_error -nostdin -trace_err -error_file '" + base +
                          ".err' -trace_msg -message_file '" + base + ".msg' 127.0.0.1:" +
                          std::to_string(udp_port) + " >'" + base + ".out' 2>&1";
        return system(cmd.c_str());
    }
    std::string report(const std::string& scenario)
    {
        std::string base = dir + "/" + scenario;
        return read_whole(base + ".out") + read_whole(base + ".err") + read_whole(base + ".msg");
    }
    const std::string& log_text()
    {
        read_until(d.err_fd, err, "\x01never\x01", 1, 500);
        return err;
    }

    std::string dir, err, password;
    int udp_port = 0, phone_port = 0;
    folder_lock lock; // first in, last out: outlives the daemon's stop
    spawned d;
    process_guard guard;
};

// The night rule "#t" sends every call to 9999, which no account has.
class AutoAttendantNight : public AutoAttendant {
protected:
    std::string attendant_columns() const override { return "<flag>#t</flag><night>9999</night>"; }
};

// The English set that make run installs, made in the working directory
// by the script itself.
class AutoAttendantDefaultPrompts : public AutoAttendant {
protected:
    void make_prompts() override
    {
        for (const char* tool : { "espeak-ng", "soxi" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        ASSERT_TRUE(run_ok("'" + source_path("scripts/make-prompts.sh") + "' '" + dir + "' >/dev/null"));
    }
};

// The "packets N type PT bytes B" line of the receiver.
struct received_audio {
    int packets = -1, payload_type = -1, bytes = -1;
};

received_audio parse_received(const std::string& text)
{
    received_audio r;
    size_t at = text.find("packets ");
    if (at != std::string::npos)
        sscanf(text.c_str() + at, "packets %d type %d bytes %d", &r.packets, &r.payload_type, &r.bytes);
    return r;
}

} // namespace

// The call is answered at once (no ringing first: the scenario fails on
// a 180 or 183) and the caller hears the default welcome file: the RTP it
// gets, decoded by sox, is the file's tone.
TEST_F(AutoAttendant, ExtensionCallIsAnsweredWithTheWelcomeTone)
{
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string raw = dir + "/heard.ul", heard;
    // The probe's lines come on a pipe; probe.out keeps a copy for a look.
    spawned probe = spawn_shell_capturing("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' listen " +
                                          std::to_string(rtp_port) + " 30 '" + raw + "'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;

    EXPECT_EQ(sipp("auto_attendant_uac.xml", "-key rtp_port " + std::to_string(rtp_port) + " -d 4000 -timeout 30s"),
              0)
        << report("auto_attendant_uac.xml") << log_text();
    // The probe ends 2 s after the last packet, at the latest after 30 s.
    bool ended = read_to_end(probe.out_fd, heard, 40000);
    write_text(dir + "/probe.out", heard);
    int status = 0;
    ASSERT_TRUE(ended && wait_for_exit(probe.pid, status, 10000)) << "probe still running: " << heard;
    guard.reaped(probe.pid);
    const std::string rtp_to = "Sending RTP to 127.0.0.1:" + std::to_string(rtp_port);
    EXPECT_NE(log_text().find(rtp_to), std::string::npos) << "no \"" << rtp_to << "\" in the log:\n" << err;
    ASSERT_TRUE(exited_with(status, 0)) << "probe: " << exit_text(status) << "\n" << heard;
    received_audio got = parse_received(heard);
    ASSERT_GT(got.packets, 0) << "probe: " << heard << "daemon log:\n" << log_text();
    EXPECT_EQ(got.payload_type, 0) << "the caller offered PCMU only";
    // At least two of the file's three seconds.
    ASSERT_GE(got.bytes, 16000) << heard;

    std::string wav = dir + "/heard.wav";
    ASSERT_TRUE(run_ok("sox -t ul -r 8000 -c 1 '" + raw + "' -b 16 -e signed-integer '" + wav + "'"));
    std::string peak = run("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' peak '" + wav + "'");
    int hz = 0;
    double ratio = 0;
    ASSERT_EQ(sscanf(peak.c_str(), "peak %d ratio %lf", &hz, &ratio), 2) << peak;
    printf("heard %d packets, %d bytes; %s", got.packets, got.bytes, peak.c_str());
    EXPECT_NEAR(hz, TONE_HZ, 20) << peak;
    // A tone, not noise around it: ten times the next strongest frequency.
    EXPECT_GE(ratio, 10.0) << peak;
    EXPECT_NE(log_text().find("audio_en/aa_welcome_auto.wav"), std::string::npos) << err;
}

// With "flag" "#t" and "night" "9999" the attendant hands the call on to
// 9999 before any welcome; no account has that number, so it goes to the
// trunk side, where no dial plan takes it: 404 ends the call, and nothing
// answers it.
TEST_F(AutoAttendantNight, RedirectToAnUnknownNumberGets404)
{
    EXPECT_EQ(sipp("auto_attendant_uac_refused.xml", "-timeout 30s"), 0)
        << report("auto_attendant_uac_refused.xml") << log_text();
    const std::string& log = log_text();
    size_t redirect = log.find("Attendant: Redirect all calls to 9999");
    ASSERT_NE(redirect, std::string::npos) << err;
    // Dialled as the attendant's account, the number goes to the trunk
    // side, which has no plan for it.
    size_t dialled = log.find("Dial number 9999 from user 500", redirect);
    ASSERT_NE(dialled, std::string::npos) << err;
    EXPECT_NE(log.find("No dial plan for user 500 available", dialled), std::string::npos) << err;
    EXPECT_EQ(log.find("aa_welcome_auto.wav"), std::string::npos) << err;
}

// Every prompt of the list is there as 8 kHz mono, and a call to the
// attendant hears the spoken welcome: RTP that is not silence.
TEST_F(AutoAttendantDefaultPrompts, EveryListedPromptExistsAndTheWelcomeIsHeard)
{
    std::istringstream list(read_whole(source_path("scripts/prompts-en.txt")));
    std::string files;
    int listed = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string name = line.substr(0, line.find('\t'));
        files += " '" + dir + "/audio_en/" + name + ".wav'";
        listed++;
    }
    for (const char* tone : { "ringback", "ring", "beep" })
        files += " '" + dir + "/audio_en/" + tone + ".wav'";
    ASSERT_GT(listed, 100);
    std::string rates = run("soxi -r" + files), channels = run("soxi -c" + files);
    std::string all_8k, all_mono;
    for (int i = 0; i < listed + 3; i++) {
        all_8k += "8000\n";
        all_mono += "1\n";
    }
    EXPECT_EQ(rates, all_8k);
    EXPECT_EQ(channels, all_mono);

    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string raw = dir + "/heard.ul", heard;
    spawned probe = spawn_shell_capturing("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' listen " +
                                          std::to_string(rtp_port) + " 30 '" + raw + "'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;
    EXPECT_EQ(sipp("auto_attendant_uac.xml", "-key rtp_port " + std::to_string(rtp_port) + " -d 4000 -timeout 30s"),
              0)
        << report("auto_attendant_uac.xml") << log_text();
    bool ended = read_to_end(probe.out_fd, heard, 40000);
    int status = 0;
    ASSERT_TRUE(ended && wait_for_exit(probe.pid, status, 10000)) << "probe still running: " << heard;
    guard.reaped(probe.pid);
    received_audio got = parse_received(heard);
    ASSERT_GE(got.bytes, 16000) << heard << log_text();
    std::string wav = dir + "/heard.wav";
    ASSERT_TRUE(run_ok("sox -t ul -r 8000 -c 1 '" + raw + "' -b 16 -e signed-integer '" + wav + "'"));
    // Speech, not silence: sox's RMS level well above the quantisation floor.
    double rms = std::stod(run("sox '" + wav + "' -n stat 2>&1 | sed -n 's/^RMS *amplitude: *//p'"));
    EXPECT_GT(rms, 0.01) << heard;
}
