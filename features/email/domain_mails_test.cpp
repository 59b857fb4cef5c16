// The domain status mail (its text byte for byte, attached as "att.txt")
// and the forwarding of emergency notices to the domain's addresses.
#include "features/email/domain_mails.h"

#include <gtest/gtest.h>

#include "features/email/mail_report_test_util.h"

using report_test::S;

namespace {

class DomainMails : public ::testing::Test {
protected:
    report_test::harness h;

    int account(const char* name, const char* type, bool disabled = false)
    {
        std::vector<str> names = { S(name) };
        int id = to_int(create_user(h.box.domain, 0, names, S(type), 1, 1));
        if (disabled)
            set(users, id, users_disabled, S("true"), false, false);
        return id;
    }
};

} // namespace

TEST_F(DomainMails, StatusTextAndItsAttachment)
{
    set(domains, h.box.domain, domains_display, S("Example Inc"), false, false);
    for (const char* n : { "40", "41", "42" })
        account(n, "extensions");
    account("43", "extensions", true); // disabled: counted nowhere
    account("50", "hunts");
    account("60", "acds");
    account("70", "colines");
    h.mail.setting(SETTING_SYS_NAME, "pbx1");
    email_domain_status(h.box.domain, S("ops@example.com; Jo <jo@example.com>;;bad"));

    const std::string label = "Example Inc (pbx.example)";
    // 12 hours before 2021-01-28 13:45 UTC, in GMT.
    const std::string text = "Status of " + label + " on 2021/01/28\n\n"
                             "Domain Name: " + label + "\r\n\r\n"
                             "Total: 6\r\n\r\n"
                             "Extensions: 3\r\nAttendants: 0\r\nConferences: 0\r\n"
                             "Park Orbits: 0\r\nHuntGroups: 1\r\nACDs: 1\r\nCallingCards: 0\r\n"
                             "Paging: 0\r\nServiceFlags: 0\r\nIVRnodes: 0\r\n"
                             "COlines: 1\r\n\r\n"
                             "Registrations: 0\r\n";
    EXPECT_EQ(to_std(domain_status_text(h.box.domain, S(label), S("2021/01/28"))), text);

    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope_to, "<ops@example.com>");
    EXPECT_EQ(mails[1].envelope_to, "<jo@example.com>");
    for (const auto& m : mails) {
        EXPECT_EQ(m.subject, "pbx1: Status of " + label);
        ASSERT_EQ(m.parts.size(), 2u);
        EXPECT_EQ(m.parts[0].payload,
                  "Please find the attached text file for the accounts & registration status on "
                  "2021/01/28");
        EXPECT_EQ(m.parts[1].filename, "att.txt");
        EXPECT_EQ(m.parts[1].payload, text);
    }
    std::string log = mailbox_test::whole_log();
    EXPECT_NE(log.find("Sending CDR email to <ops@example.com>"), std::string::npos);
    EXPECT_NE(log.find("Sending CDR email to Jo<jo@example.com>"), std::string::npos);
}

TEST_F(DomainMails, NameAloneWithoutDisplay)
{
    email_domain_status(h.box.domain, S("ops@example.com"));
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Status of pbx.example");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[1].payload.rfind("Status of pbx.example on 2021/01/28\n\nDomain Name: "
                                              "pbx.example\r\n\r\nTotal: 0\r\n\r\n",
                                              0),
              0u);
}

TEST_F(DomainMails, EmergencyNoticeToEachAddress)
{
    email_domain_notification(h.box.domain, S("Emergency call"), S("40 called 911"), str());
    EXPECT_TRUE(h.take_mails().empty());
    EXPECT_EQ(mailbox_test::whole_log().find("Sending domain notification"), std::string::npos);
    email_domain_notification(0, S("x"), S("y"), str());
    email_domain_notification(999, S("x"), S("y"), str());
    EXPECT_TRUE(h.take_mails().empty());

    set(domains, h.box.domain, domains_e911_emails, S("guard@example.com;Desk <desk@example.com>"),
        false, false);
    email_domain_notification(h.box.domain, S("Emergency call"), S("40 called 911"), str());
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope_to, "<guard@example.com>");
    EXPECT_EQ(mails[1].envelope_to, "<desk@example.com>");
    EXPECT_EQ(mails[1].subject, "Emergency call");
    ASSERT_EQ(mails[1].parts.size(), 1u);
    // A plain body: its last line ends where the data ends.
    EXPECT_EQ(mails[1].parts[0].payload, "40 called 911\r\n");
    EXPECT_NE(mailbox_test::whole_log().find("Sending domain notification email to Desk<desk@example.com>"),
              std::string::npos);
}
