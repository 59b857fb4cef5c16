// The page mail on the mail tests' harness: the group's "email" gets the
// rendered "email_page.htm" with the parties, the start in the domain's
// zone and the duration.
#include "features/paging/paging_leg.h"

#include <gtest/gtest.h>

#include "features/email/mail_report_test_util.h"
#include "runtime/clock.h"

namespace {

using report_test::S;

TEST(PagingMail, TellsThePartiesTheStartAndTheDuration)
{
    report_test::harness h;
    int group = h.box.account("800", "hoots");
    int row = create_row(hoots, false);
    set(users, group, users_id, str_from_int(row), false, false);
    report_test::harness::write_template(
        "email_page.htm", "<html><title>Page from {ssi variable from}</title>"
                          "[{ssi variable start}] {ssi variable duration} {ssi variable narrow} \xc3\xa9</html>");
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_iu, str_from_int(group), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(h.box.domain), false, false);
    set(cobjs, call, cobjs_from, S("\"Ann\" <sip:200@pbx.example>"), false, false);
    set(cobjs, call, cobjs_to, S("<sip:800@pbx.example>"), false, false);
    // A minute before the harness's clock (2021-01-28 13:45:07 UTC).
    set(cobjs, call, cobjs_ss, format_sec_ms(1611841447000ULL), false, false);

    paging_leg v;
    paging_leg_create(v, call, 0);
    send_page_email(v);
    EXPECT_TRUE(h.take_mails().empty()) << "no \"email\" set: no mail";

    set(hoots, row, hoots_email, S("ops@example.com"), false, false);
    send_page_email(v);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].to.find("ops@example.com"), std::string::npos) << mails[0].to;
    EXPECT_EQ(mails[0].subject.rfind("Page from ", 0), 0u) << mails[0].subject;
    ASSERT_EQ(mails[0].parts.size(), 1u);
    EXPECT_EQ(mails[0].parts[0].type, "text/html");
    const std::string& body = mails[0].parts[0].payload;
    EXPECT_NE(body.find("] 60 true &#233;"), std::string::npos) << body;
    EXPECT_NE(body.find("[2021 01 28 "), std::string::npos) << body;
    EXPECT_NE(body.find(":44:07]"), std::string::npos) << body;
    // The HTML and its text twin, no transfer encoding on the whole.
    EXPECT_NE(mails[0].headers.find("Content-Type:multipart/alternative;"), std::string::npos) << mails[0].headers;
    EXPECT_EQ(mails[0].headers.find("Content-Transfer-Encoding"), std::string::npos) << mails[0].headers;
    EXPECT_NE(mails[0].text.find("] 60 true \xc3\xa9"), std::string::npos) << mails[0].text;
    paging_leg_destroy(v);
}

} // namespace
