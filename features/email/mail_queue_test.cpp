// The queue without a server: rows as stored and read back, the server
// text's host and port, the DNS road, the ten attempts on the virtual
// clock, the status document, and the start after a restart.
#include "features/email/mail_queue.h"

#include <gtest/gtest.h>

#include "features/email/email_test_util.h"
#include "formats/json_value.h"

using namespace email_test;

namespace {

int only_row()
{
    resultset rows = paged_row_ids(emails);
    return resultset_size(rows) == 1 ? *rows.begin() : 0;
}

std::string row_cell(int row, const table_column& c)
{
    return to_std(paged_get(emails, row, c.name));
}

// A loopback address and port where nothing listens: a connect there goes
// nowhere off the host and is refused at once.
std::string closed_server(const char* host = "127.0.0.1")
{
    return std::string(host) + ":" + std::to_string(free_loopback_port(SOCK_STREAM));
}

} // namespace

TEST(MailQueue, RowHoldsEveryPartAsTextAndReadsBack)
{
    harness h;
    email_message m = make_mail("pbx@example.com", { "a@x.org", "b\"q@y.org" }, "body\r\n");
    m.headers.push_back({ S("X-Quote"), S("say \"hi\"\\") });
    m.attempts = 3;
    m.domain = 7;
    store_email(m, S("mail.example.com:2525"));
    int row = only_row();
    ASSERT_NE(row, 0);
    EXPECT_EQ(row_cell(row, emails_adr), "mail.example.com:2525");
    EXPECT_EQ(row_cell(row, emails_retry), "3");
    EXPECT_EQ(row_cell(row, emails_domain), "7");
    EXPECT_EQ(row_cell(row, emails_to), "[\"<a@x.org>\",\"<b\\\"q@y.org>\"]");
    EXPECT_EQ(row_cell(row, emails_addresses),
              "[[\"From\",\"<pbx@example.com>\"],[\"To\",\"<a@x.org>\"],[\"To\",\"<b\\\"q@y.org>\"]]");
    EXPECT_EQ(row_cell(row, emails_header),
              "[[\"Subject\",\"Test\"],[\"From\",\"<pbx@example.com>\"],[\"X-Quote\",\"say \\\"hi\\\"\\\\\"]]");

    email_message back;
    load_next_email(back, S("mail.example.com:2525"));
    EXPECT_EQ(back.id, static_cast<uint32_t>(row));
    EXPECT_EQ(to_std(back.body), "body\r\n");
    EXPECT_EQ(back.attempts, 3u);
    EXPECT_EQ(back.domain, 7u);
    ASSERT_EQ(back.envelope.size(), 3u);
    EXPECT_EQ(to_std(back.envelope[2].second), "<b\"q@y.org>");
    ASSERT_EQ(back.headers.size(), 3u);
    EXPECT_EQ(to_std(back.headers[2].second), "say \"hi\"\\");
    ASSERT_EQ(back.to.size(), 2u);
    EXPECT_EQ(to_std(envelope_lookup(back, "from")), "<pbx@example.com>");
    EXPECT_EQ(to_std(envelope_lookup(back, "to")), "<a@x.org>");
    EXPECT_EQ(to_std(envelope_lookup(back, "cc")), "");
}

TEST(MailQueue, LoadSkipsAndDeletesRowsThatHoldNoMail)
{
    harness h;
    const str server = S("10.0.0.1");
    email_message no_to = make_mail("a@b.c", {}, "body");
    email_message no_body = make_mail("a@b.c", { "d@e.f" }, "");
    // A row edited on disk: an address with a line end would write a
    // command of its own.
    email_message injected = make_mail("a@b.c", { "d@e.f" }, "body");
    injected.envelope[1].second = S("<d@e.f>\r\nRCPT TO:<evil@x.org>");
    email_message good = make_mail("a@b.c", { "g@h.i" }, "body");
    for (const email_message* m : { &no_to, &no_body, &injected, &good })
        store_email(*m, server);
    store_email(good, S("other.example.com"));
    email_message m;
    load_next_email(m, server);
    EXPECT_EQ(to_std(envelope_lookup(m, "to")), "<g@h.i>");
    EXPECT_EQ(paged_count(emails, emails_adr.name, server), 1);
    int dropped = 0;
    for (const std::string& line : logged_lines())
        if (line.rfind("Dropping stored email ", 0) == 0 &&
            line.find(": an envelope address holds a line break") != std::string::npos)
            dropped++;
    EXPECT_EQ(dropped, 1);
    load_next_email(m, S("nowhere"));
    EXPECT_TRUE(string_is_empty(m.body));
    EXPECT_EQ(m.id, 0u);
}

TEST(MailQueue, ScheduleStoresWithoutInternalHeadersAndAdds)
{
    harness h;
    const std::string server = closed_server();
    const int port = std::stoi(server.substr(10));
    smtp_connection& c = smtp_connection_for(S(server));
    email_message m = make_mail("a@b.c", { "d@e.f" }, "one");
    m.headers.push_back({ S("-internal"), S("x") });
    m.headers.push_back({ S("sms"), S("text") });
    m.headers.push_back({ S("SMS-Like"), S("kept") });
    schedule_email(c, m);
    EXPECT_EQ(c.state, SMTP_CONNECT);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(to_std(c.address), "127.0.0.1");
    EXPECT_TRUE(h.dns_requests().empty());
    EXPECT_TRUE(was_logged(server + ": Scheduling email to <d@e.f>"));
    EXPECT_TRUE(was_logged(server + ": Start sending to <d@e.f>"));
    EXPECT_TRUE(was_logged(server + ": Connect to " + server));
    schedule_email(c, make_mail("a@b.c", { "second@e.f" }, "two"));
    EXPECT_TRUE(was_logged(server + ": Adding email to <second@e.f>"));
    EXPECT_EQ(pending_mail_count(c), 2);
    EXPECT_EQ(to_std(c.mail.body), "one");
    ASSERT_EQ(c.mail.headers.size(), 3u);
    EXPECT_EQ(to_std(c.mail.headers[2].first), "SMS-Like");
}

TEST(MailQueue, ServerTextGivesHostPortAndLookUp)
{
    const std::string v4 = closed_server();
    const std::string v6 = "[::1]:" + std::to_string(free_loopback_port(SOCK_STREAM));
    static const char* const none = "";
    const struct {
        std::string server;
        const char* tls_mode;
        std::string dns; // the look-up posted, "" for none
        int port;
        int state;
    } rows[] = {
        { "mail.example.com:2525", "true", "mail.example.com a email mail.example.com:2525", 2525, SMTP_DNS },
        { "mail.example.com", "true", "mail.example.com a email mail.example.com", 25, SMTP_DNS },
        { "mail.example.com", "tls", "mail.example.com a email mail.example.com", 465, SMTP_DNS },
        { " mail.example.com : 587", "true", "mail.example.com a email  mail.example.com : 587", 587, SMTP_DNS },
        { v4, "true", none, std::stoi(v4.substr(10)), SMTP_CONNECT },
        { v6, "tls", none, std::stoi(v6.substr(6)), SMTP_CONNECT },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.server);
        harness h;
        h.setting(SETTING_SMTP_STARTTLS, r.tls_mode);
        smtp_connection& c = smtp_connection_for(S(r.server));
        schedule_email(c, make_mail("a@b.c", { "d@e.f" }, "x"));
        EXPECT_EQ(c.port, r.port);
        EXPECT_EQ(c.state, r.state);
        std::vector<std::string> asked = h.dns_requests();
        if (r.dns.empty()) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], r.dns);
        }
    }
}

TEST(MailQueue, EmptyAThenAaaaThenRetry)
{
    harness h;
    const str name = S("mail.example.com:2525");
    schedule_email(smtp_connection_for(name), make_mail("a@b.c", { "d@e.f" }, "x"));
    h.dns_requests();
    // An answer for a connection nobody has is dropped.
    smtp_dns_answer(S("gone.example.com"), S("a"), S("gone.example.com"), S("192.0.2.9"));
    smtp_dns_answer(name, S("a"), S("mail.example.com"), str());
    EXPECT_TRUE(was_logged("mail.example.com:2525: DNS A returned "));
    std::vector<std::string> asked = h.dns_requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "mail.example.com aaaa email mail.example.com:2525");
    smtp_dns_answer(name, S("aaaa"), S("mail.example.com"), str());
    EXPECT_TRUE(was_logged("mail.example.com:2525: Could not locate server"));
    EXPECT_TRUE(was_logged("1 retries to <d@e.f>"));
    smtp_connection* c = find_smtp_connection(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, SMTP_IDLE);
    int row = only_row();
    EXPECT_EQ(row_cell(row, emails_retry), "1");
    // The next attempt starts with the retry delay, not before.
    h.advance_ms(59999);
    EXPECT_TRUE(h.dns_requests().empty());
    h.advance_ms(1);
    EXPECT_EQ(h.dns_requests().size(), 1u);
    // A late answer to a look-up no longer waited for changes nothing.
    smtp_dns_answer(name, S("a"), S("mail.example.com"), S("127.0.0.1"));
    EXPECT_EQ(c->state, SMTP_CONNECT);
    smtp_dns_answer(name, S("a"), S("mail.example.com"), S("127.0.0.2"));
    EXPECT_EQ(to_std(c->address), "127.0.0.1");
}

// A server that never answers: ten attempts 60 s apart, the ninth stored
// with retry 9, the tenth dropped.
TEST(MailQueue, TenAttemptsThenDropped)
{
    harness h;
    const str name = S("mail.example.com");
    schedule_email(smtp_connection_for(name), make_mail("a@b.c", { "d@e.f" }, "x"));
    // Each attempt waits 60 s for the DNS answer, then 60 s to retry.
    for (int attempt = 1; attempt <= 9; attempt++) {
        SCOPED_TRACE(attempt);
        h.advance_ms(attempt == 1 ? 60000 : 120000);
        EXPECT_TRUE(was_logged(std::to_string(attempt) + " retries to <d@e.f>"));
        EXPECT_EQ(row_cell(only_row(), emails_retry), std::to_string(attempt));
    }
    EXPECT_EQ(count_logged("Timeout to :25"), 9);
    h.advance_ms(120000);
    EXPECT_TRUE(was_logged("Dropping email to <d@e.f> after 10 retries"));
    EXPECT_EQ(counter_value(emails_dropped), 1);
    EXPECT_EQ(paged_row_count(emails), 0);
    h.advance_ms(60000);
    pollset set;
    pollset_init(set);
    smtp_clients_poll_add(set);
    EXPECT_EQ(find_smtp_connection(name), nullptr);
    EXPECT_TRUE(was_logged("Closing connection mail.example.com"));
}

TEST(MailQueue, StatusDocument)
{
    harness h;
    EXPECT_EQ(to_std(smtp_status_json()), "[]");
    h.setting(SETTING_EMAIL_PASS, "s3cret");
    const std::string server = closed_server();
    schedule_email(smtp_connection_for(S(server)), make_mail("pbx@x.org", { "a@y.org" }, "1"));
    store_email(make_mail("pbx@x.org", { "b@y.org" }, "2"), S(server));
    smtp_connection_for(S("b.example.com"));
    std::string doc = to_std(smtp_status_json());
    EXPECT_EQ(doc,
              "[{\"name\":\"" + server + "\",\"state\":\"connect\",\"address\":\"127.0.0.1\","
              "\"port\":" + server.substr(10) + ",\"pending\":2,\"next\":{\"to\":\"<a@y.org>\","
              "\"from\":\"<pbx@x.org>\",\"attempts\":0}},"
              "{\"name\":\"b.example.com\",\"state\":\"idle\",\"address\":\"\",\"port\":0,"
              "\"pending\":0,\"next\":null}]");
    json_value v;
    json_parse(v, from_std(doc));
    EXPECT_EQ(v.kind, JSON_ARRAY);
    EXPECT_EQ(doc.find("s3cret"), std::string::npos);
}

TEST(MailQueue, StateNames)
{
    static const char* const names[] = { "idle", "dns", "connect", "connected", "ehlo", "helo",
                                         "starttls", "ehlo2", "auth_login", "from_to", "data",
                                         "body", "quit" };
    smtp_connection c;
    smtp_connection_init(c);
    for (int s = 0; s < 13; s++) {
        c.state = s;
        EXPECT_EQ(to_std(smtp_state_name(c)), names[s]);
    }
    c.state = 13;
    EXPECT_EQ(to_std(smtp_state_name(c)), "");
    c.state = -1;
    EXPECT_EQ(to_std(smtp_state_name(c)), "");
    smtp_connection_destroy(c);
}

TEST(MailQueue, CredentialsFromSettingsOrTheDomain)
{
    harness h;
    h.setting(SETTING_EMAIL_USER, "system");
    h.setting(SETTING_EMAIL_PASS, "syspass");
    int own = h.add_domain("own.example.com");
    set(domains, own, domains_email_user, S("dom"), false, false);
    set(domains, own, domains_email_pass, S("dompass"), false, false);
    set(domains, own, domains_email_starttls, S("tls"), false, false);
    int half = h.add_domain("half.example.com");
    set(domains, half, domains_email_pass, S("ignored"), false, false);
    static const struct { int which; const char* global; const char* user, *password, *mode; } rows[] = {
        { 0, "false", "system", "syspass", "true" },
        { 1, "false", "dom", "dompass", "tls" },
        { 2, "false", "system", "syspass", "true" },
        { 1, "true", "system", "syspass", "true" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.which);
        h.setting(SETTING_EMAIL_GLOBAL, r.global);
        smtp_connection c;
        smtp_connection_init(c);
        load_smtp_credentials(c, r.which == 0 ? 0 : r.which == 1 ? own : half);
        EXPECT_EQ(to_std(c.user), r.user);
        EXPECT_EQ(to_std(c.password), r.password);
        EXPECT_EQ(to_std(c.tls_mode), r.mode);
        smtp_connection_destroy(c);
    }
}

// Stored mail of servers without a connection, as after a restart, starts
// without waiting for a new mail.
TEST(MailQueue, StoredMailStartsAfterALoad)
{
    harness h;
    const str server = S(closed_server());
    store_email(make_mail("a@b.c", { "1@x.org" }, "1"), server);
    store_email(make_mail("a@b.c", { "2@x.org" }, "2"), S("mail.example.com"));
    store_email(make_mail("a@b.c", { "3@x.org" }, "3"), server);
    start_stored_email();
    ASSERT_NE(find_smtp_connection(server), nullptr);
    EXPECT_EQ(find_smtp_connection(server)->state, SMTP_CONNECT);
    EXPECT_EQ(to_std(find_smtp_connection(server)->mail.body), "1");
    ASSERT_NE(find_smtp_connection(S("mail.example.com")), nullptr);
    EXPECT_EQ(find_smtp_connection(S("mail.example.com"))->state, SMTP_DNS);
}

// After a connection closes, the main loop gives the lowest stored row a
// connection when its server has none.
TEST(MailQueue, MainLoopPicksUpTheLowestStoredRow)
{
    harness h;
    smtp_connection_for(S("idle.example.com"));
    store_email(make_mail("a@b.c", { "1@x.org" }, "1"), S("mail.example.com"));
    pollset set;
    pollset_init(set);
    smtp_clients_poll_add(set);
    EXPECT_EQ(find_smtp_connection(S("idle.example.com")), nullptr);
    ASSERT_NE(find_smtp_connection(S("mail.example.com")), nullptr);
    EXPECT_EQ(find_smtp_connection(S("mail.example.com"))->state, SMTP_DNS);
}
