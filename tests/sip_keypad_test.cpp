// Calling cards and the keypad prompts of external calls, end to end:
// the keys as RFC 4733 events, the carrier receiving the number, the
// wrong-PIN limit, speed codes, the plan's codes, and what the caller
// hears.
#include "tests/sip_call_fixture.h"

// The PIN as a number of its own in the log: a port or Call-ID that merely
// holds the same digits (23456) does not count.
static bool logs_digits(const std::string& log, const std::string& digits)
{
    for (size_t at = log.find(digits); at != std::string::npos; at = log.find(digits, at + 1)) {
        bool before = at > 0 && std::isalnum(static_cast<unsigned char>(log[at - 1]));
        size_t end = at + digits.size();
        bool after = end < log.size() && std::isalnum(static_cast<unsigned char>(log[end]));
        if (!before && !after)
            return true;
    }
    return false;
}

// A wrong PIN is answered with "wrong_pin" and the entry goes on; the
// right one and the number make the carrier receive the INVITE to it.
TEST_F(SipCallCallingCard, CardCallerTypesExtensionPinAndNumber)
{
    const std::string sample = "/usr/share/sip-tester/dtmf_2833_1.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port, "-m 1 -timeout 90s");
    int status = run_caller(keypad_scenario(keys_of("101" "4729" "4728" "0891234567#"), "bye"));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
    ASSERT_TRUE(wait_for_exit(carrier, status, 100000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << daemon_log();
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@127.0.0.1:" + std::to_string(carrier_port) + ";user=phone", 0),
              0u)
        << invites[0];
}

// The fourth wrong PIN (three tolerated, also when the domain sets none)
// plays "wrong_pin" and the daemon ends the call, with one log line naming
// the account and the caller's address; no PIN shows in the log.
void SipCallCallingCard::wrong_pins_end_the_call()
{
    int status = run_caller(keypad_scenario(keys_of("101" "2345" "2345" "2345" "2345"), "hears_bye"));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
    const std::string line = "Extcall: Too many wrong PINs for account 101 from 127.0.0.1, call ended";
    EXPECT_TRUE(read_until(d.err_fd, err, line, 1, 20000)) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_FALSE(logs_digits(err, "4728")) << err;
    EXPECT_FALSE(logs_digits(err, "2345")) << err;
}

TEST_F(SipCallCallingCard, FourthWrongPinEndsTheCall)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    wrong_pins_end_the_call();
}

TEST_F(SipCallCallingCardNoFailCount, FourthWrongPinEndsTheCall)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    wrong_pins_end_the_call();
}

// "*" and a speed code dial the address book's number.
TEST_F(SipCallCallingCard, SpeedCodeDialsTheAddressBooksNumber)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port, "-m 1 -timeout 90s");
    int status = run_caller(keypad_scenario(keys_of("101" "4728" "*12#"), "bye"));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
    ASSERT_TRUE(wait_for_exit(carrier, status, 100000));
    guard.reaped(carrier);
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << daemon_log();
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@", 0), 0u) << invites[0];
}

// The plan's entry asks 100 for a PIN (cmc "p") or a client code of four
// digits (cmc "c", "cmcmode" 4, no "#") before the number leaves: the
// keys come in early media, then the carrier gets its one INVITE.
class SipCallPlanCode : public SipCallCallingCard {
protected:
    void prepare_copy() override
    {
        domain_columns = "<cmcmode>4</cmcmode>";
        SipCallCallingCard::prepare_copy();
        row("dial_plan_entry/1.xml",
            "<id>1</id><pattern>0*</pattern><preference>10</preference><replacement>0*</replacement>"
            "<trunk>1</trunk><cmc>" + code + "</cmc>");
        std::string extension = read_file(dir + "/extensions/1.xml");
        size_t pin = extension.find("<mb_pin");
        ASSERT_NE(pin, std::string::npos);
        extension.replace(pin, extension.find("</mb_pin>", pin) + 9 - pin, "<mb_pin>4728</mb_pin>");
        std::ofstream(dir + "/extensions/1.xml") << extension;
    }
    void code_then_number(const std::string& typed)
    {
        if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
            GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
        pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port, "-m 1 -timeout 90s");
        int status = run_caller(early_keys_scenario("0891234567", keys_of(typed)));
        EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
        ASSERT_TRUE(wait_for_exit(carrier, status, 100000));
        guard.reaped(carrier);
        std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
        ASSERT_EQ(invites.size(), 1u) << daemon_log();
        EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@", 0), 0u) << invites[0];
        EXPECT_FALSE(logs_digits(err, "4728")) << err;
    }
    std::string code = "p";
};

class SipCallPlanClientCode : public SipCallPlanCode {
protected:
    SipCallPlanClientCode() { code = "c"; }
};

TEST_F(SipCallPlanCode, PinBeforeTheNumberLeaves) { code_then_number("4728"); }

TEST_F(SipCallPlanClientCode, FourDigitsWithoutPound) { code_then_number("5678"); }

// What the caller of a card hears, as the RTP it receives: the number
// prompt (700 Hz), then in "ringing1" the ringback (440 Hz), then in
// "ringing2" the carrier's early media (1 kHz), each a tone of its own
// made by sox; the music while nothing is heard yet is 1500 Hz.
TEST_F(SipCallCallingCard, CallerHearsPromptRingbackThenEarlyMedia)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0 || !have("sox") || !have("tshark"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps, sox or tshark missing";
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_en' '" + dir + "/audio_moh'"));
    auto tone = [&](const std::string& file, int hz) {
        return run_ok("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + dir + "/" + file + "' synth 2 sine " +
                      std::to_string(hz) + " vol 0.5");
    };
    ASSERT_TRUE(tone("audio_en/ex_enter_number.wav", 700));
    ASSERT_TRUE(tone("audio_moh/noise.wav", 1500));
    ASSERT_TRUE(tone("audio_en/ringback.wav", 440));
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/early.al' synth 5 sine 1000 vol 0.5"));
    std::ofstream(dir + "/early.pcap", std::ios::binary) << rtp_pcap(read_file(dir + "/early.al"), 8, 160);
    std::string carrier_scenario = read_file(source_dir() + "/tests/fixtures/sip/carrier_early_media.xml");
    replace_all(carrier_scenario, "EARLY", dir + "/early.pcap");
    std::ofstream(dir + "/carrier_early_media.xml") << carrier_scenario;
    std::string carrier_command =
        sipp_command("carrier_early_media.xml", "called.csv", called, carrier_port,
                     "-m 1 -timeout 90s -mp " + std::to_string(carrier_media) + " -trace_msg -message_file '" + dir +
                         "/carrier_early_media.xml.msg'");
    replace_all(carrier_command, source_dir() + "/tests/fixtures/sip/carrier_early_media.xml",
                dir + "/carrier_early_media.xml");
    pid_t carrier = start_shell(carrier_command, guard);

    bye_after_ms = 12000;
    // The caller listens to the number prompt for 2 s before the number.
    std::vector<std::string> keys = keys_of("101" "4728");
    keys.push_back("wait");
    for (const std::string& k : keys_of("0891234567#"))
        keys.push_back(k);
    std::string caller_command = keypad_scenario(keys, "bye");
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(caller_media), dir + "/heard.pcap", 120, tshark))
        << read_file(dir + "/tshark.err");
    int status = run_caller(caller_command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(carrier, status, 100000));
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("carrier_early_media.xml");
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);

    // Each 100 ms of what was heard named by the tone that holds most of
    // its energy (Goertzel), runs of one name kept once.
    std::ofstream(dir + "/tones.py") << R"(import sys, math, audioop
tones = [440, 700, 1000, 1500]
samples = []
for line in open(sys.argv[1]):
    hexed = line.strip()
    if hexed:
        pcm = audioop.alaw2lin(bytes.fromhex(hexed.replace(':', '')), 2)
        samples += [int.from_bytes(pcm[i:i + 2], 'little', signed=True) for i in range(0, len(pcm), 2)]
names = []
for at in range(0, len(samples) - 800, 800):
    w = samples[at:at + 800]
    energy = sum(x * x for x in w)
    name = '-'
    if energy > 800 * 300 * 300:
        for f in tones:
            c = 2 * math.cos(2 * math.pi * f / 8000)
            a = b = 0.0
            for x in w:
                a, b = x + c * a - b, a
            power = (a * a + b * b - c * a * b) * 2 / 800
            if power > 0.5 * energy:
                name = str(f)
    if not names or names[-1] != name:
        names.append(name)
print(' '.join(names))
)";
    std::ofstream(dir + "/heard.txt")
        << run_output("tshark -r '" + dir + "/heard.pcap' -d udp.port==" + std::to_string(caller_media) +
                      ",rtp -Y 'rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null");
    std::string heard = run_output("python3 -W ignore '" + dir + "/tones.py' '" + dir + "/heard.txt'");
    size_t prompt = heard.find("700");
    size_t ringback = heard.find("440", prompt == std::string::npos ? 0 : prompt);
    size_t early = heard.find("1000", ringback == std::string::npos ? 0 : ringback);
    EXPECT_NE(prompt, std::string::npos) << heard;
    EXPECT_NE(ringback, std::string::npos) << heard;
    EXPECT_NE(early, std::string::npos) << heard << daemon_log();
}
