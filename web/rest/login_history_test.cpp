// The login history: how attempts merge into rows, the pruning, and the
// two lists with their pages and permissions.
#include "web/rest/login_history.h"

#include <gtest/gtest.h>

#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::wall_ms;

// Drives record_web_login with hand-made connections and sessions, moves the test clock through
// wall_ms(), and compares the table as lines of text; the lists are fetched through request().
// attempt() numbers its calls and puts the number into the client port, so the address in a row
// tells which attempt wrote it. Within a test the steps build on each other: inserting an attempt
// or moving the clock shifts the ports, stamps and counts expected further down.
class LoginHistory : public rest_test::RestTest {
protected:
    // One attempt as the login records it.
    void attempt(const char* who, int in_domain, bool success, const char* page = "", const char* ua = "curl/8",
                 const char* host = "pbx.example")
    {
        // Raised before use, so the first attempt comes from port 5001.
        connection& c = client("192.0.2.7", 5000 + ++attempts);
        headers(c, std::string("User-Agent:  ") + ua + " \r\n");
        // The blanks around the User-Agent must not reach the row, or the expected texts would
        // differ. The request path "/" plays no part; the recorded URL takes its page from the
        // session's filename.
        c.request_headers = from_std("GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\nUser-Agent:  " + ua + " \r\n");
        http_session s;
        s.variables[str_from_cstr("login_name")] = str_from_cstr(who);
        // A system login leaves the variable out altogether, which exercises the lookup of a
        // missing name.
        if (in_domain != 0)
            s.variables[str_from_cstr("login_domain")] = str_from_int(in_domain);
        // The recorded address is read from this variable and not from the connection.
        s.variables[str_from_cstr("ip")] = from_std("192.0.2.7:" + std::to_string(5000 + attempts));
        s.variables[str_from_cstr("filename")] = str_from_cstr(page);
        record_web_login(c, s, success);
    }
    // Every row, oldest first, as "account domain url address stamp failures success ua".
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        resultset all;
        paged_all_rows(weblogin, all);
        for (int row : all) {
            std::string line;
            // The User-Agent comes last because it may contain blanks. An empty column still gets
            // its separator, so a failed row shows two blanks before the User-Agent.
            for (const table_column* col : { &weblogin_account, &weblogin_domain, &weblogin_url, &weblogin_address,
                                             &weblogin_stamp, &weblogin_failures, &weblogin_success, &weblogin_ua })
                line += (line.empty() ? "" : " ") + to_std(paged_get(weblogin, row, col->name));
            out.push_back(line);
        }
        return out;
    }
    // GoogleTest builds a new fixture for each test, so the numbering restarts every time.
    int attempts = 0;
};

// Follows one table through merging and splitting. The clock starts at 1600000000.0 and is never
// reset between the parts.
TEST_F(LoginHistory, AttemptsMergeIntoRows)
{
    const std::string D = std::to_string(domain);
    attempt("40@pbx.example", domain, false, "usr_login.htm");
    wall_ms() += 2500;
    // Another browser and a later time, yet the same row: failures are matched by account, domain
    // and URL alone.
    attempt("40@pbx.example", domain, false, "usr_login.htm", "other browser");
    attempt("40@pbx.example", domain, false, "usr_login.htm");
    EXPECT_EQ(rows(), std::vector<std::string>{ "40@pbx.example " + D +
                                                " http://pbx.example/usr_login.htm 192.0.2.7:5001 1600000000.0 3  curl/8" })
        << "one row of three, stamped and addressed by the first";
    attempt("40@pbx.example", domain, false, "other.htm");
    EXPECT_EQ(rows().size(), 2u) << "another URL starts its own row";
    attempt("40@pbx.example", domain, true, "usr_login.htm");
    // The newest row for this URL is now the success, so the failure cannot join the older run of
    // three. The four rows are that run, other.htm, the success and this failure.
    attempt("40@pbx.example", domain, false, "usr_login.htm");
    ASSERT_EQ(rows().size(), 4u) << "after a success a failure starts a new row";
    // The last ten characters hold the count 1, the empty success column and the User-Agent.
    EXPECT_EQ(rows()[3].substr(rows()[3].size() - 10), " 1  curl/8");

    // Successes from one URL and browser within a day are one row.
    paged_delete_rows(weblogin, weblogin_domain.name, str_from_cstr(D.c_str()));
    attempt("41@pbx.example", domain, true, "", "app");
    wall_ms() += 3600 * 1000;
    attempt("41@pbx.example", domain, true, "", "app");
    ASSERT_EQ(rows().size(), 1u);
    // The table was emptied, but the counter and the clock ran on: this is the eighth attempt, at
    // 2.5 + 3600 seconds after the start. Stamp and address are those of the second success.
    EXPECT_EQ(rows()[0], "41@pbx.example " + D + " http://pbx.example/ 192.0.2.7:5008 1600003602.500 2 true app");
    attempt("41@pbx.example", domain, true, "", "another app");
    EXPECT_EQ(rows().size(), 2u) << "another User-Agent is another row";
    wall_ms() += 2 * 86400 * 1000;
    // The search passes over the newer row of "another app" and finds the one of "app", 172800
    // seconds old and so beyond the 86399 that still merge.
    attempt("41@pbx.example", domain, true, "", "app");
    EXPECT_EQ(rows().size(), 3u) << "two days apart: two rows";
    // IPv6 literals lose their brackets in the URL, the port stays.
    paged_delete_rows(weblogin, weblogin_domain.name, str_from_cstr(D.c_str()));
    attempt("x", domain, false, "p", "ua", "[::1]:8080");
    EXPECT_NE(rows()[0].find(" http://::1:8080/p "), std::string::npos) << rows()[0];
}

// Rows of three scopes have the same age, and only the scope of the next login is pruned.
TEST_F(LoginHistory, PruningKeepsOtherDomainsAndCanBeOff)
{
    int other = add_domain("other.example");
    ctrl_write_setting(SETTING_LOGIN_STORAGE_DURATION, str_from_cstr("60"));
    attempt("a", domain, false, "1");
    attempt("b", other, false, "1");
    attempt("admin", 0, false, "1");
    // Exactly the storage duration: the row of "a" is 60 seconds old and must go, which fixes the
    // boundary as inclusive.
    wall_ms() += 60 * 1000;
    attempt("c", domain, false, "2");
    std::vector<std::string> left = rows();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].substr(0, 2), "b ");
    EXPECT_EQ(left[1].substr(0, 6), "admin ");
    EXPECT_EQ(left[2].substr(0, 2), "c ");
    ctrl_write_setting(SETTING_LOGIN_STORAGE_DURATION, str_from_cstr("0"));
    attempt("d", domain, false, "3");
    EXPECT_EQ(rows().size(), 3u) << "0 records nothing";
}

TEST_F(LoginHistory, ListsByPageWithTheirPermissions)
{
    int other = add_domain("other.example");
    // Each attempt has its own account, so the shared URL does not merge them and 30 rows remain.
    // They take 30 seconds and ports 5001 to 5030, hence stamp 1600000030 and port 5031 for "d1".
    for (int i = 1; i <= 30; i++) {
        attempt(("sys" + std::to_string(i)).c_str(), 0, false);
        wall_ms() += 1000;
    }
    attempt("d1", domain, true);
    attempt("o1", other, true);
    connection& admin = client();
    session(admin, SESSION_ADMIN);
    struct row {
        std::string path, query;
        int status;
        std::string first; // start of the body
        size_t items;      // objects in the list; 0 for a bare count
    };
    const std::string D = std::to_string(domain);
    // With 30 system rows, page 2 of 10 skips sys30 to sys21 and starts at sys20, while page 4
    // would start at index 30, past the end. An unreadable size falls back to 25.
    const row rows_[] = {
        { "/rest/system/weblogin", "", 200, "30", 0 },
        { "/rest/system/weblogin", "size=10", 200, "[{\"account\":\"sys30\",\"domain\":\"\"", 10 },
        { "/rest/system/weblogin", "page=2&size=10", 200, "[{\"account\":\"sys20\",", 10 },
        { "/rest/system/weblogin", "page=0&size=x", 200, "[{\"account\":\"sys30\",", 25 },
        { "/rest/system/weblogin", "page=4&size=10", 200, "[]", 0 },
        { "/rest/domain/pbx.example/weblogin", "", 200, "1", 0 },
        { "/rest/domain/pbx.example/weblogin", "page=1", 200,
          "[{\"account\":\"d1\",\"url\":\"http://pbx.example/\",\"address\":\"192.0.2.7:5031\",\"ua\":\"curl/8\","
          "\"stamp\":1600000030,\"failures\":1,\"success\":\"true\"}]", 1 },
    };
    for (const row& r : rows_) {
        SCOPED_TRACE(r.path + "?" + r.query);
        rest_reply reply = request(admin, "GET", r.path, "", r.query);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.body.substr(0, r.first.size()), r.first);
        // Bare counts and the empty list are checked by the start of the body alone.
        if (r.items > 0) {
            size_t n = 0;
            // Counts the objects by their opening member.
            for (size_t at = reply.body.find("{\"account\""); at != std::string::npos;
                 at = reply.body.find("{\"account\"", at + 1))
                n++;
            EXPECT_EQ(n, r.items);
        }
    }
    // Permissions first, then the method.
    connection& user = client();
    session(user, SESSION_USER, domain, account("40"));
    connection& dom = client();
    session(dom, SESSION_DOMAIN, domain);
    EXPECT_EQ(request(user, "GET", "/rest/system/weblogin").status, 403);
    EXPECT_EQ(request(user, "GET", "/rest/domain/pbx.example/weblogin").status, 403);
    EXPECT_EQ(request(dom, "GET", "/rest/system/weblogin").status, 403);
    EXPECT_EQ(request(dom, "GET", "/rest/domain/other.example/weblogin").status, 403);
    EXPECT_EQ(request(dom, "GET", "/rest/domain/pbx.example/weblogin").body, "1");
    // The same POST gives 403 to a user and 404 to the administrator below, which shows that
    // permission is checked before the method.
    EXPECT_EQ(request(user, "POST", "/rest/system/weblogin").status, 403);
    rest_reply wrong = request(admin, "POST", "/rest/system/weblogin");
    EXPECT_EQ(wrong.status, 404);
    // The handler passes no text of its own to rest_unsupported, so the default line is logged.
    EXPECT_TRUE(was_logged("REST: Unsupported call for domain admins"));
    (void)D;
}

} // namespace
