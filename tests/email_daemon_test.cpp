// Mail leaving the daemon: a queued mail reaches an aiosmtpd sink and
// python's email parser reads it; mail stored when the daemon was killed
// goes out after the next start, without waiting for new mail; the start
// and a blacklisted address notify the administrators; plain mails are
// broken into lines, and their attachment arrives as it was; the report
// mail asked for over REST, with its recipient check.
//
// Report mails start through TELSRVD_TEST_REPORT; tests/tools/cdr_report_rows.py
// writes their call records as row files, and the expected tables from
// python's zoneinfo rather than our own time zone code.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>

#include <string>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "net/tunnel_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string base64_text(const std::string& bytes)
{
    return to_std(base64_encode(from_std(bytes), 1 << 30));
}

class EmailDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-aiosmtpd is missing";
    }

    // A fresh working directory; with_domain starts from a copy of the
    // one-domain fixture.
    void prepare(const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& extra = {},
                 bool with_domain = false)
    {
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        smtp_port = free_loopback_port(SOCK_STREAM);
        std::string settings = quiet_settings();
        if (with_domain) {
            ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
            settings = read_file(dir + "/pbx.xml");
        }
        set_setting(settings, "email_smtp", "127.0.0.1:" + std::to_string(smtp_port));
        set_setting(settings, "email_from", "PBX &lt;pbx@example.com&gt;");
        set_setting(settings, "log_event_email", "9");
        for (const auto& [setting, value] : extra)
            set_setting(settings, setting, value);
        ASSERT_TRUE(write_text(dir + "/pbx.xml", settings));
    }

    // Starts the daemon; with mails, TELSRVD_TEST_MAIL queues one per address
    // (another variable of the test hooks when named).
    void start(const std::string& mails, const char* variable = "TELSRVD_TEST_MAIL")
    {
        if (!mails.empty())
            setenv(variable, mails.c_str(), 1);
        bool up = start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err);
        unsetenv(variable);
        ASSERT_TRUE(up) << err;
    }

    // The next mail the sink receives, as python's email parser reads it:
    // "subject <hex>", "from <hex>", "to <hex>", "part <type> <file> <hex>";
    // the text twin of an HTML part ("text <hex>") is left out.
    std::vector<std::string> next_mail()
    {
        std::string data = sink.wait_line("data ", 3000);
        if (data.empty())
            return {};
        std::string path = dir + "/received" + std::to_string(++received) + ".eml";
        std::ofstream(path, std::ios::binary) << tunnel_test::unhex(data.substr(5));
        std::string parsed = run_checked("/usr/bin/python3 " + source_dir() +
                                         "/features/email/testdata/mail_check.py message " + path);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < parsed.size()) {
            size_t end = parsed.find('\n', start);
            if (end == std::string::npos)
                end = parsed.size();
            if (parsed.compare(start, 5, "text ") != 0)
                lines.push_back(parsed.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // The sink, reading the daemon's standard error while it waits (a full
    // pipe would stop the daemon).
    void start_sink(const std::vector<std::string>& options = {})
    {
        sink.interpreter = "/usr/bin/python3";
        sink.script = "features/email/testdata/smtp_peer.py";
        sink.pump = [this] { read_until(d.err_fd, err, "\x01 never", 1, 1); };
        std::vector<std::string> args = { "sink", "127.0.0.1", std::to_string(smtp_port) };
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(sink.start(args));
        ASSERT_NE(sink.wait_line("ready"), "");
    }

    void TearDown() override
    {
        sink.stop();
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "");
        }
    }

    void deliver_over_tls(const std::string& mode, bool implicit);

    std::string dir;
    int smtp_port = 0;
    int received = 0;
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

// The installation's own CA (scripts/make-certs.sh) signs the sink's
// certificate, so the daemon trusts it as it trusts its own: STARTTLS or
// TLS from the first byte, then AUTH; the password shows nowhere in the
// log at level 9.
void EmailDaemon::deliver_over_tls(const std::string& mode, bool implicit)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl missing";
    prepare("email_tls_" + mode, { { "smtp_starttls", mode },
                                   { "email_user", "pbx-user" },
                                   { "email_pass", "Secret-9x" } });
    ASSERT_TRUE(run_ok("sh " + source_path("scripts/make-certs.sh") + " " + dir));
    std::vector<std::string> options = { "--cert", dir + "/tls/default.pem", "--key",
                                         dir + "/tls/default.key", "--auth" };
    if (implicit)
        options.push_back("--implicit");
    start_sink(options);
    start("jo@example.com");
    EXPECT_EQ(sink.wait_line("auth", 3000), "auth pbx-user") << err;
    EXPECT_EQ(sink.wait_line("session", 3000), "session tls=1 login=pbx-user:Secret-9x") << err;
    EXPECT_EQ(sink.wait_line(""), "mail pbx@example.com");
    EXPECT_EQ(sink.wait_line(""), "rcpt jo@example.com");
    ASSERT_TRUE(read_until(d.err_fd, err, "Sent email to <jo@example.com>", 1, 20000)) << err;
    EXPECT_NE(err.find("Send SMTP traffic"), std::string::npos) << err;
    for (const std::string& secret :
         { std::string("Secret-9x"), base64_text(std::string("\0pbx-user\0Secret-9x", 19)),
           base64_text("Secret-9x") })
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
}

TEST_F(EmailDaemon, StarttlsAndAuthPlain) { deliver_over_tls("true", false); }

TEST_F(EmailDaemon, TlsFromTheFirstByte) { deliver_over_tls("tls", true); }

// The domain's call report of today in its own zone, in the three forms:
// the rows, their local times and the month-first date are those python's
// zoneinfo gives for the zone.
TEST_F(EmailDaemon, CallReportOfTheDayInTheDomainsZone)
{
    prepare("email_cdr_report", { { "http_content", "plain" } }, true);
    std::string domain = read_file(dir + "/domains/1.xml");
    const std::string name = "<name>localhost</name>";
    domain.replace(domain.find(name), name.size(),
                   name + "<tz>America/New_York</tz><country_code>1</country_code>"
                          "<display>Example</display>");
    ASSERT_TRUE(write_text(dir + "/domains/1.xml", domain));
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/email' && cp '" + source_dir() +
                       "/core/testdata/timezones.xml' '" + dir + "/email/'"));
    ASSERT_TRUE(write_text(dir + "/email/email_cdr.htm",
                           "<html><title>Calls of {ssi variable date}</title>[{ssi variable total_calls}|"
                           "{ssi variable total_duration}]{ssi start inline true}<table>{ssi variable history}"
                           "</table>{ssi stop inline true}</html>"));
    std::string reference = run_checked("/usr/bin/python3 " + source_dir() +
                                        "/tests/tools/cdr_report_rows.py " + dir +
                                        " America/New_York 1 1 2");
    std::map<std::string, std::string> want;
    for (size_t start = 0; start < reference.size();) {
        size_t end = reference.find('\n', start);
        std::string line = reference.substr(start, end - start);
        want[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        start = end == std::string::npos ? reference.size() : end + 1;
    }
    ASSERT_EQ(want.size(), 3u) << reference;
    const std::string html = tunnel_test::unhex(want["html"]);
    const std::string txt = tunnel_test::unhex(want["txt"]);
    const std::string subject = "Example (localhost): Calls of " + want["date"];

    start_sink();
    start("cdr|1|a@example.com;Bee <b@example.com>|1|html|0\ncdr|1|c@example.com|1||0\n"
          "cdr|1|d@example.com|1|txt|0",
          "TELSRVD_TEST_REPORT");
    // One mail per recipient, the table attached as "cdr.htm".
    for (const char* to : { "a@example.com", "Bee <b@example.com>" }) {
        std::vector<std::string> mail = next_mail();
        ASSERT_EQ(mail.size(), 5u) << err;
        EXPECT_EQ(mail[0], "subject " + tunnel_test::hex(subject));
        EXPECT_EQ(mail[2], "to " + tunnel_test::hex(to));
        EXPECT_EQ(mail[3].rfind("part text/html - " + tunnel_test::hex("<html><title>Calls of " + want["date"] +
                                                                    "</title>[2|02:05]</html>")),
                  0u)
            << mail[3];
        EXPECT_EQ(mail[4], "part text/html cdr.htm " + tunnel_test::hex(html));
    }
    // Inline: the rows in the mail itself.
    std::vector<std::string> mail = next_mail();
    ASSERT_EQ(mail.size(), 4u) << err;
    std::string rows = html.substr(html.find("<tr>"));
    rows = rows.substr(0, rows.rfind("</tr>") + 5);
    EXPECT_EQ(mail[3], "part text/html - " + tunnel_test::hex("<html><title>Calls of " + want["date"] +
                                                             "</title>[2|02:05]<table>" + rows +
                                                             "</table></html>"));
    // Text: tabs between the columns, the names as they are.
    mail = next_mail();
    ASSERT_EQ(mail.size(), 5u) << err;
    EXPECT_EQ(mail[4], "part text/plain cdr.txt " + tunnel_test::hex(txt));
    EXPECT_NE(err.find("Sending CDR email to Bee<b@example.com>"), std::string::npos) << err;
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

TEST_F(EmailDaemon, StartAndBlacklistingNotifyTheAdministrators)
{
    int sip_port = free_loopback_port(SOCK_DGRAM);
    prepare("email_notify", { { "sys_name", "sysname" },
                              { "email_list_performance", "ops@example.com" },
                              { "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port) },
                              { "blacklist_attempts", "5" } });
    start_sink();
    start("");
    std::vector<std::string> mail = next_mail();
    ASSERT_FALSE(mail.empty()) << err;
    EXPECT_EQ(mail[0], "subject " + tunnel_test::hex("sysname: PBX Start"));
    EXPECT_EQ(mail[2], "to " + tunnel_test::hex("ops@example.com"));

    // Calls from 127.0.0.3 that never authenticate, until the
    // address is blocked (the port may open only after the first ones).
    int scanner_port = 0;
    int scanner = udp_on("127.0.0.3", scanner_port);
    ASSERT_GE(scanner, 0);
    guard.fds.push_back(scanner);
    std::string address = "127.0.0.3:" + std::to_string(scanner_port);
    bool blocked = false;
    for (int i = 0; i < 200 && !blocked; i++) {
        std::string n = std::to_string(i);
        send_udp(scanner, sip_port,
                 "INVITE sip:1" + n + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + address +
                     ";branch=z9hG4bKr" + n + "\r\nFrom: <sip:1" + n + "@127.0.0.1>;tag=r" + n +
                     "\r\nTo: <sip:1" + n + "@127.0.0.1>\r\nCall-ID: inv" + n +
                     "\r\nCSeq: 1 INVITE\r\nUser-Agent: agent-" + n +
                     "\r\nContent-Length: 0\r\n\r\n");
        blocked = read_until(d.err_fd, err, "has been blacklisted", 1, 200);
    }
    ASSERT_TRUE(blocked) << err;
    mail = next_mail();
    ASSERT_GE(mail.size(), 5u) << err;
    EXPECT_EQ(mail[0], "subject " + tunnel_test::hex("sysname: Address " + address +
                                                     " has been blacklisted"));
    // The text, then what the address sent as "att.txt".
    EXPECT_EQ(mail[3].rfind("part text/plain - " +
                                tunnel_test::hex("The IP address " + address + " has been blacklisted"),
                            0),
              0u)
        << mail[3];
    EXPECT_EQ(mail[4].rfind("part text/plain att.txt ", 0), 0u) << mail[4];
    std::string attached = tunnel_test::unhex(mail[4].substr(24));
    EXPECT_NE(attached.find("INVITE sip:1"), std::string::npos) << attached;
}

TEST_F(EmailDaemon, PlainMailInLinesAndAsAttachment)
{
    prepare("email_plain", { { "sys_name", "sysname" } });
    std::string text = "Short first line.\n.\n";
    for (int i = 0; i < 30; i++)
        text += "word" + std::to_string(i) + " ";
    text += "\nlast line\n";
    ASSERT_TRUE(write_text(dir + "/text.txt", text));
    start_sink();
    start("jo@example.com|" + dir + "/text.txt", "TELSRVD_TEST_PLAIN_MAIL");

    std::vector<std::string> mail = next_mail();
    ASSERT_EQ(mail.size(), 4u) << err;
    EXPECT_EQ(mail[0], "subject " + tunnel_test::hex("sysname: Plain text"));
    ASSERT_EQ(mail[3].rfind("part text/plain - ", 0), 0u) << mail[3];
    std::string body = tunnel_test::unhex(mail[3].substr(18));
    // At most 72 columns a line; the "." line and every word as written.
    std::vector<std::string> lines;
    std::string words;
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << body;
        lines.push_back(body.substr(start, end - start));
        EXPECT_LE(end - start, 72u) << body;
        words += body.substr(start, end - start) + " ";
        start = end + 2;
    }
    ASSERT_GE(lines.size(), 5u) << body;
    EXPECT_EQ(lines[0], "Short first line.");
    EXPECT_EQ(lines[1], ".");
    EXPECT_EQ(lines.back(), "last line");
    std::string expected = "Short first line. . ";
    for (int i = 0; i < 30; i++)
        expected += "word" + std::to_string(i) + " ";
    EXPECT_EQ(words, expected + "last line ");

    mail = next_mail();
    ASSERT_EQ(mail.size(), 5u) << err;
    EXPECT_EQ(mail[0], "subject " + tunnel_test::hex("sysname: Attached text"));
    EXPECT_EQ(mail[3], "part text/plain - " + tunnel_test::hex("See the file."));
    EXPECT_EQ(mail[4], "part text/plain att.txt " + tunnel_test::hex(text));
}

} // namespace

// The same report asked for over REST by the system administrator: a
// recipient list with a line break in it sends nothing ("false"), a plain
// address gets the day's table as "cdr.txt"; GET is no request of it.
TEST_F(EmailDaemon, CallReportOnRequestOverRest)
{
    int http_port = free_loopback_port(SOCK_STREAM);
    std::string pass_md5 = run_checked("printf '%s' 'Report-Pass-7' | md5sum").substr(0, 32);
    prepare("email_rest_report",
            { { "http_content", "plain" }, { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
              { "pw_user", "admin" }, { "pw_pass", pass_md5 } },
            true);
    std::string domain = read_file(dir + "/domains/1.xml");
    const std::string name = "<name>localhost</name>";
    domain.replace(domain.find(name), name.size(), name + "<tz>America/New_York</tz><country_code>1</country_code>");
    ASSERT_TRUE(write_text(dir + "/domains/1.xml", domain));
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/email' && cp '" + source_dir() +
                       "/core/testdata/timezones.xml' '" + dir + "/email/'"));
    ASSERT_TRUE(write_text(dir + "/email/email_cdr.htm", "<html><title>Calls</title>{ssi variable total_calls}</html>"));
    std::string reference = run_checked("/usr/bin/python3 " + source_dir() + "/tests/tools/cdr_report_rows.py " +
                                        dir + " America/New_York 1 1 2");
    std::string txt;
    for (size_t start = 0; start < reference.size();) {
        size_t end = reference.find('\n', start);
        std::string line = reference.substr(start, end - start);
        if (line.rfind("txt ", 0) == 0)
            txt = tunnel_test::unhex(line.substr(4));
        start = end == std::string::npos ? reference.size() : end + 1;
    }
    ASSERT_FALSE(txt.empty()) << reference;
    start_sink();
    start("");
    auto post = [&](const std::string& method, const std::string& body) {
        EXPECT_TRUE(write_text(dir + "/body.json", body));
        return run_checked("curl -s --retry 30 --retry-connrefused --retry-delay 1 -m 60 -u 'admin:Report-Pass-7' -X " +
                           method + " -w ' %{http_code}' --data-binary @'" + dir + "/body.json' 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/domain/localhost/email'");
    };
    EXPECT_EQ(post("POST", R"({"email_cdr":"x@example.com\r\nBcc: evil@example.com","cdr_as_att":"txt"})"),
              "false 200");
    EXPECT_EQ(post("POST", R"({"email_cdr":"d@example.com","cdr_as_att":"txt"})"), "true 200");
    // The first mail the sink gets is the second request's.
    std::vector<std::string> mail = next_mail();
    ASSERT_EQ(mail.size(), 5u) << err;
    EXPECT_EQ(mail[2], "to " + tunnel_test::hex("d@example.com"));
    EXPECT_EQ(mail[4], "part text/plain cdr.txt " + tunnel_test::hex(txt));
    EXPECT_EQ(post("GET", ""), " 404");
}
