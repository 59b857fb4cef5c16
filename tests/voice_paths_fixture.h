// The daemon of the voice path tests, on a copy of the one-domain fixture
// with the prompt set the build made (TELSRVD_VOICE): the auto attendant
// 500, the conference room 700 (PIN 1234, user PIN 56), the agent group 600
// with its agent 104, 101's mailbox PIN 4728 and 100's mailbox without a
// PIN. Each caller is tests/tools/voice_caller.py: it waits until it hears
// a prompt in the RTP it receives (cross-correlation with the prompt file),
// then presses the next RFC 4733 key.
#pragma once
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace voice_paths {

inline std::string column_of(const std::string& row, const std::string& column)
{
    std::smatch m;
    if (std::regex_search(row, m, std::regex("<" + column + ">([^<]*)</" + column + ">")))
        return m[1];
    return "";
}

class VoicePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* voice = getenv("TELSRVD_VOICE");
        if (voice == nullptr || access((std::string(voice) + "/audio_en/aa_no_answer.wav").c_str(), R_OK) != 0)
            GTEST_SKIP() << "the build's voice (TELSRVD_VOICE) is missing";
        for (const char* tool : { "sipp", "/usr/bin/python3" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        if (!run_ok("/usr/bin/python3 -c 'import numpy'"))
            GTEST_SKIP() << "python3-numpy missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name = std::string("voice_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        ASSERT_TRUE(run_ok("cp -r '" + std::string(voice) + "/audio_en' '" + std::string(voice) + "/audio_moh' '" +
                           dir + "/' && mkdir -p '" + dir + "/recordings'"));
        if (access((std::string(voice) + "/audio_de").c_str(), R_OK) == 0) {
            ASSERT_TRUE(run_ok("cp -r '" + std::string(voice) + "/audio_de' '" + dir + "/'"));
        }
        udp_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        // 101 (account 2) rings for 5 s; its mailbox PIN is known.
        std::string ext = read_whole(dir + "/extensions/2.xml");
        ext = std::regex_replace(ext, std::regex("<mb_pin[^>]*>[^<]*</mb_pin>"), "<mb_pin>4728</mb_pin>");
        ext.insert(ext.rfind("</row>"), "<cfn_timeout>5</cfn_timeout><mb_timeout>5</mb_timeout>");
        write_text(dir + "/extensions/2.xml", ext);
        // 100 (account 1) has no PIN: its first call to its mailbox asks for the name.
        std::string own = read_whole(dir + "/extensions/1.xml");
        write_text(dir + "/extensions/1.xml", std::regex_replace(own, std::regex("<mb_pin[^>]*>[^<]*</mb_pin>"), ""));
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<code_govm>*97</code_govm><code_agent_login>*64</code_agent_login>"
                                                         "<code_agent_logout>*65</code_agent_logout>" + domain_columns));
        prepare_copy();
        // The SIP port opens once the threads run: the first registration
        // retries until it does.
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "5" }, err,
                                          DAEMON_START_MS))
            << err;
    }
    // Account 101 is the auto attendant 500 (its "attendants" row 1, the
    // defaults: the welcome, then the extension asked for).
    virtual void prepare_copy()
    {
        write_text(dir + "/users/index.txt", "104");
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>attendants</type>");
        write_text(dir + "/user_alias/index.txt", "104");
        put_row(dir + "/user_alias/101.xml", "<domain>1</domain><name>500</name><type>acc</type><user>101</user>");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants' '" + dir + "/conferences'"));
        write_text(dir + "/attendants/index.txt", "2");
        put_row(dir + "/attendants/1.xml", "<name>Welcome</name>");
        // Account 102 is the conference room 700, with a PIN.
        put_row(dir + "/users/102.xml", "<alias>102</alias><domain>1</domain><id>1</id><type>conferences</type>");
        put_row(dir + "/user_alias/102.xml", "<domain>1</domain><name>700</name><type>acc</type><user>102</user>");
        write_text(dir + "/conferences/index.txt", "2");
        put_row(dir + "/conferences/1.xml", "<name>Room</name><pin>1234</pin><upin>56</upin>");
        // Account 103 is the agent group 600; 104 its agent, logged out.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/acds'"));
        put_row(dir + "/users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>acds</type>");
        put_row(dir + "/user_alias/103.xml", "<domain>1</domain><name>600</name><type>acc</type><user>103</user>");
        write_text(dir + "/acds/index.txt", "2");
        put_row(dir + "/acds/1.xml", "<all_agents>104</all_agents><wavfile0>$a/acd_welcome.wav</wavfile0>"
                                     "<readpos>true</readpos>");
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }

    std::string password_of(const std::string& user)
    {
        std::string line = users_csv_line(dir, user);
        return line.substr(line.rfind(';') + 1);
    }
    std::string sipp_command(const std::string& scenario, const std::string& user, const std::string& base,
                             int port, const std::string& options)
    {
        write_text(dir + "/" + base + ".csv", "SEQUENTIAL\n" + users_csv_line(dir, user) + "\n");
        std::string out = dir + "/" + base;
        return "sipp -sf '" + scenario + "' -inf '" + out + ".csv' -au " + user + " -ap '" + password_of(user) +
               "' -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file '" + out + ".err' -trace_msg -message_file '" + out +
               ".msg' 127.0.0.1:" + std::to_string(udp_port) + " >'" + out + ".out' 2>&1";
    }
    // A caller of `from` dialling `to` that walks the steps; started in the
    // background, its lines in <base>.out.
    pid_t walk(const std::string& base, const std::string& from, const std::string& to, const std::string& steps)
    {
        std::string cmd = "/usr/bin/python3 '" + source_path("tests/tools/voice_caller.py") + "' --proxy 127.0.0.1:" +
                          std::to_string(udp_port) + " --user " + from + " --password '" + password_of(from) +
                          "' --domain localhost --to '" + to + "' --sip-port " +
                          std::to_string(free_loopback_port(SOCK_DGRAM)) + " --media-port " +
                          std::to_string(free_loopback_port(SOCK_DGRAM)) + " --prompts '" + dir + "/audio_en," +
                          dir + "/audio_de," + dir + "/audio_moh' --timeout 90 --steps '" + steps + "' --wav '" + dir +
                          "/" + base + ".wav' >'" + dir + "/" + base + ".out' 2>&1";
        return start_shell(cmd, guard);
    }
    // Waits for a walk, reading the daemon's log meanwhile.
    void finish(pid_t pid, int& status)
    {
        status = -1;
        int raw = 0;
        if (wait_for_exit_reading(pid, raw, 150000, guard, d.err_fd, err))
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    static long size_of(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    std::string out_of(const std::string& base) { return read_whole(dir + "/" + base + ".out"); }

    // An extension's phone: registered, it rings and never answers
    // (callee_ringing.xml); its messages in ring<user>.msg.
    pid_t ringing_phone(const std::string& user = "101", const std::string& scenario = "callee_ringing.xml")
    {
        int port = free_loopback_port(SOCK_DGRAM);
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = system(sipp_command(source_path("tests/fixtures/sip/call_register.xml"), user, "reg" + user, port,
                                     "-m 1 -timeout 3s")
                            .c_str()) == 0;
        EXPECT_TRUE(up) << read_whole(dir + "/reg" + user + ".out");
        pid_t pid = start_shell(sipp_command(source_path("tests/fixtures/sip/" + scenario), user,
                                             "ring" + user, port, "-m 1 -timeout 60s -trace_msg"),
                                guard);
        EXPECT_TRUE(wait_for_udp_port(port));
        return pid;
    }
    // 101's lamp: subscribes to its message summary and answers `changes`
    // NOTIFYs after the first.
    void start_watcher(int changes)
    {
        write_text(dir + "/mwi_subscriber.xml",
                   mwi_subscriber_copy(read_whole(source_path("tests/fixtures/sip/mwi_subscriber.xml")), changes));
        watcher = start_shell(sipp_command(dir + "/mwi_subscriber.xml", "101", "watcher",
                                           free_loopback_port(SOCK_DGRAM), "-m 1 -timeout 200s"),
                              guard);
    }
    std::vector<std::string> notifies()
    {
        std::vector<std::string> found;
        for (const std::string& m : sipp_received_messages(read_whole(dir + "/watcher.msg")))
            if (m.rfind("NOTIFY ", 0) == 0)
                found.push_back(m);
        return found;
    }
    // The rows of "messages" of 101 (account 2).
    std::vector<std::string> messages_of_101()
    {
        std::vector<std::string> rows;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/messages", ec)) {
            if (entry.path().extension() != ".xml")
                continue;
            std::string row = read_whole(entry.path().string());
            if (column_of(row, "user") == "2")
                rows.push_back(row);
        }
        return rows;
    }
    template <typename F>
    bool wait_until(F done, int timeout_ms = 30000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            read_until(d.err_fd, err, "\x01never\x01", 1, 200);
        }
        return true;
    }

    std::string domain_columns;
    std::string dir, err;
    int udp_port = 0;
    pid_t watcher = 0;
    folder_lock lock;
    spawned d;
    process_guard guard;
};

// The same domain speaking German, with the German tones.
class VoicePathsGerman : public VoicePaths {
protected:
    void SetUp() override
    {
        domain_columns = "<lang_audio>de</lang_audio><lang_tones>de</lang_tones>";
        VoicePaths::SetUp();
    }
};

} // namespace voice_paths
