// The first call between extensions with real phones: two baresip user
// agents, each with its own config folder, register 100 and 101 with the
// one-domain fixture's passwords; 100 calls 101 through call control and
// the attendant (no test-build call policy), 101 answers by itself. Each
// phone sends a tone from a file (aufile: 440 Hz from 100, 1000 Hz from
// 101) and records what it hears (sndfile); numpy finds the far end's tone
// in each recording (tests/fixtures/sip/attendant_baresip_tone.py). tshark
// on loopback shows the media going only between each phone and the
// daemon's relay ports, the ones the daemon's SDP gave that phone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

// The numpy interpreter: the system's, when another python3 comes first.

struct phone {
    std::string ext, password, conf, records, out;
    int sip_port = 0;
    pid_t pid = -1;
};


std::string join(const std::vector<int>& values)
{
    std::string out;
    for (int v : values)
        out += std::to_string(v) + " ";
    return out;
}

class AttendantBaresip : public ::testing::Test {
protected:
    void SetUp() override
    {
        python = numpy_python();
        if (!have("baresip") || !have("sox") || !have("tshark") || python.empty())
            GTEST_SKIP() << "baresip, sox, tshark or python3 with numpy missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "attendant_baresip");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        // The attendant's sounds, tones of their own; and the phones'.
        struct tone {
            const char* file;
            int hz;
        } tones[] = { { "audio_moh/noise.wav", 300 },
                      { "audio_en/ringback.wav", 700 },
                      { "tone440.wav", 440 },
                      { "tone1000.wav", 1000 } };
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        for (const tone& t : tones)
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + t.file + "' synth 60 sine " +
                               std::to_string(t.hz)));
        udp_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(put_sip_udp_port(dir, udp_port, { { "min_expires", "30" }, { "max_expires", "360" } }));
        // The phones' media ports: a small range of their own, so the
        // capture filter holds every packet that touches a phone.
        rtp_low = free_loopback_ports(20);
        ASSERT_GT(rtp_low, 0);
        for (phone* p : { &caller, &called }) {
            p->ext = p == &caller ? "100" : "101";
            std::string line = users_csv_line(dir, p->ext);
            ASSERT_FALSE(line.empty());
            p->password = line.substr(line.rfind(';') + 1);
            p->sip_port = free_loopback_port(SOCK_DGRAM);
            write_config(*p, p == &caller ? "tone440.wav" : "tone1000.wav");
        }
        ASSERT_EQ(getenv("TELSRVD_TEST_CALL_POLICY"), nullptr);
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "5" }, err)) << err;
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
    // A config folder per phone: SIP and SDP on 127.0.0.1 only, the tone
    // file as the microphone, a speaker that goes nowhere (aubridge with no
    // source of its name), and sndfile writing what is sent and heard.
    void write_config(phone& p, const std::string& tone)
    {
        p.conf = dir + "/baresip" + p.ext;
        p.records = p.conf + "/records";
        // sndfile cuts its file names at 128 bytes: the folder below ours,
        // named from here.
        std::string relative_records = "attendant_baresip/baresip" + p.ext + "/records";
        ASSERT_EQ(absolute(relative_records), p.records);
        ASSERT_TRUE(run_ok("mkdir -p '" + p.records + "'"));
        std::ofstream config(p.conf + "/config");
        config << "sip_listen 127.0.0.1:" << p.sip_port << "\n"
               << "net_interface 127.0.0.1\n"
               << "rtp_ports " << rtp_low + (p.ext == "100" ? 0 : 10) << "-" << rtp_low + (p.ext == "100" ? 9 : 19)
               << "\n"
               << "audio_source aufile," << dir << "/" << tone << "\n"
               << "audio_player aubridge,speaker" << p.ext << "\n"
               << "audio_alert aubridge,alert" << p.ext << "\n"
               << "ausrc_srate 8000\nausrc_channels 1\nauplay_srate 8000\nauplay_channels 1\n"
               << "snd_path " << relative_records << "\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule aufile.so\nmodule aubridge.so\nmodule sndfile.so\n"
               << "module_app menu.so\nmodule_app account.so\n";
        std::ofstream accounts(p.conf + "/accounts");
        accounts << "<sip:" << p.ext << "@127.0.0.1:" << udp_port << ";transport=udp>;auth_pass=" << p.password
                 << ";regint=60" << (p.ext == "101" ? ";answermode=auto" : "") << "\n";
        std::ofstream contacts(p.conf + "/contacts");
    }
    // Starts the phone with its output in its own file for this call
    // (the last call's output must not answer for it). No timeout(1) in
    // between: it sends a signal to its process group as well, and baresip
    // takes a second SIGTERM for "exit now", without its BYE.
    void start_phone(phone& p, const std::string& call, const std::string& options)
    {
        p.out = dir + "/baresip" + p.ext + "_" + call + ".out";
        p.pid = start_baresip(p.conf, options, p.out, guard);
    }
    // Polls a phone's output for the text; false at the end of the time.
    bool phone_said(const phone& p, const std::string& text, int timeout_ms)
    {
        return baresip_said(p.out, text, timeout_ms);
    }
    bool stop_phone(phone& p, int timeout_ms)
    {
        return stop_baresip(p.pid, timeout_ms, guard);
    }
    // The file sndfile wrote for the heard side of the call ("-dec").
    std::string heard_file(const phone& p)
    {
        return baresip_heard_file(p.records);
    }
    // The dominant frequency of each quarter second of a recording, -1 for
    // a quiet one.
    std::vector<int> quarters(const std::string& wav)
    {
        return tone_quarters(python, wav);
    }
    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, pcap + ".err", 120, guard, tshark);
    }
    // Each phone's recording of what it heard holds the far end's tone.
    void check_tones()
    {
        struct heard {
            phone* p;
            int far_hz;
        } checks[] = { { &caller, 1000 }, { &called, 440 } };
        for (const heard& h : checks) {
            SCOPED_TRACE(h.p->ext);
            std::string wav = heard_file(*h.p);
            ASSERT_FALSE(wav.empty()) << "no recording in " << h.p->records << "\n" << read_file(h.p->out);
            std::vector<int> q = quarters(wav);
            auto [after, at_tone] = tone_share(q, h.far_hz);
            EXPECT_GE(at_tone, 20u) << join(q);
            EXPECT_GE(at_tone * 100, after * 95) << join(q);
        }

    }
    // Media only between each phone and the daemon's relay port for it.
    void check_media(const std::string& pcap)
    {
        // The SDP of every message: who sent it, to whom, the c= address and
        // the audio port.
        std::string sdp = run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(udp_port) +
                              ",sip -Y 'sdp' -T fields -e udp.srcport -e udp.dstport -e sdp.connection_info.address "
                              "-e sdp.media.port 2>/dev/null");
        std::map<int, std::set<int>> relay_of; // phone's SIP port -> the daemon's media ports it was given
        std::map<int, std::set<int>> media_of; // phone's SIP port -> its own media ports
        for (const std::string& line : lines_of(sdp)) {
            std::istringstream f(line);
            int from = 0, to = 0, media = 0;
            std::string address;
            f >> from >> to >> address >> media;
            EXPECT_EQ(address, "127.0.0.1") << line;
            if (from == udp_port)
                relay_of[to].insert(media);
            else if (to == udp_port)
                media_of[from].insert(media);
        }
        for (const phone* p : { &caller, &called }) {
            EXPECT_EQ(relay_of[p->sip_port].size(), 1u) << p->ext << "\n" << sdp;
            EXPECT_EQ(media_of[p->sip_port].size(), 1u) << p->ext << "\n" << sdp;
        }
        if (relay_of[caller.sip_port].size() != 1 || relay_of[called.sip_port].size() != 1 ||
            media_of[caller.sip_port].size() != 1 || media_of[called.sip_port].size() != 1)
            return;
        int caller_media = *media_of[caller.sip_port].begin(), called_media = *media_of[called.sip_port].begin();
        int caller_relay = *relay_of[caller.sip_port].begin(), called_relay = *relay_of[called.sip_port].begin();
        EXPECT_NE(caller_relay, called_relay);
        EXPECT_NE(caller_relay, called_media);
        EXPECT_NE(called_relay, caller_media);
        // Every packet to or from a phone's media port (RTP, and RTCP one up),
        // counted per pair of ports.
        std::string packets = run("tshark -r '" + pcap +
                                  "' -Y 'udp && !sip && ip.src == 127.0.0.1 && ip.dst == 127.0.0.1' "
                                  "-T fields -e udp.srcport -e udp.dstport 2>/dev/null");
        std::map<std::pair<int, int>, size_t> pairs;
        for (const std::string& line : lines_of(packets)) {
            std::istringstream f(line);
            int from = 0, to = 0;
            f >> from >> to;
            if (from >= rtp_low && from < rtp_low + 20)
                pairs[{ from, to }]++;
            else if (to >= rtp_low && to < rtp_low + 20)
                pairs[{ from, to }]++;
        }
        std::set<std::pair<int, int>> allowed;
        for (int rtcp : { 0, 1 }) {
            allowed.insert({ caller_media + rtcp, caller_relay + rtcp });
            allowed.insert({ caller_relay + rtcp, caller_media + rtcp });
            allowed.insert({ called_media + rtcp, called_relay + rtcp });
            allowed.insert({ called_relay + rtcp, called_media + rtcp });
        }
        for (const auto& [ports, count] : pairs)
            EXPECT_TRUE(allowed.count(ports)) << ports.first << " -> " << ports.second << ": " << count << " packets";
        // At least 5 s of 20 ms packets each way on both legs.
        for (auto ports : { std::pair{ caller_media, caller_relay }, std::pair{ caller_relay, caller_media },
                            std::pair{ called_media, called_relay }, std::pair{ called_relay, called_media } })
            EXPECT_GE(pairs[ports], 250u) << ports.first << " -> " << ports.second;
        printf("caller %d <-> daemon %d, called %d <-> daemon %d; packets:", caller_media, caller_relay, called_media,
               called_relay);
        for (const auto& [ports, count] : pairs)
            printf(" %d->%d %zu", ports.first, ports.second, count);
        printf("\n");
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }

    std::string python, dir, err;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, rtp_low = 0;
    phone caller, called;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

} // namespace

// 100 calls 101; after 7 s of talk one of them hangs up (baresip ends
// its calls with a BYE when it stops), 100 on the first call, 101 on the
// second, and the other phone's call ends with it. Each recording holds the
// far end's tone for at least 5 s, and nothing else once it started. Every
// media packet of a phone went to or came from the relay port the daemon
// offered or answered that phone, on 127.0.0.1, never the other phone's.
TEST_F(AttendantBaresip, TwoPhonesHearEachOtherThroughTheDaemon)
{
    for (phone* hangs_up : { &caller, &called }) {
        phone* stays = hangs_up == &caller ? &called : &caller;
        SCOPED_TRACE(hangs_up->ext + " hangs up");
        for (phone* p : { &caller, &called })
            ASSERT_TRUE(run_ok("rm -f '" + p->records + "'/*"));
        std::string pcap = dir + "/call" + hangs_up->ext + ".pcap";
        pid_t tshark = -1;
        std::string filter = "udp port " + std::to_string(udp_port) + " or udp portrange " +
                             std::to_string(rtp_low) + "-" + std::to_string(rtp_low + 19);
        ASSERT_TRUE(start_capture(filter, pcap, tshark)) << read_file(pcap + ".err");

        // 101 first, registered before the call.
        start_phone(called, hangs_up->ext, "-t 60");
        ASSERT_TRUE(phone_said(called, "binding]", 30000)) << read_file(called.out) << log_text();
        start_phone(caller, hangs_up->ext, "-e '/dial sip:101@127.0.0.1:" + std::to_string(udp_port) + "' -t 60");
        bool up = phone_said(caller, "Call established", 20000) && phone_said(called, "Call established", 20000);
        EXPECT_TRUE(up) << read_file(caller.out) << read_file(called.out) << log_text();
        // Talk until each phone sent and got 7 s of 20 ms packets (5 s are checked).
        if (up) {
            EXPECT_TRUE(media_captured(pcap, { rtp_low, rtp_low + 10 }, 10, 350)) << read_file(pcap + ".err");
        }
        kill(hangs_up->pid, SIGTERM);
        EXPECT_TRUE(stop_phone(*hangs_up, 10000)) << read_file(hangs_up->out);
        // The other leg ends with it.
        EXPECT_TRUE(phone_said(*stays, "terminated", 15000)) << read_file(stays->out);
        kill(stays->pid, SIGTERM);
        EXPECT_TRUE(stop_phone(*stays, 10000)) << read_file(stays->out);
        EXPECT_TRUE(loopback_capture_caught_up(pcap));
        kill(tshark, SIGINT);
        int status = 0;
        ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
        if (!up)
            continue;
        check_tones();
        check_media(pcap);
    }
}
