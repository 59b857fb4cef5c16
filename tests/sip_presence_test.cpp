// Busy lamps and pickup lamps through the built daemon, with SIPp phones
// on a copy of the one-domain fixture: 102 and 104 watch 101's dialog state
// (Event: dialog, with digest), 103 and 106 the pickup code of their groups,
// 105 is refused; then 100 calls 101, a call that call control and the
// attendant write into the call tables as they ring 101. Every NOTIFY body is
// read back by python3's expat (calls/presence/testdata/dialog_info_check.py).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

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

std::string attribute(const std::string& xml, const std::string& name)
{
    size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class SipPresence : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("python3"))
            GTEST_SKIP() << "sipp or python3 missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = fresh_dir("sip_presence");
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        auto set = [&](const std::string& name, const std::string& value) { set_setting(settings, name, value); };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set("min_expires", "30");
        set("max_expires", "360");
        std::ofstream(dir + "/pbx.xml") << settings;
        // The pickup code; 103's pickup group, which holds 103 itself, and
        // 106's, which does not; who may watch 101, and that 104 may watch
        // but not pick up. Accounts 2 to 7 are 101 to 106.
        add_to_row("domains/1.xml", "<code_pickup>*87</code_pickup>");
        add_to_row("extensions/4.xml", "<pickups>101 103</pickups>");
        add_to_row("extensions/7.xml", "<pickups>101</pickups>");
        add_to_row("users/2.xml", "<dialog_subscribe>102 103 104:np 106</dialog_subscribe>");
        std::string users = read_file(dir + "/users.csv");
        for (const char* ext : { "100", "101", "102", "103", "104", "105", "106" }) {
            size_t at = users.find(std::string("\n") + ext + ";");
            ASSERT_NE(at, std::string::npos) << ext;
            std::string line = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
            std::ofstream(dir + "/" + ext + ".csv") << "SEQUENTIAL\n" << line << "\n";
            passwords[ext] = line.substr(line.rfind(';') + 1);
        }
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
    // A watcher's SIPp in the background: subscribes to `to`, answers the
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
    std::vector<std::string> notifies(const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/" + name + ".msg")))
            if (m.rfind("NOTIFY ", 0) == 0)
                out.push_back(m);
        return out;
    }
    // What expat reads in each NOTIFY body, one line per document.
    std::vector<std::string> documents(const std::string& name)
    {
        std::string files;
        std::vector<std::string> got = notifies(name);
        for (size_t i = 0; i < got.size(); i++) {
            std::string path = dir + "/" + name + "." + std::to_string(i) + ".xml";
            std::ofstream(path, std::ios::binary) << sip_body(got[i]);
            files += " '" + path + "'";
        }
        std::vector<std::string> lines;
        if (got.empty())
            return lines;
        std::string out = run("python3 '" + source_dir() + "/calls/presence/testdata/dialog_info_check.py'" + files);
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            lines.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return lines;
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

// RFC 4235 through a call: the watchers' first NOTIFY holds no dialog, then
// every step of the call is one new version to each of them: the ringing
// call early with the pickup target (for the pickup lamps the pickup code
// alone, for 104, who may not pick up, confirmed without targets), the
// answered call confirmed, the ended call terminated once, then no dialog.
// A refresh of the subscription in its dialog gets the last document again.
TEST_F(SipPresence, LampsFollowACallToTheWatchedExtension)
{
    struct watcher {
        const char* name;
        const char* ext;
        const char* to;
        pid_t pid = -1;
    } watchers[] = {
        { "watch102", "102", "101" },
        { "pickup103", "103", "*87" },
        { "watch104", "104", "101" },
        { "pickup106", "106", "*87" },
    };
    for (watcher& w : watchers)
        ASSERT_TRUE(watch(w.name, w.ext, w.to, 4, w.pid))
            << w.name << ": " << read_file(dir + "/" + w.name + ".out") << read_file(dir + "/" + w.name + ".log");

    // 105 is not on 101's list.
    pid_t refused = -1;
    EXPECT_FALSE(watch("watch105", "105", "101", 0, refused));
    EXPECT_NE(read_file(dir + "/watch105.log").find("answer SIP/2.0 403"), std::string::npos)
        << read_file(dir + "/watch105.out");

    pid_t callee = start(sipp_command("call_uas.xml", "101", uas_port, "-timeout 30s"));
    EXPECT_EQ(system(sipp_command("call_uac.xml", "100", free_loopback_port(SOCK_DGRAM), "-timeout 20s").c_str()), 0)
        << read_file(dir + "/call_uac.xml.out");
    EXPECT_TRUE(finished(callee, "call_uas.xml"));
    for (watcher& w : watchers)
        EXPECT_TRUE(finished(w.pid, w.name)) << w.name;

    std::string invite;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/call_uas.xml.msg")))
        if (m.rfind("INVITE ", 0) == 0)
            invite = m;
    ASSERT_FALSE(invite.empty());
    std::string call_id = sip_header(invite, "Call-ID");

    // The parties by the accounts' display names, as the legs carry them.
    const std::string parties =
        "local identity=Extension 101:sip:101@localhost remote identity=Extension 100:sip:100@localhost";
    std::vector<std::string> want102 = {
        "1 full sip:101@localhost | ",
        "2 full sip:101@localhost | ID early " + parties + " target=sip:*87101@localhost",
        "3 full sip:101@localhost | ID confirmed " + parties,
        "4 full sip:101@localhost | ID terminated " + parties,
        "5 full sip:101@localhost | ",
    };
    std::vector<std::string> want104 = want102;
    replace_all(want104[1], "early", "confirmed");
    replace_all(want104[1], " target=sip:*87101@localhost", "");
    std::vector<std::string> want103 = want102;
    for (std::string& line : want103) {
        replace_all(line, "full sip:101@localhost", "full sip:*87@localhost");
        replace_all(line, "target=sip:*87101@", "target=sip:*87@");
    }
    // 103's group holds 103, so the start-up load computed its state
    // (version 1); 106's was never computed before its first subscription.
    std::vector<std::string> want106 = want103;
    for (std::string& line : want106)
        line = std::to_string(std::stoi(line) - 1) + line.substr(line.find(' '));
    const std::vector<std::string>* wanted[] = { &want102, &want103, &want104, &want106 };
    for (size_t i = 0; i < 4; i++) {
        const watcher& w = watchers[i];
        SCOPED_TRACE(w.name);
        std::vector<std::string> got = notifies(w.name);
        // Five steps, then the refresh repeats the last document.
        ASSERT_EQ(got.size(), 6u) << read_file(dir + "/" + w.name + ".out");
        EXPECT_EQ(sip_body(got[5]), sip_body(got[4]));
        std::string id = attribute(sip_body(got[1]), "id");
        EXPECT_FALSE(id.empty()) << got[1];
        for (const std::string& m : got) {
            EXPECT_EQ(sip_header(m, "Event"), "dialog") << m;
            EXPECT_EQ(sip_header(m, "Content-Type"), "application/dialog-info+xml") << m;
            EXPECT_EQ(sip_header(m, "Subscription-State").rfind("active", 0), 0u) << m;
        }
        // The dialog is the called phone's: its Call-ID, and 101 is the
        // side that was called.
        for (size_t v = 1; v < 4; v++) {
            EXPECT_EQ(attribute(sip_body(got[v]), "call-id"), call_id) << got[v];
            EXPECT_EQ(attribute(sip_body(got[v]), "direction"), "recipient") << got[v];
        }
        std::vector<std::string> want = *wanted[i];
        want.push_back(want.back());
        for (std::string& line : want)
            replace_all(line, " ID ", " " + id + " ");
        EXPECT_EQ(documents(w.name), want);
    }
    std::string log = log_text();
    EXPECT_NE(log.find("Update pickup state for user 103"), std::string::npos);
}
