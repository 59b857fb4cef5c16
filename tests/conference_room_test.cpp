// A conference room against the running daemon: a copy of the one-domain
// fixture gets the room 700 (moderator PIN 1234, participant PIN 56),
// short silent prompts and a tone as the entry "dingdong". Three SIPp
// phones (100, 102, 103) call it, key their PINs as RFC 4733 events and
// each play their own tone; tshark keeps what each received, and a small
// ear (tests/tools/conference_ear.py) finds the tones in it. Each member
// hears the other two and never itself. The third member plays a second
// tone while muted by "*1", which nobody hears, and a third after "*2",
// which the others hear again.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"
#include "net/tunnel_test_util.h"
#include "tests/sip_call_fixture.h"

namespace {

// The tone SetUp writes into dingdong.wav. No phone plays 2700 Hz, so whatever the ear reports at
// this frequency came from the room's entry sound and not from a member.
constexpr int DING_HZ = 2700;

// A member's call as data, which scenario_for turns into a SIPp scenario. The tests fill it by
// position, so a new field has to go at the end or every initialiser below shifts.
struct member_plan {
    const char* extension;
    const char* pin;
    int start_ms;    // after the answer, before the PIN
    // Tones in order; between two of them the keys of `between`.
    std::vector<int> tones;
    // With tones, entry i is keyed after tone i: { 1300, 1700, 2100 } and { "*1", "*2" } give
    // 1300, *1, 1700, *2, 2100. Without tones the entries are typed one after another, 1.5 s ahead
    // of each; an empty string then types nothing and just adds its pause.
    std::vector<std::string> between;
    bool daemon_hangs_up = false; // the call ends by the daemon's BYE
    // Keys before the PIN: "*" stops the prompt while no PIN digit is in.
    // Empty: a second of silence opens the stream instead.
    std::string lead = "**";
    // A pause added here becomes the last step before the ending, so the trimming done for
    // daemon_hangs_up finds no key pause to remove when both are set.
    int linger_ms = 0; // after the last key, before the phone's BYE
};

class ConferenceRoom : public ::testing::Test {
protected:
    // Builds the database copy completely before the daemon starts on it. A skip or failed
    // assertion leaves this method early, yet TearDown still runs, with dir empty if the copy was
    // never made.
    void SetUp() override
    {
        for (const char* tool : { "sipp", "sox", "python3", "tshark" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        // Processes whose parent ends are then handed to this one and can be reaped here, which
        // matters because the phones and tshark are started through a shell.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name =
            std::string("conference_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder is named after the test, so two runs of the same test would share it. The
        // lock has to be held before the copy is made.
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        // The number is needed in three places: in the daemon's setting here, as the target of the
        // SIPp commands, and in the log line that tells that the daemon is up.
        udp_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        // Account 101 is the room, dialled as 700.
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>conferences</type>");
        // index.txt holds the next free row number, one above the highest row: account 101 makes
        // it 102, and conference 1 below makes it 2.
        write_text(dir + "/users/index.txt", "102");
        put_row(dir + "/user_alias/101.xml",
                  "<display>700</display><domain>1</domain><name>700</name><type>acc</type><user>101</user>");
        write_text(dir + "/user_alias/index.txt", "102");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/conferences' '" + dir + "/audio_en' '" + dir + "/audio_moh' '" +
                           dir + "/recordings'"));
        // The file number is what ties the room to its account: users/101.xml carries id 1 and
        // type conferences, which leads to this row.
        put_row(dir + "/conferences/1.xml", "<name>Room</name><pin>1234</pin><upin>56</upin>");
        write_text(dir + "/conferences/index.txt", "2");
        // The prompts are 0.3 s of silence. They pass quickly, and the ear can't take them for a
        // tone, while their file names still show in the log when they are played.
        for (const char* prompt : { "co_welcome_conference", "co_enter_pin", "co_wrong_pin", "co_right_pin",
                                    "co_only_one", "co_there_is", "co_there_are", "co_more_participants" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/" + prompt + ".wav' trim 0 0.3"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_moh/dingdong.wav' synth 0.8 sine " +
                           std::to_string(DING_HZ) + " vol 0.5"));
        // At 3100 Hz this sound is distinct from the entry tone and is not in the list of
        // frequencies the test listens for.
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_moh/dongding.wav' synth 0.8 sine 3100 vol 0.5"));
        // Called from SetUp and not from a constructor, so the override of a derived fixture runs.
        // A failed assertion in there ends just that method, hence the check that follows.
        prepare_copy();
        if (HasFatalFailure())
            return;

        // Waiting for the socket line keeps the phones from calling a daemon that isn't listening
        // yet. From here on err gathers the daemon's whole log, and the tests search it.
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, DAEMON_START_MS,
                                          "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n"))
            << err;
    }
    // More for the copy before the daemon starts.
    virtual void prepare_copy() {}
    // The log is saved after the stop so that it includes what the daemon says while ending. After
    // a skip dir is empty and nothing is written.
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }
    const std::string& log_text()
    {
        // The text never occurs, so this reads whatever arrives for half a second and then gives
        // up. Each call therefore costs 500 ms, and the reference returned is to err itself, which
        // keeps growing with later reads.
        read_until(d.err_fd, err, "\x01never\x01", 1, 500);
        return err;
    }
    std::string credentials_line(const std::string& extension)
    {
        return users_csv_line(dir, extension);
    }
    // Builds one SIPp call as a shell command. It makes a single call and treats a timeout as an
    // error, so exit status 0 means that the scenario ran to its end. The port is for signalling,
    // media for the audio, and room becomes the dialled number.
    std::string sipp_command(const std::string& scenario, const std::string& extension, int port, int media,
                             const std::string& options, const std::string& room = "700")
    {
        // The text after the last semicolon is the password, passed separately with -ap. The same
        // line goes into the CSV file, whose first two columns the scenario uses as user and
        // domain.
        std::string line = credentials_line(extension);
        std::string csv = dir + "/" + extension + ".csv";
        write_text(csv, "SEQUENTIAL\n" + line + "\n");
        // The extension is put before the scenario's file name, so 100_member.xml run by 100 logs
        // to 100_100_member.xml.out, apart from the files of its registration.
        std::string out = dir + "/" + extension + "_" + scenario.substr(scenario.rfind('/') + 1);
        return "cd '" + dir + "' && sipp -sf '" + scenario + "' -inf '" + csv + "' -au " + extension + " -ap '" +
               line.substr(line.rfind(';') + 1) + "' -s " + room + " -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) +
               " -mp " + std::to_string(media) + " -m 1 " + options + " -timeout_error -nostdin -trace_err" +
               " -error_file '" + out + ".err' -trace_msg -message_file '" + out + ".msg' 127.0.0.1:" +
               std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
    }
    // The member's scenario: keypad_caller.xml with its keys and tones.
    std::string scenario_for(const member_plan& m)
    {
        // The steps are gathered as XML text in played and put into the template at the end. The
        // start pause comes first, so members with different start_ms enter the room at different
        // times.
        std::string played = "  <pause milliseconds=\"" + std::to_string(m.start_ms) + "\"/>\n";
        // Counts through the whole call and not per string, so no key overwrites the capture of an
        // earlier one. For "**" and "56" the files are key0 and key1 for the stars, key2 for 5 and
        // key3 for 6.
        size_t key_index = 0;
        auto keys = [&](const std::string& typed) {
            for (char c : typed) {
                std::string key = c == '#' ? "pound" : c == '*' ? "star" : std::string(1, c);
                std::string pcap = dir + "/" + m.extension + "_key" + std::to_string(key_index) + ".pcap";
                std::ofstream(pcap, std::ios::binary) << rfc4733_key_pcap(key, key_index);
                key_index++;
                // SIPp plays a capture in the background and goes straight on, so the pause is
                // what keeps two keys from overlapping.
                played += "  <nop><action><exec play_pcap_audio=\"" + pcap + "\"/></action></nop>\n"
                          "  <pause milliseconds=\"400\"/>\n";
            }
        };
        // The keys that open an RTP stream may be lost.
        if (m.lead.empty()) {
            // 8000 bytes at 160 per packet are 50 packets of 20 ms, one second of A-law silence.
            // The pause of 1.5 s lets it finish before the first key.
            std::string silence = dir + "/" + m.extension + "_open.pcap";
            std::ofstream(silence, std::ios::binary) << rtp_pcap(std::string(8000, '\xd5'), 8, 160);
            played += "  <nop><action><exec play_pcap_audio=\"" + silence + "\"/></action></nop>\n"
                      "  <pause milliseconds=\"1500\"/>\n";
        }
        // Lead and PIN are typed as one run, 400 ms per key: "**1234" takes 2.4 s.
        keys(m.lead + m.pin);
        // The room's prompts before the member joins the mixer.
        if (!m.tones.empty())
            played += "  <pause milliseconds=\"2500\"/>\n";
        // Without tones: more PINs, each after the last one's prompt.
        for (const std::string& typed : m.tones.empty() ? m.between : std::vector<std::string>()) {
            // For the PINs "98#", "97#" and "96#" this gives 1.5 s of waiting before each, on top
            // of the 400 ms that follow the previous key.
            played += "  <pause milliseconds=\"1500\"/>\n";
            keys(typed);
        }
        for (size_t i = 0; i < m.tones.size(); i++) {
            std::string ul = dir + "/" + m.extension + "_tone" + std::to_string(i) + ".al";
            // Raw A-law without a header, so the file can be cut into packets as it is: 4 s are
            // 32000 bytes, or 200 packets.
            run_checked("sox -n -r 8000 -c 1 -t al '" + ul + "' synth 4 sine " + std::to_string(m.tones[i]) +
                        " vol 0.4");
            std::string pcap = dir + "/" + m.extension + "_tone" + std::to_string(i) + ".pcap";
            std::ofstream(pcap, std::ios::binary) << rtp_pcap(read_whole(ul), 8, 160);
            // The tone lasts 4 s and the pause 4.2 s, so keys that follow are sent after its last
            // packet and not into the middle of it.
            played += "  <nop><action><exec play_pcap_audio=\"" + pcap + "\"/></action></nop>\n"
                      "  <pause milliseconds=\"4200\"/>\n";
            // between may be shorter than tones. Members 100 and 102 play four tones in a row with
            // no keys at all.
            if (i < m.between.size())
                keys(m.between[i]);
        }
        if (m.linger_ms > 0)
            played += "  <pause milliseconds=\"" + std::to_string(m.linger_ms) + "\"/>\n";
        // The daemon's BYE must find the phone waiting for it, not pausing.
        const std::string last_pause = "  <pause milliseconds=\"400\"/>\n";
        // Removes the pause only if a key was the last thing added. Otherwise the text is left as
        // it is.
        if (m.daemon_hangs_up && played.size() >= last_pause.size() &&
            played.compare(played.size() - last_pause.size(), last_pause.size(), last_pause) == 0)
            played.resize(played.size() - last_pause.size());
        std::string scenario = read_whole(source_path("tests/fixtures/sip/keypad_caller.xml"));
        replace_all(scenario, "<!-- KEYS -->", played);
        // This ending takes the place of the marker and waits up to 20 s for the BYE, then answers
        // it. A call that the daemon doesn't end therefore fails in SIPp.
        if (m.daemon_hangs_up)
            replace_all(scenario, "<!-- END -->",
                        "  <recv request=\"BYE\" timeout=\"20000\"/>\n  <send>\n    <![CDATA[\n"
                        "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                        "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n"
                        "  </send>\n");
        // If the ending above was used, the marker is gone and this call changes nothing. The
        // order of the two matters, since the first one to run wins.
        replace_all(scenario, "<!-- END -->",
                    "  <send retrans=\"500\">\n    <![CDATA[\n"
                    "      BYE [next_url] SIP/2.0\n"
                    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
                    "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
                    "      To: <sip:[service]@[field1]>[peer_tag_param]\n"
                    "      Call-ID: [call_id]\n      CSeq: 3 BYE\n      Max-Forwards: 70\n"
                    "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\" crlf=\"true\"/>\n");
        // One file per extension: a second scenario for the same extension replaces the first, so
        // the calls of one extension have to follow each other.
        std::string path = dir + "/" + m.extension + "_member.xml";
        write_text(path, scenario);
        return path;
    }
    // What the media port received, by the ear: frequency -> windows.
    std::map<int, int> heard(const std::string& pcap, int media, const std::vector<int>& freqs)
    {
        // Limiting the payload type to 8 leaves out key events, and the destination port leaves
        // out other members' audio. The port has to be named as RTP because nothing else tells
        // tshark what these packets are.
        std::string hex = run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(media) +
                              ",rtp -Y 'rtp.p_type == 8 && udp.dstport == " + std::to_string(media) +
                              "' -T fields -e rtp.payload 2>/dev/null");
        std::string file = dir + "/heard_" + std::to_string(media) + ".hex";
        write_text(file, hex);
        std::string args;
        for (int f : freqs)
            args += " " + std::to_string(f);
        // A frequency the ear doesn't print has no entry, and reading it later with [] gives 0,
        // the same as one not heard.
        std::map<int, int> out;
        std::istringstream lines(run("python3 '" + source_path("tests/tools/conference_ear.py") + "' '" + file +
                                     "'" + args));
        int f = 0, n = 0;
        while (lines >> f >> n)
            out[f] = n;
        return out;
    }

    std::string dir, err;
    int udp_port = 0;
    // Declared ahead of guard, so it is destroyed after it.
    folder_lock lock;
    spawned d;
    process_guard guard;
};

// Registers the phones, starts the capture, runs the three calls side by side and then counts
// tones per receiver. The capture has to run before the first call and be closed before it is
// read.
TEST_F(ConferenceRoom, MembersHearTheOthersNotThemselvesAndNotWhileMuted)
{
    // Counted from each answer, the first tones start at 6.9 s (2 + 2.4 + 2.5), 7.1 s and 8.1 s.
    // Members 100 and 102 go on until about 23.7 s and 23.9 s, while 103 is done at 22.3 s, so
    // both are still there for its last tone. Changing a start time or the number of tones shifts
    // this overlap.
    const member_plan plans[] = {
        { "100", "1234", 2000, { 500, 500, 500, 500 }, {} },
        { "102", "56", 3000, { 900, 900, 900, 900 }, {} },
        { "103", "56", 4000, { 1300, 1700, 2100 }, { "*1", "*2" } },
    };
    const std::vector<int> freqs = { 500, 900, 1300, 1700, 2100, DING_HZ };
    int ports[3], media[3];
    std::string scenarios[3];
    std::string filter;
    for (int i = 0; i < 3; i++) {
        ports[i] = free_loopback_port(SOCK_DGRAM);
        media[i] = free_loopback_port(SOCK_DGRAM);
        scenarios[i] = scenario_for(plans[i]);
        // The filter takes what goes to the three media ports. What a phone sends goes to the
        // daemon's port and is not captured, so its own tone can only appear if the room sends it
        // back.
        filter += std::string(i ? " or " : "") + "udp dst port " + std::to_string(media[i]);
    }
    // Each phone registers from the port it calls from.
    for (int i = 0; i < 3; i++) {
        bool registered = false;
        // Up to 20 tries of 3 s each. The loop stops at the first registration that SIPp ends with
        // status 0.
        for (int n = 0; n < 20 && !registered; n++)
            registered = system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), plans[i].extension,
                                             ports[i], media[i], "-timeout 3s")
                                    .c_str()) == 0;
        ASSERT_TRUE(registered) << plans[i].extension << "\n" << log_text();
    }
    std::string pcap = dir + "/members.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_loopback_capture(filter, pcap, dir + "/tshark.err", 180, guard, tshark))
        << read_whole(dir + "/tshark.err");
    pid_t phones[3];
    for (int i = 0; i < 3; i++) {
        // SIPp gives up after 90 s, before the 120 s wait below runs out, so a stuck call is
        // reported with SIPp's own error files.
        phones[i] = start_shell(sipp_command(scenarios[i], plans[i].extension, ports[i], media[i], "-timeout 90s"),
                                guard);
        ASSERT_GT(phones[i], 0);
    }
    for (int i = 0; i < 3; i++) {
        int status = -1;
        ASSERT_TRUE(wait_for_exit(phones[i], status, 120000)) << plans[i].extension;
        guard.reaped(phones[i]);
        std::string base = dir + "/" + plans[i].extension + "_" + plans[i].extension + "_member.xml";
        EXPECT_EQ(status, 0) << plans[i].extension << "\n"
                             << read_whole(base + ".out") << read_whole(base + ".err") << log_text();
    }
    // An interrupt makes tshark close its file properly. The wait must come before the first
    // heard(), or the capture could be incomplete.
    kill(tshark, SIGINT);
    int tshark_status = 0;
    ASSERT_TRUE(wait_for_exit(tshark, tshark_status, 60000));
    guard.reaped(tshark);

    std::map<int, int> a = heard(pcap, media[0], freqs);
    std::map<int, int> b = heard(pcap, media[1], freqs);
    std::map<int, int> c = heard(pcap, media[2], freqs);
    auto text = [](const std::map<int, int>& m) {
        std::string out;
        for (const auto& [f, n] : m)
            out += std::to_string(f) + ":" + std::to_string(n) + " ";
        return out;
    };
    // Puts all counts into the message of any check that fails below, since a single number says
    // little about what went wrong.
    SCOPED_TRACE("100 heard " + text(a) + "/ 102 heard " + text(b) + "/ 103 heard " + text(c));
    // The others, and never one's own tone.
    EXPECT_GE(a[900], 4);
    // 103 plays each of its tones once, whereas 100 and 102 play theirs four times, so less is
    // asked for here than for 500 and 900.
    EXPECT_GE(a[1300], 2);
    EXPECT_GE(a[2100], 2);
    EXPECT_EQ(a[500], 0);
    EXPECT_GE(b[500], 4);
    EXPECT_GE(b[1300], 2);
    EXPECT_GE(b[2100], 2);
    EXPECT_EQ(b[900], 0);
    EXPECT_GE(c[500], 4);
    EXPECT_GE(c[900], 4);
    // The sum covers all three of its tones, the muted one included.
    EXPECT_EQ(c[1300] + c[1700] + c[2100], 0);
    // Muted by "*1": nobody hears the second tone.
    EXPECT_EQ(a[1700], 0);
    EXPECT_EQ(b[1700], 0);
    // The entry tone rang for the later members.
    EXPECT_GE(a[DING_HZ], 1);
    // 103 is not checked, as it is the last to enter and no later member rings for it.
    EXPECT_GE(b[DING_HZ], 1);
    // The missing 1700 Hz alone could also mean a lost tone. This line ties it to the key.
    EXPECT_NE(log_text().find("Conference: *1 is pressed, mute the leg"), std::string::npos);
}

// Three wrong PINs are tolerated ("mb_fail_count" empty); the fourth
// plays the wrong-PIN prompt and the daemon ends the call, naming the room
// and the caller's address.
TEST_F(ConferenceRoom, TheFourthWrongPinEndsTheCall)
{
    // With no tones, the list holds further PINs: 99#, 98#, 97# and 96# make four wrong ones, and
    // "#" closes each entry. The last value makes the phone wait for the daemon's BYE.
    member_plan plan{ "100", "99#", 2000, {}, { "98#", "97#", "96#" }, true };
    int port = free_loopback_port(SOCK_DGRAM), media = free_loopback_port(SOCK_DGRAM);
    std::string scenario = scenario_for(plan);
    bool registered = false;
    for (int n = 0; n < 20 && !registered; n++)
        registered = system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), "100", port, media,
                                         "-timeout 3s")
                                .c_str()) == 0;
    ASSERT_TRUE(registered) << log_text();
    // Status 0 already shows that the daemon hung up, because the scenario can't end without its
    // BYE.
    int status = system(sipp_command(scenario, "100", port, media, "-timeout 60s").c_str());
    std::string base = dir + "/100_100_member.xml";
    EXPECT_EQ(status, 0) << read_whole(base + ".out") << read_whole(base + ".err") << log_text();
    EXPECT_TRUE(read_until(d.err_fd, err, "Conference: 4 wrong PINs for room 700 from 127.0.0.1", 1, 10000)) << err;
}

// Three more rooms: 701 (PINs 1234 and 56) and 702 (1234 and 12, one a
// prefix of the other) tell a chair from a participant by the log line of
// "mod_enter" "unmute_enter"; 703 offers German and English first.
class ConferencePins : public ConferenceRoom {
protected:
    void prepare_copy() override
    {
        const char* rooms[][2] = { { "701", "<mod_enter>unmute_enter</mod_enter><pin>1234</pin><upin>56</upin>" },
                                   { "702", "<mod_enter>unmute_enter</mod_enter><pin>1234</pin><upin>12</upin>" },
                                   { "703", "<conflangs>de en</conflangs><pin>1234</pin><upin>56</upin>" } };
        // Account and room rows advance together, after those SetUp made: i = 0 is account 102,
        // row 2, room 701, and i = 2 is account 104, row 4, room 703. The index files below then
        // say 105 and 5.
        for (int i = 0; i < 3; i++) {
            std::string id = std::to_string(102 + i), row = std::to_string(2 + i);
            put_row(dir + "/users/" + id + ".xml", "<alias>" + id + "</alias><domain>1</domain><id>" + row +
                                                         "</id><type>conferences</type>");
            put_row(dir + "/user_alias/" + id + ".xml", std::string("<display>") + rooms[i][0] +
                                                              "</display><domain>1</domain><name>" + rooms[i][0] +
                                                              "</name><type>acc</type><user>" + id + "</user>");
            put_row(dir + "/conferences/" + row + ".xml", std::string("<name>Room ") + rooms[i][0] + "</name>" +
                                                                rooms[i][1]);
        }
        write_text(dir + "/users/index.txt", "105");
        write_text(dir + "/user_alias/index.txt", "105");
        write_text(dir + "/conferences/index.txt", "5");
        // The reverse of room 703's order. German under key 1 therefore shows that the room's own
        // list was used.
        database_test::put_setting(dir, "languages_audio", "en de");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_de'"));
        for (const char* prompt : { "bi_for_language", "bi_press_1", "bi_press_2", "mb_record_menu4b" })
            for (const char* language : { "en", "de" })
                ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_" + language + "/" + prompt +
                                   ".wav' trim 0 0.3"));
        // The English ones exist already, from SetUp.
        for (const char* prompt : { "co_welcome_conference", "co_enter_pin", "co_wrong_pin", "co_right_pin",
                                    "co_only_one" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_de/" + prompt + ".wav' trim 0 0.3"));
    }
};

// One call per row, each alone in its room: the keys, and what the log
// then shows, in that order, and never.
TEST_F(ConferencePins, EachEntryIsTakenAsItsPinOrRefused)
{
    // The right-PIN prompt is the same for both roles, so one of these two lines has to follow it
    // to tell which PIN was recognised.
    const char* chair = "is configured to unmute when the moderator enters";
    const char* participant = "No moderator present in conference";
    struct row {
        const char* room;
        // Empty for the room with the language menu, so that its first key is the choice and not a
        // star.
        const char* lead;
        const char* keys;
        std::vector<std::string> later; // typed 1.5 s apart after the keys
        // Must not be empty: the last entry is also the text the test waits for before it looks at
        // the log.
        std::vector<std::string> seen;  // in this order
        std::vector<std::string> never;
    } rows[] = {
        { "701", "**", "1234", {}, { "Play audio_en/co_right_pin.wav", chair }, { "co_wrong_pin" } },
        { "701", "**", "56", {}, { "Play audio_en/co_right_pin.wav", participant }, { "co_wrong_pin" } },
        { "701", "**", "#", {}, { "Play audio_en/co_wrong_pin.wav" }, { "co_right_pin" } },
        // "12" is the participant's PIN and begins the chair's: the room
        // waits for the next key.
        // The PIN's keys are logged as "x" only (the log folds repeats).
        { "702", "**", "12", { "#" }, { "Received DTMF x", "Play audio_en/co_right_pin.wav", participant },
          { "co_wrong_pin", "Received DTMF 1,", "Received DTMF 2,", "Received DTMF #," } },
        { "702", "**", "12", { "34" }, { "Received DTMF x", "Play audio_en/co_right_pin.wav", chair },
          { "co_wrong_pin", participant, "Received DTMF 3,", "Received DTMF 4," } },
        { "702", "**", "13", { "#" }, { "Play audio_en/co_wrong_pin.wav" }, { "co_right_pin" } },
        // The language menu: "1#" picks the first offered, German.
        { "703", "", "1#", { "56" },
          { "Play audio_de/bi_for_language.wav", "Play audio_de/co_welcome_conference.wav",
            "Play audio_de/co_right_pin.wav" },
          { "audio_en/co_welcome_conference", "audio_en/co_right_pin" } },
    };
    int port = free_loopback_port(SOCK_DGRAM), media = free_loopback_port(SOCK_DGRAM);
    bool registered = false;
    for (int n = 0; n < 20 && !registered; n++)
        registered = system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), "100", port, media,
                                         "-timeout 3s")
                                .c_str()) == 0;
    ASSERT_TRUE(registered) << log_text();
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.room) + " " + r.lead + r.keys);
        // With no tones, r.later is typed after the keys: for "12" and "#" the phone sends **12,
        // waits 1.5 s and then sends #.
        member_plan plan{ "100", r.keys, 2000, {}, r.later };
        plan.lead = r.lead;
        // The room's prompts, then the mixer.
        plan.linger_ms = 4000;
        std::string scenario = scenario_for(plan);
        // Reading first lets late lines of the previous row arrive. As err only grows at its end,
        // everything from this offset on belongs to this row's call.
        size_t from = log_text().size();
        int before = 0;
        // read_until counts from the start of err, where earlier rows may have left the same text.
        // If it is there once, before is 1 and the wait is for a second one.
        for (size_t at = err.find(r.seen.back()); at != std::string::npos; at = err.find(r.seen.back(), at + 1))
            before++;
        int status = system(sipp_command(scenario, "100", port, media, "-timeout 60s", r.room).c_str());
        std::string base = dir + "/100_100_member.xml";
        EXPECT_EQ(status, 0) << read_whole(base + ".out") << read_whole(base + ".err") << log_text().substr(from);
        // SIPp had its BYE answered: the call is over. Its lines may still
        // be on their way to the log.
        ASSERT_TRUE(read_until(d.err_fd, err, r.seen.back(), before + 1, 10000))
            << err.substr(from);
        // Another half second of reading, so that an unwanted line that comes a little late is
        // still seen by the checks of r.never.
        std::string part = log_text().substr(from);
        size_t at = 0;
        for (const std::string& text : r.seen) {
            size_t found = part.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << part;
            // Continuing behind the match enforces the order. A missing text leaves the position
            // alone, so the remaining ones are still checked.
            if (found != std::string::npos)
                at = found + text.size();
        }
        for (const std::string& text : r.never)
            EXPECT_EQ(part.find(text), std::string::npos) << text << "\n" << part;
    }
}

// The chair's "*0" mails it the list of members, rendered by its mail
// template, the entry times in the domain's zone.
class ConferenceMail : public ConferenceRoom {
protected:
    void prepare_copy() override
    {
        // Chosen before the daemon starts because it goes into its settings. The mail server
        // itself is started later, by the test.
        smtp_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "email_smtp", "127.0.0.1:" + std::to_string(smtp_port));
        database_test::put_setting(dir, "email_from", "PBX &lt;pbx@example.com&gt;");
        // Templates from the working folder's email/ (no built-in copies).
        database_test::put_setting(dir, "http_content", "plain");
        // Five and a half hours ahead of UTC, so entry times left in UTC would fall outside the
        // bounds the test computes.
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<tz>Asia/Kolkata</tz>"));
        ASSERT_TRUE(add_columns(dir + "/extensions/1.xml", "<email_address>chair@example.com</email_address>"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/email' && cp '" + source_path("core/testdata/timezones.xml") +
                           "' '" + dir + "/email/'"));
        // The title comes back as the mail's subject, with the room's number put in for the
        // variable. The long paragraph makes sure that the base64 text has a full line to measure.
        write_text(dir + "/email/email_confstat.htm",
                   "<html><head><title>Members of {ssi variable conference}</title></head><body><table>"
                   "{ssi variable participants}</table><p>A line long enough to need more than one line of "
                   "base64 in the mail.</p></body></html>");
    }
    int smtp_port = 0;
    tunnel_test::peer_process sink;
};

// Member 102 waits in the room while the chair enters and keys "*0". The mail is caught by a local
// SMTP server, taken apart by a script and checked for its headers, line length and member rows.
TEST_F(ConferenceMail, StarZeroMailsTheMembersToTheChair)
{
    // Tried with the same interpreter that runs the server below, since another python3 on the
    // path may have other modules.
    if (system("/usr/bin/python3 -c 'import aiosmtpd, zoneinfo' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-aiosmtpd missing";
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    // Reads the daemon's output for a millisecond at a time, so its log can be drained while the
    // test is waiting for the mail server. A full pipe would stop the daemon.
    sink.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
    ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");

    // 102 is in first; the chair keys "*0" some seconds after its PIN.
    member_plan plans[] = { { "102", "56", 2000, {}, {} }, { "100", "1234", 2000, {}, { "", "", "*0" } } };
    // The chair keys "*0" about 8.9 s after its answer: 2 s, six keys in 2.4 s, then three pauses
    // of 1.5 s. The 20 s keep 102 in the room well past that.
    plans[0].linger_ms = 20000;
    plans[1].linger_ms = 2000;
    int ports[2], media[2];
    for (int i = 0; i < 2; i++) {
        ports[i] = free_loopback_port(SOCK_DGRAM);
        media[i] = free_loopback_port(SOCK_DGRAM);
        bool registered = false;
        for (int n = 0; n < 20 && !registered; n++)
            registered = system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), plans[i].extension,
                                             ports[i], media[i], "-timeout 3s")
                                    .c_str()) == 0;
        ASSERT_TRUE(registered) << plans[i].extension << "\n" << log_text();
    }
    // Taken before either phone calls, and ended after the mail has arrived, so both entry times
    // must lie between them.
    time_t started = time(nullptr);
    pid_t first = start_shell(sipp_command(scenario_for(plans[0]), "102", ports[0], media[0], "-timeout 60s"), guard);
    // The chair calls once 102 is in the room.
    ASSERT_TRUE(read_until(d.err_fd, err, "Play audio_en/co_only_one.wav", 1, 30000)) << err;
    pid_t chair = start_shell(sipp_command(scenario_for(plans[1]), "100", ports[1], media[1], "-timeout 60s"), guard);

    std::string data = sink.wait_line("data ", 1500);
    ASSERT_NE(data, "") << log_text();
    time_t ended = time(nullptr);
    // The first five characters are the word "data" and its space. The rest is the message in hex.
    std::string raw = tunnel_test::unhex(data.substr(5));
    std::string path = dir + "/confstat.eml";
    std::ofstream(path, std::ios::binary) << raw;
    std::string parsed = run("/usr/bin/python3 '" + source_path("features/email/testdata/mail_check.py") +
                             "' message '" + path + "'");
    std::map<std::string, std::string> fields;
    std::string html;
    std::istringstream lines(parsed);
    for (std::string line; std::getline(lines, line);) {
        // Header lines are a name and a hex value. Lines for a body part have more columns, with
        // the content in the last one.
        std::string key = line.substr(0, line.find(' '));
        if (key == "part")
            html = tunnel_test::unhex(line.substr(line.rfind(' ') + 1));
        else
            fields[key] = tunnel_test::unhex(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(fields["subject"], "Members of 700") << parsed;
    EXPECT_EQ(fields["to"], "chair@example.com") << parsed;
    // The body in base64 lines of 72.
    size_t body = raw.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::istringstream encoded(raw.substr(body + 4));
    size_t longest = 0, count = 0;
    for (std::string line; std::getline(encoded, line);) {
        // getline leaves the carriage return in place, which would make a line of 72 count as 73.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        longest = std::max(longest, line.size());
        count += line.empty() ? 0 : 1;
    }
    // 72 characters carry 54 bytes. The last line may be shorter, so the longest is compared and
    // at least two are required.
    EXPECT_EQ(longest, 72u) << raw;
    EXPECT_GE(count, 2u) << raw;
    // One row per member, 102 and the chair, at times between the test's
    // start and the mail as python's zoneinfo puts them in Kolkata.
    std::string bounds = run("/usr/bin/python3 -c 'import datetime, zoneinfo, sys; z = zoneinfo.ZoneInfo(\"Asia/Kolkata\"); "
                             "[print(datetime.datetime.fromtimestamp(int(t), z).strftime(\"%Y/%m/%d %H:%M:%S\")) "
                             "for t in sys.argv[1:]]' " +
                             std::to_string(started - 1) + " " + std::to_string(ended + 1));
    // The output is two lines of 19 characters, so the newline is at 19 and the second time starts
    // at 20.
    std::string low = bounds.substr(0, 19), high = bounds.substr(20, 19);
    std::regex member("<tr><td>([0-9/: ]{19})</td><td>([^<]*)</td>");
    std::vector<std::string> users;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), member); it != std::sregex_iterator(); ++it) {
        std::string when = (*it)[1];
        users.push_back((*it)[2]);
        // Comparing as text works because the format runs from year to second with fixed widths.
        EXPECT_LE(low, when) << html;
        EXPECT_LE(when, high) << html;
    }
    // The order of the rows doesn't matter here, but a member listed twice or missing does.
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{ "100", "102" })) << html;

    int status = 0;
    // The chair's call is the shorter one. The 90 s exceed SIPp's own limit of 60 s, so a hanging
    // call ends by itself first.
    for (pid_t p : { chair, first }) {
        ASSERT_TRUE(wait_for_exit(p, status, 90000));
        guard.reaped(p);
    }
    sink.stop();
}

} // namespace
