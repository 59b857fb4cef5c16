// Faxes into the running daemon: a copy of the one-domain fixture, the
// caller registered as 100 by SIPp, a two-page TIFF sent by spandsp's fax
// terminals (tests/tools/t38_peer and fax_audio_peer, test peers only).
//
// Over T.38: an auto attendant on 500 answers, the caller switches the
// call to T.38 with a re-INVITE; the daemon answers the re-INVITE once (no
// offer of its own), receives both pages into "fax-1.pdf" and ends the
// call after DCN.
//
// Over audio: 101's mailbox answers, hears the calling tone, answers it
// with CED and takes the fax on its V.21/V.29 modem from PCMU RTP, with
// T.38 switched off; the pages become the message's document.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <fstream>
#include <regex>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string peer_binary(const std::string& name)
{
    std::string d = getenv("TELSRVD_BINARY") != nullptr ? getenv("TELSRVD_BINARY") : "./";
    return d.substr(0, d.rfind('/') + 1) + name;
}

std::string fax_peer(const std::string& arguments)
{
    return "/usr/bin/python3 " + source_path("media/fax/testdata/fax_peer.py") + " " + arguments;
}

class FaxDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "sipp", "qpdf", "pdfinfo" })
            if (!have(tool))
                GTEST_SKIP() << tool << " missing";
        if (!run_ok("test -x '" + peer_binary("t38_peer") + "'") ||
            !run_ok("test -x '" + peer_binary("fax_audio_peer") + "'") || !run_ok("/usr/bin/python3 -c 'import PIL'"))
            GTEST_SKIP() << "tests/tools/t38_peer, fax_audio_peer (libspandsp-dev) or python3-pil missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name = std::string("fax_daemon_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(lock.lock(absolute(name))) << strerror(errno);
        dir = database_test::copy_fixture("one-domain", name);
        udp_port = free_loopback_port(SOCK_DGRAM);
        phone_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        database_test::put_setting(dir, "port_bind4", "127.0.0.1");
        prepare_copy();
        std::string line = users_csv_line(dir, "100");
        ASSERT_FALSE(line.empty());
        password = line.substr(line.rfind(';') + 1);
        write_text(dir + "/caller.csv", "SEQUENTIAL\n" + line + "\n");
        ASSERT_TRUE(run_ok(fax_peer("short 300 'A fax into the daemon' '" + dir + "/page.raw'")));
        ASSERT_TRUE(run_ok(fax_peer("tiff '" + dir + "/page.raw' 1728 '" + dir + "/sent.tif' 2")));

        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "9" }, err, 30000,
                                          "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n"))
            << err;
        bool registered = false;
        for (int i = 0; i < 20 && !registered; i++)
            registered = sipp("call_register.xml", "500", "-timeout 3s") == 0;
        ASSERT_TRUE(registered) << report("call_register.xml");
        // The log at level 9 during the fax is more than a pipe holds: it
        // is read all the time from here on.
        drainer = std::thread(drain_log, d.err_fd, std::ref(err), std::ref(err_mutex), std::cref(stop_drain));
    }
    void TearDown() override
    {
        stop_drain = true;
        if (drainer.joinable())
            drainer.join();
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        }
        if (!dir.empty())
            write_text(dir + "/daemon.log", err);
    }
    virtual void prepare_copy() {}

    int sipp(const std::string& scenario, const std::string& service, const std::string& options)
    {
        std::string base = dir + "/" + scenario;
        std::string cmd = "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) + "' -inf '" + dir +
                          "/caller.csv' -au 100 -ap '" + password + "' -s " + service +
                          " -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(phone_port) + " -m 1 " + options +
                          " -timeout_error -nostdin -trace_err -error_file '" + base +
                          ".err' -trace_msg -message_file '" + base + ".msg' 127.0.0.1:" +
                          std::to_string(udp_port) + " >'" + base + ".out' 2>&1";
        return system(cmd.c_str());
    }
    std::string report(const std::string& scenario)
    {
        std::string base = dir + "/" + scenario;
        return read_whole(base + ".out") + read_whole(base + ".err") + read_whole(base + ".msg");
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Whether the line reaches the drain thread within 30 s.
    bool logged(const std::string& text)
    {
        return wait_until_true([&] { return log_text().find(text) != std::string::npos; }, 30000);
    }
    std::string log_tail()
    {
        std::string log = log_text();
        return log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    }
    // The received document holds both pages as they were sent: written by
    // the audio file worker once the last piece is queued, so it may come a
    // moment after the call.
    void expect_document(const std::string& pdf)
    {
        std::string check;
        for (int i = 0; i < 100; i++) {
            check = run("qpdf --check '" + pdf + "' 2>&1");
            if (check.find("No syntax or stream encoding errors found") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
        std::string info = run("pdfinfo '" + pdf + "' 2>&1");
        EXPECT_NE(info.find("\nPages:           2\n"), std::string::npos) << info;
        if (!have("pdftoppm"))
            return;
        ASSERT_TRUE(run_ok("pdftoppm -mono -r 204 '" + pdf + "' '" + dir + "/received'"));
        for (int page = 1; page <= 2; page++) {
            SCOPED_TRACE(page);
            std::string counts = run(fax_peer("render '" + dir + "/received-" + std::to_string(page) + ".pbm' '" +
                                              dir + "/page.raw' 1728 204"));
            int seen = 0, source = 0, meant = 0, rendered = 0;
            ASSERT_EQ(sscanf(counts.c_str(), "black %d %d %d %d", &seen, &source, &meant, &rendered), 4) << counts;
            EXPECT_GE(seen, source * 0.99) << counts;
            EXPECT_GE(meant, rendered * 0.99) << counts;
        }
    }

    std::string dir, password, err;
    int udp_port = 0, phone_port = 0;
    folder_lock lock;
    process_guard guard;
    spawned d;
    std::mutex err_mutex;
    std::atomic<bool> stop_drain{ false };
    std::thread drainer;
};

// Account 101 is the auto attendant (its "attendants" row 1), dialled as 500.
class FaxDaemonT38 : public FaxDaemon {
protected:
    void prepare_copy() override
    {
        put_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>attendants</type>");
        write_text(dir + "/users/index.txt", "102");
        put_row(dir + "/user_alias/101.xml",
                  "<display>500</display><domain>1</domain><name>500</name><type>acc</type><user>101</user>");
        write_text(dir + "/user_alias/index.txt", "102");
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants'"));
        put_row(dir + "/attendants/1.xml", "");
        write_text(dir + "/attendants/index.txt", "2");
    }
};

TEST_F(FaxDaemonT38, AFaxOverT38BecomesTheCallsDocument)
{
    // The terminal learns the daemon's address from its first packet.
    FILE* terminal = popen((peer_binary("t38_peer") + " send 0 '" + dir + "/sent.tif' --timeout 150 2>'" + dir +
                            "/t38_peer.err'").c_str(), "r");
    ASSERT_NE(terminal, nullptr);
    char first[64] = "";
    int t38_port = 0;
    if (fgets(first, sizeof first, terminal) != nullptr)
        sscanf(first, "port %d", &t38_port);
    ASSERT_GT(t38_port, 0);
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    int rc = sipp("fax_t38_uac.xml", "500", "-key t38_port " + std::to_string(t38_port) + " -key rtp_port " +
                                               std::to_string(rtp_port) + " -timeout 180s");
    std::string result;
    char buf[256];
    while (fgets(buf, sizeof buf, terminal) != nullptr)
        result += buf;
    int terminal_rc = pclose(terminal);
    // The document's line may reach the drain thread after the peers end.
    logged("Successfully received 2 FAX pages from sender");
    std::string log = log_text();
    EXPECT_EQ(rc, 0) << report("fax_t38_uac.xml") << log_tail();
    EXPECT_EQ(terminal_rc, 0) << result << read_whole(dir + "/t38_peer.err");
    EXPECT_NE(result.find("result 0 OK pages 2"), std::string::npos) << result;
    EXPECT_NE(log.find("T38 offer triggers FAX"), std::string::npos);
    EXPECT_NE(log.find("Successfully received 2 FAX pages from sender (write to fax-1.pdf)"), std::string::npos);
    expect_document(dir + "/fax-1.pdf");
}

// T.38 off for the system: the mailbox takes the fax over audio.
class FaxDaemonAudio : public FaxDaemon {
protected:
    void prepare_copy() override
    {
        database_test::put_setting(dir, "t38_enabled", "false");
        // The greeting (a second of tone per prompt) is what the calling
        // tone interrupts: without it the mailbox would be recording by then.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_en' '" + dir + "/audio_moh'"));
        for (const char* prompt : { "audio_en/mb_this_is_the_mailbox_of.wav", "audio_en/bi_1.wav", "audio_en/bi_0.wav",
                                    "audio_en/mb_leave_msg_after_tone.wav", "audio_moh/mb_beep.wav" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + prompt + "' synth 1 sine 440 vol 0.3"));
    }
};

TEST_F(FaxDaemonAudio, AFaxOverPcmuToTheMailboxBecomesItsDocument)
{
    if (!run_ok("/usr/bin/python3 -c 'import numpy'"))
        GTEST_SKIP() << "python3-numpy missing";
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    int sipp_media = free_loopback_port(SOCK_DGRAM);
    std::string bridge = "FAX_PEER_ERR='" + dir + "/fax_audio_peer.err' /usr/bin/python3 " +
                         source_path("tests/tools/fax_rtp_bridge.py") + " " + peer_binary("fax_audio_peer") + " '" +
                         dir + "/sent.tif' " + std::to_string(rtp_port) + " 2>'" + dir + "/bridge.err'";
    FILE* line = popen(bridge.c_str(), "r");
    ASSERT_NE(line, nullptr);
    int rc = sipp("fax_audio_uac.xml", "101", "-key rtp_port " + std::to_string(rtp_port) + " -mp " +
                                                  std::to_string(sipp_media) + " -timeout 240s");
    std::string result;
    char buf[256];
    while (fgets(buf, sizeof buf, line) != nullptr)
        result += buf;
    int line_rc = pclose(line);
    // The document's line may reach the drain thread after the peers end.
    logged("Successfully received 2 FAX pages from sender");
    std::string log = log_text();
    EXPECT_EQ(rc, 0) << report("fax_audio_uac.xml") << log_tail();
    EXPECT_EQ(line_rc, 0) << result << read_whole(dir + "/bridge.err") << read_whole(dir + "/fax_audio_peer.err");
    EXPECT_NE(result.find("result 0 OK pages 2"), std::string::npos) << result << log_tail();
    // The answer tone: 3.3 s of 2100 Hz, then V.21 (CSI and DIS).
    int ced_ms = 0, v21 = 0;
    size_t at = result.find("ced_ms ");
    ASSERT_NE(at, std::string::npos) << result;
    ASSERT_EQ(sscanf(result.c_str() + at, "ced_ms %d v21_after_ced %d", &ced_ms, &v21), 2) << result;
    EXPECT_GE(ced_ms, 3100) << result;
    EXPECT_LE(ced_ms, 3600) << result;
    EXPECT_EQ(v21, 1) << result;
    EXPECT_NE(log.find("Goto CED"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Successfully received 2 FAX pages from sender \\(write to ([^)]+)\\)")))
        << log_tail();
    std::string file = m[1];
    expect_document(file[0] == '/' ? file : dir + "/" + file);
}

} // namespace
