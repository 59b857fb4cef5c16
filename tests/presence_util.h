// The fixture of the dialog-state tests: the daemon on a copy of the
// one-domain fixture with its SIP port on loopback, 101 registered at the
// called phone's port, and SIPp phones as extensions that watch, call and
// answer, each with its own injection file, digest answer and message trace.
#pragma once
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

// The value of an attribute in an XML text (first occurrence), or "".
inline std::string xml_attribute(const std::string& xml, const std::string& name)
{
    size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

class presence_daemon : public ::testing::Test {
protected:
    // Copies the fixture into a fresh folder of that name under the lock of
    // the folder, with the SIP port and the expiry bounds set.
    void copy_fixture(const std::string& name)
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty()) << name;
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_TRUE(put_sip_udp_port(dir, udp_port, { { "min_expires", "30" }, { "max_expires", "360" } }));
    }
    // An injection file of its own for each extension (<ext>.csv) and its
    // password for the digest answers.
    void phones(const std::vector<const char*>& extensions)
    {
        std::string users = read_file(dir + "/users.csv");
        for (const char* ext : extensions) {
            size_t at = users.find(std::string("\n") + ext + ";");
            ASSERT_NE(at, std::string::npos) << ext;
            std::string line = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
            std::ofstream(dir + "/" + ext + ".csv") << "SEQUENTIAL\n" << line << "\n";
            passwords[ext] = line.substr(line.rfind(';') + 1);
        }
    }
    // Starts the daemon on the copy and registers 101 once its SIP port opens.
    void start_daemon()
    {
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err)) << err;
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
        if (!dir.empty())
            std::ofstream(dir + "/daemon.log") << err;
        EXPECT_EQ(report, "") << err.substr(err.size() > 8000 ? err.size() - 8000 : 0);
    }
    void add_to_row(const std::string& file, const std::string& element)
    {
        ASSERT_TRUE(add_columns(dir + "/" + file, element)) << file;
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
    pid_t start(const std::string& command) { return start_shell(command, guard); }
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
    // Waits for a phone started in the background, which must succeed;
    // false when it hung.
    bool finished(pid_t pid, const std::string& name)
    {
        int status = 0;
        if (!wait_for_exit(pid, status, 70000))
            return false;
        guard.reaped(pid);
        EXPECT_TRUE(exited_with(status, 0)) << name << ": " << read_file(dir + "/" + name + ".out");
        return true;
    }
    // The messages a phone received that start with `start`, in order.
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

    folder_lock dir_lock;
    std::string dir, err;
    std::map<std::string, std::string> passwords;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, uas_port = 0;
    spawned d;
    process_guard guard;
};
