// The mail and SMTP delivery records: copies share every text and keep
// their own timer and socket reference; destruction leaves sources intact.
#include "features/email/mail_records.h"

#include <gtest/gtest.h>
#include "core/test_util.h"

namespace {

// Scales milliseconds to the unit of the clock: 10 * MS is 10000000.
constexpr int64_t MS = 1000000;
int64_t fake_now = 0;
// Time stands still unless a test writes fake_now, so deadlines don't depend on how fast the test
// runs.
int64_t fake_clock() { return fake_now; }
void on_timer() {}

// Builds a mail whose texts carry the tag while the numbers stay fixed: tag "a" gives body
// "body-a" and To "<to@a>". It starts with init, so earlier contents are gone.
void fill_mail(email_message& m, const char* tag)
{
    email_message_init(m);
    m.id = 3;
    m.body = from_std(std::string("body-") + tag);
    m.envelope = { { str_from_cstr("From"), from_std(std::string("<a@") + tag + ">") } };
    m.headers = { { str_from_cstr("Subject"), from_std(std::string("s-") + tag) } };
    m.attempts = 2;
    m.domain = 5;
    m.to = { from_std(std::string("<to@") + tag + ">") };
}

} // namespace

TEST(EmailMessage, CopyDestroyAndEmptyBody)
{
    email_message src;
    fill_mail(src, "a");
    email_message dst;
    // The target starts with other texts, so the copy has to replace contents and not just fill an
    // empty record.
    fill_mail(dst, "old");
    email_message_copy(dst, src);
    EXPECT_EQ(dst.id, 3u);
    EXPECT_EQ(dst.attempts, 2u);
    EXPECT_EQ(dst.domain, 5u);
    // Compares block pointers, not characters: this shows that the text is shared and not
    // duplicated.
    EXPECT_EQ(dst.body.block, src.body.block);
    EXPECT_EQ(dst.envelope[0].second.block, src.envelope[0].second.block);
    EXPECT_EQ(dst.headers[0].second.block, src.headers[0].second.block);
    EXPECT_EQ(dst.to[0].block, src.to[0].block);
    // Appending to a shared text must detach dst first. The source still reading "body-a" and
    // "s-a" below proves it.
    append_cstr(dst.body, "!");
    append_cstr(dst.headers[0].second, "!");
    EXPECT_EQ(to_std(src.body), "body-a");
    EXPECT_EQ(to_std(src.headers[0].second), "s-a");
    email_message_destroy(dst);
    EXPECT_TRUE(string_is_empty(dst.body));
    EXPECT_TRUE(dst.to.empty() && dst.envelope.empty() && dst.headers.empty());
    email_message_clear(src);
    EXPECT_TRUE(string_is_empty(src.body));
    EXPECT_EQ(src.id, 0u);
    EXPECT_EQ(src.attempts, 0u);
    EXPECT_EQ(src.domain, 0u);
    EXPECT_TRUE(src.to.empty() && src.envelope.empty() && src.headers.empty());
    // Destroying a record that was just cleared must work as well.
    email_message_destroy(src);
}

TEST(SmtpConnection, CopyKeepsItsOwnTimerAndSharesTexts)
{
    // Declared outside the inner block so that the queue outlives both connections, whose timers
    // hold entries in it.
    timer_queue q;
    q.clock = fake_clock;
    fake_now = 10 * MS;
    {
        smtp_connection src;
        smtp_connection_init(src);
        src.auth_method = str_from_cstr("PLAIN");
        src.starttls_offered = true;
        src.name = str_from_cstr("mail.example.com:587");
        src.password = str_from_cstr("secret");
        src.address = str_from_cstr("192.0.2.7");
        src.port = 587;
        src.state = 4;
        tls_set_log_prefix(src.tls, str_from_cstr("SMTP"));
        fill_mail(src.mail, "a");
        callback(src.timer, q, 30000 * MS, callback_argument_void(on_timer));

        smtp_connection dst;
        smtp_connection_init(dst);
        // Leftover reply text in the target; the source's buffer is empty, so the copy has to wipe
        // it.
        dst.rx_buffer = str_from_cstr("250-old");
        smtp_connection_copy(dst, src);
        EXPECT_EQ(to_std(dst.address), "192.0.2.7");
        EXPECT_EQ(dst.port, 587);
        EXPECT_TRUE(dst.starttls_offered);
        EXPECT_EQ(dst.state, 4);
        EXPECT_TRUE(string_is_empty(dst.rx_buffer));
        EXPECT_EQ(dst.password.block, src.password.block);
        EXPECT_EQ(dst.tls.log_prefix.block, src.tls.log_prefix.block);
        EXPECT_EQ(dst.mail.body.block, src.mail.body.block);
        ASSERT_TRUE(timer_is_armed(dst.timer));
        // Both entries have the same deadline, yet the queue counts two: the copy has its own
        // entry, not a shared one.
        EXPECT_EQ(dst.timer.position->first, src.timer.position->first);
        EXPECT_EQ(timer_queue_size(q), 2);
        append_cstr(dst.password, "2");
        EXPECT_EQ(to_std(src.password), "secret");

        smtp_connection_destroy(dst);
        // Only the copy's entry is gone; the source's timer is still armed.
        EXPECT_EQ(timer_queue_size(q), 1);
        EXPECT_TRUE(string_is_empty(dst.name) && string_is_empty(dst.mail.body));
        EXPECT_EQ(to_std(src.mail.body), "body-a");
        // The prefix was set as "SMTP" and is kept with ": " added. It must survive the
        // destruction of the copy that shared its block.
        EXPECT_EQ(to_std(src.tls.log_prefix), "SMTP: ");
        smtp_connection_destroy(src);
        EXPECT_EQ(timer_queue_size(q), 0);
    }
}
