// Voicemail against the running daemon: a copy of the one-domain fixture
// whose greeting prompts are sox tones, one frequency per prompt. 100
// registers and calls 101, whose phone is not registered, so its mailbox
// answers; a python3 receiver keeps the greeting the caller hears, then
// SIPp plays a 1 kHz PCMU tone into the call and hangs up. The message
// row and the recorded file are then read back: its length by soxi, its
// tone by the receiver's frequency finder.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"
#include "net/tunnel_test_util.h"
#include "tests/mail_read_util.h"
#include "tests/sip_call_fixture.h"

namespace {

constexpr int MESSAGE_HZ = 1000;
constexpr int GREETING_MS = 6000; // six prompts of one second
constexpr int TALK_MS = 5000;

// The greeting prompts of 101 (name "101", no name recording), with the
// tone of each.
const struct {
    const char* file;
    int hz;
} greeting_tones[] = {
    { "audio_en/mb_this_is_the_mailbox_of.wav", 500 },
    { "audio_en/bi_1.wav", 700 },
    { "audio_en/bi_0.wav", 900 },
    // bi_1 again
    { "audio_en/mb_leave_msg_after_tone.wav", 1300 },
    { "audio_moh/mb_beep.wav", 2000 },
};
// The order heard: the name spelled is 1, 0, 1.
const int heard_order[] = { 500, 700, 900, 700, 1300, 2000 };

// The value of one column of a row file ("" when absent).
std::string column_of(const std::string& row, const std::string& column)
{
    std::smatch m;
    if (std::regex_search(row, m, std::regex("<" + column + ">([^<]*)</" + column + ">")))
        return m[1];
    return "";
}

class MailboxDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "sipp", "sox", "soxi", "python3" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name =
            std::string("mailbox_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        udp_port = free_loopback_port(SOCK_DGRAM);
        phone_port = free_loopback_port(SOCK_DGRAM);
        media_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_en' '" + dir + "/audio_moh' '" + dir + "/recordings'"));
        for (const auto& t : greeting_tones)
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + t.file + "' synth 1 sine " +
                               std::to_string(t.hz) + " vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + dir + "/talk.ul' synth " +
                           std::to_string(TALK_MS / 1000) + " sine " + std::to_string(MESSAGE_HZ) + " vol 0.5"));
        std::ofstream(dir + "/tone.pcap", std::ios::binary) << rtp_pcap(read_whole(dir + "/talk.ul"), 0, 160);
        std::string scenario = read_whole(source_path("tests/fixtures/sip/mailbox_caller.xml"));
        // The greeting starts about a second after the answer; the caller
        // talks once it is surely through.
        replace_all(scenario, "[greeting_ms]", std::to_string(GREETING_MS + 2000));
        replace_all(scenario, "[talk_ms]", std::to_string(TALK_MS + 200));
        write_text(dir + "/mailbox_caller.xml", scenario);

        prepare_copy();
        std::string line = users_csv_line(dir, "100");
        ASSERT_FALSE(line.empty());
        password = line.substr(line.rfind(';') + 1);
        write_text(dir + "/caller.csv", "SEQUENTIAL\n" + line + "\n");

        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, 30000,
                                          "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n"))
            << err;
        bool registered = false;
        for (int i = 0; i < 20 && !registered; i++)
            registered = sipp(source_path("tests/fixtures/sip/call_register.xml"), "call_register", "-timeout 3s") == 0;
        ASSERT_TRUE(registered) << report("call_register");
    }
    // More for the copy before the daemon starts.
    virtual void prepare_copy() {}
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }

    // One SIPp run as 100 calling 101 from the fixture's phone port, in the
    // copy's folder (where tone.pcap is); its exit status.
    int sipp(const std::string& scenario, const std::string& base, const std::string& options)
    {
        std::string out = dir + "/" + base;
        std::string cmd = "cd '" + dir + "' && sipp -sf '" + scenario + "' -inf '" + dir +
                          "/caller.csv' -au 100 -ap '" + password + "' -s 101 -i 127.0.0.1 -mi 127.0.0.1 -p " +
                          std::to_string(phone_port) + " -mp " + std::to_string(media_port) + " -m 1 " + options +
                          " -timeout_error -nostdin -trace_err -error_file '" + out +
                          ".err' -trace_msg -message_file '" + out + ".msg' 127.0.0.1:" +
                          std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
        return system(cmd.c_str());
    }
    std::string report(const std::string& base)
    {
        std::string out = dir + "/" + base;
        return read_whole(out + ".out") + read_whole(out + ".err") + read_whole(out + ".msg");
    }
    const std::string& log_text()
    {
        read_until(d.err_fd, err, "\x01never\x01", 1, 500);
        return err;
    }
    // The first "messages" row file that holds the text, polled until the
    // deadline: the row is written when the hang-up is handled.
    std::string wait_for_row(const std::string& text, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            for (int id = 1; id < 10; id++) {
                std::string row = read_whole(dir + "/messages/" + std::to_string(id) + ".xml");
                if (row.find(text) != std::string::npos)
                    return row + "<id>" + std::to_string(id) + "</id>";
            }
            log_text();
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    // soxi's length of the file in seconds once the server side closed it
    // (two reads agree), -1 when it never did.
    double wait_for_length(const std::string& path, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        double last = -1;
        do {
            std::string text = run("soxi -D '" + path + "' 2>/dev/null");
            double now = text.empty() ? -1 : atof(text.c_str());
            if (now > 0 && now == last)
                return now;
            last = now;
            log_text();
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    void leave_voicemail(std::string& row, std::string& id, std::string& call_id);
    int peak_of(const std::string& wav, double& ratio)
    {
        std::string peak = run("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' peak '" + wav + "'");
        int hz = 0;
        ratio = 0;
        if (sscanf(peak.c_str(), "peak %d ratio %lf", &hz, &ratio) != 2)
            return -1;
        return hz;
    }

    std::string dir, err, password;
    int udp_port = 0, phone_port = 0, media_port = 0;
    // The longest a voicemail call may take, ringing included.
    int call_seconds = 40;
    folder_lock lock;
    spawned d;
    process_guard guard;
};

// 101's mailbox takes no message ("mb_size" 0).
class MailboxDaemonGreetingOnly : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        ASSERT_TRUE(add_columns(dir + "/extensions/2.xml", "<mb_size>0</mb_size>"));
    }
};

// A message still being recorded when the daemon stopped, and a kept one.
class MailboxDaemonAfterAStop : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/messages'"));
        put_row(dir + "/messages/1.xml", "<filename>recordings/msg1.wav</filename><new>true</new>"
                                         "<start>1797706562.166</start><type>com</type><user>2</user>");
        put_row(dir + "/messages/2.xml", "<filename>recordings/msg2.wav</filename><new>true</new>"
                                         "<start>1797706562.166</start><type>vmail</type><user>2</user>");
        write_text(dir + "/messages/index.txt", "3");
        write_text(dir + "/recordings/msg1.wav", "RIFF");
        write_text(dir + "/recordings/msg2.wav", "RIFF");
    }
};

// 101's phone watches its lamp (a SIPp subscriber), and 101 has an app
// installation whose pushes go to a python3 http.server on loopback.
class MailboxDaemonLamps : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        std::string path = dir + "/extensions/2.xml";
        if (with_app) {
            // Calls go straight to the mailbox: the app is not woken to ring.
            ASSERT_TRUE(add_columns(path, "<euse>mailbox</euse>"));
            push_port = free_loopback_port(SOCK_STREAM);
            database_test::put_setting(dir, "push_url", "http://127.0.0.1:" + std::to_string(push_port) + "/fcm");
            ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/fcmregs'"));
            put_row(dir + "/fcmregs/1.xml", "<token>tok-101</token><user>2</user>");
            write_text(dir + "/fcmregs/index.txt", "2");
        }
        // A PIN the owner's phone keys (stored in the clear, as the web
        // form would store it before encryption), and a name recording
        // decided, so the owner lands at the PIN prompt.
        std::string ext = read_whole(path);
        ext = std::regex_replace(ext, std::regex("<mb_pin[^>]*>[^<]*</mb_pin>"), "");
        ext.insert(ext.rfind("</row>"), "<mb_pin>2580</mb_pin><name_use>true</name_use>");
        write_text(path, ext);
        std::string line = users_csv_line(dir, "101");
        ASSERT_FALSE(line.empty());
        write_text(dir + "/watcher.csv", "SEQUENTIAL\n" + line + "\n");
    }
    // The subscriber in the background, answering the first NOTIFY and
    // `changes` more.
    void start_watcher(int changes)
    {
        write_text(dir + "/mwi_subscriber.xml",
                   mwi_subscriber_copy(read_whole(source_path("tests/fixtures/sip/mwi_subscriber.xml")), changes));
        int port = free_loopback_port(SOCK_DGRAM);
        std::string out = dir + "/watcher";
        watcher = spawn_shell_capturing(
            "sipp -sf '" + dir + "/mwi_subscriber.xml' -inf '" + dir + "/watcher.csv' -i 127.0.0.1 -p " +
            std::to_string(port) + " -m 1 -timeout 200s -timeout_error -nostdin -trace_err -error_file '" + out +
            ".err' -trace_msg -message_file '" + out + ".msg' 127.0.0.1:" + std::to_string(udp_port));
        ASSERT_GT(watcher.pid, 0);
        guard.pids.push_back(watcher.pid);
        guard.fds.push_back(watcher.out_fd);
    }
    // The NOTIFY requests the watcher received, polled until there are n.
    std::vector<std::string> wait_for_notifies(size_t n, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<std::string> found;
        do {
            found.clear();
            std::string text = read_whole(dir + "/watcher.msg");
            for (size_t at = text.find("NOTIFY sip:"); at != std::string::npos; at = text.find("NOTIFY sip:", at + 1)) {
                size_t stop = text.find("\n-----", at);
                found.push_back(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
            }
            if (found.size() >= n)
                break;
            log_text();
        } while (std::chrono::steady_clock::now() < end);
        return found;
    }
    // The owner's phone calls its own mailbox and keys `typed` (400 ms
    // apart, "w" listens for 2 s), then hangs up; SIPp's exit status.
    int owner_calls_mailbox(const std::string& typed)
    {
        std::string scenario = read_whole(source_path("tests/fixtures/sip/keypad_caller.xml"));
        std::string played;
        for (size_t i = 0; i < typed.size(); i++) {
            if (typed[i] == 'w') {
                played += "  <pause milliseconds=\"2000\"/>\n";
                continue;
            }
            std::string key = typed[i] == '#' ? "pound" : typed[i] == '*' ? "star" : std::string(1, typed[i]);
            std::string pcap = dir + "/key" + std::to_string(i) + ".pcap";
            std::ofstream(pcap, std::ios::binary) << rfc4733_key_pcap(key, i);
            played += "  <nop><action><exec play_pcap_audio=\"" + pcap + "\"/></action></nop>\n"
                      "  <pause milliseconds=\"400\"/>\n";
        }
        replace_all(scenario, "<!-- KEYS -->", played);
        replace_all(scenario, "<!-- END -->",
                    "  <pause milliseconds=\"1000\"/>\n  <send retrans=\"500\">\n    <![CDATA[\n"
                    "      BYE [next_url] SIP/2.0\n"
                    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
                    "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
                    "      To: <sip:[service]@[field1]>[peer_tag_param]\n"
                    "      Call-ID: [call_id]\n      CSeq: 3 BYE\n      Max-Forwards: 70\n"
                    "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\" crlf=\"true\"/>\n");
        write_text(dir + "/owner_caller.xml", scenario);
        // The phone registers first, from the port it calls from.
        int port = free_loopback_port(SOCK_DGRAM);
        int status = owner_sipp(source_path("tests/fixtures/sip/call_register.xml"), "owner_register", port,
                                "-timeout 10s");
        if (status != 0)
            return status;
        int media = owner_media != 0 ? owner_media : free_loopback_port(SOCK_DGRAM);
        return owner_sipp(dir + "/owner_caller.xml", "owner_caller", port,
                          "-mp " + std::to_string(media) + " -timeout 60s");
    }
    int owner_sipp(const std::string& scenario, const std::string& base, int port, const std::string& options)
    {
        std::string out = dir + "/" + base;
        std::string cmd = "sipp -sf '" + scenario + "' -inf '" + dir + "/watcher.csv' -au 101 -ap '" +
                          owner_password() + "' -s 101 -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) +
                          " -m 1 " + options + " -timeout_error -nostdin -trace_err -error_file '" + out +
                          ".err' -trace_msg -message_file '" + out + ".msg' 127.0.0.1:" +
                          std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
        return system(cmd.c_str());
    }
    std::string owner_password()
    {
        std::string line = read_whole(dir + "/watcher.csv");
        line = line.substr(line.find('\n') + 1);
        line = line.substr(0, line.find('\n'));
        return line.substr(line.rfind(';') + 1);
    }
    int push_port = 0, owner_media = 0;
    bool with_app = true;
    spawned watcher;
};

// The same without the app: 101's own phone may register and call.
class MailboxDaemonOwner : public MailboxDaemonLamps {
protected:
    MailboxDaemonOwner() { with_app = false; }
};

// 101's mailbox mails each message, the recording attached, to two
// addresses at an aiosmtpd sink; with `transcoder` a python3 stub turns
// the WAV into MP3 by ffmpeg first.
class MailboxDaemonMail : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        smtp_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "email_smtp", "127.0.0.1:" + std::to_string(smtp_port));
        database_test::put_setting(dir, "email_from", "PBX &lt;pbx@example.com&gt;");
        database_test::put_setting(dir, "http_content", "plain");
        if (transcoder) {
            transcode_port = free_loopback_port(SOCK_STREAM);
            database_test::put_setting(dir, "transcode_url",
                                       "http://127.0.0.1:" + std::to_string(transcode_port) + "/mp3");
        }
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/email'"));
        write_text(dir + "/email/email_voicemail.htm",
                   "<html><head><title>Voicemail from {ssi variable from}</title></head><body>"
                   "<p>{ssi variable duration} seconds for {ssi variable ext}</p></body></html>");
        std::string path = dir + "/extensions/2.xml";
        std::string row = read_whole(path);
        row.insert(row.rfind("</row>"), "<email_address>a@example.com;b@example.org</email_address>"
                                        "<email_vmail>attach</email_vmail>");
        write_text(path, row);
    }
    bool transcoder = false;
    int smtp_port = 0, transcode_port = 0;
};

// The same with the system's own mail templates and texts: the built
// dictionary in the working folder (as `make run` puts it), no template on
// disk, the host's zone Europe/Berlin. 101 mails voicemails with the
// recording and missed calls.
class MailboxDaemonBuiltinMail : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        if (dictionary == nullptr || read_whole(dictionary).empty())
            GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
        ASSERT_TRUE(run_ok(std::string("cp '") + dictionary + "' '" + dir + "/telsrvd.dat'"));
        smtp_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "email_smtp", "127.0.0.1:" + std::to_string(smtp_port));
        database_test::put_setting(dir, "email_from", "PBX &lt;pbx@example.com&gt;");
        std::string path = dir + "/extensions/2.xml";
        ASSERT_TRUE(add_columns(path, "<email_address>jo@example.com</email_address>"
                                      "<email_vmail>attach</email_vmail><email_missed>email</email_missed>"));
        setenv("TZ", "Europe/Berlin", 1);
    }
    void TearDown() override
    {
        sink.stop();
        MailboxDaemon::TearDown();
        unsetenv("TZ");
    }
    void start_sink()
    {
        if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-aiosmtpd missing";
        sink.interpreter = "/usr/bin/python3";
        sink.script = "features/email/testdata/smtp_peer.py";
        sink.pump = [this] { log_text(); };
        ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
        ASSERT_NE(sink.wait_line("ready"), "");
    }
    // The next mail the sink receives, kept as name.eml and read.
    std::map<std::string, std::string> take_mail(const std::string& name)
    {
        std::string data = sink.wait_line("data ", 1200);
        EXPECT_NE(data, "") << log_text();
        if (data.empty())
            return {};
        std::string path = dir + "/" + name + ".eml";
        std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
        return read_received_mail(path);
    }
    int smtp_port = 0;
    tunnel_test::peer_process sink;
};

class MailboxDaemonMailMp3 : public MailboxDaemonMail {
protected:
    MailboxDaemonMailMp3() { transcoder = true; }
};

// The SOAP service hears of every recorded file.
class MailboxDaemonSoap : public MailboxDaemon {
protected:
    void prepare_copy() override
    {
        soap_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "soap_mailbox_file", "http://127.0.0.1:" + std::to_string(soap_port) + "/soap");
    }
    int soap_port = 0;
};

// 101's new voicemail goes to its cell phone 0170111, behind the domain's
// trunk at a SIPp carrier that only rings: one attempt a second after the
// message, one retry 25 s later.
class MailboxDaemonCell : public MailboxDaemon {
protected:
    void row(const std::string& file, const std::string& columns) { put_row(dir + "/" + file, columns); }
    void prepare_copy() override
    {
        carrier_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/trunks' '" + dir + "/dial_plan' '" + dir + "/dial_plan_entry'"));
        for (const char* table : { "trunks", "dial_plan", "dial_plan_entry" })
            write_text(dir + "/" + table + "/index.txt", "2");
        row("trunks/1.xml", "<domain>1</domain><name>Carrier</name><type>gateway</type><reg_registrar>127.0.0.1:" +
                                std::to_string(carrier_port) + "</reg_registrar>");
        row("dial_plan/1.xml", "<domain>1</domain><name>Office</name>");
        row("dial_plan_entry/1.xml", "<id>1</id><pattern>0*</pattern><preference>10</preference>"
                                     "<replacement>0*</replacement><trunk>1</trunk>");
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<default_dialplan>1</default_dialplan>"));
        std::string path = dir + "/extensions/2.xml";
        ASSERT_TRUE(add_columns(path, "<cell_dis>0170111</cell_dis><cell_mwi>1</cell_mwi>"
                                      "<cell_retries>1</cell_retries><cell_pause>25</cell_pause>"));
    }
    int carrier_port = 0;
};

// 101's app is connected (a python3-websockets client logged in on the
// web port, registered with the push token of its "fcmregs" row).
class MailboxDaemonApp : public MailboxDaemonLamps {
protected:
    void prepare_copy() override
    {
        MailboxDaemonLamps::prepare_copy();
        if (HasFatalFailure())
            return;
        http_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        database_test::put_setting(dir, "log_webclient", "9");
        std::string path = dir + "/extensions/2.xml";
        ASSERT_TRUE(add_columns(path, "<web_pass>webpw101</web_pass>"));
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
    }
    int http_port = 0;
};

// 101's mailbox over REST: the web port, 101's web password (the key of
// the signed links) and the system administrator's login.
class MailboxDaemonRest : public MailboxDaemonLamps {
protected:
    MailboxDaemonRest() { with_app = false; }
    void prepare_copy() override
    {
        MailboxDaemonLamps::prepare_copy();
        if (HasFatalFailure())
            return;
        http_port = free_loopback_port(SOCK_STREAM);
        database_test::put_setting(dir, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        database_test::put_setting(dir, "pw_user", "admin");
        database_test::put_setting(dir, "pw_pass", run("printf '%s' 'Mbox-Admin' | md5sum").substr(0, 32));
        std::string path = dir + "/extensions/2.xml";
        ASSERT_TRUE(add_columns(path, "<web_pass>webpw101</web_pass>"));
    }
    // curl's answer: the body (or the headers with "-D -"), then a line with
    // the status.
    std::string curl(const std::string& options, const std::string& path)
    {
        return run("curl -s -m 60 " + options + " -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(http_port) +
                   path + "'");
    }
    int http_port = 0;
    const std::string admin = "-u admin:Mbox-Admin";
};

// A small RFC 3842 reader: the header value of a NOTIFY, and the body's
// "name: value" lines (names without case, as the RFC's ABNF has them).
std::string header_of(const std::string& request, const std::string& name)
{
    std::smatch m;
    if (std::regex_search(request, m, std::regex("\n" + name + ": *([^\r\n]*)", std::regex::icase)))
        return m[1];
    return "";
}

std::map<std::string, std::string> message_summary(const std::string& request)
{
    std::map<std::string, std::string> out;
    size_t body = request.find("\r\n\r\n");
    if (body == std::string::npos)
        body = request.find("\n\n");
    if (body == std::string::npos)
        return out;
    std::istringstream lines(request.substr(body));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        value.erase(0, value.find_first_not_of(" \t"));
        out[name] = value;
    }
    return out;
}

} // namespace

// 100 calls 101 and talks after the greeting; the receiver's audio (what
// the caller heard) is kept in heard.ul. The message's row file and id.
void MailboxDaemon::leave_voicemail(std::string& row, std::string& id, std::string& call_id)
{
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string raw = dir + "/heard.ul", heard;
    spawned probe = spawn_shell_capturing("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' listen " +
                                          std::to_string(rtp_port) + " " + std::to_string(call_seconds) + " '" + raw + "'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;

    ASSERT_EQ(sipp(dir + "/mailbox_caller.xml", "mailbox_caller",
                   "-key rtp_port " + std::to_string(rtp_port) + " -timeout " + std::to_string(call_seconds) + "s"),
              0)
        << report("mailbox_caller") << log_text();
    std::string messages = report("mailbox_caller");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(messages, m, std::regex("Call-ID: *([^\r\n]+)"))) << messages;
    call_id = m[1];
    row = wait_for_row("<type>vmail</type>", 30000);
    ASSERT_FALSE(row.empty()) << log_text();
    id = column_of(row, "id");
    // The receiver ends 2 s after the last packet.
    bool ended = read_to_end(probe.out_fd, heard, (call_seconds + 10) * 1000);
    int status = 0;
    ASSERT_TRUE(ended && wait_for_exit(probe.pid, status, 10000)) << "probe still running: " << heard;
    guard.reaped(probe.pid);
}

TEST_F(MailboxDaemon, CallerHearsTheGreetingAndLeavesAMessageRow)
{
    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    // The delivery waits for the finished file; once the server side
    // reports it the row is available and its delivery mark is gone.
    row = wait_for_row("<avail>true</avail>", 30000);
    ASSERT_EQ(column_of(row, "id"), id) << row << log_text();
    EXPECT_EQ(column_of(row, "when"), "") << row;
    EXPECT_NEAR(atoi(column_of(row, "duration").c_str()), TALK_MS / 1000, 1) << row;
    EXPECT_EQ(column_of(row, "callid"), call_id) << row;
    EXPECT_EQ(column_of(row, "user"), "2") << row;
    EXPECT_EQ(column_of(row, "did"), "101") << row;
    EXPECT_EQ(column_of(row, "filename"), "recordings/msg" + id + ".wav") << row;

    // The greeting prompts in order, a second each, the beep last.
    std::string greeting = dir + "/greeting.wav";
    ASSERT_TRUE(run_ok("sox -t ul -r 8000 -c 1 '" + dir + "/heard.ul' -b 16 -e signed-integer '" + greeting +
                       "' silence 1 0.02 2%"));
    for (size_t i = 0; i < sizeof heard_order / sizeof heard_order[0]; i++) {
        SCOPED_TRACE("prompt " + std::to_string(i));
        std::string part = dir + "/prompt" + std::to_string(i) + ".wav";
        ASSERT_TRUE(run_ok("sox '" + greeting + "' '" + part + "' trim " + std::to_string(i) + ".2 0.6"));
        double ratio = 0;
        EXPECT_NEAR(peak_of(part, ratio), heard_order[i], 20);
        EXPECT_GE(ratio, 10.0);
    }
}

// The message file the server side recorded holds the caller's tone.
TEST_F(MailboxDaemon, RecordedFileHoldsTheCallersTone)
{
    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    std::string file = dir + "/recordings/msg" + id + ".wav";
    double length = wait_for_length(file, 30000);
    ASSERT_GT(length, 0) << "no recording at " << file << "\n" << log_text();
    EXPECT_NEAR(length, TALK_MS / 1000.0, 1.0);
    std::string pcm = dir + "/message.wav";
    ASSERT_TRUE(run_ok("sox '" + file + "' -b 16 -e signed-integer -c 1 -r 8000 '" + pcm + "'"));
    double ratio = 0;
    EXPECT_NEAR(peak_of(pcm, ratio), MESSAGE_HZ, 20);
    EXPECT_GE(ratio, 10.0);
}

// The greeting without the offer to leave a message and without the beep,
// then the mailbox hangs up; no message row is made.
TEST_F(MailboxDaemonGreetingOnly, CallerHearsTheGreetingAndIsHungUp)
{
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string raw = dir + "/heard.ul", heard;
    spawned probe = spawn_shell_capturing("python3 '" + source_path("tests/tools/rtp_tone_probe.py") + "' listen " +
                                          std::to_string(rtp_port) + " 40 '" + raw + "'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;
    ASSERT_EQ(sipp(source_path("tests/fixtures/sip/mailbox_caller_hears_bye.xml"), "mailbox_caller_hears_bye",
                   "-key rtp_port " + std::to_string(rtp_port) + " -timeout 40s"),
              0)
        << report("mailbox_caller_hears_bye") << log_text();
    bool ended = read_to_end(probe.out_fd, heard, 50000);
    int status = 0;
    ASSERT_TRUE(ended && wait_for_exit(probe.pid, status, 10000)) << "probe still running: " << heard;
    guard.reaped(probe.pid);
    EXPECT_EQ(read_whole(dir + "/messages/1.xml"), "");

    std::string greeting = dir + "/greeting.wav";
    ASSERT_TRUE(run_ok("sox -t ul -r 8000 -c 1 '" + raw + "' -b 16 -e signed-integer '" + greeting +
                       "' silence 1 0.02 2%"));
    // "This is the mailbox of", 1, 0, 1: no "leave a message", no beep.
    std::string length = run("soxi -D '" + greeting + "'");
    EXPECT_NEAR(atof(length.c_str()), 4.0, 0.5) << length;
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE("prompt " + std::to_string(i));
        std::string part = dir + "/prompt" + std::to_string(i) + ".wav";
        ASSERT_TRUE(run_ok("sox '" + greeting + "' '" + part + "' trim " + std::to_string(i) + ".2 0.6"));
        double ratio = 0;
        EXPECT_NEAR(peak_of(part, ratio), heard_order[i], 20);
    }
}

// No call survives a stop, so a message still being recorded is no
// message: its row goes at start-up and the server side removes its file.
TEST_F(MailboxDaemonAfterAStop, UnfinishedRecordingIsRemovedAtStartUp)
{
    EXPECT_EQ(read_whole(dir + "/messages/1.xml"), "");
    EXPECT_NE(read_whole(dir + "/messages/2.xml").find("<type>vmail</type>"), std::string::npos);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access((dir + "/recordings/msg1.wav").c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
        log_text();
    EXPECT_NE(access((dir + "/recordings/msg1.wav").c_str(), F_OK), 0) << log_text();
    EXPECT_EQ(access((dir + "/recordings/msg2.wav").c_str(), F_OK), 0);
}

// A voicemail turns the lamp on: one NOTIFY with the new summary after the
// one the subscription got at once, none for the unchanged recount at the
// hang-up, and one push to the app, whose "message" is itself JSON.
TEST_F(MailboxDaemonLamps, VoicemailSendsOneMessageSummaryAndOnePush)
{
    std::string sink_text;
    spawned sink = spawn_shell_capturing("python3 '" + source_path("tests/tools/http_post_sink.py") + "' " +
                                         std::to_string(push_port) + " 200");
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;

    start_watcher(1);
    if (HasFatalFailure())
        return;
    std::vector<std::string> notifies = wait_for_notifies(1, 30000);
    ASSERT_EQ(notifies.size(), 1u) << read_whole(dir + "/watcher.err") << log_text();
    EXPECT_EQ(message_summary(notifies[0])["messages-waiting"], "no") << notifies[0];

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    notifies = wait_for_notifies(2, 30000);
    ASSERT_EQ(notifies.size(), 2u) << log_text();
    const std::string& lit = notifies[1];
    EXPECT_EQ(header_of(lit, "Event"), "message-summary") << lit;
    EXPECT_EQ(header_of(lit, "Content-Type"), "application/simple-message-summary") << lit;
    std::map<std::string, std::string> summary = message_summary(lit);
    EXPECT_EQ(summary["messages-waiting"], "yes") << lit;
    EXPECT_EQ(summary["voice-message"], "1/0 (0/0)") << lit;
    EXPECT_EQ(summary["message-account"], "sip:101@localhost") << lit;

    std::string watcher_text;
    read_to_end(watcher.out_fd, watcher_text, 30000);
    int status = -1;
    ASSERT_TRUE(wait_for_exit(watcher.pid, status, 10000)) << watcher_text;
    guard.reaped(watcher.pid);
    EXPECT_EQ(status, 0) << watcher_text;

    // Every recount is logged; only the change was sent.
    ASSERT_TRUE(read_until(d.err_fd, err, "Nothing changed in the MWI state 1/0 (0/0) on user 101@localhost", 1,
                           30000))
        << err;
    std::regex sent("Sent MWI notification");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), sent), std::sregex_iterator()), 2) << err;

    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\npush ", 1, 30000)) << sink_text << log_text();
    read_until(sink.out_fd, sink_text, "\n", 3, 5000);
    EXPECT_NE(sink_text.find("post /fcm content-type=application/json headers=1"), std::string::npos) << sink_text;
    EXPECT_NE(sink_text.find("push code=yes tag=orvik action=voicemail to=tok-101"), std::string::npos) << sink_text;
}

// The round trip: the owner logs in from its own phone and hears the new
// message, the caller's tone as recorded; "7" deletes it, and at the
// hang-up the lamp goes off: the next NOTIFY after the voicemail's is "no".
TEST_F(MailboxDaemonOwner, HearsTheCallersToneDeletesItAndTheLampGoesOff)
{
    if (!have("tshark"))
        GTEST_SKIP() << "tshark missing";
    start_watcher(2);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(wait_for_notifies(1, 30000).size(), 1u) << read_whole(dir + "/watcher.err") << log_text();
    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(wait_for_notifies(2, 30000).size(), 2u) << log_text();

    // The owner listens to the file the server side recorded.
    std::string file = dir + "/recordings/msg" + id + ".wav";
    ASSERT_GT(wait_for_length(file, 30000), 0) << "no recording at " << file << "\n" << log_text();
    owner_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/owner_heard.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_loopback_capture("udp dst port " + std::to_string(owner_media), pcap, dir + "/tshark.err", 120,
                                       guard, tshark))
        << read_whole(dir + "/tshark.err");
    // Whichever keys open the stream may be lost, and "*" only clears the
    // PIN digits: two of them go first. With no prompt files but the
    // greeting's, the new message plays right after the PIN; "7" comes
    // while it still plays.
    EXPECT_EQ(owner_calls_mailbox("w**2580ww7w"), 0) << read_whole(dir + "/owner_caller.out")
                                                 << read_whole(dir + "/owner_caller.err") << log_text();
    kill(tshark, SIGINT);
    int tshark_status = 0;
    ASSERT_TRUE(wait_for_exit(tshark, tshark_status, 60000));
    guard.reaped(tshark);
    // What the owner's phone received (PCMA, the one codec it offered),
    // decoded by sox: the caller's tone.
    std::string hex = run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(owner_media) +
                          ",rtp -Y 'rtp.p_type == 8 && udp.dstport == " + std::to_string(owner_media) +
                          "' -T fields -e rtp.payload 2>/dev/null");
    std::string alaw;
    for (size_t i = 0; i + 1 < hex.size(); i++) {
        if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1])))
            continue;
        alaw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i++;
    }
    ASSERT_GE(alaw.size(), 8000u) << "less than a second of audio reached the owner\n" << log_text();
    std::ofstream(dir + "/owner_heard.al", std::ios::binary) << alaw;
    std::string heard = dir + "/owner_heard.wav";
    ASSERT_TRUE(run_ok("sox -t al -r 8000 -c 1 '" + dir + "/owner_heard.al' -b 16 -e signed-integer '" + heard + "'"));
    // The prompts around the message have tones of their own (the
    // message's number is bi_1's 700 Hz): half-second windows, of which
    // at least a second's worth are the caller's tone alone.
    double length = atof(run("soxi -D '" + heard + "'").c_str());
    int toned = 0;
    std::string peaks;
    for (int half = 0; half < static_cast<int>(length * 2); half++) {
        std::string part = dir + "/owner_window.wav";
        ASSERT_TRUE(run_ok("sox '" + heard + "' '" + part + "' trim " + std::to_string(half * 0.5) + " 0.5"));
        double ratio = 0;
        int hz = peak_of(part, ratio);
        peaks += std::to_string(hz) + "/" + std::to_string(static_cast<int>(ratio)) + " ";
        if (std::abs(hz - MESSAGE_HZ) <= 20 && ratio >= 10.0)
            toned++;
    }
    EXPECT_GE(toned, 2) << "peaks (Hz/ratio) of the half seconds heard: " << peaks;
    std::vector<std::string> notifies = wait_for_notifies(3, 30000);
    ASSERT_EQ(notifies.size(), 3u) << log_text();
    std::map<std::string, std::string> summary = message_summary(notifies[2]);
    EXPECT_EQ(summary["messages-waiting"], "no") << notifies[2];
    EXPECT_EQ(summary["voice-message"], "0/0 (0/0)") << notifies[2] << log_text();
    EXPECT_EQ(read_whole(dir + "/messages/" + id + ".xml"), "") << "the deleted message is purged";
    std::string watcher_text;
    read_to_end(watcher.out_fd, watcher_text, 30000);
    int status = -1;
    ASSERT_TRUE(wait_for_exit(watcher.pid, status, 10000)) << watcher_text;
    guard.reaped(watcher.pid);
    EXPECT_EQ(status, 0) << watcher_text;
}

// With the app on its WebSocket, the voicemail reaches it as an event, and
// the push its token would get is not sent.
TEST_F(MailboxDaemonApp, ConnectedAppGetsTheEventAndNoPush)
{
    unsetenv("TELSRVD_TEST_ROUTES");
    std::string python;
    for (const char* p : { "python3", "/usr/bin/python3" })
        if (python.empty() && run_ok(std::string(p) + " -c 'import websockets' 2>/dev/null"))
            python = p;
    if (python.empty())
        GTEST_SKIP() << "python3-websockets missing";
    std::string sink_text;
    spawned sink = spawn_shell_capturing("python3 '" + source_path("tests/tools/http_post_sink.py") + "' " +
                                         std::to_string(push_port) + " 200");
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;

    // The login: a pending session, then the form, which gives a new id.
    std::string url = "http://127.0.0.1:" + std::to_string(http_port);
    int probe = connect_when_listening(http_port, DAEMON_START_MS);
    ASSERT_GE(probe, 0) << log_text();
    close(probe);
    std::string pending = run("timeout 60 curl -s '" + url + "/test/session?origin=&level=4'");
    ASSERT_EQ(pending.size(), 20u) << pending << log_text();
    std::string reply = run("timeout 60 curl -s -D - -H 'Cookie: session=" + pending +
                            "' --data 'login_account=101&login_password=webpw101' '" + url + "/login.htm'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("\nSet-Cookie: session=([^;\r\n]+)"))) << reply;
    std::string session = m[1];

    std::string ready = dir + "/app.ready";
    spawned app = spawn_shell_capturing("timeout 200 " + python + " '" + source_path("tests/tools/webclient_peer.py") +
                                        "' " + std::to_string(http_port) + " " + session + " '" + ready +
                                        "' app:tok-101 2>&1");
    ASSERT_GT(app.pid, 0);
    guard.pids.push_back(app.pid);
    guard.fds.push_back(app.out_fd);
    std::string app_text;
    ASSERT_TRUE(read_until(app.out_fd, app_text, "{\"wskeepalive\":\"true\"}", 1, 60000)) << app_text << log_text();

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(read_until(app.out_fd, app_text, "\nnew-vm\n", 1, 60000)) << app_text << log_text();
    // The push would have been queued in the same step as the event; the
    // hang-up's recount comes after both.
    ASSERT_TRUE(read_until(d.err_fd, err, "Nothing changed in the MWI state 1/0 (0/0) on user 101@localhost", 1,
                           30000))
        << err;
    read_until(sink.out_fd, sink_text, "\npost ", 1, 1000);
    EXPECT_EQ(sink_text.find("post "), std::string::npos) << sink_text;
    EXPECT_EQ(err.find("Connect to 127.0.0.1:" + std::to_string(push_port)), std::string::npos) << err;
}

namespace {

// The parts python's email parser finds: "subject", "to", and per leaf
// part its type, file name and decoded bytes.
struct parsed_mail {
    std::string subject, to;
    std::vector<std::array<std::string, 3>> parts;
};

parsed_mail parse_mail(const std::string& path)
{
    parsed_mail m;
    std::istringstream lines(run("/usr/bin/python3 '" + source_path("features/email/testdata/mail_check.py") +
                                 "' message '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, a, b, c;
        words >> key >> a >> b >> c;
        if (key == "subject")
            m.subject = tunnel_test::unhex(a);
        else if (key == "to")
            m.to = tunnel_test::unhex(a);
        else if (key == "part")
            m.parts.push_back({ a, b, tunnel_test::unhex(c) });
    }
    return m;
}

} // namespace

// One mail per address, each with its own boundary: the HTML part and the
// recording as the attachment, byte for byte the stored file.
TEST_F(MailboxDaemonMail, EachAddressGetsTheRecordingAttached)
{
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-aiosmtpd missing";
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    sink.pump = [this] { log_text(); };
    ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    std::string wav = dir + "/" + column_of(row, "filename");
    std::set<std::string> boundaries, addresses;
    for (int i = 0; i < 2; i++) {
        std::string data = sink.wait_line("data ", 1200);
        ASSERT_NE(data, "") << log_text();
        std::string raw = tunnel_test::unhex(data.substr(5));
        std::string path = dir + "/mail" + std::to_string(i) + ".eml";
        std::ofstream(path, std::ios::binary) << raw;
        std::smatch b;
        ASSERT_TRUE(std::regex_search(raw, b, std::regex("boundary=\"?([^\"\r\n;]+)"))) << raw.substr(0, 2000);
        boundaries.insert(b[1]);
        parsed_mail m = parse_mail(path);
        addresses.insert(m.to);
        EXPECT_EQ(m.subject.rfind("Voicemail from ", 0), 0u) << m.subject;
        ASSERT_EQ(m.parts.size(), 2u) << raw.substr(0, 2000);
        EXPECT_EQ(m.parts[0][0], "text/html");
        EXPECT_NE(m.parts[0][2].find("seconds for 101"), std::string::npos) << m.parts[0][2];
        EXPECT_EQ(m.parts[1][0], "audio/wav");
        EXPECT_EQ(m.parts[1][1], "msg" + id + ".wav");
        std::string attached = dir + "/attached" + std::to_string(i) + ".wav";
        std::ofstream(attached, std::ios::binary) << m.parts[1][2];
        EXPECT_TRUE(run_ok("cmp '" + attached + "' '" + wav + "'"));
        EXPECT_GT(atof(run("soxi -D '" + attached + "'").c_str()), 1.0);
    }
    EXPECT_EQ(addresses, (std::set<std::string>{ "a@example.com", "b@example.org" }));
    EXPECT_EQ(boundaries.size(), 2u);
    sink.stop();
}

namespace {

// The checks every built-in notification passes: a parsable mail with a
// Message-ID and a Date in the host's zone, a text part of whole
// sentences beside the HTML, and an HTML part that Chromium draws.
void expect_complete_mail(std::map<std::string, std::string>& m, const std::string& dir, const std::string& name)
{
    EXPECT_FALSE(m["message_id"].empty()) << name;
    EXPECT_TRUE(m["zone"] == "+0100" || m["zone"] == "+0200") << name << " zone " << m["zone"];
    EXPECT_EQ(m["from"], "PBX <pbx@example.com>") << name;
    const std::string& text = m["text"];
    int sentences = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '.' && (i + 1 == text.size() || isspace(static_cast<unsigned char>(text[i + 1]))))
            sentences++;
    EXPECT_GE(sentences, 2) << name << ": " << text;
    EXPECT_EQ(text.find('{'), std::string::npos) << name << ": a tag left in the text: " << text;
    const std::string& html = m["html"];
    EXPECT_NE(html.find("</html>"), std::string::npos) << name;
    EXPECT_EQ(html.find("{lng"), std::string::npos) << name;
    EXPECT_EQ(html.find("{ssi"), std::string::npos) << name;
    std::string html_path = dir + "/" + name + ".html";
    std::ofstream(html_path, std::ios::binary) << html;
    long png = draw_html(html_path, dir + "/" + name + ".png");
    if (have("chromium")) {
        EXPECT_GT(png, 5000) << name << ": Chromium drew nothing";
    }
}

} // namespace

// A voicemail on a working folder with only the built-in files: the mail
// names the caller, says when and how long, carries a text part beside
// the HTML and the recording, which sox plays.
TEST_F(MailboxDaemonBuiltinMail, VoicemailMailFromTheBuiltInTemplate)
{
    start_sink();
    if (IsSkipped() || HasFatalFailure())
        return;

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    std::map<std::string, std::string> m = take_mail("voicemail");
    if (m.empty())
        return;
    EXPECT_EQ(m["subject"].rfind("Voicemail from ", 0), 0u) << m["subject"];
    EXPECT_NE(m["subject"].find("100"), std::string::npos) << m["subject"];
    EXPECT_NE(m["text"].find("Length"), std::string::npos) << m["text"];
    EXPECT_NE(m["text"].find(column_of(row, "duration") + " seconds"), std::string::npos) << m["text"];
    expect_complete_mail(m, dir, "voicemail");
    std::string attached = dir + "/voicemail.wav";
    std::ofstream(attached, std::ios::binary) << m["attachment"];
    EXPECT_EQ(m["attachment_type"], "audio/wav");
    EXPECT_GT(atof(run("soxi -D '" + attached + "'").c_str()), 1.0);
    EXPECT_EQ(err.find("Script error"), std::string::npos) << err;
}

// A caller who hangs up during the greeting leaves no message: the
// missed-call mail tells who called and when.
TEST_F(MailboxDaemonBuiltinMail, MissedCallMailFromTheBuiltInTemplate)
{
    start_sink();
    if (IsSkipped() || HasFatalFailure())
        return;

    std::string scenario = read_whole(source_path("tests/fixtures/sip/mailbox_caller.xml"));
    replace_all(scenario, "[greeting_ms]", "1500");
    replace_all(scenario, "[talk_ms]", "100");
    write_text(dir + "/hang_up_early.xml", scenario);
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp(dir + "/hang_up_early.xml", "hang_up_early", "-key rtp_port " + std::to_string(rtp_port) + " -timeout 20s"), 0)
        << report("hang_up_early") << log_text();
    std::map<std::string, std::string> m = take_mail("missed");
    if (m.empty())
        return;
    EXPECT_EQ(m["subject"].rfind("Missed call from ", 0), 0u) << m["subject"];
    EXPECT_NE(m["subject"].find("100"), std::string::npos) << m["subject"];
    EXPECT_NE(m["text"].find("Caller"), std::string::npos) << m["text"];
    expect_complete_mail(m, dir, "missed");
    EXPECT_EQ(err.find("Script error"), std::string::npos) << err;
}

// With the transcoding service the attachment is the MP3 it made.
TEST_F(MailboxDaemonMailMp3, TheAttachmentIsTheServicesMp3)
{
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0 || !have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "python3-aiosmtpd or ffmpeg missing";
    std::string stub_text;
    spawned stub = spawn_shell_capturing("python3 '" + source_path("tests/tools/transcode_stub.py") + "' " +
                                         std::to_string(transcode_port) + " 200");
    ASSERT_GT(stub.pid, 0);
    guard.pids.push_back(stub.pid);
    guard.fds.push_back(stub.out_fd);
    ASSERT_TRUE(read_until(stub.out_fd, stub_text, "ready\n", 1, 10000)) << stub_text;
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    sink.pump = [this] { log_text(); };
    ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    std::string data = sink.wait_line("data ", 1200);
    ASSERT_NE(data, "") << log_text();
    ASSERT_TRUE(read_until(stub.out_fd, stub_text, "post /mp3 content-type=audio/wav", 1, 30000)) << stub_text;
    std::string path = dir + "/mail.eml";
    std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
    parsed_mail m = parse_mail(path);
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1][0], "audio/mp3");
    EXPECT_EQ(m.parts[1][1], "msg" + id + ".mp3");
    std::string attached = dir + "/attached.mp3";
    std::ofstream(attached, std::ios::binary) << m.parts[1][2];
    EXPECT_EQ(run("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + attached + "'"),
              "mp3\n");
    sink.stop();
}

// The MailboxFile request: its two headers in that order, and a body that
// python's xml.etree reads as the call, the file and the purpose.
TEST_F(MailboxDaemonSoap, RecordedMessageIsAnnouncedByMailboxFile)
{
    std::string sink_text;
    spawned sink = spawn_shell_capturing("python3 '" + source_path("tests/tools/http_raw_sink.py") + "' " +
                                         std::to_string(soap_port) + " 200");
    ASSERT_GT(sink.pid, 0);
    guard.pids.push_back(sink.pid);
    guard.fds.push_back(sink.out_fd);
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "ready\n", 1, 10000)) << sink_text;

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(read_until(sink.out_fd, sink_text, "\nbody ", 1, 30000)) << sink_text << log_text();
    // The body's line may still be arriving.
    for (int i = 0; i < 50 && sink_text.find('\n', sink_text.find("\nbody ") + 1) == std::string::npos; i++)
        read_until(sink.out_fd, sink_text, "\x01never", 1, 100);
    EXPECT_NE(sink_text.find("request POST /soap\n"), std::string::npos) << sink_text;
    size_t action = sink_text.find("\nheader SOAPAction: MailboxFile\n");
    size_t type = sink_text.find("\nheader Content-Type: text/xml\n");
    ASSERT_NE(action, std::string::npos) << sink_text;
    ASSERT_NE(type, std::string::npos) << sink_text;
    EXPECT_LT(action, type) << sink_text;
    size_t at = sink_text.find("\nbody ") + 6;
    std::string body = tunnel_test::unhex(sink_text.substr(at, sink_text.find('\n', at) - at));
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    std::string path = dir + "/mailboxfile.xml";
    std::ofstream(path, std::ios::binary) << body;
    std::string fields = run("python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                             "[print(e.tag.split(\"}\")[-1], e.text) for e in r.iter() "
                             "if e.tag.split(\"}\")[-1] in (\"CallID\", \"File\", \"Purpose\")]' '" + path + "'");
    EXPECT_EQ(fields, "CallID " + call_id + "\nFile " + column_of(row, "filename") + "\nPurpose mailbox\n") << body;
}

// Each attempt rings the cell phone with the owner as the caller and is
// cancelled after cellphone_timeout (20 s), not before; the second comes
// after the pause while the message stays unheard.
TEST_F(MailboxDaemonCell, NewMessageRingsTheCellPhoneTwice)
{
    std::string out = dir + "/carrier";
    spawned carrier = spawn_shell_capturing(
        "sipp -sf '" + source_path("tests/fixtures/sip/callee_ringing.xml") + "' -i 127.0.0.1 -p " +
        std::to_string(carrier_port) + " -m 2 -timeout 150s -timeout_error -nostdin -trace_err -error_file '" + out +
        ".err' -trace_msg -message_file '" + out + ".msg' >'" + out + ".out' 2>&1");
    ASSERT_GT(carrier.pid, 0);
    guard.pids.push_back(carrier.pid);
    guard.fds.push_back(carrier.out_fd);

    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    int status = -1;
    ASSERT_TRUE(wait_for_exit(carrier.pid, status, 150000)) << read_whole(out + ".err") << log_text();
    guard.reaped(carrier.pid);
    EXPECT_EQ(status, 0) << read_whole(out + ".out") << read_whole(out + ".err") << log_text();

    // The trace's messages with the times SIPp stamped them.
    std::string trace = read_whole(out + ".msg");
    std::regex stamped("-{10,} ([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9.]+)\\r?\\n"
                       "UDP message (received|sent)[^\\n]*\\n\\r?\\n([A-Z]+) ");
    std::vector<std::pair<double, std::string>> received;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), stamped); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[7] != "received")
            continue;
        tm t = {};
        t.tm_year = std::stoi(m[1]) - 1900;
        t.tm_mon = std::stoi(m[2]) - 1;
        t.tm_mday = std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]);
        t.tm_min = std::stoi(m[5]);
        double seconds = static_cast<double>(timegm(&t)) + atof(m[6].str().c_str());
        received.push_back({ seconds, m[8] });
    }
    std::vector<double> invites, cancels;
    for (const auto& [at, method] : received) {
        if (method == "INVITE")
            invites.push_back(at);
        if (method == "CANCEL")
            cancels.push_back(at);
    }
    ASSERT_EQ(invites.size(), 2u) << trace;
    ASSERT_EQ(cancels.size(), 2u) << trace;
    for (int i = 0; i < 2; i++) {
        EXPECT_GE(cancels[i] - invites[i], 19.5) << trace;
        EXPECT_LE(cancels[i] - invites[i], 40.0) << trace;
    }
    EXPECT_GE(invites[1] - invites[0], 24.5) << trace;
    std::vector<std::string> requests = sipp_received_messages(trace);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("INVITE sip:0170111@127.0.0.1:" + std::to_string(carrier_port), 0), 0u) << requests[0];
    // The trunk shows the owner by its name (101 has no caller-ID number).
    EXPECT_EQ(sip_header(requests[0], "From").rfind("\"Phone Extension 101\" <sip:", 0), 0u) << requests[0];
    EXPECT_NE(log_text().find("Calling cell phone 0170111 for voicemail. Hangup after 20 seconds."), std::string::npos);
}

// The message over REST: counted, played by range and whole (a WAV that
// Python's wave reads: 8 kHz, about 5 s, the caller's tone), marked read
// (the lamp goes off), reached through the signed link of the voicemail
// mail (a python3 hashlib oracle) until its expiry, hidden from another
// account's path, and deleted.
TEST_F(MailboxDaemonRest, VoicemailIsCountedPlayedMarkedReadSignedAndDeleted)
{
    start_watcher(2);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(wait_for_notifies(1, 30000).size(), 1u) << read_whole(dir + "/watcher.err") << log_text();
    std::string row, id, call_id;
    leave_voicemail(row, id, call_id);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(wait_for_notifies(2, 30000).size(), 2u) << log_text();
    std::string file = dir + "/recordings/msg" + id + ".wav";
    ASSERT_GT(wait_for_length(file, 30000), 0) << "no recording at " << file << "\n" << log_text();
    const std::string base = "/rest/user/101@localhost/";

    EXPECT_EQ(curl(admin, base + "messages"), "1\n200");
    std::string ranged = curl(admin + " -r 0- -o /dev/null", base + "message/" + id);
    EXPECT_EQ(ranged, "\n206");
    std::string got = dir + "/got.wav";
    EXPECT_EQ(curl(admin + " -o '" + got + "'", base + "message/" + id), "\n200");
    std::string shape = run("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                            "print(w.getframerate(), w.getnchannels(), w.getnframes()/w.getframerate())\" '" +
                            got + "' 2>&1");
    int rate = 0, channels = 0;
    double seconds = 0;
    ASSERT_EQ(sscanf(shape.c_str(), "%d %d %lf", &rate, &channels, &seconds), 3) << shape;
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(channels, 1);
    // The whole recording (the hang-up may come late on a loaded machine).
    EXPECT_NEAR(seconds, wait_for_length(file, 30000), 0.1) << shape;
    EXPECT_GE(seconds, TALK_MS / 1000.0 - 1.0) << shape;
    double ratio = 0;
    EXPECT_NEAR(peak_of(got, ratio), MESSAGE_HZ, 20);
    EXPECT_GE(ratio, 10.0);

    // Marked read: the lamp goes off.
    EXPECT_EQ(curl(admin + " -o /dev/null", base + "message/" + id + "?mark=read"), "\n200");
    std::vector<std::string> notifies = wait_for_notifies(3, 30000);
    ASSERT_EQ(notifies.size(), 3u) << log_text();
    EXPECT_EQ(message_summary(notifies[2])["messages-waiting"], "no") << notifies[2];

    // The signed link, without credentials.
    auto link = [&](int seconds, const std::string& ext) {
        return run("python3 -c \"import hashlib,time,sys; e='%.3f' % (time.time() + int(sys.argv[2])); "
                   "t='101@localhost:webpw101:%s:%s' % (sys.argv[1], e); "
                   "print('/rest/user/101@localhost/message/%s/%s/%s%s' % (sys.argv[1], e, "
                   "hashlib.sha256(t.encode()).hexdigest(), sys.argv[3]), end='')\" " +
                   id + " " + std::to_string(seconds) + " " + ext);
    };
    EXPECT_EQ(curl("-o /dev/null", link(1800, ".wav")), "\n200");
    EXPECT_EQ(curl("-o /dev/null", link(1800, ".mp3")), "\n200");
    std::string expired = curl("-D - -o /dev/null", link(-5, ".wav"));
    EXPECT_NE(expired.find("403 Permission Denied"), std::string::npos) << expired;
    EXPECT_EQ(expired.find("Cache-Control"), std::string::npos) << expired;
    EXPECT_EQ(expired.substr(expired.size() - 4), "\n403");

    // Another account's path does not reach the message.
    EXPECT_EQ(curl(admin, "/rest/user/100@localhost/message/" + id), "\n404");
    ASSERT_TRUE(read_until(d.err_fd, err, "REST: Unsupported call for mailbox message retrieval", 1, 30000)) << err;
    EXPECT_EQ(curl(admin + " -X DELETE", base + "message/" + id), "true\n200");
    EXPECT_EQ(curl(admin, base + "messages"), "0\n200");
    ASSERT_TRUE(read_until(d.err_fd, err, "DELETE user message for 101", 1, 30000)) << err;
}
