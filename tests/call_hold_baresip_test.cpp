// Hold with real phones: two baresip user agents register 100 and 101 of
// the one-domain fixture, whose shared music row is a 1 kHz tone at volume
// 50. 100 calls 101 (auto answer), each sending its own tone (440 Hz from
// 100, 600 Hz from 101) and recording what it hears. 100 holds through
// its control socket (ctrl_tcp: a=sendonly re-INVITE): 101 hears the music
// at half the file's amplitude (-6 dB) once it has faded in; 100 resumes
// and each hears the other again. The waits are on the recordings'
// growth, so a loaded machine only makes the test slower.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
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
    int sip_port = 0, ctrl_port = 0;
    pid_t pid = -1;
};

// A quarter second of a recording: its dominant frequency (-1 quiet) and RMS.
struct quarter {
    int hz = -1;
    double rms = 0;
};

bool near(const quarter& q, int hz)
{
    return q.hz >= 0 && std::abs(q.hz - hz) <= 15;
}

std::string show(const std::vector<quarter>& qs)
{
    std::string out;
    for (const quarter& q : qs)
        out += q.hz < 0 ? "- " : std::to_string(q.hz) + ":" + std::to_string(static_cast<int>(q.rms)) + " ";
    return out;
}

const int music_hz = 1000, caller_hz = 440, called_hz = 600;
// The music file's sine: half of full scale, so the G.711 path never clips.
const double music_amplitude = 0.5;

class CallHoldBaresip : public ::testing::Test {
protected:
    void SetUp() override
    {
        python = numpy_python();
        if (!have("baresip") || !have("sox") || python.empty())
            GTEST_SKIP() << "baresip, sox or python3 with numpy missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "call_hold_baresip");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        struct tone {
            std::string file;
            int hz;
            double amplitude;
        } tones[] = { { "audio_moh/tone1k.wav", music_hz, music_amplitude },
                      { "audio_moh/noise.wav", 300, 0.5 },
                      { "audio_en/ringback.wav", 700, 0.5 },
                      { "tone440.wav", caller_hz, 0.5 },
                      { "tone600.wav", called_hz, 0.5 } };
        for (const tone& t : tones)
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + t.file + "' synth 120 sine " +
                               std::to_string(t.hz) + " vol " + std::to_string(t.amplitude)));
        // The shared music row: the 1 kHz file at volume 50.
        std::ofstream(dir + "/mohs/1.xml", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><file>tone1k.wav</file><name>tone</name>"
               "<type>file</type><volume>50</volume></row>";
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
            p->ctrl_port = free_loopback_port(SOCK_STREAM);
            int low = rtp_low + (p == &caller ? 0 : 10);
            write_config(*p, p == &caller ? "tone440.wav" : "tone600.wav", low);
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
    void write_config(phone& p, const std::string& tone, int rtp_low)
    {
        p.conf = dir + "/baresip" + p.ext;
        p.records = p.conf + "/records";
        // sndfile cuts its file names at 128 bytes: the folder below ours.
        std::string relative_records = "call_hold_baresip/baresip" + p.ext + "/records";
        ASSERT_EQ(absolute(relative_records), p.records);
        ASSERT_TRUE(run_ok("mkdir -p '" + p.records + "'"));
        std::ofstream config(p.conf + "/config");
        config << "sip_listen 127.0.0.1:" << p.sip_port << "\n"
               << "net_interface 127.0.0.1\n"
               << "rtp_ports " << rtp_low << "-" << rtp_low + 9 << "\n"
               << "audio_source aufile," << dir << "/" << tone << "\n"
               << "audio_player aubridge,speaker" << p.ext << "\n"
               << "audio_alert aubridge,alert" << p.ext << "\n"
               << "ausrc_srate 8000\nausrc_channels 1\nauplay_srate 8000\nauplay_channels 1\n"
               << "snd_path " << relative_records << "\n"
               << "ctrl_tcp_listen 127.0.0.1:" << p.ctrl_port << "\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule aufile.so\nmodule aubridge.so\nmodule sndfile.so\n"
               << "module_app menu.so\nmodule_app account.so\nmodule_app ctrl_tcp.so\n";
        std::ofstream accounts(p.conf + "/accounts");
        accounts << "<sip:" << p.ext << "@127.0.0.1:" << udp_port << ";transport=udp>;auth_pass=" << p.password
                 << ";regint=60" << (p.ext == "101" ? ";answermode=auto" : "") << "\n";
        std::ofstream contacts(p.conf + "/contacts");
    }
    // No timeout(1) in between: baresip takes a second SIGTERM for "exit
    // now", without its BYE.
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
    // A menu command through the phone's control socket, as a netstring of
    // JSON; true once baresip answers it.
    bool command(const phone& p, const std::string& name)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(p.ctrl_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        std::string json = "{\"command\":\"" + name + "\",\"params\":\"\",\"token\":\"t\"}";
        std::string frame = std::to_string(json.size()) + ":" + json + ",";
        ok = ok && send(s, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
        std::string answer;
        pollfd pf{ s, POLLIN, 0 };
        while (ok && answer.find("\"response\"") == std::string::npos && poll(&pf, 1, 10000) == 1) {
            char buffer[512];
            ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        close(s);
        return ok && answer.find("\"response\"") != std::string::npos;
    }
    std::string heard_file(const phone& p)
    {
        return baresip_heard_file(p.records);
    }
    // Seconds of audio the phone has recorded of what it heard.
    double heard_seconds(const phone& p)
    {
        struct stat st{};
        std::string wav = heard_file(p);
        if (wav.empty() || stat(wav.c_str(), &st) != 0 || st.st_size < 44)
            return 0;
        return static_cast<double>(st.st_size - 44) / 16000.0;
    }
    // Waits until the phone's recording has grown by the seconds.
    bool hears_more(const phone& p, double seconds, int timeout_ms)
    {
        double target = heard_seconds(p) + seconds;
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            if (heard_seconds(p) >= target)
                return true;
            poll(nullptr, 0, 100);
        }
        return false;
    }
    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, pcap + ".err", 180, guard, tshark);
    }
    std::vector<quarter> quarters(const std::string& wav, const std::string& input = "")
    {
        std::istringstream in(run(input + python + " '" + source_dir() + "/tests/fixtures/sip/hold_music_levels.py' '" +
                                  wav + "'"));
        int rate = 0;
        in >> rate;
        std::vector<quarter> out;
        for (std::string v; in >> v;) {
            quarter q;
            size_t colon = v.find(':');
            if (colon != std::string::npos) {
                q.hz = std::stoi(v.substr(0, colon));
                q.rms = std::stod(v.substr(colon + 1));
            }
            out.push_back(q);
        }
        return out;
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
    folder_lock dir_lock;
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(CallHoldBaresip, HeldPhoneHearsMusicAtRowVolumeThenBothHearEachOther)
{
    // The RTP to 100's ports: what it hears once resumed (baresip's own
    // recording stops at the hold).
    std::string pcap = dir + "/caller.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture("udp dst portrange " + std::to_string(rtp_low) + "-" + std::to_string(rtp_low + 9),
                              pcap, tshark))
        << read_file(pcap + ".err");
    start_phone(called, "-t 120");
    ASSERT_TRUE(phone_said(called, "binding]", 30000)) << read_file(called.out) << log_text();
    start_phone(caller, "-e '/dial sip:101@127.0.0.1:" + std::to_string(udp_port) + "' -t 120");
    ASSERT_TRUE(phone_said(caller, "Call established", 20000) && phone_said(called, "Call established", 20000))
        << read_file(caller.out) << read_file(called.out) << log_text();

    // Talk, hold (the music fades in over about a second), resume, talk.
    EXPECT_TRUE(hears_more(called, 3, 20000)) << read_file(called.out);
    EXPECT_TRUE(hears_more(caller, 2, 20000)) << read_file(caller.out);
    EXPECT_TRUE(command(caller, "hold")) << read_file(caller.out);
    EXPECT_TRUE(hears_more(called, 5, 20000)) << read_file(called.out);
    EXPECT_TRUE(command(caller, "resume")) << read_file(caller.out);
    timespec resumed{};
    clock_gettime(CLOCK_REALTIME, &resumed);
    EXPECT_TRUE(hears_more(called, 4, 20000)) << read_file(called.out);
    kill(caller.pid, SIGTERM);
    EXPECT_TRUE(stop_phone(caller, 10000)) << read_file(caller.out);
    EXPECT_TRUE(phone_said(called, "terminated", 15000)) << read_file(called.out);
    kill(called.pid, SIGTERM);
    EXPECT_TRUE(stop_phone(called, 10000)) << read_file(called.out);
    kill(tshark, SIGINT);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);

    // 101: 100's tone, then the music, then 100's tone again to the end.
    std::string wav = heard_file(called);
    ASSERT_FALSE(wav.empty()) << read_file(called.out);
    std::vector<quarter> q = quarters(wav);
    size_t first_music = 0;
    while (first_music < q.size() && !near(q[first_music], music_hz))
        first_music++;
    ASSERT_LT(first_music, q.size()) << "no music heard: " << show(q);
    size_t talk_before = 0;
    for (size_t i = 0; i < first_music; i++)
        talk_before += near(q[i], caller_hz);
    EXPECT_GE(talk_before, 8u) << show(q);
    size_t end_music = first_music;
    while (end_music < q.size() && (near(q[end_music], music_hz) || q[end_music].hz < 0))
        end_music++;
    // The quarters after the fade-in (1.5 s), less the last one that may
    // hold the resume: the music's level against the file's.
    std::vector<double> levels;
    for (size_t i = first_music + 6; i + 1 < end_music; i++)
        if (near(q[i], music_hz))
            levels.push_back(q[i].rms);
    ASSERT_GE(levels.size(), 8u) << show(q);
    std::sort(levels.begin(), levels.end());
    double median = levels[levels.size() / 2];
    double file_rms = music_amplitude * 32767 / std::sqrt(2.0);
    double db = 20 * std::log10(median / file_rms);
    printf("music heard at %.2f dB of the file (row volume 50)\n", db);
    EXPECT_NEAR(db, -6.02, 0.5) << show(q);
    size_t talk_after = 0, other_after = 0;
    for (size_t i = end_music; i < q.size(); i++) {
        talk_after += near(q[i], caller_hz);
        other_after += q[i].hz >= 0 && !near(q[i], caller_hz);
    }
    EXPECT_GE(talk_after, 8u) << show(q);
    EXPECT_LE(other_after, 1u) << show(q);

    // 100: 101's tone before the hold (its recording) and, from half a
    // second after the resume, in the RTP the daemon sends it.
    wav = heard_file(caller);
    ASSERT_FALSE(wav.empty()) << read_file(caller.out);
    q = quarters(wav);
    size_t at_far = 0, other = 0;
    for (const quarter& x : q) {
        at_far += near(x, called_hz);
        other += x.hz >= 0 && !near(x, called_hz);
    }
    EXPECT_GE(at_far, 8u) << show(q);
    EXPECT_LE(other, 1u) << show(q);
    char after[64];
    snprintf(after, sizeof after, "%ld.%09ld", static_cast<long>(resumed.tv_sec) , resumed.tv_nsec);
    std::string payloads = "tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(rtp_low) + "-" +
                           std::to_string(rtp_low + 9) + ",rtp' -Y 'rtp && rtp.p_type == 0 && frame.time_epoch > " +
                           after + " + 0.5 && !(udp.srcport >= " + std::to_string(rtp_low) +
                           " && udp.srcport <= " + std::to_string(rtp_low + 19) +
                           ")' -T fields -e rtp.payload 2>/dev/null | ";
    q = quarters("--ulaw", payloads);
    at_far = other = 0;
    for (const quarter& x : q) {
        at_far += near(x, called_hz);
        other += x.hz >= 0 && !near(x, called_hz);
    }
    EXPECT_GE(at_far, 8u) << "after the resume: " << show(q);
    EXPECT_LE(other, 1u) << "after the resume: " << show(q);

    // Both hold requests found their call.
    std::string log = log_text();
    EXPECT_EQ(log.find("Hold: Call"), std::string::npos) << log;
}
