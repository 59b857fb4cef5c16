// A fax into the running daemon over T.38: a copy of the one-domain
// fixture with an auto attendant on 500 answers extension 100's call
// (SIPp), the caller switches the call to T.38 with a re-INVITE, and
// spandsp's T.38 terminal (tests/tools/t38_peer, a test peer only) sends a
// two-page TIFF. The daemon answers the re-INVITE once (no offer of its
// own), receives both pages into "fax-1.pdf" and ends the call after DCN.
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
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

void write_row(const std::string& path, const std::string& columns)
{
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>"
                                          << columns << "</row>";
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string peer_binary()
{
    std::string d = getenv("TELSRVD_BINARY") != nullptr ? getenv("TELSRVD_BINARY") : "./";
    return d.substr(0, d.rfind('/') + 1) + "t38_peer";
}

std::string fax_peer(const std::string& arguments)
{
    return "/usr/bin/python3 " + source_path("media/fax/testdata/fax_peer.py") + " " + arguments;
}

TEST(FaxT38Daemon, AFaxOverT38BecomesTheCallsDocument)
{
    for (const char* tool : { "sipp", "qpdf", "pdfinfo" })
        if (!have(tool))
            GTEST_SKIP() << tool << " missing";
    if (!run_ok("test -x '" + peer_binary() + "'") || !run_ok("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "tests/tools/t38_peer (libspandsp-dev) or python3-pil missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    folder_lock lock;
    ASSERT_TRUE(lock.lock(absolute("fax_t38_daemon"))) << strerror(errno);
    std::string dir = database_test::copy_fixture("one-domain", "fax_t38_daemon");
    int udp_port = free_loopback_port(SOCK_DGRAM);
    int phone_port = free_loopback_port(SOCK_DGRAM);
    database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
    database_test::put_setting(dir, "port_bind4", "127.0.0.1");
    // Account 101 is the auto attendant (its "attendants" row 1), dialled as 500.
    write_row(dir + "/users/101.xml", "<alias>101</alias><domain>1</domain><id>1</id><type>attendants</type>");
    write_text(dir + "/users/index.txt", "102");
    write_row(dir + "/user_alias/101.xml",
              "<display>500</display><domain>1</domain><name>500</name><type>acc</type><user>101</user>");
    write_text(dir + "/user_alias/index.txt", "102");
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/attendants'"));
    write_row(dir + "/attendants/1.xml", "");
    write_text(dir + "/attendants/index.txt", "2");
    std::string users = read_whole(dir + "/users.csv");
    size_t at = users.find("\n100;");
    ASSERT_NE(at, std::string::npos);
    std::string line = users.substr(at + 1, users.find('\n', at + 1) - at - 1);
    std::string password = line.substr(line.rfind(';') + 1);
    write_text(dir + "/caller.csv", "SEQUENTIAL\n" + line + "\n");
    ASSERT_TRUE(run_ok(fax_peer("short 300 'A fax into the daemon' '" + dir + "/page.raw'")));
    ASSERT_TRUE(run_ok(fax_peer("tiff '" + dir + "/page.raw' 1728 '" + dir + "/sent.tif' 2")));

    process_guard guard;
    spawned d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    std::string err;
    ASSERT_TRUE(read_until(d.err_fd, err, "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n", 1,
                           30000))
        << err;
    auto sipp = [&](const std::string& scenario, const std::string& options) {
        std::string base = dir + "/" + scenario;
        std::string cmd = "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) + "' -inf '" + dir +
                          "/caller.csv' -au 100 -ap '" + password + "' -s 500 -i 127.0.0.1 -mi 127.0.0.1 -p " +
                          std::to_string(phone_port) + " -m 1 " + options +
                          " -timeout_error -nostdin -trace_err -error_file '" + base +
                          ".err' -trace_msg -message_file '" + base + ".msg' 127.0.0.1:" +
                          std::to_string(udp_port) + " >'" + base + ".out' 2>&1";
        return system(cmd.c_str());
    };
    auto report = [&](const std::string& scenario) {
        std::string base = dir + "/" + scenario;
        return read_whole(base + ".out") + read_whole(base + ".err") + read_whole(base + ".msg");
    };
    bool registered = false;
    for (int i = 0; i < 20 && !registered; i++)
        registered = sipp("call_register.xml", "-timeout 3s") == 0;
    ASSERT_TRUE(registered) << report("call_register.xml");

    // The log at level 9 during the fax is more than a pipe holds: it is
    // read all the time from here on.
    std::mutex err_mutex;
    std::atomic<bool> stop_drain{ false };
    std::thread drainer(drain_log, d.err_fd, std::ref(err), std::ref(err_mutex), std::cref(stop_drain));
    auto log_text = [&]() {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    };

    // The terminal learns the daemon's address from its first packet.
    FILE* terminal = popen((peer_binary() + " send 0 '" + dir + "/sent.tif' --timeout 150 2>'" + dir +
                            "/t38_peer.err'").c_str(), "r");
    ASSERT_NE(terminal, nullptr);
    char first[64] = "";
    int t38_port = 0;
    if (fgets(first, sizeof first, terminal) != nullptr)
        sscanf(first, "port %d", &t38_port);
    ASSERT_GT(t38_port, 0);
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    int rc = sipp("fax_t38_uac.xml", "-key t38_port " + std::to_string(t38_port) + " -key rtp_port " +
                                         std::to_string(rtp_port) + " -timeout 180s");
    std::string result;
    char buf[256];
    while (fgets(buf, sizeof buf, terminal) != nullptr)
        result += buf;
    int terminal_rc = pclose(terminal);
    std::string log = log_text();
    EXPECT_EQ(rc, 0) << report("fax_t38_uac.xml") << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    EXPECT_EQ(terminal_rc, 0) << result << read_whole(dir + "/t38_peer.err");
    EXPECT_NE(result.find("result 0 OK pages 2"), std::string::npos) << result;
    EXPECT_NE(log.find("T38 offer triggers FAX"), std::string::npos);
    EXPECT_NE(log.find("Successfully received 2 FAX pages from sender (write to fax-1.pdf)"), std::string::npos);

    // The document: written by the audio file worker once the last piece
    // is queued, so it may come a moment after the call.
    std::string pdf = dir + "/fax-1.pdf";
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
    if (have("pdftoppm")) {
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
    stop_drain = true;
    drainer.join();
    EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    write_text(dir + "/daemon.log", err);
}

} // namespace
