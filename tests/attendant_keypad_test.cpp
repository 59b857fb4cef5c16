// The attendant's keypad against the running daemon: a SIPp caller of 100
// offering telephone-event 101 dials the auto attendant 500 and types its
// keys as sip-tester's RFC 4733 pcaps; 101's SIPp UAS is the extension
// that rings. The prompts are sox tones of distinct pitch, so what the
// caller hears is told apart in its RTP (tshark, then a Goertzel filter).
// A connected caller's "#" opens 101's door: one GET on a python3
// http.server. A caller from outside that 101 screens is asked for its
// name, and the phone that answers takes or refuses the call by key.
#include "tests/sip_call_fixture.h"
#include "store/database_test_util.h"

#include <sys/socket.h>

namespace {

const int WELCOME_HZ = 500;
const int MENU_HZ = 700;
const int NOT_EXISTING_HZ = 1700;

class AttendantKeypad : public SipCallCallingCard {
protected:
    AttendantKeypad()
    {
        door_port = free_loopback_port(SOCK_STREAM);
        row_additions.push_back({ "extensions/2.xml", "<door_url>http://127.0.0.1:" + std::to_string(door_port) +
                                                          "/open</door_url>" });
    }
    void prepare_copy() override
    {
        SipCallCallingCard::prepare_copy();
        // Account 103 is the auto attendant 500, its "attendants" row 1.
        std::ofstream(dir + "/users/index.txt") << "104";
        row("users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>attendants</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        row("user_alias/103.xml", "<domain>1</domain><name>500</name><type>acc</type><user>103</user>");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants' '" + dir + "/audio_en'"));
        std::ofstream(dir + "/attendants/index.txt") << "2";
        row("attendants/1.xml", attendant_columns);
        auto tone = [&](const std::string& file, int hz, int seconds) {
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + dir + "/audio_en/" + file +
                               "' synth " + std::to_string(seconds) + " sine " + std::to_string(hz) +
                               " vol 0.5"));
        };
        tone("aa_welcome_auto.wav", WELCOME_HZ, 1);
        tone("aa_enter_extension_number.wav", MENU_HZ, 6);
        tone("aa_not_existing.wav", NOT_EXISTING_HZ, 2);
    }
    // The caller dials 500 and types the keys (names after "dtmf_2833_").
    std::string attendant_call(const std::vector<std::string>& keys)
    {
        std::string command = keypad_scenario(keys, "bye");
        // -aa: the INFO that tells the caller whom it now reaches is
        // answered by SIPp itself, whatever the scenario is doing.
        replace_all(command, "-s 8000", "-s 500 -aa");
        return command;
    }
    // The INVITEs 101's UAS received.
    std::vector<std::string> invites_at_101() { return received_invites(read_file(dir + "/call_uas.xml.msg")); }
    // The tone names of each 100 ms the caller heard, runs kept once.
    std::string heard_tones(const std::string& pcap)
    {
        std::ofstream(dir + "/tones.py") << R"(import sys, math, audioop
tones = [int(t) for t in sys.argv[2].split(',')]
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
            << run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media) +
                          ",rtp -Y 'rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null");
        return run_output("python3 -W ignore '" + dir + "/tones.py' '" + dir + "/heard.txt' " +
                          std::to_string(WELCOME_HZ) + "," + std::to_string(MENU_HZ) + "," +
                          std::to_string(NOT_EXISTING_HZ));
    }
    bool have_keys()
    {
        return access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) == 0;
    }

    std::string attendant_columns;
    int door_port = 0;
};

// Menu key 1 dials its code, 101: 101's phone gets the INVITE.
class AttendantKeypadMenu : public AttendantKeypad {
protected:
    AttendantKeypadMenu() { attendant_columns = "<input_1>1</input_1><code_1>101</code_1>"; }
};

// No menu and no completion rule: the number is complete as soon as it
// names an account; the name is not read back first.
class AttendantKeypadDirect : public AttendantKeypad {
protected:
    AttendantKeypadDirect() { attendant_columns = "<verify>false</verify>"; }
};

// 101's cell phone 0891234567 ("cell_dis"), reached through the carrier's
// trunk when 100 dials the cell-phone code "*98" and 101.
class AttendantKeypadCell : public AttendantKeypad {
protected:
    AttendantKeypadCell()
    {
        row_additions.push_back({ "extensions/2.xml", "<cell_dis>0891234567</cell_dis>" });
        row_additions.push_back({ "domains/1.xml", "<code_callcell>*98</code_callcell>" });
    }
};

// The intercom code "*97" and 101, whose one registration is the UAS;
// 100 may intercom everybody ("picom"). The ring tone list names an
// intercom tone whose Alert-Info every phone understands.
class AttendantKeypadIntercom : public AttendantKeypad {
protected:
    AttendantKeypadIntercom()
    {
        row_additions.push_back({ "domains/1.xml", "<code_intercom>*97</code_intercom>" });
        row_additions.push_back({ "extensions/1.xml", "<picom>*</picom>" });
    }
    void prepare_copy() override
    {
        AttendantKeypad::prepare_copy();
        // A system file of the administrators' folder, read from disk.
        database_test::put_setting(dir, "http_content", "plain");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/pbxwebai'"));
        std::ofstream(dir + "/pbxwebai/ringtones.xml")
            << "<?xml version=\"1.0\"?>\n<ringtones>\n"
               "  <tone name=\"Office\" type=\"internal\"><vendor>&lt;http://127.0.0.1/office&gt;</vendor></tone>\n"
               "  <tone name=\"Auto answer\" type=\"intercom\">\n"
               "    <vendor ua=\"^NoSuchPhone\">&lt;http://127.0.0.1/other&gt;</vendor>\n"
               "    <vendor>&lt;http://127.0.0.1/icom&gt;;info=alert-autoanswer;d={domain}</vendor>\n"
               "  </tone>\n</ringtones>\n";
    }
};

// 101 screens callers from outside ("anonymous" "all") and has two phones:
// the fixture's UAS, and a second registration that only rings.
class AttendantKeypadScreening : public AttendantKeypad {
protected:
    AttendantKeypadScreening() { row_additions.push_back({ "extensions/2.xml", "<anonymous>all</anonymous>" }); }
    void prepare_copy() override
    {
        AttendantKeypad::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh'"));
        for (const char* prompt : { "audio_en/aa_say_name.wav", "audio_moh/mb_beep.wav", "audio_en/pb_hold.wav" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + dir + "/" + prompt +
                               "' synth 0.5 sine 1200 vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/talk.al' synth 30 sine 900 vol 0.5"));
    }
    // The answering phone: PCMA with telephone-event, talks, and after
    // 2.5 s of the screening prompt types the key.
    std::string answering_scenario(const std::string& key)
    {
        std::ofstream(dir + "/screen_key.pcap", std::ios::binary) << rfc4733_key_pcap(key, 0);
        std::string s = read_file(source_dir() + "/tests/fixtures/sip/call_uas.xml");
        replace_all(s, "m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000",
                    "m=audio [media_port] RTP/AVP 8 101\n      a=rtpmap:8 PCMA/8000");
        replace_all(s, "  <recv request=\"BYE\"/>",
                    "  <nop><action><exec rtp_stream=\"" + dir + "/talk.al,-1,8\"/></action></nop>\n"
                    "  <pause milliseconds=\"2500\"/>\n"
                    "  <nop><action><exec rtp_stream=\"pause\"/><exec play_pcap_audio=\"" + dir +
                        "/screen_key.pcap\"/></action></nop>\n  <pause milliseconds=\"600\"/>\n"
                    "  <nop><action><exec rtp_stream=\"resume\"/></action></nop>\n"
                    "  <recv request=\"BYE\" timeout=\"60000\"/>");
        std::ofstream(dir + "/screening_callee.xml") << s;
        return dir + "/screening_callee.xml";
    }
};

TEST_F(AttendantKeypadMenu, MenuKeyRingsItsCode)
{
    if (!have_keys())
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    int status = run_caller(attendant_call(keys_of("1")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    EXPECT_EQ(invites_at_101().size(), 1u) << report("call_uas.xml") << daemon_log();
}

TEST_F(AttendantKeypadDirect, TheThirdKeyOfAnExtensionRingsIt)
{
    if (!have_keys())
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    int status = run_caller(attendant_call(keys_of("101")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    ASSERT_EQ(invites_at_101().size(), 1u) << report("call_uas.xml") << daemon_log();
    // No press timer was needed: the third key completed the number.
    EXPECT_EQ(daemon_log().find("Attendant: Ignoring the DTMF # in the state wait_digits"), std::string::npos);
}

// sip-tester's key files as shipped share one RTP timestamp and come with
// no audio before them: each is still a key of its own.
TEST_F(AttendantKeypadDirect, SipTestersStockKeyFilesAreEachAKey)
{
    if (!have_keys())
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    stock_key_files = true;
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    int status = run_caller(attendant_call(keys_of("101")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    ASSERT_EQ(invites_at_101().size(), 1u) << report("call_uas.xml") << daemon_log();
}

// "1", "0": a prefix of 100 to 199 and nobody's number. The press timer's
// "#" ends it about 3 s later, and the caller hears "not_existing".
TEST_F(AttendantKeypadDirect, ThePressTimerEndsAnUnknownNumber)
{
    if (!have_keys() || !have("tshark") || !have("sox"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps, tshark or sox missing";
    bye_after_ms = 8000;
    std::string command = attendant_call(keys_of("10"));
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(caller_media), dir + "/heard.pcap", 120, tshark))
        << read_file(dir + "/tshark.err");
    int status = run_caller(command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    std::string heard = heard_tones(dir + "/heard.pcap");
    // The keys cut the menu short; what follows them is silence until the
    // timer, then "not_existing", then the menu again.
    size_t welcome = heard.find(std::to_string(WELCOME_HZ));
    size_t gone = heard.find(std::to_string(NOT_EXISTING_HZ), welcome == std::string::npos ? 0 : welcome);
    EXPECT_NE(welcome, std::string::npos) << heard;
    EXPECT_NE(gone, std::string::npos) << heard << daemon_log();
    EXPECT_NE(heard.find(std::to_string(MENU_HZ), gone == std::string::npos ? 0 : gone), std::string::npos)
        << heard;
    const std::string& log = daemon_log();
    size_t last_key = log.find("Received DTMF 0, call type attendant");
    EXPECT_NE(log.find("Attendant: Ignoring the DTMF # in the state not_existing", last_key), std::string::npos)
        << log;
    EXPECT_NE(daemon_log().find("audio_en/aa_not_existing.wav"), std::string::npos);
}

// "*" then "#": the menu stops and the attendant collects the special
// code; nothing else is played or dialled.
TEST_F(AttendantKeypadDirect, StarPoundEntersTheSpecialState)
{
    if (!have_keys())
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    int status = run_caller(attendant_call(keys_of("*#")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    const std::string& log = daemon_log();
    // The special state collects a system code: its line hides the key.
    EXPECT_NE(log.find("Attendant: Ignoring the DTMF x in the state special"), std::string::npos) << log;
    size_t call = log.find("Dial number 500 ");
    ASSERT_NE(call, std::string::npos) << log;
    EXPECT_EQ(log.find("Dial number", call + 1), std::string::npos) << log;
}

// 100 calls 101, which answers; 100's "#" opens 101's door: exactly one
// GET of "door_url", for an internal caller.
TEST_F(AttendantKeypadDirect, PoundOnAConnectedCallOpensTheDoorOnce)
{
    if (!have_keys() || !have("python3"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps or python3 missing";
    std::ofstream(dir + "/open") << "opened\n";
    pid_t server = start_shell("cd '" + dir + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                                   std::to_string(door_port) + " >'" + dir + "/door.log' 2>&1",
                               guard);
    ASSERT_GT(server, 0);
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    std::string command = keypad_scenario(keys_of("#"), "bye");
    replace_all(command, "-s 8000", "-s 101 -aa");
    int status = run_caller(command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    std::string log;
    for (int i = 0; i < 100 && daemon_log().find("Door was opened by 100") == std::string::npos &&
                    daemon_log().find("Door opening by 100 failed") == std::string::npos;
         i++)
        read_until(d.err_fd, err, "Door ", 1, 100);
    EXPECT_NE(daemon_log().find("Door was opened by 100"), std::string::npos) << daemon_log();
    std::string requests = read_file(dir + "/door.log");
    size_t first = requests.find("\"GET /open ");
    EXPECT_NE(first, std::string::npos) << requests;
    EXPECT_EQ(requests.find("\"GET /open ", first + 1), std::string::npos) << requests;
    kill(server, SIGTERM);
    wait_for_exit(server, status, 10000);
    guard.reaped(server);
}

// The cell-phone code rings 101's cell phone: the carrier gets the INVITE
// to its number, answers, and the caller is connected.
TEST_F(AttendantKeypadCell, TheCellPhoneCodeReachesTheCarrier)
{
    pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s");
    std::string command = keypad_scenario({}, "bye");
    replace_all(command, "-s 8000", "-s '*98101' -aa");
    int status = run_caller(command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(carrier, status, 60000));
    guard.reaped(carrier);
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << report("call_uas.xml") << daemon_log();
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@127.0.0.1:" + std::to_string(carrier_port), 0), 0u)
        << invites[0];
}

// An intercom call to an extension with one registration rings that phone
// as an intercom (no "more than 1 regs" line); the phone answers.
TEST_F(AttendantKeypadIntercom, TheIntercomCodeRingsTheOnePhone)
{
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    std::string command = keypad_scenario({}, "bye");
    replace_all(command, "-s 8000", "-s '*97101' -aa");
    int status = run_caller(command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    std::vector<std::string> invites = invites_at_101();
    ASSERT_EQ(invites.size(), 1u) << report("call_uas.xml") << daemon_log();
    EXPECT_EQ(daemon_log().find("has more than 1 regs, not performing intercom"), std::string::npos);
    // The intercom tone's variant for every phone, its placeholder filled.
    EXPECT_EQ(sip_header(invites[0], "Alert-Info"),
              "<http://127.0.0.1/icom>;info=alert-autoanswer;d=localhost")
        << invites[0];
}

// The same "#" from a caller that comes in through the carrier's trunk
// (its trusted address, no digest) opens nothing: the door is for callers
// of our own.
TEST_F(AttendantKeypadDirect, PoundFromATrunkCallerOpensNoDoor)
{
    if (!have_keys() || !have("python3"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps or python3 missing";
    std::ofstream(dir + "/open") << "opened\n";
    pid_t server = start_shell("cd '" + dir + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                                   std::to_string(door_port) + " >'" + dir + "/door.log' 2>&1",
                               guard);
    ASSERT_GT(server, 0);
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    bye_after_ms = 3000;
    std::string command = keypad_scenario(keys_of("#"), "bye");
    // The carrier asks no digest: its first INVITE is the call.
    std::string scenario = read_file(dir + "/keypad_caller.xml");
    size_t first = scenario.find("  <send retrans=\"500\">");
    size_t second = scenario.find("  <send retrans=\"500\">", first + 1);
    ASSERT_NE(second, std::string::npos);
    scenario.erase(first, second - first);
    replace_all(scenario, "      [authentication]\n", "");
    replace_all(scenario, "<Reference variables=\"1,2\"/>", "<Reference variables=\"2\"/>");
    // An outside number calls: a caller of the domain would be asked to log in.
    replace_all(scenario, "From: <sip:[field0]@[field1]>", "From: <sip:089123456@[field1]>");
    std::ofstream(dir + "/keypad_caller.xml") << scenario;
    replace_all(command, "-s 8000", "-s 101 -aa");
    replace_all(command, "-p " + std::to_string(uac_port), "-p " + std::to_string(carrier_port));
    int status = run_caller(command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    const std::string& log = daemon_log();
    EXPECT_NE(log.find("Received DTMF #, call type attendant"), std::string::npos) << log;
    EXPECT_EQ(log.find("Door "), std::string::npos) << log;
    EXPECT_EQ(read_file(dir + "/door.log").find("GET /open"), std::string::npos) << read_file(dir + "/door.log");
    kill(server, SIGTERM);
    wait_for_exit(server, status, 10000);
    guard.reaped(server);
}

// A caller from the carrier's trunk is asked for its name and recorded;
// its "#" rings both of 101's phones; the first answers, hears who calls
// and takes the call with "1"; the other is cancelled, and the caller
// talks to the phone that took it.
TEST_F(AttendantKeypadScreening, AScreenedCallerRingsBothPhonesAndTheAnswerTakesIt)
{
    if (!have_keys() || !have("sox"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps or sox missing";
    int second = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "called.csv", called, second, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    std::string answering = answering_scenario("1");
    std::string command = sipp_command("call_uas.xml", "called.csv", called, uas_port,
                                       "-aa -m 1 -timeout 90s -trace_msg -message_file '" + dir + "/answering.msg'");
    replace_all(command, source_dir() + "/tests/fixtures/sip/call_uas.xml", answering);
    pid_t phone = start_shell(command, guard);
    pid_t ringing = sipp_background("callee_ringing.xml", "called.csv", called, second, "-m 1 -timeout 90s");
    // The trunk caller (its address trusted, no digest) listens to the
    // question, says nothing for 2 s and presses "#".
    bye_after_ms = 9000;
    std::string caller_command = keypad_scenario({ "wait", "pound" }, "bye");
    std::string scenario = read_file(dir + "/keypad_caller.xml");
    size_t first = scenario.find("  <send retrans=\"500\">");
    size_t next = scenario.find("  <send retrans=\"500\">", first + 1);
    ASSERT_NE(next, std::string::npos);
    scenario.erase(first, next - first);
    replace_all(scenario, "      [authentication]\n", "");
    replace_all(scenario, "<Reference variables=\"1,2\"/>", "<Reference variables=\"2\"/>");
    replace_all(scenario, "From: <sip:[field0]@[field1]>", "From: <sip:089123456@[field1]>");
    std::ofstream(dir + "/keypad_caller.xml") << scenario;
    replace_all(caller_command, "-s 8000", "-s 101 -aa");
    replace_all(caller_command, "-p " + std::to_string(uac_port), "-p " + std::to_string(carrier_port));
    int status = run_caller(caller_command);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    ASSERT_TRUE(wait_for_exit(ringing, status, 60000));
    guard.reaped(ringing);
    EXPECT_TRUE(exited_with(status, 0)) << report("callee_ringing.xml");
    ASSERT_TRUE(wait_for_exit(phone, status, 60000));
    guard.reaped(phone);
    EXPECT_TRUE(exited_with(status, 0)) << read_file(dir + "/answering.msg");
    const std::string& log = daemon_log();
    // The question, then the recording, then both phones rang.
    size_t asked = log.find("audio_en/aa_say_name.wav");
    EXPECT_NE(asked, std::string::npos) << log;
    EXPECT_NE(log.find("Received DTMF #, call type attendant", asked == std::string::npos ? 0 : asked),
              std::string::npos)
        << log;
    std::vector<std::string> rung = received_invites(read_file(dir + "/callee_ringing.xml.msg"));
    EXPECT_EQ(rung.size(), 1u) << read_file(dir + "/callee_ringing.xml.msg");
    EXPECT_NE(read_file(dir + "/callee_ringing.xml.msg").find("CANCEL sip:"), std::string::npos);
    EXPECT_EQ(received_invites(read_file(dir + "/answering.msg")).size(), 1u) << read_file(dir + "/answering.msg");
    // The answering phone's "1" came from the called side and took the call.
    EXPECT_NE(log.find("Received DTMF 1"), std::string::npos) << log;
    // The caller's recorded name was played to the answering phone, and
    // went once the call was taken.
    size_t pound = log.find("Received DTMF #, call type attendant");
    EXPECT_NE(log.find("recordings/anonymous", pound == std::string::npos ? 0 : pound), std::string::npos) << log;
    EXPECT_EQ(run("ls '" + dir + "/recordings' | grep -c '^anonymous' || true"), "0\n");
}

// The same call refused with "2": the caller is treated as if 101 were
// busy (its mailbox takes the call), and the refusing phone is moved to a
// star-code call of its own.
TEST_F(AttendantKeypadScreening, TwoFromTheAnsweringPhoneRefusesTheCaller)
{
    if (!have_keys() || !have("sox"))
        GTEST_SKIP() << "sip-tester's dtmf pcaps or sox missing";
    std::string answering = answering_scenario("2");
    std::string command = sipp_command("call_uas.xml", "called.csv", called, uas_port,
                                       "-aa -m 1 -timeout 90s -trace_msg -message_file '" + dir + "/answering.msg'");
    replace_all(command, source_dir() + "/tests/fixtures/sip/call_uas.xml", answering);
    pid_t phone = start_shell(command, guard);
    bye_after_ms = 9000;
    std::string caller_command = keypad_scenario({ "wait", "pound" }, "bye");
    std::string scenario = read_file(dir + "/keypad_caller.xml");
    size_t first = scenario.find("  <send retrans=\"500\">");
    size_t next = scenario.find("  <send retrans=\"500\">", first + 1);
    ASSERT_NE(next, std::string::npos);
    scenario.erase(first, next - first);
    replace_all(scenario, "      [authentication]\n", "");
    replace_all(scenario, "<Reference variables=\"1,2\"/>", "<Reference variables=\"2\"/>");
    replace_all(scenario, "From: <sip:[field0]@[field1]>", "From: <sip:089123456@[field1]>");
    std::ofstream(dir + "/keypad_caller.xml") << scenario;
    replace_all(caller_command, "-s 8000", "-s 101 -aa");
    replace_all(caller_command, "-p " + std::to_string(uac_port), "-p " + std::to_string(carrier_port));
    run_caller(caller_command);
    const std::string& log = daemon_log();
    size_t refused = log.find("Received DTMF 2");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.find("Process star code", refused), std::string::npos) << log;
    EXPECT_NE(log.find("audio_en/mb_this_is_the_mailbox_of.wav", refused), std::string::npos) << log;
    kill(phone, SIGTERM);
    int status = 0;
    wait_for_exit(phone, status, 30000);
    guard.reaped(phone);
}

} // namespace

