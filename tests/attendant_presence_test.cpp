// Busy lamps on a real call: 102 watches 101's dialog state (Event: dialog,
// with digest) while 100 calls 101 through call control and the attendant,
// on a copy of the one-domain fixture with no test-build call policy and no
// presence driver. The lamps come from the legs the attendant rings, so the
// watcher sees what a phone would: no dialog, early, confirmed, terminated,
// no dialog, one version up each time. The NOTIFY bodies are read back by
// python3's expat (calls/presence/testdata/dialog_info_check.py).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string xml_attribute(const std::string& xml, const std::string& name)
{
    size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

class AttendantPresence : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("python3") || !have("sox"))
            GTEST_SKIP() << "sipp, python3 or sox missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = fresh_dir("attendant_presence");
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        // The attendant's sounds: tones that tell apart what is played.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en' && sox -n -r 8000 -c 1 -b 16 '" +
                           dir + "/audio_moh/noise.wav' synth 20 sine 300 && sox -n -r 8000 -c 1 -b 16 '" + dir +
                           "/audio_en/ringback.wav' synth 20 sine 700"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "360");
        std::ofstream(dir + "/pbx.xml") << settings;
        // The pickup code, so the early dialog names its pickup target, and
        // 102 on the list of who may watch 101 (account 2).
        add_to_row("domains/1.xml", "<code_pickup>*87</code_pickup>");
        add_to_row("users/2.xml", "<dialog_subscribe>102</dialog_subscribe>");
        std::string users = read_file(dir + "/users.csv");
        for (const char* ext : { "100", "101", "102" }) {
            size_t at = users.find(std::string("\n") + ext + ";");
            ASSERT_NE(at, std::string::npos) << ext;
            std::string line = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
            std::ofstream(dir + "/" + ext + ".csv") << "SEQUENTIAL\n" << line << "\n";
            passwords[ext] = line.substr(line.rfind(';') + 1);
        }
        ASSERT_EQ(getenv("TELSRVD_TEST_CALL_POLICY"), nullptr);
        ASSERT_EQ(getenv("TELSRVD_TEST_PRESENCE"), nullptr);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "7" });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 20000)) << err;
        // The log is read all the time: a full pipe would stop the daemon.
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        // The SIP port opens once the threads run: retry the registration,
        // which also puts 101 at the called phone's port.
        uas_port = free_loopback_port(SOCK_DGRAM);
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = system(sipp_command("call_register.xml", "101", uas_port, "-timeout 2s").c_str()) == 0;
        ASSERT_TRUE(up) << read_file(dir + "/call_register.xml.out");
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
    void add_to_row(const std::string& file, const std::string& element)
    {
        std::string row = read_file(dir + "/" + file);
        size_t end = row.rfind("</row>");
        ASSERT_NE(end, std::string::npos) << file;
        row.insert(end, element);
        std::ofstream(dir + "/" + file) << row;
    }
    // SIPp as the extension (its own injection file and digest answer), on
    // its own loopback port, messages traced to <name>.msg.
    std::string sipp_command(const std::string& scenario, const std::string& ext, int port,
                             const std::string& options, const std::string& name = "")
    {
        std::string base = dir + "/" + (name.empty() ? scenario : name);
        return "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -inf '" + dir + "/" + ext +
               ".csv' -au " + ext + " -ap '" + passwords[ext] + "' -t u1 -i 127.0.0.1 -mi 127.0.0.1 -p " +
               std::to_string(port) + " -m 1 " + options + " -trace_msg -message_file '" + base +
               ".msg' -trace_logs -log_file '" + base + ".log' -timeout_error -nostdin 127.0.0.1:" +
               std::to_string(udp_port) + " >'" + base + ".out' 2>&1";
    }
    pid_t start(const std::string& command)
    {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        guard.pids.push_back(pid);
        return pid;
    }
    // The watcher's SIPp in the background: subscribes to `to`, answers the
    // first NOTIFY and `more` after it. False when the first never came.
    bool watch(const std::string& name, const std::string& ext, const std::string& to, int more, pid_t& pid)
    {
        std::string ready = dir + "/" + name + ".ready";
        pid = start(sipp_command("presence_watch.xml", ext, free_loopback_port(SOCK_DGRAM),
                                 "-timeout 60s -key to '" + to + "' -key more " + std::to_string(more) +
                                     " -key ready '" + ready + "'",
                                 name));
        for (int waited = 0; waited < 20000; waited += 50) {
            if (access(ready.c_str(), F_OK) == 0)
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                guard.reaped(pid);
                return false;
            }
            poll(nullptr, 0, 50);
        }
        return false;
    }
    bool finished(pid_t pid, const std::string& name)
    {
        int status = 0;
        if (!wait_for_exit(pid, status, 70000))
            return false;
        guard.reaped(pid);
        EXPECT_TRUE(exited_with(status, 0)) << name << ": " << read_file(dir + "/" + name + ".out");
        return true;
    }
    std::vector<std::string> received(const std::string& name, const std::string& start)
    {
        std::vector<std::string> out;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/" + name + ".msg")))
            if (m.rfind(start, 0) == 0)
                out.push_back(m);
        return out;
    }
    // What expat reads in each NOTIFY body, one line per document.
    std::vector<std::string> documents(const std::vector<std::string>& got, const std::string& name)
    {
        std::string files;
        for (size_t i = 0; i < got.size(); i++) {
            std::string path = dir + "/" + name + "." + std::to_string(i) + ".xml";
            std::ofstream(path, std::ios::binary) << sip_body(got[i]);
            files += " '" + path + "'";
        }
        if (got.empty())
            return {};
        return lines_of(run("python3 '" + source_dir() + "/calls/presence/testdata/dialog_info_check.py'" + files));
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }

    std::string dir, err;
    std::map<std::string, std::string> passwords;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, uas_port = 0;
    spawned d;
    process_guard guard;
};

} // namespace

// 100 calls 101, which rings 1.5 s and answers; after 1.5 s 100 hangs up,
// then, on a second call, 101. Each time 102's lamp: no dialog, then the
// call early (with the pickup target), confirmed, terminated, and no
// dialog again, each one version up; the refresh of the subscription gets
// the last document again. The dialog is the leg the attendant rang: its
// Call-ID, 101 the side that was called, both parties with their
// accounts' display names.
TEST_F(AttendantPresence, LampFollowsACallThroughTheAttendant)
{
    const struct {
        const char* hangs_up;
        const char* caller;
        const char* called;
    } calls[] = {
        { "100", "attendant_presence_uac.xml", "attendant_presence_uas.xml" },
        { "101", "attendant_presence_uac_held.xml", "attendant_presence_uas_bye.xml" },
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.hangs_up) + " hangs up");
        std::string name = std::string("watch102_") + c.hangs_up;
        pid_t watcher = -1;
        ASSERT_TRUE(watch(name, "102", "101", 4, watcher))
            << read_file(dir + "/" + name + ".out") << read_file(dir + "/" + name + ".log");

        pid_t callee = start(sipp_command(c.called, "101", uas_port, "-timeout 30s"));
        EXPECT_EQ(system(sipp_command(c.caller, "100", free_loopback_port(SOCK_DGRAM), "-timeout 30s").c_str()), 0)
            << read_file(dir + "/" + c.caller + ".out") << log_text();
        EXPECT_TRUE(finished(callee, c.called));
        EXPECT_TRUE(finished(watcher, name));

        std::vector<std::string> invites = received(c.called, "INVITE ");
        ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/" + c.called + ".msg");
        std::string call_id = sip_header(invites[0], "Call-ID");
        // The caller's own call is not the leg to 101: the attendant rang it.
        std::vector<std::string> answers = received(c.caller, "SIP/2.0 200");
        ASSERT_FALSE(answers.empty());
        EXPECT_NE(sip_header(answers[0], "Call-ID"), call_id);

        std::vector<std::string> got = received(name, "NOTIFY ");
        // Five steps, then the refresh repeats the last document.
        ASSERT_EQ(got.size(), 6u) << read_file(dir + "/" + name + ".out") << read_file(dir + "/" + name + ".msg");
        EXPECT_EQ(sip_body(got[5]), sip_body(got[4]));
        std::string id = xml_attribute(sip_body(got[1]), "id");
        EXPECT_FALSE(id.empty()) << got[1];
        for (const std::string& m : got) {
            EXPECT_EQ(sip_header(m, "Event"), "dialog") << m;
            EXPECT_EQ(sip_header(m, "Content-Type"), "application/dialog-info+xml") << m;
            EXPECT_EQ(sip_header(m, "Subscription-State").rfind("active", 0), 0u) << m;
        }
        for (size_t v = 1; v < 4; v++) {
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "id"), id) << got[v];
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "call-id"), call_id) << got[v];
            EXPECT_EQ(xml_attribute(sip_body(got[v]), "direction"), "recipient") << got[v];
        }
        // The versions go on from where the first document stands (the
        // second call's watcher starts where the first call left 101).
        std::string head = sip_body(got[0]);
        head = head.substr(std::min(head.find("<dialog-info"), head.size()));
        int first = std::atoi(xml_attribute(head, "version").c_str());
        const char* parties = " local identity=Extension 101:sip:101@localhost remote identity=Extension "
                              "100:sip:100@localhost";
        std::vector<std::string> steps = {
            "",
            id + " early" + parties + " target=sip:*87101@localhost",
            id + " confirmed" + parties,
            id + " terminated" + parties,
            "",
            "",
        };
        std::vector<std::string> want;
        for (size_t i = 0; i < steps.size(); i++)
            want.push_back(std::to_string(first + static_cast<int>(i < 5 ? i : 4)) + " full sip:101@localhost | " +
                           steps[i]);
        EXPECT_EQ(documents(got, name), want) << read_file(dir + "/" + name + ".msg");
    }
    // The calls went the real road: no test policy answered them.
    EXPECT_EQ(log_text().find("Test call policy"), std::string::npos);
}
