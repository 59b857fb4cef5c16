// A start on a fresh working folder that holds only the built dictionary,
// as `make run` prepares it: the summary of the listening services and the
// ready line, a port that cannot be bound named as not listening, the
// default log file, a misspelt setting named, the shipped scripts
// answering (billing, domain creation) without script errors, a broken
// script named by file and line, and --show-dict that lists and ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

// Processes whose working folder is dir.
int processes_in(const std::string& dir)
{
    int n = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (link_target(std::string("/proc/") + e->d_name + "/cwd") == dir)
            n++;
    }
    closedir(proc);
    return n;
}

// A TCP listener on 127.0.0.1:port held by the test, so the daemon's bind
// fails; -1 when it could not be made.
int hold_port(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

class FreshStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const char* dictionary = getenv("TELSRVD_DICTIONARY");
        if (dictionary == nullptr || read_file(dictionary).empty())
            GTEST_SKIP() << "no built dictionary (TELSRVD_DICTIONARY)";
        dir = locked_fresh_dir(dir_lock, std::string("fresh_start_") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok(std::string("cp '") + dictionary + "' '" + dir + "/telsrvd.dat'"));
        int low = free_loopback_ports(3);
        ASSERT_NE(low, 0);
        http_port = low;
        sip_port = low + 1;
        tls_port = low + 2;
        std::string settings = quiet_settings();
        set_setting(settings, "ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "ip_sip_tcp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "ip_sip_tls_port", "127.0.0.1:" + std::to_string(tls_port));
        // A misspelt port a new operator might write.
        set_setting(settings, "ip_http_prot", "8080");
        write_text(dir + "/pbx.xml", settings);
    }
    void TearDown() override
    {
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        }
    }
    void start()
    {
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err, DAEMON_START_MS,
                                          ": Ready"))
            << err;
        read_until(d.err_fd, err, "\n", 1, 5000); // the rest of the ready line
    }
    void stop()
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        d = spawned();
    }
    std::string fetch(const std::string& args)
    {
        return run("timeout 90 curl -s -m 60 -o '" + dir + "/body.txt' -w '%{http_code}\\n' " + args +
                   " && cat '" + dir + "/body.txt'");
    }
    std::string url(const std::string& path) const
    {
        return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'";
    }
    std::string admin_password()
    {
        std::string text = read_file(dir + "/admin-password.txt");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    folder_lock dir_lock;
    process_guard guard;
    spawned d;
    std::string dir, err;
    int http_port = 0, sip_port = 0, tls_port = 0;
};

TEST_F(FreshStart, SaysWhereEachServiceListensAndWhereToGo)
{
    start();
    if (HasFatalFailure())
        return;
    std::string sip = std::to_string(sip_port), tls = std::to_string(tls_port);
    EXPECT_NE(err.find(": Web: http://127.0.0.1:" + std::to_string(http_port) + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find(": SIP: udp/tcp 127.0.0.1:" + sip + ", tls 127.0.0.1:" + tls + "\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find(": Ready: open http://127.0.0.1:" + std::to_string(http_port) +
                       "/; the administrator's password is in " + dir + "/admin-password.txt (user admin)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Settings: unknown setting ip_http_prot, ignored (did you mean ip_http_port?)"),
              std::string::npos)
        << err;
    // A first start builds every table's index: routine, so not at the
    // default level.
    EXPECT_EQ(err.find("Rebuilding index for table"), std::string::npos) << err;
    EXPECT_EQ(err.find("Writing index for table"), std::string::npos) << err;
    // The log file of the day, beside the tables.
    char day[16];
    time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y-%m-%d", localtime(&now));
    std::string log = dir + "/telsrvd-" + day + ".log";
    EXPECT_TRUE(wait_until_true([&] { return read_file(log).find("Ready") != std::string::npos; }, 20000))
        << log;

    // The shipped scripts: a new domain and its billing answer without a
    // script error.
    std::string auth = "-u 'admin:" + admin_password() + "' ";
    std::string created = fetch(auth + "-X POST --data-binary '[\"first.example\"]' " + url("/rest/system/domains"));
    EXPECT_EQ(created.substr(0, 4), "200\n") << created;
    std::string billing = fetch(auth + url("/rest/domain/first.example/billing"));
    EXPECT_EQ(billing.substr(0, 4), "200\n") << billing << err;
    EXPECT_NE(billing.find("\"balance\":0"), std::string::npos) << billing;
    read_until(d.err_fd, err, "\x01never\x01", 1, 500);
    EXPECT_EQ(err.find("Script error"), std::string::npos) << err;
}

// A web port another program holds: the summary names it as not
// listening, the ready line has no address to open, and a start that is
// no first start does not point at the password file.
TEST_F(FreshStart, TakenPortIsNamedAsNotListening)
{
    start();
    if (HasFatalFailure())
        return;
    stop();
    int held = hold_port(http_port);
    ASSERT_GE(held, 0);
    err.clear();
    start();
    close(held);
    if (HasFatalFailure())
        return;
    EXPECT_NE(err.find(": Web: http://127.0.0.1:" + std::to_string(http_port) + " (not listening)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(": Ready, but no web port listens\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("administrator's password is in"), std::string::npos) << err;
}

// A script of the operator's with a syntax error is named with its line.
TEST_F(FreshStart, BrokenScriptIsNamedWithItsLine)
{
    std::string settings = read_file(dir + "/pbx.xml");
    set_setting(settings, "http_content", "all");
    write_text(dir + "/pbx.xml", settings);
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js'"));
    write_text(dir + "/js/manifest.json", "{\"broken.js\":true}");
    write_text(dir + "/js/broken.js", "var a = 1;\nvar b = 2;\nvar c = ;\n");
    start();
    if (HasFatalFailure())
        return;
    size_t at = err.find("Compilation for broken.js failed: ");
    ASSERT_NE(at, std::string::npos) << err;
    std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find("line 3"), std::string::npos) << line;
}

// Listing the built-in files ends the process: nothing stays behind in the
// folder, and no port of its settings is taken.
TEST_F(FreshStart, ShowDictListsTheEntriesAndExits)
{
    EXPECT_EQ(processes_in(dir), 0);
    std::string out = run("cd '" + dir + "' && '" + binary_path() + "' --show-dict; echo \"exit $?\"");
    for (const char* name : { ": dict.json (", ": email_voicemail.htm (", ": email_welcome.htm (",
                              ": internals.js (", ": billing.js (", "exit 0\n" })
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(processes_in(dir), 0);
    int fd = connect_loopback(http_port);
    EXPECT_LT(fd, 0) << "a listing daemon holds the web port";
    if (fd >= 0)
        close(fd);
    EXPECT_FALSE(udp_port_bound(sip_port));
}

} // namespace
