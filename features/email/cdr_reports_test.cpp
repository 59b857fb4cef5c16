// The call-record reports on a fixed moment (2021-01-28 13:45:07 UTC, the
// zone GMT): which rows each report lists, in what form, and the mails it
// queues. The end-to-end run with a real zone is tests/email_report_test.
#include "features/email/cdr_reports.h"

#include <gtest/gtest.h>

#include "features/email/mail_report_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

using report_test::S;

namespace {

const char REPORT_TEMPLATE[] =
    "<html><title>Calls {ssi variable date}</title>[{ssi variable total_calls}|"
    "{ssi variable total_duration}|{ssi variable total_idle}|{ssi variable inline}]"
    "{ssi start inline true}<table>{ssi variable history}</table>{ssi stop inline true}</html>";

void paged_row(paged_table& t, const std::vector<std::pair<const char*, std::string>>& values)
{
    int row = paged_create_row(t, false);
    for (const auto& [column, value] : values)
        paged_set(t, row, S(column), from_std(value), false);
    paged_write_row(t, row);
}

class CdrReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (paged_table* t : { &cdr, &cdrt, &cdre, &cdri })
            paged_delete_all_rows(*t);
        clear_table(trunks);
        for (const char* name : { "email_cdr.htm", "email_usr_cdr.htm", "email_ivr_cdr.htm",
                                  "email_queue.htm" })
            report_test::harness::write_template(name, REPORT_TEMPLATE);
        ext = h.box.account("40");
        other = h.box.account("41");
    }
    void TearDown() override
    {
        for (paged_table* t : { &cdr, &cdrt, &cdre, &cdri })
            paged_delete_all_rows(*t);
    }
    int trunk(const char* name)
    {
        int row = create_row(trunks, false);
        set(trunks, row, trunks_name, S(name), false, false);
        return row;
    }
    report_test::harness h;
    int ext = 0, other = 0;
};

// The table a report mail carries: inline in the HTML, or its attachment.
std::string table_of(const report_test::parsed_mail& m)
{
    return m.parts.size() > 1 ? m.parts[1].payload : m.parts.at(0).payload;
}

} // namespace

TEST_F(CdrReports, DomainReportRowsAndForms)
{
    std::string d = std::to_string(h.box.domain);
    int carrier = trunk("carrier");
    // 2021-01-28 in GMT: answered, unanswered, a call between extensions.
    paged_row(cdr, { { "y", "20210128" }, { "d", d }, { "i", "c1" },
                     { "f", "\"<b>Jo</b>\" <sip:40@pbx.example>" }, { "t", "<sip:+15550199@pbx.example;user=phone>" },
                     { "t0", "1611830000.100" }, { "t1", "1611830010.000" }, { "t2", "1611830215.900" } });
    paged_row(cdr, { { "y", "20210128" }, { "d", d }, { "i", "c2" }, { "f", "<sip:+15550111@pbx.example;user=phone>" },
                     { "t", "<sip:41@pbx.example>" }, { "t0", "1611833400" }, { "t1", "" }, { "t2", "1611833430" } });
    paged_row(cdr, { { "y", "20210128" }, { "d", d }, { "i", "c3" }, { "f", "<sip:40@pbx.example>" },
                     { "t", "<sip:41@pbx.example>" }, { "t0", "1611836000" }, { "t1", "1611836001" }, { "t2", "1611839601" } });
    // Another day and another domain.
    paged_row(cdr, { { "y", "20210127" }, { "d", d }, { "i", "c4" }, { "t0", "1611750000" } });
    paged_row(cdr, { { "y", "20210128" }, { "d", "999" }, { "i", "c5" }, { "t0", "1611830000" } });
    // c1 crossed the trunk twice and rang 40 on two legs.
    for (const char* cid : { "c1", "c1", "c2" })
        paged_row(cdrt, { { "cid", cid }, { "i", std::to_string(carrier) } });
    for (const auto& [cid, u] : std::vector<std::pair<const char*, int>>{ { "c1", ext }, { "c1", ext }, { "c1", 0 },
                                                                          { "c2", other }, { "c3", ext }, { "c3", other } })
        paged_row(cdre, { { "cid", cid }, { "u", std::to_string(u) } });

    // Numbers stay as stored while the domain has no country code.
    std::string c1 = "<tr><td>10:33</td><td>&#60;b&#62;Jo&#60;/b&#62; (40)</td><td>+15550199</td>"
                     "<td>03:25</td><td>40</td><td>carrier</td></tr>";
    std::string c2 = "<tr><td>11:30</td><td>+15550111</td><td>41</td><td></td><td>41</td><td>carrier</td></tr>";
    const std::string c3 = "<tr><td>12:13</td><td>40</td><td>41</td><td>1:00:00</td><td>40 41</td><td></td></tr>";

    // Run at 13:45 on the 28th with shift 0: the 28th is covered.
    email_cdr_report(h.box.domain, S("a@example.com;B <b@example.com>;"), 1, S(""), 0);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].envelope_to, "<b@example.com>");
    EXPECT_EQ(mails[0].subject, "Calls 28.01.2021");
    EXPECT_EQ(mails[0].parts.size(), 1u);
    EXPECT_EQ(table_of(mails[0]), "<html><title>Calls 28.01.2021</title>[3|1:03:25||true]<table>" + c1 + "\r\n" +
                                      c2 + "\r\n" + c3 + "</table></html>");
    // Its text twin holds the rows too, a line each.
    EXPECT_NE(mails[0].text.find("10:33  <b>Jo</b> (40)  +15550199  03:25  40  carrier\r\n11:30"),
              std::string::npos) << mails[0].text;

    // HTML attached, the display prefix, month first for country code 1.
    set(domains, h.box.domain, domains_display, S("Example"), false, false);
    set(domains, h.box.domain, domains_country_code, S("1"), false, false);
    // With country code 1 they are grouped; these +1 numbers are too short
    // for the US form and read as international.
    c1 = "<tr><td>10:33</td><td>&#60;b&#62;Jo&#60;/b&#62; (40)</td><td>011-1-5550199</td>"
         "<td>03:25</td><td>40</td><td>carrier</td></tr>";
    c2 = "<tr><td>11:30</td><td>011-1-5550111</td><td>41</td><td></td><td>41</td><td>carrier</td></tr>";
    email_cdr_report(h.box.domain, S("a@example.com"), 1, S("html"), 0);
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Example (pbx.example): Calls 01/28/2021");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[1].filename, "cdr.htm");
    EXPECT_EQ(mails[0].parts[1].payload,
              "<html>\r\n<table>\r\n" + c1 + "\r\n" + c2 + "\r\n" + c3 + "\r\n</table>\r\n</html>");

    // Trunk calls only, as text: c3 is neither listed nor counted; a tab
    // or line end of a name never makes a column or a line.
    set(domains, h.box.domain, domains_cdr_trunks, S("true"), false, false);
    int row = paged_first_match(cdr, cdr_i.name, S("c1"));
    paged_set(cdr, row, cdr_f.name, S("\"Jo\tDoe\r\nX\" <sip:40@pbx.example>"), true);
    email_cdr_report(h.box.domain, S("a@example.com"), 1, S("txt"), 0);
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].parts[1].filename, "cdr.txt");
    EXPECT_EQ(mails[0].parts[1].payload, "10:33\tJoDoeX (40)\t011-1-5550199\t03:25\t40\tcarrier\r\n"
                                         "11:30\t011-1-5550111\t41\t\t41\tcarrier");
    EXPECT_NE(mails[0].parts[0].payload.find("[2|03:25||false]"), std::string::npos);

    // The midnight schedule's shift at 13:45 still covers the 28th; domain
    // 0 reports every domain.
    email_cdr_report(0, S("a@example.com"), 1, S("txt"), 43200);
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].parts[0].payload.find("[4|"), std::string::npos) << mails[0].parts[0].payload;
    EXPECT_NE(mailbox_test::whole_log().find("Sending CDR email to <a@example.com>"), std::string::npos);
}

TEST_F(CdrReports, ExtensionReportNewestDayFirst)
{
    set(domains, h.box.domain, domains_country_code, S("1"), false, false);
    std::string u = std::to_string(ext);
    // The report run at 13:45 covers the 28th (12 hours ago), then the 27th.
    paged_row(cdre, { { "sd", "20210127" }, { "u", u }, { "s", "1611788700" }, { "c", "1611788705" },
                      { "e", "1611788765" }, { "idle", "7" }, { "f", "<sip:+15550111@carrier.example;user=phone>" },
                      { "t", "<sip:40@pbx.example>" } });
    paged_row(cdre, { { "sd", "20210128" }, { "u", u }, { "s", "1611839100" }, { "c", "" }, { "e", "1611839130" },
                      { "idle", "3" }, { "f", "\"Ann & Co\" <sip:jo@other.example>" }, { "t", "<sip:40@pbx.example>" } });
    paged_row(cdre, { { "sd", "20210126" }, { "u", u }, { "s", "1611700000" } });
    paged_row(cdre, { { "sd", "20210128" }, { "u", std::to_string(other) }, { "s", "1611839100" } });
    email_account_cdr_report(h.box.domain, ext, S("jo@example.com"), 2, S("html"));
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "40@pbx.example: Calls 2021/01/28");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[1].payload,
              "<html>\r\n<table>\r\n"
              "<tr><td>1:05P</td><td>Ann &#38; Co (jo@other.example)</td><td>40</td><td></td></tr>\r\n"
              "<tr><td>11:05P</td><td>+15550111</td><td>40</td><td>01:00</td></tr>\r\n"
              "</table>\r\n</html>\r\n");
    EXPECT_NE(mails[0].parts[0].payload.find("[2|01:00|00:10|false]"), std::string::npos)
        << mails[0].parts[0].payload;

    // Nothing without recipients or account.
    email_account_cdr_report(h.box.domain, ext, S(""), 2, S("html"));
    email_account_cdr_report(h.box.domain, 0, S("jo@example.com"), 2, S("html"));
    EXPECT_TRUE(h.take_mails().empty());
}

TEST_F(CdrReports, OtherAccountsAndQueues)
{
    int hunt = h.box.account("50", "hunts");
    std::string u = std::to_string(hunt);
    paged_row(cdri, { { "ds", "20210128" }, { "u", u }, { "s", "1611839100" }, { "dt", "61499" },
                      { "f", "\"40\" <sip:40@pbx.example>" }, { "t", "<sip:50@pbx.example>" },
                      { "e", std::to_string(ext) } });
    email_account_cdr_report(h.box.domain, hunt, S("jo@example.com"), 1, S("txt"));
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "50@pbx.example: Calls 2021/01/28");
    EXPECT_EQ(mails[0].parts.at(1).payload, "13:05\t40\t50\t01:01\t40\r\n");

    // A queue: its statistics come from the agent groups (none yet), its
    // name from its "acds" row.
    int queue = h.box.account("60", "acds");
    set(acds, to_int(get(users, queue, users_id)), acds_display, S("Support"), false, false);
    report_test::harness::write_template("email_queue.htm",
                                         "<html><title>Queue {ssi variable name}</title></html>");
    email_account_cdr_report(h.box.domain, queue, S(""), 1, S(""));
    EXPECT_TRUE(h.take_mails().empty());
    set(domains, h.box.domain, domains_display, S("Example"), false, false);
    email_account_cdr_report(h.box.domain, queue, S("boss@example.com"), 1, S(""));
    mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Example: Queue Support");
    EXPECT_NE(mailbox_test::whole_log().find("Sending queue email to <boss@example.com>"), std::string::npos);
}

TEST(FormatReportParty, NumberHostAndName)
{
    report_test::harness h;
    static const char* const rows[][2] = {
        { "<sip:40@pbx.example>", "40" },
        { "\"40\" <sip:40@PBX.EXAMPLE>", "40" },
        { "\"Jo\" <sip:40@pbx.example>", "Jo (40)" },
        { "<sip:+4930123@carrier.example;user=phone>", "+4930123" },
        { "<sip:jo@carrier.example>", "jo@carrier.example" },
        { "\"Ann\" <sip:jo@carrier.example>", "Ann (jo@carrier.example)" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(format_report_party(h.box.domain, S(r[0]))), r[1]) << r[0];
}
