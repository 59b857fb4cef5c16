// The password reset, the welcome mail (plain, and multipart/related with
// the login code as "code.png") and the two-step code by mail and SMS.
#include "features/email/account_mails.h"

#include <gtest/gtest.h>

#include "calls/feature_services.h"
#include "crypto/hash.h"
#include "features/email/mail_report_test_util.h"

using report_test::S;

namespace {

// A function-local static outlives the single test, so SetUp has to clear it. An empty text then
// proves that the renderer was not called.
std::string& qr_text()
{
    static std::string text;
    return text;
}

// A stand-in for the script's QR renderer: remembers the text and gives
// bytes that are recognisably its own.
str fake_qrcode(const str& text, int size)
{
    qr_text() = to_std(text);
    // The size becomes part of the bytes, so a test can see which size was asked for. The hex
    // escape ends after 89 because P is not a hex digit.
    return from_std("\x89PNG size " + std::to_string(size));
}

// HTTPS with a port that is not empty leads login_url through its host and port branch.
bool fake_domain_address(int, str& scheme, str& host, str& port)
{
    scheme = S("https");
    host = S("pbx.example");
    port = S("8443");
    return true;
}

// An HTTPS base with the same host and port as fake_domain_address, used for the link in the reset
// mail.
str fake_base_url(int) { return S("https://pbx.example:8443"); }

// Gives each test a fresh harness and an account "40" with an address and a web password, and puts
// the global hooks back afterwards.
class AccountMails : public ::testing::Test {
protected:
    void SetUp() override
    {
        account = h.box.account("40");
        set_account_setting(account, S("email_address"), S("Jo <jo@example.com>"));
        set_account_setting(account, S("web_pass"), S("Web-Pass-1"));
        qr_text().clear();
    }
    // The tests assign to the global feature_hooks. Without this reset their fakes would still be
    // installed in whatever test runs next.
    void TearDown() override { feature_hooks = feature_services(); }

    report_test::harness h;
    int account = 0;
};

} // namespace

// Checks that the duration is turned into whole minutes, and that a missing address stops the mail
// and is reported as false.
TEST_F(AccountMails, PasswordResetMinutesAndNoAddress)
{
    // The template prints password, minutes and link in a fixed order, so one search string can
    // check all three together.
    report_test::harness::write_template(
        "email_pwreset.htm",
        "<html><title>Reset for {ssi variable extension}@{ssi variable domain}</title>"
        "{ssi variable password} {ssi variable minutes} {ssi variable link}</html>");
    feature_hooks.web_base_url = fake_base_url;
    static const struct {
        const char* duration;
        // 3600 seconds are 60 minutes; 90 seconds show that the remainder is dropped, giving 1 and
        // not 2.
        const char* minutes;
    } rows[] = { { "3600", "60" }, { "90", "1" } };
    for (const auto& r : rows) {
        h.mail.setting(SETTING_RECOVERY_DURATION, r.duration);
        EXPECT_TRUE(email_password_reset(account, S("tmp-123")));
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].to, "Jo <jo@example.com>");
        EXPECT_EQ(mails[0].subject, "Reset for 40@pbx.example");
        ASSERT_EQ(mails[0].parts.size(), 1u);
        EXPECT_NE(mails[0].parts[0].payload.find(std::string("tmp-123 ") + r.minutes +
                                                  " https://pbx.example:8443"),
                  std::string::npos);
    }
    // With the address emptied the function must return false and leave no mail behind.
    set_account_setting(account, S("email_address"), S(""));
    EXPECT_FALSE(email_password_reset(account, S("tmp-123")));
    EXPECT_TRUE(h.take_mails().empty());
}

// Sends the welcome mail three times, changing one setting between the steps: code off, code on,
// and code on for an account that does not use the app.
TEST_F(AccountMails, WelcomeNumbersAndTheLoginCode)
{
    // The bracketed list makes four variables visible in the payload, and the image tag appears
    // only when "qrcode" is "true".
    report_test::harness::write_template(
        "email_welcome.htm",
        "<html><title>Welcome {ssi variable name}</title>[{ssi variable hasdid}|{ssi variable did}|"
        "{ssi variable qrcode}|{ssi variable showpass}]"
        "{ssi start qrcode true}<img src=\"cid:code.png\">{ssi stop qrcode true}</html>");
    // Aliases on both sides of the limit: two and five characters are extensions, six characters
    // and a leading plus count as numbers.
    for (const char* alias : { "12", "12345", "123456", "+4930123" }) {
        int row = create_row(user_alias, false);
        set(user_alias, row, user_alias_user, str_from_int(account), false, false);
        set(user_alias, row, user_alias_name, S(alias), false, false);
    }
    // Both fakes are installed before the first mail, so the empty qr_text below shows that the
    // setting, and not a missing hook, kept the renderer from running.
    feature_hooks.js_qrcode = fake_qrcode;
    feature_hooks.domain_web_address = fake_domain_address;

    // Without the code: one HTML part.
    email_welcome(account, S("http://10.0.0.5"));
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].parts.size(), 1u);
    EXPECT_EQ(mails[0].parts[0].type, "text/html");
    // Only the two long aliases remain, joined by a blank, and neither the code nor the passwords
    // are shown by default.
    EXPECT_NE(mails[0].parts[0].payload.find("[true|123456 +4930123|false|false]"), std::string::npos)
        << mails[0].parts[0].payload;
    EXPECT_TRUE(qr_text().empty());

    // With the code: multipart/related, the image named as the HTML cites it.
    h.mail.setting(SETTING_EMAIL_QRCODE, "true");
    // The address passed in is plain HTTP, so the HTTPS address expected in the code can only come
    // from the domain hook.
    email_welcome(account, S("http://10.0.0.5"));
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].headers.find("Content-Type:multipart/related;boundary=\"b-"), std::string::npos);
    EXPECT_EQ(mails[0].subject, "Welcome 40");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_NE(mails[0].parts[0].payload.find("<img src=\"cid:code.png\">"), std::string::npos);
    EXPECT_EQ(mails[0].parts[1].type, "image/png");
    EXPECT_EQ(mails[0].parts[1].cid, "<code.png>");
    // The 128 shows that the size constant reached the renderer and that the image survived the
    // base64 round trip.
    EXPECT_EQ(mails[0].parts[1].payload, "\x89PNG size 128");
    // The app's login: HTTPS where the domain's links use it, the digest
    // and never the password.
    EXPECT_EQ(qr_text(), "{\"url\":\"https://pbx.example:8443\",\"user\":\"40@pbx.example\",\"pass\":\"" +
                             to_std(md5_hex(S("Web-Pass-1"))) + "\"}");
    EXPECT_EQ(mailbox_test::whole_log().find("Web-Pass-1"), std::string::npos);

    // An account that does not use the app gets the plain mail.
    set_account_setting(account, S("use_app"), S("false"));
    // The code setting is still on, so the single part here is due to "use_app" alone.
    email_welcome(account, S("https://10.0.0.5"));
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].parts.size(), 1u);
}

// Walks through the failures in the order the code checks them: unknown method, no sender number,
// no cell phone. Only then does it expect a sent SMS.
TEST_F(AccountMails, TwoStepByMailAndSms)
{
    // The section between the two header tags becomes the SMS text; what follows is the HTML of
    // the mail.
    report_test::harness::write_template(
        "email_twofactor.htm",
        "{ssi header sms}Code {ssi variable secret}{ssi header}<html><title>Your code</title>"
        "{ssi variable secret}</html>");
    EXPECT_TRUE(email_two_factor(account, S("123456"), S("email")));
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Your code");
    EXPECT_TRUE(mailbox_test::sent().empty());

    EXPECT_FALSE(email_two_factor(account, S("123456"), S("fax")));
    // No SMS number anywhere.
    EXPECT_FALSE(email_two_factor(account, S("123456"), S("sms")));
    EXPECT_NE(mailbox_test::whole_log().find("No SMS ANI available for two-step authentication to user 40"),
              std::string::npos);
    // Written with punctuation on purpose: the sent messages below must show it as "+15550100".
    h.mail.setting(SETTING_SMS_DEFAULT_ANI, "+1 (555) 0100");
    // A number but no cell phone.
    EXPECT_FALSE(email_two_factor(account, S("123456"), S("sms")));
    EXPECT_NE(mailbox_test::whole_log().find("No SMS number available for two-step authentication to user 40"),
              std::string::npos);
    h.box.cell(account, "+15550141");
    h.box.cell(account, "+15550142");
    EXPECT_TRUE(email_two_factor(account, S("654321"), S("sms")));
    std::string d = std::to_string(h.box.domain);
    // Compares the whole list, so it also proves that there is one message for each cell phone and
    // that none was sent by the failed attempts above.
    EXPECT_EQ(mailbox_test::sent(), (std::vector<std::string>{
                                        "sms " + d + " +15550100 +15550141 Code 654321",
                                        "sms " + d + " +15550100 +15550142 Code 654321" }));
    EXPECT_NE(mailbox_test::whole_log().find("Sent two-step authentication SMS to user 40"),
              std::string::npos);
    // The SMS method must not send a mail as well, although the account has an address.
    EXPECT_TRUE(h.take_mails().empty());

    set_account_setting(account, S("email_address"), S(""));
    EXPECT_FALSE(email_two_factor(account, S("123456"), S("email")));
    EXPECT_NE(mailbox_test::whole_log().find("No email address for two-step authentication to user 40"),
              std::string::npos);
}
