// RTCP with real phones: two baresip user agents register 100 and 101 of
// the one-domain fixture and 100 calls 101 (auto answer). tshark on
// loopback records what reaches the phones' ports; the daemon's RTCP to
// each phone decodes as SR and SDES (CNAME and TOOL) with nothing
// malformed, once baresip's own SR has arrived the daemon's report block
// carries its LSR (so the daemon read it), and each leg ends with one BYE.
// The waits are on the phones' output and on the capture's contents.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace {

struct phone {
    std::string ext, password, conf, out;
    int sip_port = 0;
    int rtp_low = 0;
    pid_t pid = -1;
};

std::vector<std::string> rows_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

std::vector<std::string> split(const std::string& line, char at)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, at))
        out.push_back(cell);
    if (!line.empty() && line.back() == at)
        out.push_back("");
    return out;
}

class RtcpBaresip : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("baresip") || !have("sox") || !have("tshark"))
            GTEST_SKIP() << "baresip, sox or tshark missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "rtcp_baresip");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        for (const char* f : { "audio_moh/noise.wav", "audio_en/ringback.wav", "tone440.wav" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + f + "' synth 120 sine 440 vol 0.5"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(put_sip_udp_port(dir, udp_port, { { "min_expires", "30" }, { "max_expires", "360" } }));
        rtp_low = free_loopback_ports(20);
        ASSERT_GT(rtp_low, 0);
        for (phone* p : { &caller, &called }) {
            p->ext = p == &caller ? "100" : "101";
            std::string line = users_csv_line(dir, p->ext);
            ASSERT_FALSE(line.empty());
            p->password = line.substr(line.rfind(';') + 1);
            p->sip_port = free_loopback_port(SOCK_DGRAM);
            p->rtp_low = rtp_low + (p == &caller ? 0 : 10);
            write_config(*p);
        }
        if (capture_calls) {
            // Every extension's calls are captured (the account's "pcap"
            // setting): both legs write into the call's one file.
            ASSERT_TRUE(run_ok("sed -i 's|<row>|<row><pcap>true</pcap>|' '" + dir + "'/extensions/*.xml"));
        }
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", log_level }, err)) << err;
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
    }
    void TearDown() override
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        std::string report = stop_daemon(d, guard, err);
        std::ofstream(dir + "/daemon.log") << err;
        EXPECT_EQ(report, "") << err.substr(err.size() > 8000 ? err.size() - 8000 : 0);
    }
    void write_config(phone& p)
    {
        p.conf = dir + "/baresip" + p.ext;
        ASSERT_TRUE(run_ok("mkdir -p '" + p.conf + "'"));
        std::ofstream config(p.conf + "/config");
        config << "sip_listen 127.0.0.1:" << p.sip_port << "\n"
               << "net_interface 127.0.0.1\n"
               << "rtp_ports " << p.rtp_low << "-" << p.rtp_low + 9 << "\n"
               << "rtcp_mux no\n"
               << "audio_source aufile," << dir << "/tone440.wav\n"
               << "audio_player aubridge,speaker" << p.ext << "\n"
               << "audio_alert aubridge,alert" << p.ext << "\n"
               << "ausrc_srate 8000\nausrc_channels 1\nauplay_srate 8000\nauplay_channels 1\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule aufile.so\nmodule aubridge.so\n"
               << "module_app menu.so\nmodule_app account.so\n";
        std::ofstream accounts(p.conf + "/accounts");
        accounts << "<sip:" << p.ext << "@127.0.0.1:" << udp_port << ";transport=udp>;auth_pass=" << p.password
                 << ";regint=60" << (p.ext == "101" ? ";answermode=auto" : "") << "\n";
        std::ofstream contacts(p.conf + "/contacts");
    }
    void start_call()
    {
        called.out = dir + "/baresip101.out";
        called.pid = start_baresip(called.conf, "-t 120", called.out, guard);
        ASSERT_TRUE(baresip_said(called.out, "binding]", 30000)) << read_file(called.out) << log_text();
        caller.out = dir + "/baresip100.out";
        caller.pid = start_baresip(caller.conf, "-e '/dial sip:101@127.0.0.1:" + std::to_string(udp_port) + "' -t 120",
                                   caller.out, guard);
        ASSERT_TRUE(baresip_said(caller.out, "Call established", 20000) &&
                    baresip_said(called.out, "Call established", 20000))
            << read_file(caller.out) << read_file(called.out) << log_text();
    }
    // The capture's RTCP sent to the phones' odd ports, one line per
    // packet: source port, destination port, types, LSR, SDES items,
    // malformed mark.
    std::vector<std::vector<std::string>> rtcp_packets(const std::string& pcap)
    {
        std::string decode;
        for (int port = rtp_low + 1; port < rtp_low + 20; port += 2)
            decode += " -d udp.port==" + std::to_string(port) + ",rtcp";
        std::string text = run("tshark -r '" + pcap + "'" + decode +
                               " -Y rtcp -T fields -E occurrence=a -E separator=/t -e udp.srcport -e udp.dstport "
                               "-e rtcp.pt -e rtcp.ssrc.lsr -e rtcp.sdes.type -e _ws.malformed 2>/dev/null");
        std::vector<std::vector<std::string>> out;
        for (const std::string& l : rows_of(text))
            out.push_back(split(l, '\t'));
        return out;
    }
    // Daemon reports carrying a non-zero LSR, towards each phone.
    int reports_with_lsr(const std::string& pcap)
    {
        int n = 0;
        for (const auto& f : rtcp_packets(pcap))
            if (f.size() >= 4 && f[2].rfind("200", 0) == 0 && !f[3].empty() && f[3] != "0" && f[3] != "0x00000000")
                n++;
        return n;
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }

    bool capture_calls = false;
    std::string log_level = "5";
    std::string dir, err;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, rtp_low = 0;
    phone caller, called;
    folder_lock dir_lock;
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(RtcpBaresip, DaemonReportsDecodeAndCarryThePhonesSenderReport)
{
    std::string pcap = dir + "/rtcp.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_loopback_capture("udp dst portrange " + std::to_string(rtp_low) + "-" +
                                           std::to_string(rtp_low + 19),
                                       pcap, pcap + ".err", 180, guard, tshark))
        << read_file(pcap + ".err");
    start_call();
    if (HasFatalFailure())
        return;
    // baresip reports every few seconds; the daemon's report after one of
    // those carries its LSR. Wait for that on both legs.
    bool answered = false;
    for (int i = 0; i < 600 && !answered; i++) {
        poll(nullptr, 0, 100);
        std::map<std::string, bool> legs;
        for (const auto& f : rtcp_packets(pcap))
            if (f.size() >= 4 && f[2].rfind("200", 0) == 0 && !f[3].empty() && f[3] != "0" && f[3] != "0x00000000")
                legs[f[1]] = true;
        answered = legs.size() >= 2;
    }
    EXPECT_TRUE(answered) << "no daemon report carried a phone's LSR";
    kill(caller.pid, SIGTERM);
    EXPECT_TRUE(stop_baresip(caller.pid, 10000, guard)) << read_file(caller.out);
    EXPECT_TRUE(baresip_said(called.out, "terminated", 15000)) << read_file(called.out);
    // The BYE to 101 follows the hang-up; wait for it in the capture.
    auto byes = [&] {
        std::map<std::string, int> n;
        for (const auto& f : rtcp_packets(pcap))
            if (f.size() >= 3 && f[2].find("203") != std::string::npos)
                n[f[1]]++;
        return n;
    };
    for (int i = 0; i < 300 && byes().size() < 2; i++)
        poll(nullptr, 0, 100);
    kill(called.pid, SIGTERM);
    EXPECT_TRUE(stop_baresip(called.pid, 10000, guard)) << read_file(called.out);
    kill(tshark, SIGINT);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);

    // The daemon's packets: from ports outside the phones' ranges.
    std::vector<std::vector<std::string>> packets = rtcp_packets(pcap);
    int reports = 0;
    std::map<std::string, int> bye_count;
    for (const auto& f : packets) {
        ASSERT_GE(f.size(), 3u);
        int from = std::stoi(f[0]);
        if (from >= rtp_low && from < rtp_low + 20)
            continue;
        SCOPED_TRACE(f[0] + " -> " + f[1] + " " + f[2]);
        EXPECT_TRUE(f.size() < 6 || f[5].empty()) << "malformed";
        if (f[2].rfind("200", 0) == 0) {
            reports++;
            EXPECT_EQ(f[2].substr(0, 7), "200,202") << "SR then SDES";
            ASSERT_GE(f.size(), 5u);
            EXPECT_NE(f[4].find("1"), std::string::npos) << "CNAME";
            EXPECT_NE(f[4].find("6"), std::string::npos) << "TOOL";
        } else if (f[2] == "203") {
            bye_count[f[1]]++;
        }
    }
    // The first report goes out only once the phone's RTP came in.
    EXPECT_GE(reports, 2) << "reports to both phones";
    EXPECT_EQ(bye_count.size(), 2u) << "a BYE to each phone";
    for (const auto& [port, n] : bye_count)
        EXPECT_EQ(n, 1) << "one BYE to " << port;
}

class RtcpBaresipCapture : public RtcpBaresip {
protected:
    RtcpBaresipCapture()
    {
        capture_calls = true;
        log_level = "8"; // "Media: File %s has been written" (WIRE_RECORDING_FILE)
    }
    // The call runs until the file holds some media (the first 16 KB flush).
    std::string wait_for_capture_file()
    {
        std::string file;
        for (int i = 0; i < 600 && file.empty(); i++) {
            poll(nullptr, 0, 100);
            file = run("ls " + dir + "/pcap/*/*.pcap 2>/dev/null | head -1 | tr -d '\\n'");
        }
        return file;
    }
    // The file is reported written once its last flush is on disk.
    bool reported_written(const std::string& file, int wait_ms)
    {
        std::string name = file.substr(file.find("/pcap/") + 1);
        for (int waited = 0;; waited += 50) {
            std::string text = log_text();
            if (text.find("Media: File " + name + " has been written") != std::string::npos)
                return true;
            if (waited >= wait_ms)
                return false;
            poll(nullptr, 0, 50);
        }
    }
    std::string decode_options()
    {
        std::string decode;
        for (int port = rtp_low; port < rtp_low + 20; port += 2)
            decode += " -d udp.port==" + std::to_string(port) + ",rtp -d udp.port==" + std::to_string(port + 1) +
                      ",rtcp";
        return decode;
    }
    int frames_in(const std::string& file)
    {
        return static_cast<int>(rows_of(run("tshark -r '" + file + "' -T fields -e frame.number 2>/dev/null")).size());
    }
};

// The extensions have captures on: the daemon writes the call to
// pcap/<date>/<time>-<call>.pcap. capinfos sees Ethernet with snapshot
// length 65535, tshark finds every IPv4 checksum good, the INVITE that
// came before the capture started first, and the call's RTP and RTCP.
TEST_F(RtcpBaresipCapture, CallIsWrittenAsPcap)
{
    if (!have("capinfos"))
        GTEST_SKIP() << "no capinfos";
    start_call();
    if (HasFatalFailure())
        return;
    std::string file = wait_for_capture_file();
    ASSERT_FALSE(file.empty()) << log_text();
    kill(caller.pid, SIGTERM);
    EXPECT_TRUE(stop_baresip(caller.pid, 10000, guard)) << read_file(caller.out);
    bool ended = false;
    for (int i = 0; i < 150 && !ended; i++)
        ended = baresip_said(called.out, "terminated", 50) || baresip_said(called.out, "session closed", 50);
    EXPECT_TRUE(ended) << read_file(called.out);
    kill(called.pid, SIGTERM);
    EXPECT_TRUE(stop_baresip(called.pid, 10000, guard)) << read_file(called.out);
    // The last leg's port clears the capture: its final flush reaches the
    // disk and the file is reported (WIRE_RECORDING_FILE) with the call's end
    // in it.
    EXPECT_TRUE(reported_written(file, 30000)) << log_text();
    std::string decode = decode_options();
    std::string info = run("capinfos '" + file + "' 2>&1");
    EXPECT_NE(info.find("Ethernet"), std::string::npos) << info;
    EXPECT_NE(info.find("65535"), std::string::npos) << info;
    std::string bad = run("tshark -r '" + file + "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE" + decode +
                          " -Y 'ip.checksum.status == \"Bad\" || udp.checksum.status == \"Bad\" || _ws.malformed' "
                          "2>/dev/null");
    EXPECT_EQ(bad, "");
    std::string first = run("tshark -r '" + file + "' -c 1 -T fields -e sip.Method 2>/dev/null");
    EXPECT_EQ(first, "INVITE\n");
    std::string protocols = run("tshark -r '" + file + "'" + decode +
                                " -T fields -e frame.protocols 2>/dev/null | sed 's/.*://' | sort | uniq -c");
    SCOPED_TRACE(protocols);
    EXPECT_NE(protocols.find(" rtp\n"), std::string::npos);
    EXPECT_NE(protocols.find(" rtcp\n"), std::string::npos);
    EXPECT_NE(protocols.find(" sip\n"), std::string::npos);
    std::string methods = run("tshark -r '" + file + "' -Y sip.Method -T fields -e sip.Method 2>/dev/null");
    EXPECT_NE(methods.find("BYE\n"), std::string::npos) << methods;
}

// A planned stop (SIGTERM) in the middle of a captured call: the capture's
// buffered tail is flushed and reported before the process ends, so the
// file holds more than the flushes made during the call and reads whole.
TEST_F(RtcpBaresipCapture, StopFinishesTheRunningCapture)
{
    if (!have("capinfos"))
        GTEST_SKIP() << "no capinfos";
    start_call();
    if (HasFatalFailure())
        return;
    std::string file = wait_for_capture_file();
    ASSERT_FALSE(file.empty()) << log_text();
    int before = frames_in(file);
    ASSERT_GT(before, 0);
    kill(d.pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(d.pid, status, 20000));
    guard.reaped(d.pid);
    d.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    stop_drain = true;
    if (drain.joinable())
        drain.join();
    read_to_end(d.err_fd, err, 2000);
    EXPECT_TRUE(reported_written(file, 0)) << log_text();
    std::string info = run("capinfos '" + file + "' 2>&1");
    EXPECT_EQ(info.find("cut short"), std::string::npos) << info;
    EXPECT_GT(frames_in(file), before);
    for (phone* p : { &caller, &called }) {
        kill(p->pid, SIGTERM);
        stop_baresip(p->pid, 10000, guard);
    }
}
