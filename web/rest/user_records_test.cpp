// A domain's call records, an account's change log, the password-history
// test and plug-and-play over REST: ranges newest first with masked
// caller numbers and distinct leg lists, single records of the own domain
// only, log times that stay JSON whatever is stored, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Each test gets account 100 in the bench's own domain and a second domain, b.example, whose
// records must stay out of the answers.
class UserRecords : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ext = account("100");
        other = add_domain("b.example");
        // Stands in for the full call document. It echoes the domain and row it was given and the
        // caller as stored, so a test sees both what the handler passed on and that no masking was
        // applied.
        web_service_hooks.call_cdr_json = [](int d, int row) {
            return from_std("{\"doc\":" + std::to_string(row) + ",\"d\":" + std::to_string(d) + ",\"from\":\"" +
                            to_std(paged_get(cdr, row, cdr_f.name)) + "\"}");
        };
    }
    // A record of the domain: call id "c<n>", caller "<sip:+1555123<n4>@x>".
    int record(int in_domain, int n)
    {
        int row = paged_create_row(cdr, false);
        char from[64];
        // The number is padded to four digits: record 7 has the caller +15551230007, and its last
        // four digits are the ones the masking test expects to vanish.
        snprintf(from, sizeof from, "<sip:+1555123%04d@x>", n);
        paged_set(cdr, row, cdr_i.name, from_std("c" + std::to_string(n)), false);
        paged_set(cdr, row, cdr_d.name, str_from_int(in_domain), false);
        paged_set(cdr, row, cdr_f.name, S(from), false);
        paged_set(cdr, row, cdr_t.name, S("100"), false);
        paged_write_row(cdr, row);
        return row;
    }
    // Adds one leg to either leg table. It belongs to the call made by record(domain, n) solely
    // because both carry the call id "c<n>".
    void leg(paged_table& t, const table_column& cid, const table_column& col, int n, const char* value)
    {
        int row = paged_create_row(t, false);
        paged_set(t, row, cid.name, from_std("c" + std::to_string(n)), false);
        paged_set(t, row, col.name, S(value), false);
        paged_write_row(t, row);
    }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    connection& user()
    {
        connection& c = client();
        session(c, SESSION_USER, domain, ext);
        return c;
    }
    // Asks as administrator of pbx.example; an empty item leaves off the slash as well, which is
    // how a single record is requested by query.
    std::string cdr_get(const std::string& item, const std::string& query = "")
    {
        return request(admin(), "GET", "/rest/domain/pbx.example/cdr" + (item.empty() ? "" : "/" + item), "", query)
            .body;
    }
    // The "id" members of a summary list, in order.
    static std::vector<int> ids(const std::string& body)
    {
        std::vector<int> out;
        // The searched text is six characters long, so the number starts at at + 6, and stoi stops
        // at the comma after it.
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1))
            out.push_back(std::stoi(body.substr(at + 6)));
        return out;
    }
    int ext = 0, other = 0;
};

TEST_F(UserRecords, CdrRangesAreNewestFirst)
{
    std::vector<int> rows;
    for (int n = 0; n < 30; n++) {
        // The two domains take turns, so a walk that ignored the domain would return foreign ids
        // within the first two positions.
        rows.push_back(record(domain, n));
        record(other, 100 + n);
    }
    std::vector<int> newest20(rows.rbegin(), rows.rbegin() + 20);
    // first and count name the slice expected from the newest end. 25-40 reaches past the 30
    // records and gives the five that are left; a reversed or unreadable range gives none.
    static const struct {
        const char* item;
        int first, count;
    } cases[] = {
        { "0-20", 0, 20 }, { "5-3", 0, 0 }, { "2-5", 2, 3 }, { "", 0, 0 }, { "x-y", 0, 0 }, { "25-40", 25, 5 },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        // Rows were created in ascending order, so rbegin is the newest. For 2-5 these are the
        // records n = 27, 26 and 25.
        std::vector<int> want(rows.rbegin() + k.first, rows.rbegin() + k.first + k.count);
        EXPECT_EQ(ids(cdr_get(k.item)), want);
    }
    // 60 records exist, 30 of them in the other domain.
    EXPECT_EQ(cdr_get("count"), "30");
    EXPECT_EQ(cdr_get("5-3"), "[]");
}

TEST_F(UserRecords, CdrSummaryMasksAndListsLegsOnce)
{
    int row = record(domain, 7);
    leg(cdre, cdre_cid, cdre_u, 7, "41");
    // The same extension a second time, as when a call reaches it twice; the summary must name 41
    // once.
    leg(cdre, cdre_cid, cdre_u, 7, "41");
    leg(cdre, cdre_cid, cdre_u, 7, "bob");
    leg(cdrt, cdrt_cid, cdrt_i, 7, "3");
    std::string plain = cdr_get("0-1");
    EXPECT_EQ(plain, "[{\"id\":" + std::to_string(row) + ",\"call_id\":\"c7\",\"domain\":" + std::to_string(domain) +
                         ",\"from\":\"<sip:+15551230007@x>\",\"to\":\"100\",\"start\":\"\",\"connect\":\"\",\"end\":"
                         "\"\",\"rating\":\"\",\"extensions\":[41,\"bob\"],\"trunks\":[3]}]");
    set(domains, domain, domains_lastdigits, S("true"), false, false);
    // Only the digits are replaced: the four last ones turn into X while the host part and the
    // rest of the number stay.
    EXPECT_NE(cdr_get("0-1").find("\"from\":\"<sip:+1555123XXXX@x>\""), std::string::npos);
    // The single record is the full document, unmasked.
    EXPECT_EQ(cdr_get("", "id=" + std::to_string(row)),
              "{\"doc\":" + std::to_string(row) + ",\"d\":" + std::to_string(domain) +
                  ",\"from\":\"<sip:+15551230007@x>\"}");
}

TEST_F(UserRecords, CdrOfAnotherDomainIsNotFoundWithoutLogLine)
{
    // The record exists, but is asked for through the path of a domain it does not belong to.
    int foreign = record(other, 1);
    rest_reply r = request(admin(), "GET", "/rest/domain/pbx.example/cdr", "", "id=" + std::to_string(foreign));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // This 404 must differ from the one for an unsupported method, which writes a log line.
    EXPECT_TRUE(logged("REST: Unsupported").empty());
    // Its 403 carries no-cache, unlike the others'.
    rest_reply denied = request(user(), "GET", "/rest/domain/pbx.example/cdr/count");
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.header("Cache-Control"), "no-cache");
    // This client has no session at all. The log resource refuses with the plain form, which sends
    // no Cache-Control header.
    rest_reply log_denied = request(client(), "GET", "/rest/user/100@pbx.example/log");
    EXPECT_EQ(log_denied.status, 403);
    EXPECT_EQ(log_denied.header("Cache-Control"), "(none)");
}

TEST_F(UserRecords, LogTimesStayJson)
{
    // Written bare, "1}]" would close the object and the list early, so everything that is no
    // number must come out quoted.
    static const struct {
        const char* stored;
        const char* shown;
    } rows[] = {
        { "1700000000.123", "1700000000.123" },
        { "17", "17" },
        { "", "\"\"" },
        { "1,2", "\"1,2\"" },
        { "1}]", "\"1}]\"" },
    };
    for (const auto& r : rows) {
        int row = paged_create_row(extlog, false);
        paged_set(extlog, row, extlog_u.name, str_from_int(ext), false);
        paged_set(extlog, row, extlog_t.name, S(r.stored), false);
        paged_set(extlog, row, extlog_w.name, S("admin"), false);
        paged_set(extlog, row, extlog_a.name, S("127.0.0.1"), false);
        paged_set(extlog, row, extlog_m.name, S("Change cfa: 1"), false);
        paged_write_row(extlog, row);
    }
    std::string body = request(user(), "GET", "/rest/user/self/log").body;
    // Entries are expected in the order they were stored, the opposite of the call records.
    std::string want = "[";
    for (const auto& r : rows)
        want += std::string(want.size() > 1 ? "," : "") + "{\"time\":" + r.shown +
                ",\"who\":\"admin\",\"src\":\"127.0.0.1\",\"msg\":\"Change cfa: 1\"}";
    EXPECT_EQ(body, want + "]");
    EXPECT_EQ(request(user(), "DELETE", "/rest/user/self/log").body, "true");
    EXPECT_EQ(request(user(), "GET", "/rest/user/self/log").body, "[]");
    // Deleting a log that is already empty still answers true.
    EXPECT_EQ(request(user(), "DELETE", "/rest/user/self/log").body, "true");
    EXPECT_EQ(request(user(), "PUT", "/rest/user/self/log").status, 404);
}

TEST_F(UserRecords, PasswordHistoryMatchesExactly)
{
    // The first entry has a time after the slash and the second has none; both forms must match by
    // the hash alone.
    set_account_setting(ext, S("web_hist"), S("aa11/1700000000.000 bb22"));
    set_account_setting(ext, S("sip_hist"), S("cc33"));
    static const struct {
        const char* query;
        // AA11 fails because case counts, and the empty hash fails because no entry in web_hist is
        // empty. In pool ldap even a hash known to the sip pool is not found.
        const char* answer;
    } rows[] = {
        { "pool=http&hash=aa11", "true" }, { "pool=http&hash=AA11", "false" }, { "pool=http&hash=bb22", "true" },
        { "pool=sip&hash=cc33", "true" },  { "pool=ldap&hash=cc33", "false" }, { "pool=http&hash=", "false" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(request(user(), "GET", "/rest/user/self/pwhist", "", r.query).body, r.answer);
    }
    EXPECT_EQ(request(user(), "POST", "/rest/user/self/pwhist").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for password history").size(), 1u);
}

TEST_F(UserRecords, PlugAndPlayTakesMinutesAsText)
{
    // The order matters: the first request opens the window, so the second, with 30 as a JSON
    // number, has something to close. A number reads as empty text and thus as 0 minutes.
    EXPECT_EQ(request(user(), "POST", "/rest/user/self/pnp", "{\"minutes\":\"30\"}").body, "true");
    EXPECT_FALSE(string_is_empty(get_account_setting(ext, S("pnp_open"))));
    EXPECT_EQ(request(user(), "POST", "/rest/user/self/pnp", "{\"minutes\":30}").body, "true");
    EXPECT_TRUE(string_is_empty(get_account_setting(ext, S("pnp_open"))));
    EXPECT_EQ(request(user(), "PUT", "/rest/user/self/pnp", "{}").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for user admins").size(), 1u);
}

} // namespace
