// Two baresip phones with mandatory SDES-keyed SRTP (mediaenc=srtp-mand)
// register 100 and 101 over TLS to the daemon's SIP TLS port, trusting the
// working folder's own CA (scripts/make-certs.sh); 100 calls 101, 101
// answers by itself. Each phone sends a tone from a file and records what
// it hears; numpy finds the far end's tone in each recording
// (tests/fixtures/sip/attendant_baresip_tone.py). tshark on loopback shows
// every RTP packet of both legs sized as SRTP with its tag, none as
// plain RTP. srtp-mand takes only an RTP/SAVP offer: sdp_savp is on.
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
    std::string ext, password, conf, records, out;
    int sip_port = 0;
    pid_t pid = -1;
};


// The parameter: setting 131 (allow_pass_through), empty for its default.
class SrtpBaresip : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        python = numpy_python();
        if (!have("baresip") || !have("sox") || !have("tshark") || !have("openssl") || python.empty() ||
            access("/usr/lib/baresip/modules/srtp.so", R_OK) != 0)
            GTEST_SKIP() << "baresip with srtp, sox, tshark, openssl or python3 with numpy missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "srtp_baresip");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("sh '" + source_dir() + "/scripts/make-certs.sh' '" + dir + "'"));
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
        tls_port = free_loopback_port(SOCK_STREAM);
        ASSERT_TRUE(put_sip_udp_port(dir, udp_port,
                                     { { "min_expires", "30" },
                                       { "max_expires", "360" },
                                       // srtp-mand takes only an RTP/SAVP offer
                                       { "sdp_savp", "true" },
                                       { "ip_sip_tls_port", "127.0.0.1:" + std::to_string(tls_port) },
                                       { "allow_pass_through", GetParam() } }));
        rtp_low = free_loopback_ports(20);
        ASSERT_GT(rtp_low, 0);
        for (phone* p : { &caller, &called }) {
            p->ext = p == &caller ? "100" : "101";
            std::string line = users_csv_line(dir, p->ext);
            ASSERT_FALSE(line.empty());
            p->password = line.substr(line.rfind(';') + 1);
            p->sip_port = free_loopback_port(SOCK_STREAM);
            write_config(*p, p == &caller ? "tone440.wav" : "tone1000.wav");
        }
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err)) << err;
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        // The TCP listeners open after the daemon says it is up; a phone
        // refused once waits long before it tries again.
        int probe = connect_when_listening(tls_port, DAEMON_START_MS);
        ASSERT_GE(probe, 0) << log_text();
        close(probe);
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
    // As the plain phones, plus the srtp module, the CA to trust and a TLS
    // account with media encryption required.
    void write_config(phone& p, const std::string& tone)
    {
        p.conf = dir + "/baresip" + p.ext;
        p.records = p.conf + "/records";
        // sndfile cuts its file names at 128 bytes: the folder below ours,
        // named from here.
        std::string relative_records = "srtp_baresip/baresip" + p.ext + "/records";
        ASSERT_EQ(absolute(relative_records), p.records);
        ASSERT_TRUE(run_ok("mkdir -p '" + p.records + "'"));
        std::ofstream config(p.conf + "/config");
        config << "sip_listen 127.0.0.1:" << p.sip_port << "\n"
               << "sip_cafile " << dir << "/tls/root-ca.pem\n"
               << "net_interface 127.0.0.1\n"
               << "rtp_ports " << rtp_low + (p.ext == "100" ? 0 : 10) << "-" << rtp_low + (p.ext == "100" ? 9 : 19)
               << "\n"
               << "audio_source aufile," << dir << "/" << tone << "\n"
               << "audio_player aubridge,speaker" << p.ext << "\n"
               << "audio_alert aubridge,alert" << p.ext << "\n"
               << "ausrc_srate 8000\nausrc_channels 1\nauplay_srate 8000\nauplay_channels 1\n"
               << "snd_path " << relative_records << "\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule aufile.so\nmodule aubridge.so\nmodule sndfile.so\nmodule srtp.so\n"
               << "module_app menu.so\nmodule_app account.so\n";
        std::ofstream accounts(p.conf + "/accounts");
        accounts << "<sip:" << p.ext << "@127.0.0.1:" << tls_port << ";transport=tls>;auth_pass=" << p.password
                 << ";regint=60;mediaenc=srtp-mand" << (p.ext == "101" ? ";answermode=auto" : "") << "\n";
        std::ofstream contacts(p.conf + "/contacts");
    }
    void start_phone(phone& p, const std::string& options)
    {
        p.out = dir + "/baresip" + p.ext + ".out";
        p.pid = start_baresip(p.conf, options, p.out, guard);
    }
    bool phone_said(const phone& p, const std::string& text, int timeout_ms)
    {
        return baresip_said(p.out, text, timeout_ms);
    }
    bool stop_phone(phone& p, int timeout_ms)
    {
        return stop_baresip(p.pid, timeout_ms, guard);
    }
    std::string heard_file(const phone& p)
    {
        return baresip_heard_file(p.records);
    }
    std::vector<int> quarters(const std::string& wav)
    {
        return tone_quarters(python, wav);
    }
    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, pcap + ".err", 120, guard, tshark);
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
    int udp_port = 0, tls_port = 0, rtp_low = 0;
    phone caller, called;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

} // namespace

// 100 calls 101 over TLS with SRTP required on both; after 7 s of talk 100
// hangs up. Each recording holds the far end's tone; on the wire, every
// leg carries 20 ms PCMU packets with an SRTP tag (176 or 182 bytes), none
// a plain 172-byte one.
TEST_P(SrtpBaresip, TwoSrtpPhonesHearEachOtherThroughTheDaemon)
{
    std::string pcap = dir + "/call.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture("udp portrange " + std::to_string(rtp_low) + "-" + std::to_string(rtp_low + 19), pcap,
                              tshark))
        << read_file(pcap + ".err");
    start_phone(called, "-t 60");
    ASSERT_TRUE(phone_said(called, "binding]", 30000)) << read_file(called.out) << log_text();
    start_phone(caller, "-e '/dial sip:101@127.0.0.1:" + std::to_string(tls_port) + ";transport=tls' -t 60");
    bool up = phone_said(caller, "Call established", 20000) && phone_said(called, "Call established", 20000);
    EXPECT_TRUE(up) << read_file(caller.out) << read_file(called.out) << log_text();
    // Talk until each phone sent and got 7 s of 20 ms packets (5 s are checked).
    if (up) {
        EXPECT_TRUE(media_captured(pcap, { rtp_low, rtp_low + 10 }, 10, 350)) << read_file(pcap + ".err");
    }
    kill(caller.pid, SIGTERM);
    EXPECT_TRUE(stop_phone(caller, 10000)) << read_file(caller.out);
    EXPECT_TRUE(phone_said(called, "terminated", 15000)) << read_file(called.out);
    kill(called.pid, SIGTERM);
    EXPECT_TRUE(stop_phone(called, 10000)) << read_file(called.out);
    EXPECT_TRUE(loopback_capture_caught_up(pcap));
    kill(tshark, SIGINT);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    ASSERT_TRUE(up);

    struct heard {
        phone* p;
        int far_hz;
    } checks[] = { { &caller, 1000 }, { &called, 440 } };
    for (const heard& h : checks) {
        SCOPED_TRACE(h.p->ext);
        std::string wav = heard_file(*h.p);
        ASSERT_FALSE(wav.empty()) << "no recording in " << h.p->records << "\n" << read_file(h.p->out);
        auto [after, at_tone] = tone_share(quarters(wav), h.far_hz);
        EXPECT_GE(at_tone, 20u);
        EXPECT_GE(at_tone * 100, after * 95);
    }

    // Datagrams on the phones' media ports, per direction and size.
    std::string packets = run("tshark -r '" + pcap + "' -T fields -e udp.srcport -e udp.dstport -e udp.length "
                              "2>/dev/null");
    std::map<std::string, size_t> sizes;
    for (const std::string& line : lines_of(packets)) {
        std::istringstream f(line);
        int from = 0, to = 0, length = 0;
        f >> from >> to >> length;
        bool from_phone = from >= rtp_low && from < rtp_low + 20;
        int phone_port = from_phone ? from : to;
        if (phone_port < rtp_low || phone_port >= rtp_low + 20)
            continue;
        std::string who = phone_port < rtp_low + 10 ? "100" : "101";
        sizes[who + (from_phone ? " sends " : " hears ") + std::to_string(length - 8)]++;
    }
    std::string all;
    for (const auto& [what, count] : sizes)
        all += what + ": " + std::to_string(count) + "\n";
    // 20 ms of PCMU is a 172-byte RTP packet; SRTP adds a 32- or 80-bit tag.
    for (const char* leg : { "100 sends ", "100 hears ", "101 sends ", "101 hears " }) {
        EXPECT_GE(sizes[std::string(leg) + "176"] + sizes[std::string(leg) + "182"], 250u) << leg << "\n" << all;
        EXPECT_EQ(sizes[std::string(leg) + "172"], 0u) << leg << "\n" << all;
    }
    printf("%s", all.c_str());
    // Without pass-through every packet goes through the media engine.
    bool passed_through = log_text().find("RTP pass-through mode") != std::string::npos;
    EXPECT_TRUE(std::string(GetParam()) != "false" || !passed_through);
    printf("pass-through %s\n", passed_through ? "used" : "not used");
}

INSTANTIATE_TEST_SUITE_P(PassThrough, SrtpBaresip, ::testing::Values("", "false"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("Allowed") : std::string("Off");
                         });
