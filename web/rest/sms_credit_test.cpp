// SMS number lists and prepaid credit over REST: the lists follow the
// number index's order with "unread" from the conversations; the credit is
// for the system administrator only, set, added and refused when it is no
// amount; the readouts of a month; the report mail's recipients.
#include <gtest/gtest.h>

#include <map>

#include "core/str_literal.h"
#include "store/database_load.h"
#include "store/paged_table.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Free functions used as hooks cannot reach the fixture, so the index lives in a function-local
// static that tests and hook share. It outlives a test, which is why SetUp clears it.
std::map<str, int>& numbers()
{
    static std::map<str, int> m;
    return m;
}
// Hands the code under test the very map the tests fill. As an ordered map it yields the numbers
// sorted, whatever order they were inserted in.
const std::map<str, int>& number_index() { return numbers(); }
// Keeps the arguments of the latest readouts call only, and SetUp does not clear it. Read it
// straight after the request that is expected to reach the hook.
std::string& readout_call()
{
    static std::string s;
    return s;
}
// Records its arguments and has data only for month 2, so swapped month and year would show twice:
// in the recorded text "2024 2" and in the "false" answer.
str readouts(int domain, int year, int month)
{
    readout_call() = std::to_string(domain) + " " + std::to_string(year) + " " + std::to_string(month);
    return month == 2 ? S("{\"readouts\":3}") : S("false");
}
std::vector<std::string>& mails()
{
    static std::vector<std::string> m;
    return m;
}
void record_report(int domain, const str& recipients, int days, const str& format, int64_t shift)
{
    mails().push_back(std::to_string(domain) + " " + to_std(recipients) + " " + std::to_string(days) + " " +
                      to_std(format) + " " + std::to_string(shift));
}

// Stands in for the number index, the billing readouts and the report mail, and sets up two
// domains so that access across domains can be tested.
class SmsCredit : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The copy must be taken before the next line replaces the hook, or TearDown would put the
        // test's own index back.
        saved_load = store_load;
        store_load.sani_index = number_index;
        web_service_hooks.billing_readouts_json = readouts;
        web_service_hooks.email_cdr_report = record_report;
        numbers().clear();
        mails().clear();
        other = add_domain("b.example");
        ext100 = account("100");
        ext101 = account("101");
        // Extension 300 lives in the second domain; requests on pbx.example must neither list its
        // number nor touch its credit.
        far = account("300", "extensions", other);
    }
    void TearDown() override
    {
        store_load = saved_load;
        RestTest::TearDown();
    }
    // Binds a session of the given level and domain to the client connection before sending, so
    // each call states who is asking.
    rest_reply as(int level, int in_domain, const std::string& method, const std::string& path,
                  const std::string& body = "", const std::string& query = "")
    {
        connection& c = client();
        session(c, level, in_domain);
        return request(c, method, path, body, query);
    }
    // Fills just the two columns sms_list searches by: the number and the unread mark, which is
    // the text "true" or "false" and not a boolean.
    void conversation(const char* number, const char* unread)
    {
        int row = paged_create_row(chist, false);
        paged_set(chist, row, chist_e.name, S(number), false);
        paged_set(chist, row, chist_r.name, S(unread), true);
    }
    store_load_services saved_load;
    int other = 0, ext100 = 0, ext101 = 0, far = 0;
};

TEST_F(SmsCredit, NumberListsInNumberOrderWithUnread)
{
    // Inserted out of order on purpose: the sorted answer below can then only come from the
    // index's own order.
    numbers()[S("+15550003")] = ext100;
    numbers()[S("+15550001")] = ext101;
    numbers()[S("+15550002")] = far;
    // The first number has a read and an unread conversation, and one unread row is enough for
    // true. +15550002 has no conversation at all and must come out as false.
    conversation("+15550003", "false");
    conversation("+15550003", "true");
    conversation("+15550001", "false");
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/system/sms").body,
              "[{\"number\":\"+15550001\",\"domain\":\"pbx.example\",\"account\":\"101\",\"unread\":false},"
              "{\"number\":\"+15550002\",\"domain\":\"b.example\",\"account\":\"300\",\"unread\":false},"
              "{\"number\":\"+15550003\",\"domain\":\"pbx.example\",\"account\":\"100\",\"unread\":true}]");
    // The domain's list drops the "domain" member and leaves out +15550002, whose account belongs
    // to b.example.
    EXPECT_EQ(as(SESSION_DOMAIN, domain, "GET", "/rest/domain/pbx.example/sms").body,
              "[{\"number\":\"+15550001\",\"account\":\"101\",\"unread\":false},"
              "{\"number\":\"+15550003\",\"account\":\"100\",\"unread\":true}]");
    rest_reply r = as(SESSION_DOMAIN, domain, "GET", "/rest/system/sms");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Cache-Control"), "(none)");
    EXPECT_EQ(as(SESSION_DOMAIN, other, "GET", "/rest/domain/pbx.example/sms").status, 403);
    // The session may administer this domain, so the permission check passes and it is the method
    // that is refused, with 404 and a log line.
    EXPECT_EQ(as(SESSION_DOMAIN, domain, "POST", "/rest/domain/pbx.example/sms").status, 404);
    EXPECT_FALSE(logged("REST: Unsupported call for domain SMS").empty());
}

TEST_F(SmsCredit, CreditSetAddAndRefused)
{
    // Credit needs the system administrator; administering the domain itself is not enough even
    // for reading it.
    EXPECT_EQ(as(SESSION_DOMAIN, domain, "GET", "/rest/domain/pbx.example/credit").status, 403);
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit").body, "\"\"");
    // The rows run in order on the same stored credits, so each expectation builds on the row
    // before: 10.50 + 0.5 = 11, then 11 - 2.25 = 8.75. Refused rows repeat the previous amounts.
    // Moving or removing a row changes what the later ones must expect.
    static const struct {
        const char* query;
        const char* body;
        int status;
        const char* domain_credit;
        const char* account_credit;
    } rows[] = {
        { "", R"({"value":"10.50"})", 200, "10.50", "" },            // replaced as sent
        { "", R"({"value":"0.5","add":"true"})", 200, "11", "" },    // sum, normalised
        { "", R"({"value":"-2.25","add":"true"})", 200, "8.75", "" },
        { "", R"({"value":"3","add":true})", 200, "3", "" },         // a boolean replaces
        { "", R"({"value":"1e3"})", 400, "3", "" },
        { "", R"({"value":"12,5"})", 400, "3", "" },
        { "", R"({"value":"x","add":"true"})", 400, "3", "" },
        { "", R"({"value":" 5"})", 400, "3", "" },
        { "account=100", R"({"value":"7"})", 200, "3", "7" },
        { "account=100", R"({"value":"1.5","add":"true"})", 200, "3", "8.5" },
        { "account=300", R"({"value":"9"})", 404, "3", "8.5" },      // another domain's
        { "account=199", R"({"value":"9"})", 404, "3", "8.5" },
        { "", R"({})", 200, "", "8.5" },                              // empties it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.query) + " " + row.body);
        rest_reply r = as(SESSION_ADMIN, 0, "POST", "/rest/domain/pbx.example/credit", row.body, row.query);
        EXPECT_EQ(r.status, row.status);
        // Both credits are compared after each row, so a write that lands on the domain instead of
        // the account, or the reverse, is noticed.
        EXPECT_EQ(to_std(get(domains, domain, domains_credit)), row.domain_credit);
        EXPECT_EQ(to_std(get(users, ext100, users_credit)), row.account_credit);
    }
    // The row with account=300 was looked up within pbx.example and not found, so the account of
    // that name in b.example keeps its empty credit.
    EXPECT_EQ(to_std(get(users, far, users_credit)), "");
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit", "", "account=100").body, "\"8.5\"");
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit", "", "account=199").status, 404);
    // Month and year: the readouts, whatever the account says.
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit", "", "account=199&month=2&year=2024").body,
              "{\"readouts\":3}");
    // The readouts branch returns before the account is looked up, which is why the unknown
    // account 199 gave no 404 above.
    EXPECT_EQ(readout_call(), std::to_string(domain) + " 2024 2");
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit", "", "month=3&year=2024").body, "false");
    // Only one of them: the credit.
    EXPECT_EQ(as(SESSION_ADMIN, 0, "GET", "/rest/domain/pbx.example/credit", "", "month=3").body, "\"\"");
    EXPECT_EQ(as(SESSION_ADMIN, 0, "DELETE", "/rest/domain/pbx.example/credit").status, 404);
}

// Each row posts one body and states the answer and the mail it causes; a null mail means none may
// be sent. Recipients may be parted by commas, semicolons or blanks and go out joined with ';'.
// One bad entry refuses the whole list.
TEST_F(SmsCredit, ReportMailRecipientsAreCheckedWhole)
{
    static const struct {
        const char* body;
        const char* answer;
        const char* mail;
    } rows[] = {
        { R"({"email_cdr":"a@x.example, b@y.example;c@z.example","cdr_as_att":"html"})", "true",
          "a@x.example;b@y.example;c@z.example 1 html 0" },
        { R"({"email_cdr":"<a@x.example>"})", "true", "a@x.example 1  0" },
        { R"({"email_cdr":"a@x.example\r\nBcc: e@evil.example"})", "false", nullptr },
        { R"({"email_cdr":"a@x.example nobody"})", "false", nullptr },
        { R"({"email_cdr":" , ;"})", "false", nullptr },
        { R"({"email_cdr":""})", "true", nullptr },
        { "not json", "true", nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // Cleared for each row so that the comparison of the whole list below also catches a
        // second or leftover mail.
        mails().clear();
        rest_reply r = as(SESSION_DOMAIN, domain, "POST", "/rest/domain/pbx.example/email", row.body);
        // A refused list still answers 200; only the body, "true" or "false", tells the outcome.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, row.answer);
        std::vector<std::string> want;
        if (row.mail != nullptr)
            want.push_back(std::to_string(domain) + " " + row.mail);
        EXPECT_EQ(mails(), want);
    }
    EXPECT_EQ(as(SESSION_DOMAIN, domain, "GET", "/rest/domain/pbx.example/email").status, 404);
    EXPECT_FALSE(logged("REST: Unsupported call").empty());
    EXPECT_EQ(as(SESSION_DOMAIN, other, "POST", "/rest/domain/pbx.example/email", R"({"email_cdr":"a@x.example"})").status,
              403);
    // The last row sent no mail and cleared the list first, so an empty list here shows that the
    // refused request of the other domain's administrator sent nothing.
    EXPECT_TRUE(mails().empty());
}

} // namespace
