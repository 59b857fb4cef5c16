// The notifications' channels, recipients and hourly limit on the virtual
// clock, and the plain mails they and others send. Mails are read back
// from the queue's rows; SMS from a recorder in the SMS script's entry.
#include "features/email/notifications.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/feature_services.h"
#include "core/encoding.h"
#include "features/email/email_test_util.h"

using namespace email_test;

namespace {

// Shared by the hook, which appends, and the tests, which compare; entries stay in the order of
// sending, unlike those of mails().
std::vector<std::string>& sms_sent()
{
    static std::vector<std::string> sent;
    return sent;
}

// Stands in for the SMS script and joins its arguments with blanks, giving for example "0
// +15550100 +4930111 pbx1: body".
void record_sms(int domain, const str& from, const str& to, const str& text)
{
    sms_sent().push_back(std::to_string(domain) + " " + to_std(from) + " " + to_std(to) + " " +
                         to_std(text));
}

// "to|subject" of every queued mail, sorted.
std::vector<std::string> mails()
{
    std::vector<std::string> out;
    for (const stored_mail& m : stored_mails()) {
        // The headers are stored as text with entries like ["Subject","a"]. The part searched for
        // is 12 characters long, so the subject starts at at + 12 and runs to the next quote; a
        // subject with a quote in it would be cut there.
        size_t at = m.header.find("[\"Subject\",\"");
        std::string subject =
            at == std::string::npos ? "" : m.header.substr(at + 12, m.header.find('"', at + 12) - at - 12);
        out.push_back(m.to + "|" + subject);
    }
    // Sorted so that the tests do not depend on the queue's order; expected lists must therefore
    // be written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_table(admins);
        // The counters are static and outlive a test; left alone, one test's notifications would
        // use up the next one's limit.
        notification_counters_clear();
        sms_sent().clear();
        feature_hooks.send_sms = record_sms;
        h.setting(SETTING_EMAIL_SMTP, "mail.example.com");
        h.setting(SETTING_EMAIL_FROM, "PBX <pbx@example.com>");
        h.setting(SETTING_EMAIL_LIST_PERFORMANCE, "ops@example.com");
        // This number appears as the sender in the expected SMS lines.
        h.setting(SETTING_SMS_DEFAULT_ANI, "+15550100");
    }
    void TearDown() override
    {
        // Puts back a default set of hooks, so that record_sms does not stay installed for later
        // tests.
        feature_hooks = feature_services();
        clear_table(admins);
        notification_counters_clear();
    }
    // The domain is given as text, the way the column holds it; "" makes an administrator without
    // a domain.
    void add_admin(const char* domain, const char* email, const char* phone)
    {
        int row = create_row(admins, false);
        set(admins, row, admins_domain, S(domain), false, false);
        set(admins, row, admins_email, S(email), false, false);
        set(admins, row, admins_phone, S(phone), false, false);
    }
    // The body is the same each time, and the default domain 0 reaches only administrators without
    // a domain.
    void notify(int setting, const char* subject = "subj", int domain = 0)
    {
        send_notification(domain, setting, S(subject), S("body"));
    }
    static void clear_mails() { paged_delete_all_rows(emails); }
    harness h;
};

TEST_F(Notifications, HourlyLimitPerKind)
{
    h.setting(SETTING_EMAIL_RATE_LIMIT, "2");
    notify(SETTING_EMAIL_TRUNK_CHANGE, "a");
    notify(SETTING_EMAIL_TRUNK_CHANGE, "b");
    notify(SETTING_EMAIL_TRUNK_CHANGE, "c");
    EXPECT_EQ(mails(), (std::vector<std::string>{ "[\"<ops@example.com>\"]|a",
                                                  "[\"<ops@example.com>\"]|b" }));
    // The log names the limit, 2, and not the count, which stands at 3 by now.
    EXPECT_NE(whole_log().find("Already sent 2 emails within one hour for type email_trunk_change"),
              std::string::npos);
    // Another kind has a window of its own.
    notify(SETTING_EMAIL_RESTART_SYSTEM, "r");
    // Two mails of the first kind and one of the second.
    EXPECT_EQ(mails().size(), 3u);

    // 3600.4 s after the window opened is still the same hour (and counts),
    // 3600.6 s rounds to 3601 and opens a new one.
    clear_mails();
    // The refused "c" did not move the window's start, so the time still runs from "a".
    h.advance_ms(3600400);
    notify(SETTING_EMAIL_TRUNK_CHANGE, "d");
    EXPECT_TRUE(mails().empty());
    // Now 3600.6 s after "a". "e" opens the new window and takes its first place, "f" the second,
    // and "g" is over the limit.
    h.advance_ms(200);
    notify(SETTING_EMAIL_TRUNK_CHANGE, "e");
    notify(SETTING_EMAIL_TRUNK_CHANGE, "f");
    notify(SETTING_EMAIL_TRUNK_CHANGE, "g");
    EXPECT_EQ(mails(), (std::vector<std::string>{ "[\"<ops@example.com>\"]|e",
                                                  "[\"<ops@example.com>\"]|f" }));
}

TEST_F(Notifications, EmptyOrGarbledLimitMeansTheDefault)
{
    // 0 is the operator's choice (nothing goes out); a blank or garbled
    // value is not, and must not silence the administrators' warnings.
    static const struct { const char* limit; size_t sent_of_three; } rows[] = {
        { "", 3 }, { "  ", 3 }, { "many", 3 }, { "0", 0 }, { "1", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.limit);
        // The clock stands still between the rows, so without this the counts would add up: the
        // third row would begin at 6 instead of 0.
        notification_counters_clear();
        clear_mails();
        h.setting(SETTING_EMAIL_RATE_LIMIT, r.limit);
        for (int i = 0; i < 3; i++)
            notify(SETTING_EMAIL_TRUNK_CHANGE);
        EXPECT_EQ(mails().size(), r.sent_of_three);
    }
}

TEST_F(Notifications, SwitchedOffKindIsNotCounted)
{
    // With a limit of 2, the two mails at the end get through only if the three switched-off
    // notifications were not counted.
    h.setting(SETTING_EMAIL_RATE_LIMIT, "2");
    h.setting(SETTING_EMAIL_BLACKLIST_IP, "false");
    for (int i = 0; i < 3; i++)
        notify(SETTING_EMAIL_BLACKLIST_IP);
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(sms_sent().empty());
    h.setting(SETTING_EMAIL_BLACKLIST_IP, "true");
    notify(SETTING_EMAIL_BLACKLIST_IP);
    notify(SETTING_EMAIL_BLACKLIST_IP);
    EXPECT_EQ(mails().size(), 2u);
}

TEST_F(Notifications, ChannelsOfTheModes)
{
    h.setting(SETTING_SYS_NAME, "pbx1");
    // The two blanks between the entries also check that empty entries are skipped.
    h.setting(SETTING_SMS_ADMIN, "+4930111  sms@gw.example.com");
    // Without a domain there is no display name, so this administrator's SMS reads "body" while
    // the system's reads "pbx1: body".
    add_admin("", "root@example.com", "+4930222");
    static const struct {
        const char* mode;
        std::vector<std::string> mails;
        std::vector<std::string> sms;
    } rows[] = {
        { "email",
          { "[\"<ops@example.com>\"]|pbx1: subject of it", "[\"<root@example.com>\"]|pbx1: subject of it" },
          {} },
        { "sms",
          { "[\"<sms@gw.example.com>\"]|subject of it" },
          { "0 +15550100 +4930111 pbx1: body", "0 +15550100 +4930222 body" } },
        { "true",
          { "[\"<ops@example.com>\"]|pbx1: subject of it", "[\"<root@example.com>\"]|pbx1: subject of it",
            "[\"<sms@gw.example.com>\"]|subject of it" },
          { "0 +15550100 +4930111 pbx1: body", "0 +15550100 +4930222 body" } },
    };
    // These three rows and the check after them send four notifications of one kind in one window,
    // so the default limit has to allow four.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        clear_mails();
        sms_sent().clear();
        h.setting(SETTING_EMAIL_CPU_LIMIT, r.mode);
        notify(SETTING_EMAIL_CPU_LIMIT, "subject of it");
        EXPECT_EQ(mails(), r.mails);
        EXPECT_EQ(sms_sent(), r.sms);
    }
    // The gateway's copy: 16 bytes of subject, 140 of body, no system name.
    clear_mails();
    // In mode "sms" the gateway's mail is the only one, which is why exactly one row is expected
    // below.
    h.setting(SETTING_EMAIL_CPU_LIMIT, "sms");
    send_notification(0, SETTING_EMAIL_CPU_LIMIT, S("0123456789abcdefXYZ"),
                      S(std::string(150, 'b')));
    std::vector<stored_mail> rows_now = stored_mails();
    // An ASSERT, since the lines after it index the first row.
    ASSERT_EQ(rows_now.size(), 1u);
    EXPECT_NE(rows_now[0].header.find("[\"Subject\",\"0123456789abcdef\"]"), std::string::npos);
    EXPECT_EQ(rows_now[0].body, std::string(140, 'b'));
}

TEST_F(Notifications, AdministratorsByDomain)
{
    int d1 = h.add_domain("one.example");
    int d2 = h.add_domain("two.example");
    set(domains, d1, domains_display, S("One"), false, false);
    std::string one = std::to_string(d1);
    std::string two = std::to_string(d2);
    add_admin("", "sys@example.com", "");
    add_admin(one.c_str(), "a1@example.com", "+4930301");
    add_admin(two.c_str(), "a2@example.com", "");
    // No address: neither mail nor SMS while mail is wanted.
    add_admin(one.c_str(), "", "+4930302 alt@example.com");
    // An empty system list leaves only the administrators' mails to compare.
    h.setting(SETTING_EMAIL_LIST_PERFORMANCE, "");
    static const struct {
        int domain;
        std::vector<std::string> mails;
        std::vector<std::string> sms;
    } rows[] = {
        { 0, { "[\"<sys@example.com>\"]|s" }, {} },
        { d1,
          { "[\"<a1@example.com>\"]|s", "[\"<sys@example.com>\"]|s" },
          { one + " +15550100 +4930301 One: body" } },
        { -1,
          { "[\"<a1@example.com>\"]|s", "[\"<a2@example.com>\"]|s", "[\"<sys@example.com>\"]|s" },
          { one + " +15550100 +4930301 One: body" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.domain);
        clear_mails();
        sms_sent().clear();
        notify(SETTING_EMAIL_RTP_TIMEOUT, "s", r.domain);
        EXPECT_EQ(mails(), r.mails);
        EXPECT_EQ(sms_sent(), r.sms);
    }
    // With "sms" the administrator without address gets its SMS, and the
    // address in its phone list a plain mail.
    clear_mails();
    sms_sent().clear();
    h.setting(SETTING_EMAIL_RTP_TIMEOUT, "sms");
    notify(SETTING_EMAIL_RTP_TIMEOUT, "s", d1);
    EXPECT_EQ(mails(), (std::vector<std::string>{ "[\"<alt@example.com>\"]|s" }));
    // Compared unsorted: the administrators are served in table order, so +4930301 comes before
    // +4930302.
    EXPECT_EQ(sms_sent(), (std::vector<std::string>{ one + " +15550100 +4930301 One: body",
                                                     one + " +15550100 +4930302 One: body" }));
}

TEST_F(Notifications, PlainMailLinesAndAttachment)
{
    h.setting(SETTING_SYS_NAME, "pbx1");
    std::string words;
    // Each word is followed by a blank, the last one too, so the text can be rebuilt below by
    // adding one blank per line.
    for (int i = 0; i < 40; i++)
        words += "word" + std::to_string(i) + " ";
    // The middle entry is no address and gets no mail; of the last one only the address is kept,
    // without the name "Bee".
    send_plain_email(S("a@example.com; not an address ;Bee <b@example.com>"), S("Hi"),
                     S(words), str());
    std::vector<stored_mail> rows = stored_mails();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].to, "[\"<a@example.com>\"]");
    EXPECT_EQ(rows[1].to, "[\"<b@example.com>\"]");
    EXPECT_NE(rows[0].header.find("[\"Content-Type\",\"text/plain\"]"), std::string::npos);
    EXPECT_NE(rows[0].header.find("[\"Subject\",\"pbx1: Hi\"]"), std::string::npos);
    std::string body = rows[0].body;
    size_t start = 0;
    std::string joined;
    while (start < body.size()) {
        size_t end = body.find("\r\n", start);
        // Every line must end in CR LF, the last included. The test has to stop here otherwise, as
        // end + 2 would wrap around and the loop would start over.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 72u);
        joined += body.substr(start, end - start) + " ";
        start = end + 2;
    }
    // Breaking may only turn blanks into line ends; a lost, doubled or moved word would show here.
    EXPECT_EQ(joined, words);

    clear_mails();
    // Mixed line ends and a line with a single dot, which would end the message in plain SMTP,
    // must survive unchanged inside the Base64.
    std::string attachment = "line one\n.\nline three\r\n";
    send_plain_email(S("a@example.com"), S("With file"), S(words), S(attachment));
    rows = stored_mails();
    ASSERT_EQ(rows.size(), 1u);
    // The quote before the boundary is stored escaped, hence the backslash in the searched text.
    EXPECT_NE(rows[0].header.find("multipart/mixed;boundary=\\\"b-"), std::string::npos);
    EXPECT_NE(rows[0].header.find("[\"Subject\",\"pbx1: With file\"]"), std::string::npos);
    EXPECT_NE(rows[0].body.find("Content-Disposition: attachment; filename=att.txt\r\n"),
              std::string::npos);
    // Encoded with the same second argument as in send_text_email; another value there would have
    // to be changed here too.
    EXPECT_NE(rows[0].body.find(to_std(base64_encode(S(attachment), 18))), std::string::npos);
    // The text is not broken into lines when it travels as Base64.
    EXPECT_NE(rows[0].body.find(to_std(base64_encode(S(words), 18))), std::string::npos);
}

TEST_F(Notifications, NoSenderNoMail)
{
    static const char* const senders[] = { "", "not an address" };
    for (const char* sender : senders) {
        SCOPED_TRACE(sender);
        h.setting(SETTING_EMAIL_FROM, sender);
        send_plain_email(S("a@example.com"), S("s"), S("t"), str());
        // With an attachment the mail goes through send_text_email and without one through
        // send_text_email_inline; each checks the sender itself, so both are tried.
        send_plain_email(S("a@example.com"), S("s"), S("t"), S("att"));
        EXPECT_TRUE(stored_mails().empty());
    }
    EXPECT_NE(whole_log().find("No from address for sending text email"), std::string::npos);
}

} // namespace
