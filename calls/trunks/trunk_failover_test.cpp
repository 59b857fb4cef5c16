/*
 * Checks the failover verdict for each policy and the exact text of the mail. A recording function
 * takes the place of the notification hook and collects each mail as one string, which the tests
 * then count and compare. The hooks are global, so a test installs what it needs and puts the
 * earlier state back at its end.
 */
#include "calls/trunks/trunk_failover.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "calls/messaging/trunk_commands.h"
#include "config/config_hooks.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

std::vector<std::string>& mails()
{
    static std::vector<std::string> sent;
    return sent;
}

// Flattens a mail to "domain setting subject | body", so one comparison covers the receiver, the
// setting and both texts.
void record_mail(int domain, int setting, const str& subject, const str& body)
{
    mails().push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + to_std(subject) +
                      " | " + to_std(body));
}

} // namespace

TEST(TrunkFailover, ThePolicyDecidesAndEveryFailoverMails)
{
    // The codes sit at the edges of the rules: 500 is the first that "only_5xx" accepts by range,
    // 408 its single exception below that, and 486 the one code "except_busy" refuses. An unknown,
    // empty or differently cased policy refuses even 503.
    static const struct {
        const char* policy;
        int code;
        bool fails_over;
    } rows[] = {
        { "only_5xx", 503, true }, { "only_5xx", 500, true }, { "only_5xx", 408, true },
        { "only_5xx", 404, false }, { "only_5xx", 486, false },
        { "except_busy", 486, false }, { "except_busy", 480, true }, { "except_busy", 503, true },
        { "always", 486, true }, { "always", 404, true },
        { "never", 503, false }, { "unreg", 503, false }, { "", 503, false }, { "ALWAYS", 503, false },
    };
    harness h;
    trunk_status_hooks.send_notification = record_mail;
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);
    set(trunks, trunk, trunks_name, S("Carrier"), false, false);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + std::to_string(r.code));
        // The list outlives a row, so without this the count below would include the mails of
        // earlier rows.
        mails().clear();
        set(trunks, trunk, trunks_failover, S(r.policy), false, false);
        EXPECT_EQ(trunk_failure_mail(trunk, r.code, S("0891234567")), r.fails_over);
        EXPECT_EQ(mails().size(), r.fails_over ? 1u : 0u);
    }
    // A trunk that is gone never fails over.
    mails().clear();
    // No row was created under this number, so its policy reads as empty and neither a verdict nor
    // a mail results.
    EXPECT_FALSE(trunk_failure_mail(trunk + 50, 503, S("1")));
    EXPECT_TRUE(mails().empty());
    trunk_status_hooks.send_notification = nullptr;
}

// Subject and body are made of the four texts of the translation file "g"
// in the domain's web language; without translations the keys stand.
TEST(TrunkFailover, TheMailIsMadeOfTheTranslatedTexts)
{
    harness h;
    trunk_status_hooks.send_notification = record_mail;
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);
    set(trunks, trunk, trunks_name, S("Carrier"), false, false);
    set(trunks, trunk, trunks_failover, S("always"), false, false);
    set(domains, h.domain, domains_lang_web, S("de"), false, false);
    // Keeps the whole hook table, because the test changes `translate` twice and other tests share
    // it.
    config_services saved = config_hooks;
    config_hooks.translate = nullptr;
    mails().clear();
    send_trunk_failure_mail(trunk, 503, S("0891234567"));
    ASSERT_EQ(mails().size(), 1u);
    // The body is 16 + 1 + 10 + 1 + 16 = 44 characters, below 72, so it stays on one line and only
    // gains the closing line end.
    EXPECT_EQ(mails()[0], std::to_string(h.domain) + " " + std::to_string(SETTING_EMAIL_TRUNK_FAILOVER) +
                              " trunk_fail_subj1 Carrier@pbx.example trunk_fail_subj2 503 | "
                              "trunk_fail_body1 0891234567 trunk_fail_body2\r\n");
    // Echoes its arguments, so the expected mail proves which file, language and key were asked
    // for.
    config_hooks.translate = [](const str& file, const str& entry, const str& language) {
        return S(("[" + to_std(file) + "/" + to_std(language) + "/" + to_std(entry) + "]").c_str());
    };
    mails().clear();
    // Sixty digits force the breaks: a translated text has 23 characters, and 23 + 1 + 60 = 84
    // exceeds 72 on either side of the number, so the body falls into three lines.
    send_trunk_failure_mail(trunk, 408, S(std::string(60, '1').c_str()));
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0], std::to_string(h.domain) + " " + std::to_string(SETTING_EMAIL_TRUNK_FAILOVER) +
                              " [g/de/trunk_fail_subj1] Carrier@pbx.example [g/de/trunk_fail_subj2] 408 | "
                              "[g/de/trunk_fail_body1]\r\n" + std::string(60, '1') +
                              "\r\n[g/de/trunk_fail_body2]\r\n");
    config_hooks = saved;
    trunk_status_hooks.send_notification = nullptr;
}
