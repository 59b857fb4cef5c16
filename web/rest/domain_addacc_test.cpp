// Accounts made and deleted over REST: who may, the quotas, what a body
// may name, and that the connection's domain is left as it was.
#include <gtest/gtest.h>

#include <set>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Fixture for the addacc resource. Requests go out as the domain's own administrator or as the
// system administrator, and results are read back from the users table.
class DomainAddacc : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // An empty value lets domain administrators in, because may_add_accounts bars them on
        // "false" alone. It is written before and after each test so that one test's policy does
        // not reach the next.
        ctrl_write_registry(SETTING_AC_DOM_ADMIN, str(), false);
    }
    void TearDown() override
    {
        ctrl_write_registry(SETTING_AC_DOM_ADMIN, str(), false);
        RestTest::TearDown();
    }
    std::string path() const { return "/rest/domain/pbx.example/addacc"; }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    // This session has no domain of its own, so the accounts must land in the domain the path
    // names.
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    // Counts the rows of one type in the fixture's domain, disabled accounts included, since it
    // filters on nothing else.
    int count_of(const char* type) const
    {
        return count_matching2(users, users_type.name, str_from_cstr(type), users_domain.name, str_from_int(domain));
    }
    // Writes the limit as text, the form in which the domain row holds it.
    void quota(const char* column, const char* value)
    {
        set(domains, domain, str_from_cstr(column), str_from_cstr(value), false, false);
    }
};

// The setting is compared exactly, so "False" with a capital does not bar anyone. GET, POST and
// DELETE pass the same check before the method is looked at, which is why one expected status
// serves all three.
TEST_F(DomainAddacc, OnlyFalseBarsDomainAdministrators)
{
    static const struct {
        const char* setting;
        int admin_status;
    } rows[] = { { "false", 403 }, { "False", 200 }, { "", 200 }, { "true", 200 } };
    // Numbers the names across the whole loop (h1, h2, h3, s4 and so on), so that no request fails
    // with 409 for a name made earlier.
    int made = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        ctrl_write_registry(SETTING_AC_DOM_ADMIN, str_from_cstr(r.setting), false);
        // DELETE is sent without a name and so removes nothing; it still answers 200 when the
        // caller is allowed.
        for (const char* method : { "GET", "POST", "DELETE" }) {
            int before = count_of("hunts");
            std::string name = "h" + std::to_string(++made);
            rest_reply a = request(admin(), method, path(), "{\"type\":\"hunts\",\"account\":\"" + name + "\"}");
            EXPECT_EQ(a.status, r.admin_status) << method;
            if (a.status == 403) {
                EXPECT_EQ(a.body, "");
                EXPECT_EQ(count_of("hunts"), before);
            }
        }
        // A system administrator passes under each value, because that check returns before the
        // setting is read.
        std::string name = "s" + std::to_string(++made);
        EXPECT_EQ(request(system_admin(), "POST", path(), "{\"type\":\"hunts\",\"account\":\"" + name + "\"}").status,
                  200);
    }
    // The loop leaves the setting at "true", so these two refusals come from the session: an
    // administrator of another domain, then a plain user of this one.
    int other = add_domain("other.example");
    connection& foreign = client();
    session(foreign, SESSION_DOMAIN, other);
    EXPECT_EQ(request(foreign, "GET", path()).status, 403);
    connection& user = client();
    session(user, SESSION_USER, domain, account("40"));
    EXPECT_EQ(request(user, "POST", path(), "{\"type\":\"hunts\",\"account\":\"302\"}").status, 403);
}

// The quota is compared once, before anything is made. With a limit of 2 and one hunt present the
// request passes, and its three names bring the total to 4; with two present even a single name is
// refused.
TEST_F(DomainAddacc, QuotasCountEveryAccountOfTheTypeOncePerRequest)
{
    // An empty quota sets no limit, "0" refuses the first account, and a text that is no number,
    // such as "many", refuses as well.
    static const struct {
        const char* name;
        const char* column;
        const char* quota;
        const char* type;
        int existing;
        const char* members;  // the names member and its value
        int status;
        int after;
    } rows[] = {
        { "third hunt refused", "max_hunts", "2", "hunts", 2, "\"account\":\"a3\"", 403, 2 },
        { "one below, three at once", "max_hunts", "2", "hunts", 1, "\"account\":\"b2 b3 b4\"", 200, 4 },
        { "zero refuses", "max_extensions", "0", "extensions", 0, "\"account_ext\":\"501\"", 403, 0 },
        { "empty never limits", "max_extensions", "", "extensions", 3, "\"account_ext\":\"502\"", 200, 4 },
        { "no number bars", "max_acds", "many", "acds", 0, "\"account\":\"800\"", 403, 0 },
        { "disabled ones count", "max_alerts", "1", "alerts", 1, "\"account\":\"e2\"", 403, 1 },
    };
    int made = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case gets a domain of its own, q1.example onwards, so the counts of one do not add
        // to another's.
        int d = add_domain(("q" + std::to_string(++made) + ".example").c_str());
        set(domains, d, str_from_cstr(r.column), str_from_cstr(r.quota), false, false);
        // The accounts already present are all disabled, so each refusal that depends on them also
        // shows that disabled accounts use up the quota.
        for (int i = 0; i < r.existing; i++) {
            int a = account(("x" + std::to_string(i)).c_str(), r.type, d);
            set(users, a, users_disabled, str_from_cstr("true"), false, false);
        }
        connection& c = system_admin();
        std::string body = std::string("{\"type\":\"") + r.type + "\"," + r.members + "}";
        std::string url = "/rest/domain/q" + std::to_string(made) + ".example/addacc";
        rest_reply a = request(c, "POST", url, body);
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.body, r.status == 200 ? "{}" : "");
        EXPECT_EQ(count_matching2(users, users_type.name, str_from_cstr(r.type), users_domain.name, str_from_int(d)),
                  r.after);
    }
}

// An empty type skips the name checks in read_form and leaves the work to the CSV lines. With a
// limit of 2 and h1 present, h2 fills the quota and h3 is left out, yet the line after it still
// makes o1.
TEST_F(DomainAddacc, CsvCreationStopsAtTheQuotaLineByLine)
{
    quota("max_hunts", "2");
    account("h1", "hunts");
    rest_reply a = request(system_admin(), "POST", path(),
                           "{\"type\":\"\",\"csv\":\"type;alias\\nhunts;h2\\nhunts;h3\\nhoots;o1\\n\"}");
    // The answer is the same {} as for full success; the line that was left out shows only in the
    // log.
    EXPECT_EQ(a.body, "{}");
    EXPECT_EQ(count_of("hunts"), 2);
    EXPECT_EQ(count_of("hoots"), 1);
    EXPECT_EQ(find_account(domain, str_from_cstr("h3")), 0);
    EXPECT_EQ(logged("Account h3 not created in domain pbx.example: the quota of hunts is reached").size(), 1u);
}

// One password is sent empty and the other is not sent at all. Both read as empty text, and
// read_form fills each with its own random value.
TEST_F(DomainAddacc, EmptyPasswordsAreFreshAndDifferent)
{
    connection& c = admin();
    // 77 stands for a domain left on the connection by earlier use. create_accounts swaps in the
    // path's domain while the form is saved and must put this value back.
    int kept = c.domain_id = 77;
    ASSERT_EQ(request(c, "POST", path(), "{\"type\":\"extensions\",\"account_ext\":\"501/alice\",\"password\":\"\"}").body,
              "{}");
    EXPECT_EQ(c.domain_id, kept) << "the request's domain outlived it";
    int ext = find_account(domain, str_from_cstr("501"));
    ASSERT_GT(ext, 0);
    // The slash joins several names for one account, so "501/alice" makes a single extension with
    // two aliases.
    EXPECT_EQ(find_account(domain, str_from_cstr("alice")), ext);
    str sip = get_account_setting(ext, str_from_cstr("password"));
    str web = get_account_setting(ext, str_from_cstr("web_pass"));
    EXPECT_NE(to_std(sip), to_std(web));
    std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    // Guards the test's own list: 10 digits, 26 small and 26 capital letters and 7 signs make 69.
    ASSERT_EQ(alphabet.size(), 69u);
    for (const str& p : { sip, web }) {
        std::string s = to_std(p);
        EXPECT_EQ(s.size(), 16u) << s;
        EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos) << s;
    }
    // Given ones are kept as they are.
    ASSERT_EQ(request(c, "PUT", path(),
                      "{\"type\":\"extensions\",\"account_ext\":\"502\",\"password\":\"Sip-502-Pass\",\"web_pass\":"
                      "\"Web-502-Pass\"}")
                  .body,
              "{}");
    int second = find_account(domain, str_from_cstr("502"));
    EXPECT_EQ(to_std(get_account_setting(second, str_from_cstr("password"))), "Sip-502-Pass");
    EXPECT_EQ(to_std(get_account_setting(second, str_from_cstr("web_pass"))), "Web-502-Pass");
}

// Names, types and references are all checked before the form is saved, so a body with one good
// and one bad part, such as "600/..", must not leave account 600 behind.
TEST_F(DomainAddacc, BadBodiesCreateNothing)
{
    int other = add_domain("other.example");
    int foreign_plan = create_row(dial_plan, false);
    set(dial_plan, foreign_plan, dial_plan_domain, str_from_int(other), false, false);
    // This plan belongs to no domain but is marked global, which is the other way to pass
    // owned_or_global; the foreign plan and location have neither.
    int global_plan = create_row(dial_plan, false);
    set(dial_plan, global_plan, dial_plan_global, str_from_cstr("true"), false, false);
    int foreign_location = create_row(locations, false);
    set(locations, foreign_location, locations_domain, str_from_int(other), false, false);
    std::string fp = std::to_string(foreign_plan), fl = std::to_string(foreign_location);
    // First come bodies that are no JSON object, then types that are no account types, then
    // forbidden names. "600 ../../etc" is split at the blank and then at the slashes, so ".." is
    // found as a name of its own.
    static const std::string bodies[] = {
        "{\"type\":",
        "[1]",
        "\"extensions\"",
        "{\"type\":\"admins\",\"account\":\"777\"}",
        "{\"type\":\"domains\",\"account\":\"x.example\"}",
        "{\"type\":\"users\",\"account\":\"x\"}",
        "{\"type\":\"extensions\",\"account_ext\":\"../x\"}",
        "{\"type\":\"extensions\",\"account_ext\":\"a b\"}",
        "{\"type\":\"extensions\",\"account_ext\":\"600/..\"}",
        "{\"type\":\"extensions\",\"account_ext\":\"600/x@y\"}",
        "{\"type\":\"hunts\",\"account\":\"600 ../../etc\"}",
        "{\"type\":\"hunts\",\"account\":\"600/a;b\"}",
    };
    // The remaining bodies contain row ids known only at run time, so they are added to a copy of
    // the fixed list.
    std::vector<std::string> all(std::begin(bodies), std::end(bodies));
    all.push_back("{\"type\":\"extensions\",\"account_ext\":\"600\",\"dialplan\":\"" + fp + "\"}");
    all.push_back("{\"type\":\"extensions\",\"account_ext\":\"600\",\"dialplan\":\"junk\"}");
    all.push_back("{\"type\":\"extensions\",\"account_ext\":\"600\",\"location\":\"" + fl + "\"}");
    int before = row_count(users);
    for (const std::string& body : all) {
        SCOPED_TRACE(body);
        EXPECT_EQ(request(system_admin(), "POST", path(), body).status, 400);
        EXPECT_EQ(row_count(users), before);
    }
    // Names of the allowed set, upper case included, and a global plan pass.
    std::string ok = "{\"type\":\"extensions\",\"account_ext\":\"601/Jo.Doe/+49*1#_x-y\",\"dialplan\":\"" +
                     std::to_string(global_plan) + "\"}";
    // The three names use all six permitted signs. Capitals pass because the check works on a
    // lower-cased copy, and the account is then found as "jo.doe".
    EXPECT_EQ(request(system_admin(), "POST", path(), ok).body, "{}");
    EXPECT_GT(find_account(domain, str_from_cstr("jo.doe")), 0);
}

// Types without a quota (a park orbit) are made like the others.
TEST_F(DomainAddacc, AnOrbitIsMadeLikeAnyAccount)
{
    // For types other than extensions a blank separates accounts, so "730 731" makes two orbits,
    // whereas a slash would give one account two names.
    std::string body = "{\"type\":\"orbits\",\"account\":\"730 731\"}";
    EXPECT_EQ(request(admin(), "POST", path(), body).body, "{}");
    EXPECT_EQ(count_of("orbits"), 2);
    int orbit = find_account(domain, str_from_cstr("730"));
    ASSERT_GT(orbit, 0);
    EXPECT_EQ(to_std(get(users, orbit, users_type)), "orbits");
    // An orbit consists of two rows: users_id in its users row holds the id of its row in the
    // orbits table.
    EXPECT_TRUE(row_exists(orbits, to_int(get(users, orbit, users_id))));
    // Near misses of the type name must still be refused, so accepting types without a quota does
    // not mean accepting any text.
    for (const char* wrong : { "orbit", "park", "parks" }) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(request(admin(), "POST", path(), std::string("{\"type\":\"") + wrong + "\",\"account\":\"732\"}").status,
                  400);
    }
    EXPECT_EQ(find_account(domain, str_from_cstr("732")), 0);
}

// What made nothing used to answer {} as a success did: now the status
// says so and the body names the field and why.
TEST_F(DomainAddacc, RefusalsNameTheField)
{
    // Takes the name 40, which the 409 cases below run into. In "700/40" the free 700 does not
    // help: one taken name refuses the whole request.
    account("40");
    // Values of the wrong JSON kind, null among them, are refused like missing ones. The case with
    // the bytes e9 and f4 is not valid UTF-8, so the complaint is about "body" and not about a
    // single member.
    static const struct {
        const char* body;
        int status;
        const char* field;
    } rows[] = {
        { "{\"type\":\"extensions\",\"account_ext\":700}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":[\"700\"]}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":{}}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":null}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"\"}", 400, "account_ext" },
        { "{\"type\":\"extensions\"}", 400, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"40\"}", 409, "account_ext" },
        { "{\"type\":\"extensions\",\"account_ext\":\"700/40\"}", 409, "account_ext" },
        { "{\"type\":\"hunts\",\"account\":\"\"}", 400, "account" },
        { "{\"type\":\"hunts\",\"account\":\"701 40\"}", 409, "account" },
        { "{\"type\":\"extensions\",\"account_ext\":\"700\",\"web_pass\":\"Ab\"}", 400, "web_pass" },
        { "{\"type\":\"extensions\",\"account_ext\":\"700/ann\",\"web_pass\":\"ANN\"}", 400, "web_pass" },
        { "{\"type\":\"extensions\",\"account_ext\":\"700\",\"first_name\":\"J\xe9r\xf4me\"}", 400, "body" },
        { "{\"type\":7,\"account_ext\":\"700\"}", 400, "type" },
        { "{\"type\":\"gadgets\",\"account\":\"700\"}", 400, "type" },
    };
    // With a minimum of 3, "Ab" fails on length while "ANN" is long enough, so the latter can only
    // fail for matching the account's name "ann" in other letter case.
    ctrl_write_setting(SETTING_WEB_PASS_MIN_LENGTH, str_from_cstr("3"));
    int before = row_count(users);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        rest_reply a = request(admin(), "POST", path(), r.body);
        EXPECT_EQ(a.status, r.status);
        // Unlike the 403 answers, which have an empty body, these carry JSON with the field and a
        // reason.
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_NE(a.body.find("\"field\":\"" + std::string(r.field) + "\""), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"error\":\""), std::string::npos) << a.body;
        EXPECT_EQ(row_count(users), before);
    }
    // Clears the minimum length again so that it does not reach later tests.
    ctrl_write_setting(SETTING_WEB_PASS_MIN_LENGTH, str());
    // The same body in UTF-8 is taken, and the name stored as sent.
    EXPECT_EQ(request(admin(), "POST", path(),
                      "{\"type\":\"extensions\",\"account_ext\":\"700\",\"first_name\":\"J\xc3\xa9r\xc3\xb4me\"}").body,
              "{}");
    int made = find_account(domain, str_from_cstr("700"));
    ASSERT_GT(made, 0);
    // The two-byte sequences come back unchanged, so the name is not converted to another
    // character set on its way to the store.
    EXPECT_EQ(to_std(get_account_setting(made, str_from_cstr("first_name"))), "J\xc3\xa9r\xc3\xb4me");
}

// The name is looked up in the path's domain only, so 47 of other.example counts as not found. A
// missing or unknown name answers "false" with no error status.
TEST_F(DomainAddacc, DeleteByName)
{
    int hunt = account("46", "hunts");
    EXPECT_EQ(request(admin(), "DELETE", path()).body, "false");
    EXPECT_EQ(request(admin(), "DELETE", path() + "/nobody").body, "false");
    int other = add_domain("other.example");
    account("47", "hunts", other);
    EXPECT_EQ(request(admin(), "DELETE", path() + "/47").body, "false") << "another domain's account";
    EXPECT_EQ(request(admin(), "DELETE", path() + "/46").body, "true");
    EXPECT_FALSE(row_exists(users, hunt));
    // The administrator passes the permission check, so the 404 is for the method itself.
    EXPECT_EQ(request(admin(), "PATCH", path()).status, 404);
}

} // namespace
