// Transfers through the built daemon, call control's own (no test-build
// call policy), with SIPp as the three phones of the one-domain fixture:
// 100 talks to 101 and transfers it to 102 with a REFER. The daemon
// accepts it (202), hangs 100 up, rings 102 as the transferor and joins
// 101 to 102 when it answers; 102 hangs up, and 101's leg ends with it.
// 101 and 102 stream tones of their own (SIPp's rtp_stream): tshark shows
// each one's tone in the RTP the daemon sends the other, after a blind and
// after an attended transfer.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace {

// The numpy interpreter: the system's, when another python3 comes first.

// A value of a binary row file: "TLVB", then per column a 2-byte name
// length, the name, a 4-byte value length and the value (big-endian).
std::string row_value(const std::string& row, const std::string& column)
{
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(row[i])); };
    size_t at = 4;
    while (row.compare(0, 4, "TLVB") == 0 && at + 6 <= row.size()) {
        size_t name_length = byte(at) << 8 | byte(at + 1);
        if (at + 2 + name_length + 4 > row.size())
            break;
        std::string name = row.substr(at + 2, name_length);
        size_t v = at + 2 + name_length;
        size_t value_length = byte(v) << 24 | byte(v + 1) << 16 | byte(v + 2) << 8 | byte(v + 3);
        if (v + 4 + value_length > row.size())
            break;
        if (name == column)
            return row.substr(v + 4, value_length);
        at = v + 4 + value_length;
    }
    return "";
}

class CallTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("sox") || !have("tshark"))
            GTEST_SKIP() << "sipp, sox or tshark missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "call_transfer");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        sip_port = free_loopback_port(SOCK_DGRAM);
        for (int& p : ports)
            p = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "3600");
        std::ofstream(dir + "/pbx.xml", std::ios::trunc) << settings;
        // 102 may watch 100's lamp (account 1's users row).
        ASSERT_TRUE(::add_columns(dir + "/users/1.xml", "<dialog_subscribe>102</dialog_subscribe>"));
        prepare_copy();
        if (HasFatalFailure())
            return;
        // The tones 101 and 102 stream once they answer (rtp_stream, mu-law).
        for (auto [file, hz] : { std::pair{ "transferee.ul", transferee_hz }, std::pair{ "target.ul", target_hz } })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + dir + "/" + file + "' synth 60 sine " +
                               std::to_string(hz) + " vol 0.5"));
        media_low = free_loopback_ports(8);
        ASSERT_GT(media_low, 0);
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err, DAEMON_START_MS))
            << err;
        // The SIP port opens once the threads run: the first registration
        // is retried.
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("transfer_register.xml", "reg101", ports[1], "101", "-m 1 -timeout 3s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/reg101.out");
        ASSERT_EQ(sipp("transfer_register.xml", "reg102", ports[2], "102", "-m 1 -timeout 10s"), 0)
            << read_file(dir + "/reg102.out");
    }
    // What a variant adds to the working copy before the daemon starts.
    virtual void prepare_copy() {}
    // Inserts columns before the end of a row file of the copy.
    void add_columns(const std::string& file, const std::string& columns)
    {
        ASSERT_TRUE(::add_columns(dir + "/" + file, columns)) << file;
    }
    void write_row(const std::string& file, const std::string& columns) { put_row(dir + "/" + file, columns); }
    // A scenario of tests/fixtures/sip/ with texts replaced, written into
    // the copy; its path, for the SIPp helpers.
    std::string scenario_copy(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits)
    {
        std::string text = read_file(source_dir() + "/tests/fixtures/sip/" + name);
        for (const auto& [from, to] : edits)
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        std::string path = dir + "/copy_" + name;
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }
    void TearDown() override
    {
        if (d.pid <= 0)
            return;
        std::string report = stop_daemon(d, guard, err);
        std::ofstream(dir + "/daemon.log") << err;
        EXPECT_EQ(report, "") << err;
    }

    // The extension's password in the fixture's users.csv.
    std::string password_of(const std::string& ext)
    {
        std::string line = users_csv_line(dir, ext);
        return line.empty() ? "" : line.substr(line.rfind(';') + 1);
    }
    std::string sipp_command(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
                             const std::string& options)
    {
        std::string path = scenario[0] == '/' ? scenario : source_dir() + "/tests/fixtures/sip/" + scenario;
        return "cd '" + dir + "' && sipp -sf '" + path + "' -key ext " + ext + " -au " + ext +
               " -ap " + password_of(ext) + " -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) + " " +
               options + " -timeout_error -nostdin -trace_msg -message_file '" + dir + "/" + tag +
               ".msg' 127.0.0.1:" + std::to_string(sip_port) + " >'" + dir + "/" + tag + ".out' 2>&1";
    }
    int sipp(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
             const std::string& options)
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        return system(sipp_command(scenario, tag, port, ext, options).c_str());
    }
    pid_t sipp_background(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
                          const std::string& options)
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        return start_shell(sipp_command(scenario, tag, port, ext, options), guard);
    }
    // A background SIPp's exit code, -1 when it hung or died.
    int finish(pid_t pid, int timeout_ms) { return exit_code_within(pid, timeout_ms, guard); }
    std::vector<std::string> trace(const std::string& tag)
    {
        return sipp_received_messages(read_file(dir + "/" + tag + ".msg"));
    }
    // Sends a MESSAGE within a SIPp phone's call (SIPp routes by Call-ID):
    // the go-ahead its scenario waits for.
    void nudge(int port, const std::string& call_id)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string go = "MESSAGE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKgo\r\n"
                         "From: <sip:test@127.0.0.1>;tag=go\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + call_id + "\r\n"
                         "CSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(sendto(s, go.data(), go.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(go.size()));
        close(s);
    }
    // Whether the SIPp trace of tag holds a 200 for that CSeq, waiting.
    bool answered(const std::string& tag, const std::string& cseq, int timeout_ms = 20000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            for (const std::string& m : trace(tag))
                if (m.rfind("SIP/2.0 200 ", 0) == 0 && sip_header(m, "CSeq") == cseq)
                    return true;
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
        }
        return false;
    }
    // Reads the daemon's log until the line shows up.
    bool logged(const std::string& text, int timeout_ms)
    {
        return log_shows(d.err_fd, err, text, timeout_ms);
    }

    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, pcap + ".err", 180, guard, tshark);
    }
    void stop_capture(pid_t tshark)
    {
        kill(tshark, SIGINT);
        int status = 0;
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
    }
    // The quarter seconds of PCMU the daemon sent to the media port that are
    // at the tone (within 15 Hz), and the list of each quarter's frequency.
    std::pair<size_t, std::string> heard(const std::string& pcap, int port, int hz)
    {
        std::string cmd = "tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(port) +
                          ",rtp' -Y 'rtp && rtp.p_type == 0 && udp.dstport == " + std::to_string(port) +
                          "' -T fields -e rtp.payload 2>/dev/null | " + python + " '" + source_dir() +
                          "/tests/fixtures/sip/hold_music_levels.py' --ulaw";
        std::istringstream in(run(cmd));
        int rate = 0;
        in >> rate;
        size_t at = 0;
        std::string all;
        for (std::string v; in >> v;) {
            int q = v == "-" ? -1 : std::stoi(v.substr(0, v.find(':')));
            at += q >= 0 && std::abs(q - hz) <= 15;
            all += std::to_string(q) + " ";
        }
        return { at, all };
    }
    // 101 and 102 each heard the other's tone for at least 2 s.
    void check_audio_both_ways(const std::string& pcap)
    {
        if (python.empty()) {
            printf("python3 with numpy missing: the audio is not checked\n");
            return;
        }
        auto [at_target, target_list] = heard(pcap, target_media(), transferee_hz);
        EXPECT_GE(at_target, 8u) << "102 hears 101: " << target_list;
        auto [at_transferee, transferee_list] = heard(pcap, transferee_media(), target_hz);
        EXPECT_GE(at_transferee, 8u) << "101 hears 102: " << transferee_list;
    }
    int transferee_media() const { return media_low; }
    int target_media() const { return media_low + 4; } // SIPp binds 4 ports from -mp on
    std::string media_filter() const
    {
        return "udp dst port " + std::to_string(transferee_media()) + " or udp dst port " +
               std::to_string(target_media());
    }
    static constexpr int transferee_hz = 440, target_hz = 600;

    std::string python = numpy_python(), dir, err;
    int media_low = 0;
    int sip_port = 0;
    int ports[3] = {}; // 100, 101, 102
    folder_lock dir_lock;
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(CallTransfer, BlindTransferByRefer)
{
    std::string pcap = dir + "/blind.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t transferee = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                       "-m 1 -timeout 40s -mp " + std::to_string(transferee_media()));
    pid_t target = sipp_background("transfer_target.xml", "c", ports[2], "102",
                                   "-m 1 -timeout 40s -mp " + std::to_string(target_media()));
    int transferor = sipp("transfer_transferor.xml", "a", ports[0], "100", "-m 1 -timeout 30s");
    EXPECT_EQ(transferor, 0) << read_file(dir + "/a.out") << read_file(dir + "/a.msg");
    EXPECT_EQ(finish(target, 40000), 0) << read_file(dir + "/c.out") << read_file(dir + "/c.msg");
    EXPECT_EQ(finish(transferee, 40000), 0) << read_file(dir + "/b.out") << read_file(dir + "/b.msg");
    EXPECT_TRUE(logged("Redirecting call to 102", 30000)) << err;

    // 100: the REFER's 202 (the challenged one's CSeq), then the BYE that
    // hangs the transferor up; no progress NOTIFY for a plain REFER.
    std::string accepted, bye;
    for (const std::string& m : trace("a")) {
        if (m.rfind("SIP/2.0 202 ", 0) == 0)
            accepted = m;
        else if (m.rfind("BYE ", 0) == 0)
            bye = m;
        EXPECT_NE(m.rfind("NOTIFY ", 0), 0u) << m;
    }
    EXPECT_EQ(sip_header(accepted, "CSeq"), "4 REFER") << accepted;
    EXPECT_FALSE(bye.empty());
    // 102 was rung and answered within the call of 101.
    std::string invite;
    for (const std::string& m : trace("c"))
        if (m.rfind("INVITE ", 0) == 0 && invite.empty())
            invite = m;
    ASSERT_FALSE(invite.empty());
    // ... showing the transferee as the caller.
    EXPECT_NE(sip_header(invite, "From").find("<sip:101@"), std::string::npos) << invite;
    // 101's leg ended by the daemon once 102 hung up.
    bool b_bye = false;
    for (const std::string& m : trace("b"))
        b_bye = b_bye || m.rfind("BYE ", 0) == 0;
    EXPECT_TRUE(b_bye);
    stop_capture(tshark);
    check_audio_both_ways(pcap);
}

// An application transfers 100's call with 101 to 102 over SOAP
// (ReferCallRequest from a trusted client): call control moves it as for
// 100's own REFER. Element names are compared with their case, so "user"
// names no account and nothing moves.
class CallTransferSoap : public CallTransfer {
protected:
    void prepare_copy() override
    {
        http_port = free_loopback_port(SOCK_STREAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        std::ofstream(dir + "/pbx.xml", std::ios::trunc) << settings;
    }
    std::string refer(const std::string& parameters)
    {
        std::ofstream(dir + "/refer.xml", std::ios::trunc)
            << "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:p=\"http://telsrvd.net/pbx\"><soap:Body><p:ReferCallRequest>" + parameters +
                   "</p:ReferCallRequest></soap:Body></soap:Envelope>";
        return run("timeout 60 curl -s -H 'Expect:' -H 'Content-Type: text/xml' --data-binary @'" + dir +
                   "/refer.xml' http://127.0.0.1:" + std::to_string(http_port) + "/soap 2>&1");
    }
    int http_port = 0;
};

TEST_F(CallTransferSoap, ReferCallRequestMovesTheCallToTheDestination)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    pid_t transferee = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                       "-m 1 -timeout 40s -mp " + std::to_string(transferee_media()));
    pid_t target = sipp_background("transfer_target.xml", "c", ports[2], "102",
                                   "-m 1 -timeout 40s -mp " + std::to_string(target_media()));
    pid_t transferor = sipp_background("transfer_soap_transferor.xml", "a", ports[0], "100", "-m 1 -timeout 40s");
    // Both legs carry media once 101 has answered.
    ASSERT_TRUE(read_until(d.err_fd, err, "RTP pass-through mode", 2, 30000)) << err;
    const std::string empty = "<sns:ReferCallResponse></sns:ReferCallResponse>";
    std::string answer = refer("<user>100@localhost</user><Destination>sip:102@localhost</Destination>");
    EXPECT_NE(answer.find(empty), std::string::npos) << answer;
    answer = refer("<User>100@localhost</User><Destination>sip:102@localhost</Destination>");
    EXPECT_NE(answer.find(empty), std::string::npos) << answer;
    EXPECT_EQ(finish(transferor, 40000), 0) << read_file(dir + "/a.out") << read_file(dir + "/a.msg");
    EXPECT_EQ(finish(target, 40000), 0) << read_file(dir + "/c.out") << read_file(dir + "/c.msg");
    EXPECT_EQ(finish(transferee, 40000), 0) << read_file(dir + "/b.out") << read_file(dir + "/b.msg");
    EXPECT_TRUE(logged("Redirecting call to 102", 30000)) << err;
    // One transfer: the request in lower case moved nothing.
    EXPECT_EQ(err.find("Redirecting call to 102"), err.rfind("Redirecting call to 102"));
    std::string invite;
    for (const std::string& m : trace("c"))
        if (m.rfind("INVITE ", 0) == 0 && invite.empty())
            invite = m;
    ASSERT_FALSE(invite.empty());
    EXPECT_NE(sip_header(invite, "From").find("<sip:101@"), std::string::npos) << invite;
}

// 100 holds 101 with a re-INVITE offering a=sendonly and resumes it with
// a=sendrecv (caller_holds.xml against call_uas.xml): call control takes
// both, and the call's segment record carries the held time ("dh").
TEST_F(CallTransfer, HoldAndResume)
{
    // 102's busy-lamp key on 100.
    std::string ready = dir + "/watch.ready";
    pid_t watcher = sipp_background("hold_watch.xml", "watch", free_loopback_port(SOCK_DGRAM), "102",
                                    "-m 1 -timeout 60s -key to 100 -key ready '" + ready + "'");
    bool watching = false;
    for (int waited = 0; waited < 20000 && !watching; waited += 100) {
        watching = access(ready.c_str(), F_OK) == 0;
        read_until(d.err_fd, err, "\x01never\x01", 1, 100);
    }
    ASSERT_TRUE(watching) << read_file(dir + "/watch.out") << read_file(dir + "/watch.msg");
    pid_t callee = sipp_background("call_uas.xml", "b", ports[1], "101", "-m 1 -timeout 30s");
    EXPECT_EQ(sipp("caller_holds.xml", "a", ports[0], "100", "-m 1 -timeout 20s"), 0)
        << read_file(dir + "/a.out") << read_file(dir + "/a.msg");
    EXPECT_EQ(finish(callee, 30000), 0) << read_file(dir + "/b.out");
    // The segment record of the call (cdri/1.xml, its first) holds the
    // held milliseconds: the hold timer ran from the hold to the resume.
    std::string held;
    for (int waited = 0; waited < 10000 && held.empty(); waited += 100) {
        held = row_value(read_file(dir + "/cdri/1.xml"), "dh");
        read_until(d.err_fd, err, "\x01never\x01", 1, 100);
    }
    ASSERT_FALSE(held.empty()) << read_file(dir + "/cdri/1.xml");
    EXPECT_EQ(held.find_first_not_of("0123456789"), std::string::npos) << held;

    // The lamp showed the call held (100's side not rendering), then
    // taken back, before it ended.
    // The watcher ends when the NOTIFYs stop (SIPp counts that as its
    // call's abort); only what it received counts here.
    EXPECT_GE(finish(watcher, 60000), 0) << read_file(dir + "/watch.out");
    std::vector<std::string> bodies;
    for (const std::string& m : trace("watch"))
        if (m.rfind("NOTIFY ", 0) == 0)
            bodies.push_back(sip_body(m));
    size_t held_at = bodies.size(), resumed_at = bodies.size();
    for (size_t i = 0; i < bodies.size(); i++) {
        bool not_rendering = bodies[i].find("pname=\"+sip.rendering\" pval=\"no\"") != std::string::npos;
        if (not_rendering && held_at == bodies.size())
            held_at = i;
        else if (!not_rendering && held_at < i && resumed_at == bodies.size() &&
                 bodies[i].find("confirmed") != std::string::npos)
            resumed_at = i;
    }
    std::string all;
    for (const std::string& b : bodies)
        all += b + "\n----\n";
    EXPECT_LT(held_at, bodies.size()) << all;
    EXPECT_LT(resumed_at, bodies.size()) << all;
}

// Attended: 100 calls 101 and holds it, calls 102 from a second phone
// (the consultation, Call-ID "consult1@test"), and asks the daemon with a
// REFER on the held call to replace the consultation with 101. The REFER
// gets 202, both of 100's calls end with a BYE, and 101 talks to 102 until
// 102 hangs up, which ends 101's leg too. The same Replaces naming no call
// of the domain would answer 404 (unit-tested: another tenant's call).
TEST_F(CallTransfer, AttendedTransferByReferWithReplaces)
{
    int consult_port = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/attended.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t transferee = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                       "-m 1 -timeout 60s -mp " + std::to_string(transferee_media()));
    pid_t target = sipp_background("attended_target.xml", "c", ports[2], "102",
                                   "-m 1 -timeout 60s -mp " + std::to_string(target_media()));
    pid_t held = sipp_background("attended_held.xml", "a1", ports[0], "100",
                                 "-m 1 -timeout 60s -cid_str 'held%u@test' -key replaces "
                                 "'consult1%40test%3Bto-tag%3Dx%3Bfrom-tag%3Dy'");
    // The consultation once the first call is on hold (its re-INVITE answered).
    auto answered = [&](const std::string& tag, const std::string& cseq) {
        for (int waited = 0; waited < 20000; waited += 100) {
            for (const std::string& m : trace(tag))
                if (m.rfind("SIP/2.0 200 ", 0) == 0 && sip_header(m, "CSeq") == cseq)
                    return true;
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
        }
        return false;
    };
    ASSERT_TRUE(answered("a1", "3 INVITE")) << read_file(dir + "/a1.out") << err;
    pid_t consult = sipp_background("attended_consult.xml", "a2", consult_port, "100",
                                    "-m 1 -timeout 60s -cid_str 'consult%u@test'");
    ASSERT_TRUE(answered("a2", "2 INVITE")) << read_file(dir + "/a2.out") << err;
    // Now the held phone sends its REFER.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(ports[0]));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string go = "MESSAGE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKgo\r\n"
                     "From: <sip:test@127.0.0.1>;tag=go\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: held1@test\r\n"
                     "CSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(sendto(s, go.data(), go.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(go.size()));
    close(s);

    EXPECT_EQ(finish(held, 60000), 0) << read_file(dir + "/a1.out") << read_file(dir + "/a1.msg");
    EXPECT_EQ(finish(consult, 60000), 0) << read_file(dir + "/a2.out") << read_file(dir + "/a2.msg");
    EXPECT_EQ(finish(target, 60000), 0) << read_file(dir + "/c.out") << read_file(dir + "/c.msg");
    EXPECT_EQ(finish(transferee, 60000), 0) << read_file(dir + "/b.out") << read_file(dir + "/b.msg");
    std::string accepted;
    for (const std::string& m : trace("a1"))
        if (m.rfind("SIP/2.0 202 ", 0) == 0)
            accepted = m;
    EXPECT_EQ(sip_header(accepted, "CSeq"), "5 REFER") << accepted;
    bool b_bye = false;
    for (const std::string& m : trace("b"))
        b_bye = b_bye || m.rfind("BYE ", 0) == 0;
    EXPECT_TRUE(b_bye) << "101's leg ends with 102's hang-up";
    stop_capture(tshark);
    check_audio_both_ways(pcap);
}

// A second tenant, "other.test" (domain 2), owns extensions 150 and 151:
// 150 calls 151, whose phone is not registered, so 151's mailbox takes the
// call. 100 (domain 1), talking to 101, then asks for an attended transfer
// whose Replaces names that call's Call-ID: the daemon answers 404 and
// leaves the other tenant's call alone.
class CallTransferTwoDomains : public CallTransfer {
protected:
    void prepare_copy() override
    {
        std::string domain = read_file(dir + "/domains/1.xml");
        size_t name = domain.find("<name>localhost</name>");
        ASSERT_NE(name, std::string::npos);
        domain.replace(name, 22, "<name>other.test</name>");
        std::ofstream(dir + "/domains/2.xml", std::ios::trunc) << domain;
        std::ofstream(dir + "/domains/index.txt", std::ios::trunc) << "3";
        write_row("domain_alias/3.xml", "<domain>2</domain><name>other.test</name>");
        std::ofstream(dir + "/domain_alias/index.txt", std::ios::trunc) << "4";
        for (const char* account : { "51", "52" }) {
            for (const char* table : { "users", "user_alias" }) {
                std::string file = std::string(table) + "/" + account + ".xml";
                std::string row = read_file(dir + "/" + file);
                size_t at = row.find("<domain>1</domain>");
                ASSERT_NE(at, std::string::npos) << file;
                row.replace(at, 18, "<domain>2</domain>");
                std::ofstream(dir + "/" + file, std::ios::trunc) << row;
            }
        }
    }
};

TEST_F(CallTransferTwoDomains, ReplacesOfAnotherDomainsCallIsNotFound)
{
    std::string other_call = scenario_copy("attended_consult.xml", { { "102@localhost", "151@other.test" },
                                                                     { "100@localhost", "150@other.test" } });
    int other_port = free_loopback_port(SOCK_DGRAM);
    pid_t other = sipp_background(other_call, "o", other_port, "150", "-m 1 -timeout 60s -cid_str 'other%u@test'");
    ASSERT_TRUE(answered("o", "2 INVITE")) << read_file(dir + "/o.out") << read_file(dir + "/o.msg") << err;

    pid_t transferee = sipp_background("transfer_transferee.xml", "b", ports[1], "101", "-m 1 -timeout 60s");
    pid_t transferor = sipp_background("refer_replaces_refused.xml", "a", ports[0], "100",
                                       "-m 1 -timeout 60s -cid_str 'refer%u@test' -key replaces "
                                       "'other1%40test%3Bto-tag%3Dx%3Bfrom-tag%3Dy'");
    ASSERT_TRUE(answered("a", "2 INVITE")) << read_file(dir + "/a.out") << err;
    nudge(ports[0], "refer1@test");
    EXPECT_EQ(finish(transferor, 60000), 0) << read_file(dir + "/a.out") << read_file(dir + "/a.msg") << err;
    EXPECT_EQ(finish(transferee, 60000), 0) << read_file(dir + "/b.out") << read_file(dir + "/b.msg");
    EXPECT_TRUE(logged("Replaces: Call-ID other1@test not found", 30000)) << err;
    std::string refused;
    for (const std::string& m : trace("a"))
        if (m.rfind("SIP/2.0 404 ", 0) == 0)
            refused = m;
    EXPECT_EQ(sip_header(refused, "CSeq"), "4 REFER") << refused;
    // The other tenant's call is untouched: still up, no BYE, no re-INVITE.
    for (const std::string& m : trace("o")) {
        EXPECT_NE(m.rfind("BYE ", 0), 0u) << m;
        EXPECT_NE(m.rfind("INVITE ", 0), 0u) << m;
    }
    kill(other, SIGTERM);
    finish(other, 10000);
}

// The Teams trunk (tests/fixtures/teams-trunk): 100 calls 103, whose
// client is on Teams, so the daemon rings it through the trunk. The Teams
// side answers and transfers 100 to 101 with a REFER whose Refer-To has
// "x-m" and "x-t": 202, the Teams leg stays up ("teamshold") and hears the
// progress of 101's leg in NOTIFYs; 101 answers and later hangs up, which
// ends the call, the Teams leg with it.
class CallTransferTeams : public CallTransfer {
protected:
    void prepare_copy() override
    {
        teams_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/teams-trunk/trunks' '" + dir + "/'"));
        std::string trunk = read_file(dir + "/trunks/1.xml");
        size_t at = trunk.find("@TEAMS_PORT@");
        ASSERT_NE(at, std::string::npos);
        trunk.replace(at, 12, std::to_string(teams_port));
        std::ofstream(dir + "/trunks/1.xml", std::ios::trunc) << trunk;
        add_columns("extensions/4.xml", "<euse>teams</euse>");
    }
    int teams_port = 0;
};

TEST_F(CallTransferTeams, TeamsReferKeepsTheTeamsLegAndReportsProgress)
{
    pid_t teams = sipp_background("teams_client.xml", "t", teams_port, "103", "-m 1 -timeout 60s -key target 101");
    pid_t target = sipp_background("transfer_target.xml", "c", ports[1], "101", "-m 1 -timeout 60s");
    std::string caller = scenario_copy("attended_consult.xml", { { "102@localhost", "103@localhost" } });
    pid_t calling = sipp_background(caller, "a", ports[0], "100", "-m 1 -timeout 60s");
    EXPECT_EQ(finish(target, 60000), 0) << read_file(dir + "/c.out") << read_file(dir + "/c.msg") << err;
    EXPECT_EQ(finish(teams, 60000), 0) << read_file(dir + "/t.out") << read_file(dir + "/t.msg") << err;
    EXPECT_EQ(finish(calling, 60000), 0) << read_file(dir + "/a.out") << read_file(dir + "/a.msg");
    EXPECT_TRUE(logged("Teams transfer to ", 30000)) << err;

    // The Teams side: 202, the progress of 101's leg, and only then a BYE.
    bool accepted = false, ringing = false, connected = false, bye_after = false;
    for (const std::string& m : trace("t")) {
        if (m.rfind("SIP/2.0 202 ", 0) == 0)
            accepted = true;
        if (m.rfind("NOTIFY ", 0) == 0) {
            std::string frag = sip_body(m);
            EXPECT_FALSE(bye_after) << m;
            ringing = ringing || frag.find("SIP/2.0 18") != std::string::npos;
            connected = connected || frag.find("SIP/2.0 200") != std::string::npos;
        }
        if (m.rfind("BYE ", 0) == 0)
            bye_after = accepted;
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(ringing || connected) << "no progress NOTIFY";
    EXPECT_TRUE(connected) << "101's answer not reported";
    EXPECT_TRUE(bye_after);
    // 101 was rung from the caller, 100.
    std::string invite;
    for (const std::string& m : trace("c"))
        if (m.rfind("INVITE ", 0) == 0 && invite.empty())
            invite = m;
    ASSERT_FALSE(invite.empty());
    EXPECT_NE(sip_header(invite, "From").find("<sip:100@"), std::string::npos) << invite;
}
