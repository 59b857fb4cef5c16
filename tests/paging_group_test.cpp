// Paging groups on the daemon's own road, with SIPp phones, sox tones and
// tshark on loopback: extension 100 pages the group 800 (account 104,
// hoots row 1) whose members are the extensions 201, 202 and 203
// (accounts 101 to 103, added to a copy of the one-domain fixture with
// the SIP passwords of 101 to 103). The chimes are sox tones in the
// working folder's audio_moh/, the caller sends a softer tone of its own
// (the server mixes it with the begin chime, which must still stand out);
// what a member or a multicast port heard is kept by
// tests/tools/rtp_tone_probe.py.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"
#include "tests/group_call_fixture.h"

namespace {

// The time of day (seconds) of the first message in a SIPp trace whose
// text begins with start; -1 when there is none. The trace heads each
// message with a line of dashes, the date and the time.
double first_message_time(const std::string& trace, const std::string& start)
{
    size_t at = trace.find("\n" + start);
    if (at == std::string::npos)
        return -1;
    size_t head = trace.rfind("----- ", at);
    if (head == std::string::npos)
        return -1;
    int h = 0, m = 0;
    double sec = 0;
    if (sscanf(trace.c_str() + head + 6, "%*d-%*d-%*d %d:%d:%lf", &h, &m, &sec) != 3)
        return -1;
    return h * 3600 + m * 60 + sec;
}

constexpr int BEGIN_HZ = 1000, CALLER_HZ = 600, END_HZ = 2000;

class PagingGroup : public GroupCall {
protected:
    PagingGroup() : GroupCall("paging_group", "hoots", "Floor", 800)
    {
        group = { { "ext", "201 202 203" }, { "perm", "*" }, { "display", "Floor" } };
        // SIPp's rtp_stream files are in the working folder.
        sipp_in_dir = true;
    }
    // Set before SetUp: written as the hoots rows' "ip" value.
    int stream_port = 0, trigger_port = 0;
    // Set before SetUp: more settings of the copy's pbx.xml.
    std::vector<std::pair<std::string, std::string>> extra_settings;

    void prepare_files() override
    {
        if (!have("sox"))
            GTEST_SKIP() << "sox missing";
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh'"));
        for (auto [name, hz] : { std::pair{ "page_begin", BEGIN_HZ }, std::pair{ "page_end", END_HZ } })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 -e signed '" + dir + "/audio_moh/" + name +
                               ".wav' synth 0.8 sine " + std::to_string(hz)));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + dir + "/caller.ul' synth 60 sine " +
                           std::to_string(CALLER_HZ) + " vol 0.2"));
    }
    void more_settings(std::string& settings) override
    {
        for (const auto& [name, value] : extra_settings)
            set_setting(settings, name, value);
    }
    // A listening probe; its output arrives in heard.
    spawned probe_on(int port, const std::string& raw, std::string& heard)
    {
        spawned probe = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/rtp_tone_probe.py' listen " +
                                              std::to_string(port) + " 90 '" + raw + "'");
        guard.pids.push_back(probe.pid);
        guard.fds.push_back(probe.out_fd);
        EXPECT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;
        return probe;
    }
    // The strong tones of a probe's PCMU payloads, in order, each once
    // per run of equal steps.
    std::vector<int> tone_runs(const std::string& raw)
    {
        std::string wav = raw + ".wav";
        if (!run_ok("sox -t ul -r 8000 -c 1 '" + raw + "' -b 16 -e signed '" + wav + "'"))
            return {};
        std::istringstream lines(run("python3 '" + source_dir() + "/tests/tools/rtp_tone_probe.py' tones '" + wav + "'"));
        std::vector<int> runs;
        for (std::string line; std::getline(lines, line);) {
            int ms = 0, hz = 0;
            if (sscanf(line.c_str(), "%d %d", &ms, &hz) != 2)
                continue;
            if (runs.empty() || runs.back() != hz)
                runs.push_back(hz);
        }
        return runs;
    }

};

bool has_in_order(const std::vector<int>& runs, const std::vector<int>& wanted)
{
    size_t at = 0;
    for (int hz : runs)
        if (at < wanted.size() && std::abs(hz - wanted[at]) <= 20)
            at++;
    return at == wanted.size();
}

std::string text_of(const std::vector<int>& runs)
{
    std::string out;
    for (int hz : runs)
        out += std::to_string(hz) + " ";
    return out;
}

// 201 and 202 answer, 203 only rings: the page starts after 3000 ms with
// the begin chime, the members hear the caller, after the caller's BYE
// the end chime and then a BYE; 203 is cancelled.
TEST_F(PagingGroup, LivePageReachesTheMembersWithChimes)
{
    std::string pcap = dir + "/page.pcap";
    ASSERT_TRUE(start_loopback_capture("udp port " + std::to_string(sip_port), pcap, dir + "/tshark.err", 120, guard,
                                       tshark))
        << read_file(dir + "/tshark.err");
    std::map<std::string, std::string> heard;
    std::map<std::string, spawned> probes;
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202" }) {
        int rtp = free_loopback_port(SOCK_DGRAM);
        probes[m] = probe_on(rtp, dir + "/heard" + m + ".raw", heard[m]);
        peers[m] = sipp_background("paging_member.xml", std::string("m") + m, member_port[m],
                                   "-key rtp_port " + std::to_string(rtp) + " -m 1 -timeout 60s");
    }
    peers["203"] = sipp_background("callee_ringing.xml", "m203", member_port["203"], "-m 1 -timeout 60s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;

    EXPECT_EQ(sipp("paging_caller.xml", "caller", caller_port, "-s 800 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    for (auto& [m, pid] : peers)
        EXPECT_EQ(finish(pid, 60000), 0) << m << report("m" + m);
    stop_capture(pcap, "BYE", 2);

    // What each member's SIPp received (its own trace: a loaded machine's
    // capture can miss packets).
    std::set<std::string> invited;
    bool cancelled = false;
    for (const auto& [member, port] : member_port) {
        for (const std::string& message : sipp_received_messages(read_file(dir + "/m" + member + ".msg"))) {
            if (message.rfind("INVITE ", 0) == 0) {
                invited.insert(member);
                std::string from = sip_header(message, "From");
                EXPECT_NE(from.find("sip:800@"), std::string::npos) << from;
                EXPECT_NE(from.find("Floor"), std::string::npos) << from;
            }
            cancelled = cancelled || (member == "203" && message.rfind("CANCEL ", 0) == 0);
        }
    }
    EXPECT_EQ(invited, (std::set<std::string>{ "201", "202", "203" }));
    EXPECT_TRUE(cancelled);
    for (const char* m : { "201", "202" }) {
        read_to_end(probes[m].out_fd, heard[m], 20000);
        int status = 0;
        if (wait_for_exit(probes[m].pid, status, 10000))
            guard.reaped(probes[m].pid);
        std::vector<int> runs = tone_runs(dir + "/heard" + m + ".raw");
        EXPECT_TRUE(has_in_order(runs, { BEGIN_HZ, CALLER_HZ, END_HZ })) << m << ": " << text_of(runs) << heard[m];
        ASSERT_FALSE(runs.empty()) << m;
        EXPECT_LE(std::abs(runs.back() - END_HZ), 20) << m << ": " << text_of(runs);
    }
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    d.pid = 0;
    EXPECT_NE(err.find("is still ringing. Disconnecting now..."), std::string::npos) << err;
}

// A recorded page: the caller speaks after the beep and hangs up; the
// recording, once the server side has written it, is played to the
// members by a call of its own.
class PagingRecorded : public PagingGroup {
protected:
    void SetUp() override
    {
        group = { { "ext", "201 202" }, { "perm", "*" }, { "display", "Floor" }, { "record", "true" } };
        PagingGroup::SetUp();
    }
};

TEST_F(PagingRecorded, MembersHearTheRecordingAfterTheCallerHungUp)
{
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 -e signed '" + dir + "/audio_moh/mb_beep.wav' synth 0.3 sine 3000"));
    std::map<std::string, std::string> heard;
    std::map<std::string, spawned> probes;
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202" }) {
        int rtp = free_loopback_port(SOCK_DGRAM);
        probes[m] = probe_on(rtp, dir + "/heard" + m + ".raw", heard[m]);
        peers[m] = sipp_background("paging_member.xml", std::string("m") + m, member_port[m],
                                   "-key rtp_port " + std::to_string(rtp) + " -m 1 -timeout 90s");
    }
    for (const char* m : { "201", "202" })
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
    EXPECT_EQ(sipp("paging_caller.xml", "caller", caller_port, "-s 800 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    // Nobody was rung while the caller spoke: the first INVITE a member got
    // came after the caller's BYE (on a loaded machine it may already be
    // there when the caller's SIPp is done).
    double bye = first_message_time(read_file(dir + "/caller.msg"), "BYE sip:");
    double invite = first_message_time(read_file(dir + "/m201.msg"), "INVITE sip:");
    EXPECT_GT(bye, 0) << report("caller");
    if (invite >= 0) {
        EXPECT_GE(invite, bye) << read_file(dir + "/m201.msg");
    }
    for (auto& [m, pid] : peers)
        EXPECT_EQ(finish(pid, 90000), 0) << m << report("m" + m) << err;
    for (const char* m : { "201", "202" }) {
        read_to_end(probes[m].out_fd, heard[m], 20000);
        int status = 0;
        if (wait_for_exit(probes[m].pid, status, 10000))
            guard.reaped(probes[m].pid);
        std::vector<int> runs = tone_runs(dir + "/heard" + m + ".raw");
        EXPECT_TRUE(has_in_order(runs, { CALLER_HZ })) << m << ": " << text_of(runs) << heard[m];
    }
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    d.pid = 0;
}

// The group reports its states to a web service (a bare HTTP peer on
// loopback): a live page sends one request, when the caller starts to
// speak, with the sixteen variables; no location: those are empty.
class PagingActionUrl : public PagingGroup {
protected:
    void SetUp() override
    {
        hook_port = free_loopback_port(SOCK_STREAM);
        std::string body = "{";
        for (const char* name : { "cnam", "from", "to", "account", "state", "epoch", "location-name",
                                  "location-comment", "location-street", "location-apartment", "location-city",
                                  "location-state", "location-zip", "location-country", "location-latitude",
                                  "location-longitude" })
            body += std::string(body.size() > 1 ? "," : "") + "\\\"" + name + "\\\":\\\"{" + name + "}\\\"";
        body += "}";
        std::string config = "{\"url\":\"http://127.0.0.1:" + std::to_string(hook_port) +
                             "/hoot\",\"encoding\":\"json\",\"body\":\"" + body + "\"}";
        std::string escaped;
        for (char c : config)
            escaped += c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
        group = { { "ext", "201 202" }, { "perm", "*" }, { "display", "Floor" }, { "acturl_settings", escaped } };
        // The hook listens on loopback, which a domain's URL may reach only so.
        extra_settings = { { "web_contact_allow_list", "127.0.0.1:" + std::to_string(hook_port) } };
        PagingGroup::SetUp();
    }
    int hook_port = 0;
};

TEST_F(PagingActionUrl, LivePageReportsItsSpeakingState)
{
    std::string hook_text;
    spawned hook = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/http_raw_sink.py' " +
                                         std::to_string(hook_port) + " 150");
    ASSERT_GT(hook.pid, 0);
    guard.pids.push_back(hook.pid);
    guard.fds.push_back(hook.out_fd);
    ASSERT_TRUE(read_until(hook.out_fd, hook_text, "ready\n", 1, 10000)) << hook_text;
    std::map<std::string, std::string> heard;
    std::map<std::string, spawned> probes;
    std::map<std::string, pid_t> peers;
    for (const char* m : { "201", "202" }) {
        int rtp = free_loopback_port(SOCK_DGRAM);
        probes[m] = probe_on(rtp, dir + "/heard" + m + ".raw", heard[m]);
        peers[m] = sipp_background("paging_member.xml", std::string("m") + m, member_port[m],
                                   "-key rtp_port " + std::to_string(rtp) + " -m 1 -timeout 60s");
    }
    for (const char* m : { "201", "202" })
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
    EXPECT_EQ(sipp("paging_caller.xml", "caller", caller_port, "-s 800 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    for (auto& [m, pid] : peers)
        EXPECT_EQ(finish(pid, 60000), 0) << m << report("m" + m);
    // The page is over: every request it made has been made.
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    d.pid = 0;
    read_until(hook.out_fd, hook_text, "\x01never", 1, 500);
    size_t requests = 0;
    for (size_t at = hook_text.find("request "); at != std::string::npos; at = hook_text.find("request ", at + 1))
        requests++;
    ASSERT_EQ(requests, 1u) << hook_text;
    EXPECT_NE(hook_text.find("request POST /hoot\n"), std::string::npos) << hook_text;
    EXPECT_NE(hook_text.find("\nheader Content-Type: application/json\n"), std::string::npos) << hook_text;
    size_t at = hook_text.find("\nbody ");
    ASSERT_NE(at, std::string::npos) << hook_text;
    at += 6;
    std::string hex = hook_text.substr(at, hook_text.find('\n', at) - at), body;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    write_text(dir + "/hoot.json", body);
    std::string fields = run("python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
                             "print(len(d), d[\"state\"], d[\"from\"], d[\"account\"], "
                             "sum(1 for k in d if k.startswith(\"location-\") and d[k] == \"\"), "
                             "d[\"epoch\"].isdigit())' '" + dir + "/hoot.json'");
    EXPECT_EQ(fields, "16 s 100 800 10 True\n") << body;
}

// Multicast must not leave the host, so the streams go to loopback ports:
// 800 is a live multicast page, 801 a trigger page whose file plays from
// the queue on its own stream.
class PagingMulticast : public PagingGroup {
protected:
    void SetUp() override
    {
        stream_port = free_loopback_port(SOCK_DGRAM);
        trigger_port = free_loopback_port(SOCK_DGRAM);
        group = { { "ext", "201 202 203" }, { "perm", "*" }, { "mode", "multicast" },
                  { "ip", "127.0.0.1:" + std::to_string(stream_port) }, { "codec", "PCMU" } };
        extra_groups = { { { "ext", "201" }, { "perm", "*" }, { "mode", "multicast" }, { "record", "trigger" },
                           { "wavfile", "recordings/pag105.wav" }, { "announce", "false" },
                           { "ip", "127.0.0.1:" + std::to_string(trigger_port) }, { "codec", "PCMU" } } };
        PagingGroup::SetUp();
    }
};

constexpr int TRIGGER_HZ = 1500;

TEST_F(PagingMulticast, OneStreamAndNoMemberInvite)
{
    std::string pcap = dir + "/multicast.pcap";
    ASSERT_TRUE(start_loopback_capture("udp port " + std::to_string(sip_port) + " or udp port " +
                                           std::to_string(stream_port),
                                       pcap, dir + "/tshark.err", 120, guard, tshark))
        << read_file(dir + "/tshark.err");
    std::string heard;
    spawned probe = probe_on(stream_port, dir + "/stream.raw", heard);
    EXPECT_EQ(sipp("paging_caller.xml", "caller", caller_port, "-s 800 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    read_to_end(probe.out_fd, heard, 20000);
    int status = 0;
    if (wait_for_exit(probe.pid, status, 10000))
        guard.reaped(probe.pid);
    EXPECT_NE(heard.find(" type 0 "), std::string::npos) << heard;
    std::vector<int> runs = tone_runs(dir + "/stream.raw");
    EXPECT_TRUE(has_in_order(runs, { BEGIN_HZ, CALLER_HZ, END_HZ })) << text_of(runs) << heard;
    for (const sip_packet& p : stop_capture(pcap, "BYE", 0))
        for (const auto& [m, port] : member_port)
            EXPECT_FALSE(p.dst_port == port && p.method == "INVITE") << m;
    // tshark's view: one stream to the port, PCMU.
    std::istringstream streams(run("tshark -r '" + pcap + "' -q -o rtp.heuristic_rtp:TRUE -z rtp,streams 2>/dev/null"));
    int to_port = 0;
    std::string rows;
    for (std::string line; std::getline(streams, line);) {
        if (line.find(" " + std::to_string(stream_port) + " ") == std::string::npos || line.find("0x") == std::string::npos)
            continue;
        rows += line + "\n";
        to_port++;
        EXPECT_NE(line.find("g711U"), std::string::npos) << line;
    }
    EXPECT_EQ(to_port, 1) << rows;
}

// The trigger page queues the group's file; the playback call streams it
// and ends when the file is over, with no phone called.
TEST_F(PagingMulticast, StoredMessagePlaysOnTheStreamAndEnds)
{
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/recordings' && sox -n -r 8000 -c 1 -b 16 -e signed '" + dir +
                       "/recordings/pag105.wav' synth 1.5 sine " + std::to_string(TRIGGER_HZ)));
    std::string heard;
    spawned probe = probe_on(trigger_port, dir + "/trigger.raw", heard);
    EXPECT_EQ(sipp("attendant_caller_hears_bye.xml", "caller", caller_port, "-s 801 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    // The probe ends 2 s after the stream's last packet: the stream stopped.
    EXPECT_TRUE(read_until(probe.out_fd, heard, "packets", 1, 60000)) << heard;
    int status = 0;
    if (wait_for_exit(probe.pid, status, 10000))
        guard.reaped(probe.pid);
    EXPECT_NE(heard.find(" type 0 "), std::string::npos) << heard;
    int packets = 0;
    sscanf(heard.c_str() + std::min(heard.find("packets"), heard.size()), "packets %d", &packets);
    EXPECT_GE(packets, 50) << heard;
    EXPECT_LE(packets, 200) << heard;
    std::vector<int> runs = tone_runs(dir + "/trigger.raw");
    EXPECT_EQ(text_of(runs), std::to_string(TRIGGER_HZ) + " ") << heard;
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    d.pid = 0;
    EXPECT_NE(err.find("Hoot 801: Request received from"), std::string::npos) << err;
}

} // namespace

// Members that answer only when the INVITE says so (Call-Info with
// answer-after=0): with the built-in ring-tone list (the build's
// dictionary) both take the page at once; an operator's ringtones.xml in
// the working folder's pnp/ (read from disk when http_content allows it)
// decides instead.
class PagingAutoAnswer : public PagingGroup {
protected:
    void SetUp() override
    {
        group = { { "ext", "201 202" }, { "perm", "*" }, { "display", "Floor" } };
        PagingGroup::SetUp();
    }
    void prepare_files() override
    {
        PagingGroup::prepare_files();
        if (HasFatalFailure() || IsSkipped())
            return;
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        if (dictionary == nullptr || read_file(dictionary).empty())
            GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
        ASSERT_TRUE(run_ok(std::string("cp '") + dictionary + "' '" + dir + "/telsrvd.dat'"));
        if (!operator_tones.empty()) {
            // Where the file layer reads a provisioning file from disk.
            ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/pnp'"));
            write_text(dir + "/pnp/ringtones.xml", operator_tones);
        }
    }
    // The INVITE each member got, after a page that both answered.
    std::map<std::string, std::string> page()
    {
        std::map<std::string, pid_t> peers;
        for (const char* m : { "201", "202" })
            peers[m] = sipp_background("paging_member_autoanswer.xml", std::string("m") + m, member_port[m],
                                       "-key rtp_port " + std::to_string(free_loopback_port(SOCK_DGRAM)) +
                                           " -m 1 -timeout 60s");
        for (const char* m : { "201", "202" })
            EXPECT_TRUE(wait_for_udp_port(member_port[m])) << m;
        EXPECT_EQ(sipp("paging_caller.xml", "caller", caller_port, "-s 800 -m 1 -timeout 60s"), 0)
            << report("caller") << err;
        std::map<std::string, std::string> invites;
        for (auto& [m, pid] : peers) {
            EXPECT_EQ(finish(pid, 60000), 0) << m << report("m" + m);
            for (const std::string& message : sipp_received_messages(read_file(dir + "/m" + m + ".msg")))
                if (message.rfind("INVITE ", 0) == 0 && invites.count(m) == 0)
                    invites[m] = message;
        }
        return invites;
    }
    std::string operator_tones;
};

TEST_F(PagingAutoAnswer, BuiltInIntercomToneIsAnsweredHandsFree)
{
    std::map<std::string, std::string> invites = page();
    ASSERT_EQ(invites.size(), 2u);
    for (const auto& [m, invite] : invites) {
        SCOPED_TRACE(m);
        EXPECT_NE(sip_header(invite, "Call-Info").find(";answer-after=0"), std::string::npos) << invite;
        EXPECT_NE(sip_header(invite, "Alert-Info").find(";info=alert-autoanswer"), std::string::npos) << invite;
        EXPECT_EQ(sip_header(invite, "Answer-Mode"), "Auto") << invite;
    }
}

class PagingOperatorTones : public PagingAutoAnswer {
protected:
    PagingOperatorTones()
    {
        extra_settings = { { "http_content", "all" } };
        operator_tones = "<?xml version=\"1.0\"?>\n<ringtones><tone name=\"page\" type=\"intercom\">"
                         "<vendor ua=\"\" type=\"call-info\">&lt;sip:{domain}&gt;;answer-after=0;by=operator"
                         "</vendor></tone></ringtones>\n";
    }
};

TEST_F(PagingOperatorTones, WorkingFolderListReplacesTheBuiltIn)
{
    std::map<std::string, std::string> invites = page();
    ASSERT_EQ(invites.size(), 2u);
    for (const auto& [m, invite] : invites) {
        SCOPED_TRACE(m);
        EXPECT_NE(sip_header(invite, "Call-Info").find(";answer-after=0;by=operator"), std::string::npos) << invite;
        EXPECT_EQ(sip_header(invite, "Answer-Mode"), "") << invite;
        EXPECT_EQ(sip_header(invite, "Alert-Info"), "") << invite;
    }
}
