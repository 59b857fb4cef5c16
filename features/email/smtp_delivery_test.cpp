// The SMTP client on real sockets: aiosmtpd as the server (plain,
// STARTTLS, direct TLS, AUTH PLAIN and LOGIN), and a bare scripted server
// for the replies aiosmtpd never gives. Time-outs and retry delays run on
// the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <unistd.h>

#include "core/encoding.h"
#include "features/email/email_test_util.h"
#include "features/email/smtp_dialogue.h"

using namespace email_test;

namespace {

class SmtpDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_aiosmtpd())
            GTEST_SKIP() << "python3-aiosmtpd is missing";
    }

    // Pumps until the sink printed a line with the prefix; "" when none came.
    std::string sink_line(tunnel_test::peer_process& p, const std::string& prefix)
    {
        return p.wait_line(prefix, 1000);
    }

    void queue(const std::string& server, const email_message& m)
    {
        schedule_email(smtp_connection_for(S(server)), m);
    }

    int stored() { return paged_row_count(emails); }

    std::string retry_of_first_row()
    {
        int row = paged_first(emails);
        return row == 0 ? "" : to_std(paged_get(emails, row, emails_retry.name));
    }

    harness h;
};

// What the client says after EHLO: this host's own name.
std::string ehlo_line()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return std::string("EHLO ") + name;
}

// The lines of the content the sink printed.
std::vector<std::string> content_lines(const std::string& data_line)
{
    std::string content = unhex(data_line.substr(5));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos)
            end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

TEST_F(SmtpDelivery, PlainMailReachesTheSinkInEnvelopeOrder)
{
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1");
    ASSERT_NE(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    email_message m = make_mail("pbx@example.com", { "first@x.org", "second@y.org" },
                                "line one\r\nline two\r\n");
    m.headers.push_back({ S("To"), S("First<first@x.org>") });
    queue(server, m);
    EXPECT_TRUE(h.dns_requests().empty());
    ASSERT_NE(sink_line(sink, "session"), "");
    EXPECT_EQ(sink.wait_line(""), "mail pbx@example.com");
    EXPECT_EQ(sink.wait_line(""), "rcpt first@x.org");
    EXPECT_EQ(sink.wait_line(""), "rcpt second@y.org");
    std::string data = sink.wait_line("");
    ASSERT_EQ(data.substr(0, 5), "data ");
    std::vector<std::string> lines = content_lines(data);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Subject:Test");
    EXPECT_EQ(lines[1], "From: <pbx@example.com>");
    EXPECT_EQ(lines[2], "To: \"First\" <first@x.org>");
    EXPECT_EQ(lines[3].substr(0, 5), "Date:");
    // The host's offset, never the "unknown zone" form.
    EXPECT_TRUE(std::regex_search(lines[3], std::regex(" [+-][0-9]{4}$"))) << lines[3];
    EXPECT_NE(lines[3].substr(lines[3].size() - 6), " -0000");
    EXPECT_EQ(lines[4], "MIME-Version:1.0");
    EXPECT_EQ(lines[5], "Content-Length:" + std::to_string(string_length(m.body)));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "line one");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(was_logged("Sent email to <first@x.org> <second@y.org>"));
    // The server closes after QUIT and the idle connection goes.
    EXPECT_TRUE(h.pump_until([&] { return find_smtp_connection(S(server)) == nullptr; }));
    EXPECT_EQ(counter_value(emails_dropped), 0);
}

// aiosmtpd answering the first DATA with 451: the log names the reply, the
// mail waits for the retry delay and arrives then; the server heard this
// host's name in EHLO.
TEST_F(SmtpDelivery, TemporaryRefusalIsRetriedAfterTheDelay)
{
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1", { "--defer-once" });
    ASSERT_NE(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    queue(server, make_mail("pbx@example.com", { "guest@x.org" }, "wake-up call\r\n"));
    EXPECT_EQ(sink_line(sink, "deferred"), ehlo_line().replace(0, 4, "deferred"));
    EXPECT_TRUE(h.pump_until([] { return was_logged("SMTP Server returned 451"); }));
    // The server's reply is the line's attachment.
    bool reason = false;
    mutex_lock(log_mutex, "reason", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        reason = reason || (to_std(n->entry.text) == "SMTP Server returned 451" &&
                            to_std(n->entry.attachment) == "451 4.7.1 Greylisted, try again later");
    mutex_unlock(log_mutex, "reason", 2);
    EXPECT_TRUE(reason);
    EXPECT_TRUE(h.pump_until([&] { return retry_of_first_row() == "1"; }));
    EXPECT_EQ(counter_value(emails_sent), 0);
    h.advance_ms(60000);
    ASSERT_NE(sink_line(sink, "session"), "");
    EXPECT_EQ(sink.wait_line(""), "mail pbx@example.com");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
    EXPECT_EQ(counter_value(emails_dropped), 0);
}

TEST_F(SmtpDelivery, TwoMailsOneAfterTheOtherInRowOrder)
{
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1");
    ASSERT_NE(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    queue(server, make_mail("a@x.org", { "one@x.org" }, "1"));
    queue(server, make_mail("a@x.org", { "two@x.org" }, "2"));
    EXPECT_TRUE(was_logged(server + ": Adding email to <two@x.org>"));
    EXPECT_EQ(sink_line(sink, "rcpt"), "rcpt one@x.org");
    EXPECT_EQ(sink_line(sink, "rcpt"), "rcpt two@x.org");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 2; }));
}

TEST_F(SmtpDelivery, BracketedIpv6LiteralConnectsWithoutDns)
{
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "::1");
    if (port == 0)
        GTEST_SKIP() << "no ::1";
    queue("[::1]:" + std::to_string(port), make_mail("a@x.org", { "six@x.org" }, "v6"));
    EXPECT_EQ(sink_line(sink, "rcpt"), "rcpt six@x.org");
    EXPECT_TRUE(h.dns_requests().empty());
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
}

TEST_F(SmtpDelivery, StarttlsThenAuthPlainWithNothingSecretLogged)
{
    if (!make_test_certificates())
        GTEST_SKIP() << "openssl missing";
    trust_test_root();
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1",
                      { "--cert", "certs/ip.pem", "--key", "certs/ip.key", "--auth" });
    ASSERT_NE(port, 0);
    h.setting(SETTING_EMAIL_USER, "pbx@example.com");
    h.setting(SETTING_EMAIL_PASS, "Pa55-w0rd!");
    queue("127.0.0.1:" + std::to_string(port), make_mail("a@x.org", { "tls@x.org" }, "secret"));
    EXPECT_EQ(sink_line(sink, "auth"), "auth pbx@example.com");
    EXPECT_EQ(sink_line(sink, "session"), "session tls=1 login=pbx@example.com:Pa55-w0rd!");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
    std::string log = whole_log();
    EXPECT_NE(log.find("AUTH PLAIN ****"), std::string::npos);
    EXPECT_NE(log.find("STARTTLS"), std::string::npos);
    EXPECT_EQ(log.find("Pa55-w0rd!"), std::string::npos);
    EXPECT_EQ(log.find(to_std(base64_encode(S(std::string("\0pbx@example.com\0Pa55-w0rd!", 26)),
                                            1 << 30))),
              std::string::npos);
    EXPECT_EQ(to_std(smtp_status_json()).find("Pa55"), std::string::npos);
}

TEST_F(SmtpDelivery, LoginOnlyServerWithTheStandardPrompts)
{
    if (!make_test_certificates())
        GTEST_SKIP() << "openssl missing";
    trust_test_root();
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1",
                      { "--cert", "certs/ip.pem", "--key", "certs/ip.key", "--login-only" });
    ASSERT_NE(port, 0);
    h.setting(SETTING_EMAIL_USER, "jo");
    h.setting(SETTING_EMAIL_PASS, "Login-Pass");
    queue("127.0.0.1:" + std::to_string(port), make_mail("a@x.org", { "login@x.org" }, "x"));
    EXPECT_EQ(sink_line(sink, "session"), "session tls=1 login=jo:Login-Pass");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
    std::string log = whole_log();
    EXPECT_EQ(log.find("Login-Pass"), std::string::npos);
    EXPECT_EQ(log.find(to_std(base64_encode(S("Login-Pass"), 1 << 30))), std::string::npos);
    EXPECT_NE(log.find("****"), std::string::npos);
}

TEST_F(SmtpDelivery, DirectTls)
{
    if (!make_test_certificates())
        GTEST_SKIP() << "openssl missing";
    trust_test_root();
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1",
                      { "--cert", "certs/ip.pem", "--key", "certs/ip.key", "--implicit" });
    ASSERT_NE(port, 0);
    h.setting(SETTING_SMTP_STARTTLS, "tls");
    queue("127.0.0.1:" + std::to_string(port), make_mail("a@x.org", { "direct@x.org" }, "x"));
    EXPECT_EQ(sink_line(sink, "session"), "session tls=1 login=");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
}

// A certificate from an authority we do not trust: one failed attempt
// while certificates are checked; delivered once the check is off.
TEST_F(SmtpDelivery, UntrustedCertificate)
{
    if (!make_test_certificates())
        GTEST_SKIP() << "openssl missing";
    trust_test_root();
    for (const char* check : { "true", "false" }) {
        SCOPED_TRACE(check);
        smtp_connections_clear();
        paged_delete_all_rows(emails);
        h.setting(SETTING_EMAIL_CERTS, check);
        h.setting(SETTING_SMTP_STARTTLS, "tls");
        tunnel_test::peer_process sink;
        int port = h.peer(sink, "sink", "127.0.0.1",
                          { "--cert", "certs/stranger.pem", "--key", "certs/stranger.key",
                            "--implicit" });
        ASSERT_NE(port, 0);
        queue("127.0.0.1:" + std::to_string(port), make_mail("a@x.org", { "u@x.org" }, "x"));
        if (equals_cstr(S(check), "true")) {
            EXPECT_TRUE(h.pump_until([&] { return retry_of_first_row() == "1"; }));
            EXPECT_EQ(counter_value(emails_sent), 0);
            EXPECT_EQ(stored(), 1);
        } else {
            EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
        }
    }
}

// AUTH offered without STARTTLS: the password stays home unless the mode
// says plain text on purpose.
TEST_F(SmtpDelivery, NoCredentialsWithoutTls)
{
    tunnel_test::peer_process sink;
    int port = h.peer(sink, "sink", "127.0.0.1", { "--auth" });
    ASSERT_NE(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    h.setting(SETTING_EMAIL_USER, "jo");
    h.setting(SETTING_EMAIL_PASS, "clear-pass");
    queue(server, make_mail("a@x.org", { "n@x.org" }, "x"));
    EXPECT_TRUE(h.pump_until([&] { return retry_of_first_row() == "1"; }));
    EXPECT_TRUE(was_logged(server + ": Not sending credentials without TLS"));
    EXPECT_EQ(counter_value(emails_sent), 0);
    EXPECT_EQ(whole_log().find("clear-pass"), std::string::npos);

    h.setting(SETTING_SMTP_STARTTLS, "false");
    h.advance_ms(60000);
    EXPECT_EQ(sink_line(sink, "session"), "session tls=0 login=jo:clear-pass");
    EXPECT_TRUE(h.pump_until([] { return counter_value(emails_sent) == 1; }));
}

// --- the scripted server --------------------------------------------------------------

namespace {

struct scripted {
    tunnel_test::peer_process p;
    int port = 0;

    std::string server() const { return "127.0.0.1:" + std::to_string(port); }
    bool accepted() { return !p.wait_line("accept", 3000).empty(); }
    // The next line the client sent, "" when none came.
    std::string line()
    {
        std::string l = p.wait_line("line ", 3000);
        return l.empty() ? "" : unhex(l.substr(5));
    }
    void send(const std::string& text) { p.command("send " + hex(text)); }
    // Answers each command in turn when it starts with its verb.
    bool exchange(const std::vector<std::pair<std::string, std::string>>& steps)
    {
        for (const auto& [verb, reply] : steps) {
            std::string got = line();
            if (got.compare(0, verb.size(), verb) != 0) {
                ADD_FAILURE() << "expected " << verb << ", got " << got;
                return false;
            }
            send(reply);
        }
        return true;
    }
    bool expect(const std::string& verb, const std::string& reply) { return exchange({ { verb, reply } }); }
};

// A scripted server on 127.0.0.1 with the mail queued for it and its
// connection accepted; port 0 when that failed.
void start_scripted(harness& h, scripted& s, const email_message& m)
{
    s.port = h.peer(s.p, "raw", "127.0.0.1");
    if (s.port == 0)
        return;
    schedule_email(smtp_connection_for(S(s.server())), m);
    if (!s.accepted())
        s.port = 0;
}

// After a failure: QUIT, the server closes, the connection is idle.
void end_failed_attempt(harness& h, scripted& s)
{
    EXPECT_EQ(s.line(), "QUIT\r\n");
    s.p.command("close");
    ASSERT_FALSE(s.p.wait_line("eof", 3000).empty());
    EXPECT_TRUE(h.pump_until([&] {
        smtp_connection* c = find_smtp_connection(S(s.server()));
        return c == nullptr || c->state == SMTP_IDLE;
    }));
}

const std::pair<std::string, std::string> OK_EHLO = { ehlo_line(), "250 scripted\r\n" };

} // namespace

TEST_F(SmtpDelivery, RefusedEhloIsAFailureAndQuit)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "r@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    s.send("220 scripted\r\n");
    ASSERT_TRUE(s.expect(ehlo_line(), "421 4.3.2 shutting down\r\n"));
    end_failed_attempt(h, s);
    EXPECT_TRUE(was_logged("SMTP Server returned 421"));
    EXPECT_EQ(retry_of_first_row(), "1");
}

TEST_F(SmtpDelivery, EhloNotKnownFallsBackToHelo)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "r@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    s.send("220 scripted\r\n");
    EXPECT_TRUE(s.exchange({ { ehlo_line(), "502 5.5.2 what\r\n" },
                             { "HELO" + ehlo_line().substr(4), "250 hi\r\n" },
                             { "MAIL FROM:<a@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<r@x.org>", "250 ok\r\n" },
                             { "DATA", "354 go\r\n" } }));
}

// STARTTLS follows the TLS mode of the mail's own account (the domain's
// email_starttls over setting 276), both where the EHLO reply is read and
// where the offer is acted on: an offer kept from an earlier mail of
// another mode starts no TLS.
TEST_F(SmtpDelivery, StarttlsFollowsTheModeOfTheMailsAccount)
{
    static const struct {
        const char* system_mode;
        const char* domain_mode;
        bool offer_kept;       // the record saw STARTTLS offered before
        const char* ehlo_reply;
        const char* next;      // what the client sends after the EHLO reply
    } rows[] = {
        { "false", "true", false, "250-scripted\r\n250 STARTTLS\r\n", "STARTTLS\r\n" },
        { "true", "false", false, "250-scripted\r\n250 STARTTLS\r\n", "MAIL FROM:<a@x.org>\r\n" },
        { "true", "false", true, "250 scripted\r\n", "MAIL FROM:<a@x.org>\r\n" },
        { "false", "true", true, "250 scripted\r\n", "STARTTLS\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.system_mode) + "/" + r.domain_mode + (r.offer_kept ? " kept" : ""));
        smtp_connections_clear();
        paged_delete_all_rows(emails);
        clear_table(domains);
        h.setting(SETTING_SMTP_STARTTLS, r.system_mode);
        int d = h.add_domain("tenant.example");
        // The domain's mode counts only with its own SMTP user; no AUTH is
        // offered, so the user never goes out.
        set(domains, d, domains_email_user, S("tenant"), false, false);
        set(domains, d, domains_email_starttls, S(r.domain_mode), false, false);
        scripted s;
        s.port = h.peer(s.p, "raw", "127.0.0.1");
        ASSERT_NE(s.port, 0);
        smtp_connection& c = smtp_connection_for(S(s.server()));
        c.starttls_offered = r.offer_kept;
        schedule_email(c, make_mail("a@x.org", { "r@x.org" }, "x", d));
        ASSERT_TRUE(s.accepted());
        s.send("220 scripted\r\n");
        ASSERT_TRUE(s.expect(ehlo_line(), r.ehlo_reply));
        EXPECT_EQ(s.line(), r.next);
        s.p.command("close");
        ASSERT_FALSE(s.p.wait_line("eof", 3000).empty());
    }
}

// A refused second recipient: the next attempt sends the whole envelope
// again, from MAIL FROM on, over a new connection 60 s later.
TEST_F(SmtpDelivery, RefusedRecipientRetriesTheWholeEnvelope)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "one@x.org", "two@x.org", "three@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    s.send("220 scripted\r\n");
    ASSERT_TRUE(s.exchange({ OK_EHLO,
                             { "MAIL FROM:<a@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<one@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<two@x.org>", "550 5.1.1 no such user\r\n" } }));
    end_failed_attempt(h, s);
    // Nothing happens until the retry delay has passed.
    EXPECT_TRUE(s.p.drain(20).empty());
    h.advance_ms(60000);
    ASSERT_TRUE(s.accepted());
    s.send("220 again\r\n");
    EXPECT_TRUE(s.exchange({ OK_EHLO,
                             { "MAIL FROM:<a@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<one@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<two@x.org>", "250 ok\r\n" },
                             { "RCPT TO:<three@x.org>", "250 ok\r\n" },
                             { "DATA", "354 go\r\n" } }));
}

TEST_F(SmtpDelivery, GreetingSplitOverTwoReadsIsTakenOnce)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "r@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    s.send("220-mail.example.com");
    // The client reads the first half and must wait for the line end.
    EXPECT_TRUE(s.p.drain(30).empty());
    s.send(" ESMTP\r\n220 ready\r\n");
    EXPECT_TRUE(s.exchange({ OK_EHLO }));
    EXPECT_EQ(s.line(), "MAIL FROM:<a@x.org>\r\n");
    EXPECT_FALSE(was_logged("SMTP Server returned 220"));
}

TEST_F(SmtpDelivery, DotLinesAndBareLineEndsArriveStuffed)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "r@x.org" }, ".\r\n..x\nbare lf\nend"));
    ASSERT_NE(s.port, 0);
    s.send("220 scripted\r\n");
    ASSERT_TRUE(s.exchange({ OK_EHLO,
                             { "MAIL FROM:", "250 ok\r\n" },
                             { "RCPT TO:", "250 ok\r\n" },
                             { "DATA", "354 go\r\n" } }));
    std::vector<std::string> lines;
    for (;;) {
        std::string l = s.line();
        if (l.empty() || l == ".\r\n")
            break;
        lines.push_back(l);
    }
    ASSERT_GE(lines.size(), 6u);
    std::vector<std::string> body(lines.end() - 4, lines.end());
    EXPECT_EQ(body, (std::vector<std::string>{ "..\r\n", "...x\r\n", "bare lf\r\n", "end\r\n" }));
    EXPECT_EQ(lines[lines.size() - 6],
              "Content-Length:" + std::to_string(strlen(".\r\n..x\r\nbare lf\r\nend")) + "\r\n");
    s.send("250 queued\r\n");
    EXPECT_EQ(s.line(), "QUIT\r\n");
    EXPECT_EQ(counter_value(emails_sent), 1);
}

// AUTH LOGIN in plain text on purpose (mode "false"): the credentials go
// as the prompts ask, and the log at level 9 shows neither.
TEST_F(SmtpDelivery, LoginCredentialsNeverLogged)
{
    h.setting(SETTING_SMTP_STARTTLS, "false");
    h.setting(SETTING_EMAIL_USER, "raw-user");
    h.setting(SETTING_EMAIL_PASS, "raw-secret");
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "r@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    s.send("220 scripted\r\n");
    ASSERT_TRUE(s.exchange({ { "EHLO", "250-scripted\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n" },
                             { "AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n" },
                             { to_std(base64_encode(S("raw-user"), 1 << 30)) + "\r\n", "334 UGFzc3dvcmQ6\r\n" },
                             { to_std(base64_encode(S("raw-secret"), 1 << 30)) + "\r\n", "235 ok\r\n" } }));
    EXPECT_EQ(s.line(), "MAIL FROM:<a@x.org>\r\n");
    std::string log = whole_log();
    for (const char* secret : { "raw-secret", "cmF3LXNlY3JldA==", "cmF3LXVzZXI=" })
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Ten refused greetings, 60 s apart: the tenth drops the mail.
TEST_F(SmtpDelivery, TenthFailureDropsTheMail)
{
    scripted s;
    start_scripted(h, s, make_mail("a@x.org", { "drop@x.org" }, "x"));
    ASSERT_NE(s.port, 0);
    for (int attempt = 1; attempt <= 10; attempt++) {
        SCOPED_TRACE(attempt);
        if (attempt > 1) {
            h.advance_ms(60000);
            ASSERT_TRUE(s.accepted());
        }
        s.send("554 go away\r\n");
        end_failed_attempt(h, s);
    }
    EXPECT_EQ(counter_value(emails_dropped), 1);
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(was_logged("Dropping email to <drop@x.org> after 10 retries"));
    EXPECT_TRUE(was_logged("9 retries to <drop@x.org>"));
}
