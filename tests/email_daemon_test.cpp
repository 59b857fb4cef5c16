// Mail leaving the daemon: a queued mail reaches an aiosmtpd sink and
// python's email parser reads it; mail stored when the daemon was killed
// goes out after the next start, without waiting for new mail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include <string>

#include "net/tunnel_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

void write_text(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

class EmailDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-aiosmtpd is missing";
    }

    void prepare(const std::string& name)
    {
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        smtp_port = free_loopback_port(SOCK_STREAM);
        std::string settings = quiet_settings();
        set_setting(settings, "email_smtp", "127.0.0.1:" + std::to_string(smtp_port));
        set_setting(settings, "email_from", "PBX &lt;pbx@example.com&gt;");
        set_setting(settings, "log_event_email", "9");
        write_text(dir + "/pbx.xml", settings);
    }

    // Starts the daemon; with mails, TELSRVD_TEST_MAIL queues one per address.
    void start(const std::string& mails)
    {
        if (!mails.empty())
            setenv("TELSRVD_TEST_MAIL", mails.c_str(), 1);
        bool up = start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err);
        unsetenv("TELSRVD_TEST_MAIL");
        ASSERT_TRUE(up) << err;
    }

    // The sink, reading the daemon's standard error while it waits (a full
    // pipe would stop the daemon).
    void start_sink()
    {
        sink.interpreter = "/usr/bin/python3";
        sink.script = "features/email/testdata/smtp_peer.py";
        sink.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
        ASSERT_TRUE(sink.start({ "sink", "127.0.0.1", std::to_string(smtp_port) }));
        ASSERT_NE(sink.wait_line("ready"), "");
    }

    void TearDown() override
    {
        sink.stop();
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "");
        }
    }

    std::string dir;
    int smtp_port = 0;
    folder_lock dir_lock;
    spawned d;
    process_guard guard;
    std::string err;
    tunnel_test::peer_process sink;
};

TEST_F(EmailDaemon, QueuedMailReachesTheSinkAndParses)
{
    prepare("email_delivery");
    start_sink();
    start("jo@example.com");
    ASSERT_NE(sink.wait_line("session", 3000), "") << err;
    EXPECT_EQ(sink.wait_line(""), "mail pbx@example.com");
    EXPECT_EQ(sink.wait_line(""), "rcpt jo@example.com");
    std::string data = sink.wait_line("data ");
    ASSERT_NE(data, "");
    std::ofstream(dir + "/received.eml", std::ios::binary) << tunnel_test::unhex(data.substr(5));
    std::string parsed = run_checked("/usr/bin/python3 " + source_dir() +
                                     "/features/email/testdata/mail_check.py message " + dir +
                                     "/received.eml");
    EXPECT_NE(parsed.find("subject " + tunnel_test::hex("Test mail 1")), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("from " + tunnel_test::hex("PBX <pbx@example.com>")), std::string::npos)
        << parsed;
    // The body's "." line arrives as it was written.
    EXPECT_NE(parsed.find("part text/plain - " + tunnel_test::hex("Test mail 1\r\n.\r\nlast line\r\n")),
              std::string::npos)
        << parsed;
    EXPECT_TRUE(read_until(d.err_fd, err, "Sent email to <jo@example.com>", 1, 20000)) << err;
}

TEST_F(EmailDaemon, StoredMailSurvivesKillNine)
{
    prepare("email_kill9");
    // Nothing listens yet: the three mails wait in "emails".
    start("one@example.com|two@example.com|three@example.com");
    ASSERT_TRUE(read_until(d.err_fd, err, "Adding email to <three@example.com>", 1, 20000)) << err;
    kill(d.pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(wait_for_exit(d.pid, status, 20000));
    guard.reaped(d.pid);
    d.pid = -1;
    read_to_end(d.err_fd, err, 2000);

    start_sink();
    start("");
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) {
        std::string line = sink.wait_line("rcpt ", 3000);
        ASSERT_NE(line, "") << err;
        got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{ "rcpt one@example.com", "rcpt two@example.com",
                                              "rcpt three@example.com" }));
    EXPECT_TRUE(read_until(d.err_fd, err, "Sent email to <three@example.com>", 1, 20000)) << err;
}

} // namespace
