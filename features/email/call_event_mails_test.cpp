// The missed-call, mailbox-full and black-listed-call mails by mode, read
// back through python's email package; the hunt group's start time checked
// with python's zoneinfo.
#include "features/email/call_event_mails.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "calls/feature_services.h"
#include "features/email/mail_report_test_util.h"
#include "formats/timezone_file.h"

using report_test::S;

namespace {

str dial_link(int, const str&) { return S("https://pbx.example/dial"); }

class CallEventMails : public ::testing::Test {
protected:
    void SetUp() override
    {
        ext = h.box.account("40");
        set_account_setting(ext, S("email_address"), S("jo@example.com"));
        h.box.cell(ext, "4915112345");
        set(domains, h.box.domain, domains_sms_enabled, S("true"), false, false);
        set(domains, h.box.domain, domains_sms_ani, S("4989000"), false, false);
        call = create_row(cobjs, false);
        set(cobjs, call, cobjs_from, S("\"Bob\" <sip:200@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:40@pbx.example>"), false, false);
        set(cobjs, call, cobjs_ss, S("1611841507.250"), false, false);
        static const char* const names[] = { "email_missed.htm", "email_mb_full.htm",
                                             "email_black_call.htm", "email_dom_black_call.htm" };
        for (const char* name : names)
            report_test::harness::write_template(
                name, std::string("{ssi header sms}SMS ") + name +
                          "{ssi header}<html><title>T {ssi variable ext}{ssi variable extension}"
                          "</title>{ssi variable start}|{ssi variable num}|{ssi variable dest}</html>");
        mailbox_test::sent().clear();
    }
    void TearDown() override { feature_hooks.action_url = nullptr; }
    size_t sms_count()
    {
        size_t n = 0;
        for (const std::string& line : mailbox_test::sent())
            n += line.compare(0, 4, "sms ") == 0;
        mailbox_test::sent().clear();
        return n;
    }

    report_test::harness h;
    int ext = 0;
    int call = 0;
};

} // namespace

TEST_F(CallEventMails, ExtensionMembersByModeAndAddress)
{
    static const struct {
        const char* mode;
        const char* address;
        size_t missed_mails, missed_sms, other_mails, other_sms;
    } rows[] = {
        { "", "jo@example.com", 1, 1, 1, 1 },      { "both", "jo@example.com", 1, 1, 1, 1 },
        { "email", "jo@example.com", 1, 0, 1, 0 }, { "sms", "jo@example.com", 0, 1, 0, 1 },
        { "false", "jo@example.com", 0, 0, 0, 0 }, { "sms", "", 0, 1, 0, 0 },
        { "email", "", 0, 0, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + "/" + r.address);
        set_account_setting(ext, S("email_address"), S(r.address));
        for (const char* column : { "email_missed", "email_mb_full", "email_black_call" })
            set_account_setting(ext, S(column), S(r.mode));
        email_missed_call(ext, call);
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        EXPECT_EQ(mails.size(), r.missed_mails);
        EXPECT_EQ(sms_count(), r.missed_sms);
        if (!mails.empty()) {
            EXPECT_EQ(mails[0].subject, "T 40");
            EXPECT_NE(mails[0].parts[0].payload.find("|200</html>"), std::string::npos);
        }
        email_mailbox_full(ext, call, 17);
        mails = h.take_mails();
        EXPECT_EQ(mails.size(), r.other_mails);
        EXPECT_EQ(sms_count(), r.other_sms);
        if (!mails.empty()) {
            EXPECT_NE(mails[0].parts[0].payload.find("|17|"), std::string::npos);
        }
        email_blacklisted_call(ext, call, S("4930999"));
        mails = h.take_mails();
        EXPECT_EQ(mails.size(), r.other_mails);
        EXPECT_EQ(sms_count(), r.other_sms);
    }
    EXPECT_NE(email_test::whole_log().find("Sent mailbox full email for extension 40"), std::string::npos);
    EXPECT_NE(email_test::whole_log().find(
                  "Sent call dropped due to blacklisted number email for extension 40"),
              std::string::npos);
}

TEST_F(CallEventMails, HuntGroupGetsMailOnlyWithTheDomainsZone)
{
    int group = h.box.account("600", "hunts");
    int row = create_row(hunts, false);
    set(hunts, row, hunts_email, S("group@example.com"), false, false);
    set(users, group, users_id, str_from_int(row), false, false);
    h.box.cell(group, "4915100000");
    load_timezones_text(from_std(read_whole(source_path("core/testdata/timezones.xml"))));
    set(domains, h.box.domain, domains_tz, S("America/New_York"), false, false);
    email_missed_call(group, call);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].envelope_to, "<group@example.com>");
    EXPECT_EQ(sms_count(), 0u);
    std::string expected = run_checked(
        "/usr/bin/python3 -c 'import datetime, zoneinfo; print(datetime.datetime.fromtimestamp("
        "1611841507, zoneinfo.ZoneInfo(\"America/New_York\")).strftime(\"%Y %m %d %H:%M:%S\"), end=\"\")'");
    EXPECT_NE(mails[0].parts[0].payload.find(expected + "|"), std::string::npos) << mails[0].parts[0].payload;
    // No start column, no start variable.
    set(cobjs, call, cobjs_ss, S(""), false, false);
    email_missed_call(group, call);
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].parts[0].payload.find("</title>||"), std::string::npos);
}

TEST_F(CallEventMails, TwoImagesMakeARelatedMultipart)
{
    feature_hooks.action_url = dial_link;
    report_test::harness::write_template(
        "email_missed.htm", "<html><title>Missed</title>{ssi c2d from a.png b.png}</html>");
    set_account_setting(ext, S("email_missed"), S("email"));
    email_missed_call(ext, call);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].headers.find("multipart/related;boundary=\""), std::string::npos);
    std::vector<std::string> types, ids;
    for (const auto& p : mails[0].parts) {
        types.push_back(p.type);
        ids.push_back(p.cid);
    }
    EXPECT_EQ(types, (std::vector<std::string>{ "text/html", "image/png", "image/png" }));
    EXPECT_EQ(ids, (std::vector<std::string>{ "", "<a.png>", "<b.png>" }));
}

TEST_F(CallEventMails, DomainMemberMailsTheCdrAddressEvenInSmsMode)
{
    static const struct {
        const char* mode;
        const char* address;
        size_t mails;
    } rows[] = { { "sms", "admin@example.com", 1 }, { "", "admin@example.com", 1 },
                 { "false", "admin@example.com", 0 }, { "email", "", 0 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        set(domains, h.box.domain, domains_email_cdr, S(r.address), false, false);
        set(domains, h.box.domain, domains_email_dom_black_call, S(r.mode), false, false);
        email_domain_blacklisted_call(call, S("4930999"), h.box.domain);
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        ASSERT_EQ(mails.size(), r.mails);
        if (!mails.empty()) {
            EXPECT_EQ(mails[0].envelope_to, "<admin@example.com>");
            EXPECT_NE(mails[0].parts[0].payload.find("|4930999|"), std::string::npos);
        }
        EXPECT_EQ(sms_count(), 0u);
    }
    EXPECT_NE(email_test::whole_log().find(
                  "Sent call dropped due to blacklisted number email for domain pbx.example"),
              std::string::npos);
}
