// Star codes on the wire: extension 100 registers and dials codes with
// SIPp; each prompt file of the dialogues is a sox tone of its own
// frequency in the copy's prompt folder, so what 100 hears (its RTP, as
// tshark captured it) tells which prompts played and in which order. The
// keys are sip-tester's RFC 4733 pcaps.
#include "tests/sip_call_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "tests/capture_util.h"

namespace {

// The tone of each prompt file the tests listen for ("audio_moh" holds the
// common sounds, "audio_en" the prompts of the call's language).
const struct {
    const char* file;
    int hz;
    double seconds;
} tones[] = {
    { "audio_en/ex_enter_access_code", 700, 1.5 }, { "audio_en/mb_wrong_pin", 1100, 1.0 },
    { "audio_en/code_unavailable", 1500, 1.0 },    { "audio_en/ex_permission", 1900, 1.0 },
    { "audio_en/code_pound_confirm", 2300, 1.0 },  { "audio_en/code_cfae", 500, 3.0 },
    { "audio_moh/noise", 300, 20.0 },              { "audio_en/code_cf2", 2700, 0.6 },
    { "audio_en/bi_2", 900, 0.5 },                 { "audio_en/bi_0", 1300, 0.5 },
    { "audio_en/bi_1", 1700, 0.5 },                { "audio_en/code_dnde", 2100, 1.0 },
    { "audio_en/mb_record_greet_start", 2500, 1.0 }, { "audio_moh/mb_beep", 3100, 0.4 },
    { "audio_en/mb_record_name_verify", 3300, 1.0 }, { "audio_en/bi_thank_you", 1000, 0.6 },
    { "audio_en/mb_message_deleted", 1200, 0.6 },
    { "audio_en/mb_this_is_the_mailbox_of", 3500, 3.0 },
};

// Goertzel power of one frequency over a block of samples.
double power_at(const int16_t* s, size_t n, int hz)
{
    double k = 2 * std::cos(2 * M_PI * hz / 8000.0), a = 0, b = 0;
    for (size_t i = 0; i < n; i++) {
        double c = s[i] + k * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - k * a * b;
}

// The tones heard, in order: consecutive 20 ms frames of one tone are one
// entry, more than 40 ms of silence or another tone separate entries; with
// their lengths in frames.
std::vector<std::pair<int, int>> tone_runs(const std::vector<int16_t>& audio)
{
    std::vector<std::pair<int, int>> runs;
    int last = 0, gap = 0;
    for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
        double total = 0;
        for (size_t i = 0; i < 160; i++)
            total += double(audio[at + i]) * audio[at + i];
        int found = 0;
        for (const auto& t : tones) {
            // A pure tone holds nearly all of the frame's energy.
            if (total > 160.0 * 1000 * 1000 && power_at(&audio[at], 160, t.hz) > 0.4 * total * 80)
                found = t.hz;
        }
        // A frame or two of silence inside a tone (a late packet under
        // load) does not split it.
        if (found == 0) {
            if (++gap > 2)
                last = 0;
            continue;
        }
        if (found == last) {
            runs.back().second++;
        } else {
            runs.push_back({ found, 1 });
            last = found;
        }
        gap = 0;
    }
    return runs;
}

std::vector<int> tones_of(const std::vector<std::pair<int, int>>& runs)
{
    std::vector<int> out;
    for (const auto& r : runs)
        if (r.second >= 5) // at least 100 ms: no stray frame
            out.push_back(r.first);
    return out;
}

} // namespace

class StarCodeCall : public SipCallCallingCard {
protected:
    StarCodeCall()
    {
        fail_count = "1";
        domain_columns = "<mb_enter_pin>always</mb_enter_pin><code_rec>*98</code_rec>"
                         "<code_dnde>*78</code_dnde><code_cleanup>*84</code_cleanup>"
                         "<code_credit>*61</code_credit><code_cfae>*71</code_cfae>"
                         "<code_transfer>*77</code_transfer>"
                         "<code_govm>*97</code_govm>";
    }
    void prepare_copy() override
    {
        SipCallCallingCard::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_en' '" + dir + "/audio_moh' '" + dir + "/recordings'"));
        for (const auto& t : tones)
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + t.file + ".wav' synth " +
                               std::to_string(t.seconds) + " sine " + std::to_string(t.hz) + " vol 0.5"));
    }
    void SetUp() override
    {
        if (!have("tshark") || !have("sox") || access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
            GTEST_SKIP() << "tshark, sox or sip-tester's dtmf pcaps missing";
        SipCallCallingCard::SetUp();
    }

    // 100 dials the code, types the keys and waits for the daemon's BYE;
    // what it heard, and SIPp's exit status in status.
    // end: "hears_bye" waits for the daemon's BYE, "bye" hangs up 3 s
    // after the last key.
    std::vector<std::pair<int, int>> dial(const std::string& code, const std::string& typed, int& status,
                                          int capture_seconds = 40, const std::string& end = "hears_bye")
    {
        std::vector<std::string> keys;
        for (const std::string& k : keys_of(typed))
            keys.push_back(k == "w" ? "wait" : k);
        std::string command = keypad_scenario(keys, end);
        // The BYE may follow the last key at once: no pause after it.
        std::string scenario = read_file(dir + "/keypad_caller.xml");
        size_t last = scenario.rfind("  <pause milliseconds=\"400\"/>\n");
        if (!keys.empty() && keys.back() != "wait" && last != std::string::npos)
            scenario.erase(last, std::string("  <pause milliseconds=\"400\"/>\n").size());
        std::ofstream(dir + "/keypad_caller.xml") << scenario;
        // "t" streams 3 s of 700 Hz from the caller instead of a key.
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i] == "t")
                std::ofstream(dir + "/key" + std::to_string(i) + ".pcap", std::ios::binary)
                    << rtp_pcap(caller_tone(), 8, 160);
        replace_all(command, "-s 8000", "-s '" + code + "' -trace_msg -message_file '" + dir + "/caller.msg'");
        std::string pcap = dir + "/heard.pcap";
        pid_t tshark = 0;
        EXPECT_TRUE(start_capture("udp dst port " + std::to_string(caller_media), pcap, capture_seconds, tshark));
        status = run_caller(command);
        kill(tshark, SIGINT);
        int ts = 0;
        wait_for_exit(tshark, ts, 20000);
        guard.reaped(tshark);
        std::string hex = run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media) +
                                     ",rtp -Y 'rtp && rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null");
        std::string alaw;
        std::istringstream lines(hex);
        for (std::string line; std::getline(lines, line);) {
            std::string digits;
            for (char c : line)
                if (isxdigit(static_cast<unsigned char>(c)))
                    digits += c;
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                alaw += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
        }
        std::ofstream(dir + "/heard.al", std::ios::binary) << alaw;
        EXPECT_TRUE(run_ok("sox -t al -r 8000 -c 1 '" + dir + "/heard.al' -t s16 '" + dir + "/heard.raw'"));
        std::string raw = read_file(dir + "/heard.raw");
        std::vector<int16_t> audio(raw.size() / 2);
        if (!audio.empty())
            memcpy(audio.data(), raw.data(), audio.size() * 2);
        return tone_runs(audio);
    }
    // 3 s of 700 Hz in A-law, the codec the caller offers.
    std::string caller_tone()
    {
        EXPECT_TRUE(run_ok("sox -n -r 8000 -c 1 -t al '" + dir + "/caller_tone.al' synth 3 sine 700 vol 0.5"));
        return read_file(dir + "/caller_tone.al");
    }
    // The stored row file once it holds the text (the row is written after
    // the code acted; each look waits up to 100 ms on the daemon's output).
    std::string row_with(const std::string& file, const std::string& text)
    {
        std::string row;
        for (int i = 0; i < 100 && row.find(text) == std::string::npos; i++) {
            read_until(d.err_fd, err, "\x01 never", 1, 100);
            row = read_file(dir + "/" + file);
        }
        return row;
    }
    // Seconds between the 200 to the INVITE and the daemon's BYE at 100,
    // from the clock times SIPp writes above each traced message.
    double answered_to_bye()
    {
        std::string trace = read_file(dir + "/caller.msg");
        auto stamp = [&](const std::string& marker) {
            size_t at = trace.find(marker);
            size_t line = at == std::string::npos ? at : trace.rfind("------------", at);
            if (line == std::string::npos)
                return -1.0;
            std::string head = trace.substr(line, trace.find('\n', line) - line);
            std::smatch m;
            if (!std::regex_search(head, m, std::regex("([0-9]+):([0-9]+):([0-9]+\\.[0-9]+)")))
                return -1.0;
            return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
        };
        return stamp("\nBYE sip:") - stamp("\nSIP/2.0 200 ");
    }
};

// Two wrong PINs with one tolerated: the question, the wrong-PIN prompt,
// the question again, the wrong-PIN prompt once more and the daemon's BYE;
// the address and account are logged, no PIN is.
TEST_F(StarCodeCall, WrongPinsPastTheLimitEndTheCall)
{
    int status = 0;
    auto runs = dial("*98", "w111111ww222222", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    std::vector<int> heard = tones_of(runs);
    ASSERT_GE(heard.size(), 3u) << ::testing::PrintToString(runs) << daemon_log();
    EXPECT_EQ(heard.front(), 700);
    EXPECT_EQ(heard.back(), 1100);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1100), 2) << ::testing::PrintToString(runs);
    const std::string line = "Star code: Too many wrong PINs for account 100 from 127.0.0.1, call ended";
    EXPECT_TRUE(read_until(d.err_fd, err, line, 1, 20000)) << err;
    EXPECT_EQ(err.find("100100"), std::string::npos);
}

// Nobody keys: the question repeats, and the BYE comes only after 20 s, at
// the end of a pause, never in the middle of the question.
TEST_F(StarCodeCall, UnansweredQuestionEndsAfterTwentySeconds)
{
    int status = 0;
    auto runs = dial("*98", "", status, 60);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    std::vector<int> heard = tones_of(runs);
    ASSERT_GE(heard.size(), 2u) << ::testing::PrintToString(runs);
    for (int hz : heard)
        EXPECT_EQ(hz, 700);
    EXPECT_GT(answered_to_bye(), 20.0) << read_file(dir + "/caller.msg");
    // The last question played whole (75 frames of 20 ms; a few may be lost).
    EXPECT_GE(runs.back().second, 68) << ::testing::PrintToString(runs);
}

// A code that cannot act (a transfer without a destination) answers with
// the "not available" prompt and a BYE; a code for another extension
// without the permission, with the permission prompt.
TEST_F(StarCodeCall, RefusedCodesPlayTheirPromptAndHangUp)
{
    static const struct {
        const char* code;
        int hz;
    } rows[] = { { "*77", 1500 }, { "*84101", 1900 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        int status = 0;
        auto runs = dial(r.code, "", status);
        EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
        EXPECT_EQ(tones_of(runs), std::vector<int>{ r.hz }) << ::testing::PrintToString(runs);
    }
}

// "*84" alone and "#" clean the caller's own extension: its stored row is
// reset for the next user (names and the lamp's count gone), its
// credentials kept.
TEST_F(StarCodeCall, CleanupOfTheOwnExtensionClearsTheLamp)
{
    int status = 0;
    auto runs = dial("*84", "w#", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    EXPECT_EQ(tones_of(runs).front(), 2300) << ::testing::PrintToString(runs);
    std::string row = read_file(dir + "/extensions/1.xml");
    for (int i = 0; i < 100 && row.find("Extension 100") != std::string::npos; i++) {
        read_until(d.err_fd, err, "\x01 never", 1, 100);
        row = read_file(dir + "/extensions/1.xml");
    }
    EXPECT_EQ(row.find("Extension 100"), std::string::npos) << row;
    EXPECT_EQ(row.find("<vm_indicator>0"), std::string::npos) << row;
    EXPECT_NE(row.find("<password"), std::string::npos) << row;
    EXPECT_NE(row.find("<mb_pin"), std::string::npos) << row;
}

// "*71", then 2, 0, 1 while the question plays, then "#": the question
// stops at the first key, forwarding goes to 201, and the confirmation
// speaks the number back digit by digit before the BYE.
TEST_F(StarCodeCall, ForwardingNumberKeyedDuringTheQuestion)
{
    int status = 0;
    auto runs = dial("*71", "201#", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    std::vector<int> heard = tones_of(runs);
    ASSERT_GE(heard.size(), 4u) << ::testing::PrintToString(runs) << daemon_log();
    EXPECT_EQ(heard.front(), 500) << ::testing::PrintToString(runs);
    EXPECT_EQ(std::vector<int>(heard.end() - 4, heard.end()), (std::vector<int>{ 2700, 900, 1300, 1700 }))
        << ::testing::PrintToString(runs);
    EXPECT_NE(row_with("extensions/1.xml", "<cfa>201</cfa>").find("<cfa>201</cfa>"), std::string::npos);
}

TEST_F(StarCodeCall, DoNotDisturbOnConfirmsAndHangsUp)
{
    int status = 0;
    auto runs = dial("*78", "", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    EXPECT_EQ(tones_of(runs), std::vector<int>{ 2100 }) << ::testing::PrintToString(runs);
    EXPECT_NE(row_with("extensions/1.xml", "<dnd>true</dnd>").find("<dnd>true</dnd>"), std::string::npos);
}

// 100 dials "*97101": 101's mailbox greets 100 as a caller, and its
// messages open only after 101's PIN ("*" asks for it).
TEST_F(StarCodeCall, AnotherExtensionsMailboxAsksForItsPin)
{
    bye_after_ms = 3000;
    int status = 0;
    auto runs = dial("*97101", "w*", status, 40, "bye");
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    EXPECT_EQ(tones_of(runs), (std::vector<int>{ 3500, 700 })) << ::testing::PrintToString(runs);
}

// An auto attendant 700 (account 103, attendants row 1) whose second
// announcement is recorded by phone.
class StarCodeRecording : public StarCodeCall {
protected:
    StarCodeRecording() { domain_columns = "<mb_enter_pin>false</mb_enter_pin><code_rec>*98</code_rec>"; }
    void prepare_copy() override
    {
        StarCodeCall::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants'"));
        std::ofstream(dir + "/attendants/index.txt") << "2";
        row("attendants/1.xml", "<wf2>audio/old.wav</wf2>");
        std::ofstream(dir + "/users/index.txt") << "104";
        row("users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>attendants</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        row("user_alias/103.xml", "<domain>1</domain><name>700</name><type>acc</type><user>103</user>");
    }
    const std::string file = "recordings/att2_103.wav";
};

// After the beep 100 streams 700 Hz, then "#" (listen again?) and "2"
// (keep): the file is the daemon's µ-law recording of that tone and the
// attendant's column names it.
TEST_F(StarCodeRecording, AnnouncementRecordedByPhoneIsKept)
{
    int status = 0;
    auto runs = dial("*98700*2", "wwtww#2", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    std::vector<int> heard = tones_of(runs);
    ASSERT_GE(heard.size(), 3u) << ::testing::PrintToString(runs) << daemon_log();
    EXPECT_EQ(std::vector<int>(heard.begin(), heard.begin() + 2), (std::vector<int>{ 2500, 3100 }))
        << ::testing::PrintToString(runs);
    EXPECT_EQ(heard.back(), 1000) << ::testing::PrintToString(runs);
    EXPECT_NE(row_with("attendants/1.xml", "<wf2>" + file + "</wf2>").find("<wf2>" + file + "</wf2>"),
              std::string::npos);
    ASSERT_EQ(access((dir + "/" + file).c_str(), R_OK), 0) << daemon_log();
    EXPECT_NE(run_output("sox --i -e '" + dir + "/" + file + "'").find("u-law"), std::string::npos);
    ASSERT_TRUE(run_ok("sox '" + dir + "/" + file + "' -t s16 -r 8000 -c 1 '" + dir + "/recorded.raw'"));
    std::string raw = read_file(dir + "/recorded.raw");
    std::vector<int16_t> audio(raw.size() / 2);
    if (!audio.empty())
        memcpy(audio.data(), raw.data(), audio.size() * 2);
    std::vector<int> recorded = tones_of(tone_runs(audio));
    // A sender stalled under load leaves a gap inside the tone: still the one tone.
    recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    EXPECT_EQ(recorded, std::vector<int>{ 700 }) << ::testing::PrintToString(tone_runs(audio));
}

// "4" in the review deletes the recording and puts the column back.
TEST_F(StarCodeRecording, AnnouncementRecordedByPhoneIsDeleted)
{
    int status = 0;
    auto runs = dial("*98700*2", "wwtww#4", status);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    EXPECT_EQ(tones_of(runs).back(), 1200) << ::testing::PrintToString(runs);
    std::string row = row_with("attendants/1.xml", "<wf2>audio/old.wav</wf2>");
    EXPECT_NE(row.find("<wf2>audio/old.wav</wf2>"), std::string::npos) << row;
    for (int i = 0; i < 100 && access((dir + "/" + file).c_str(), F_OK) == 0; i++)
        read_until(d.err_fd, err, "\x01 never", 1, 100);
    EXPECT_NE(access((dir + "/" + file).c_str(), F_OK), 0);
}
