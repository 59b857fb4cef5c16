// DID numbers over REST: the lists of the system and of a domain, adding
// with the canonical form and the table-wide duplicate check, deleting and
// assigning only rows of type "did", the caller number they set and clear,
// and who may do what.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/trunk_loader.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// The hooks are plain functions without a context argument, so what they record has to live
// outside the fixture. SetUp empties the list, and tests clear it again before a step whose events
// they compare exactly.
std::vector<std::string>& events()
{
    static std::vector<std::string> e;
    return e;
}
// Records the first value of the loaded trunk row. The tests compare it with the trunk's row id,
// through loaded().
void count_trunk_load(const str* values, int) { events().push_back("trunk " + to_std(values[0])); }
// Writes domain, account, number and flag in that order, the flag as 1 or 0, so one string
// comparison checks all four.
void record_eani(int domain, int account, const str& text, bool flag)
{
    events().push_back("eani " + std::to_string(domain) + " " + std::to_string(account) + " " + to_std(text) + " " +
                       std::to_string(flag ? 1 : 0));
}

// Fixture with two domains: extensions 100 and 101 and a trunk in the base fixture's domain, and
// account 300 in b.example for the cross-domain cases. Requests go through system() or dom(),
// results are read straight from the tables, and side effects show up as strings in events().
class DidNumbers : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The hook record is global and outlives the test, so it is copied before the override and
        // put back in TearDown.
        saved_trunks = trunk_loader_hooks;
        trunk_loader_hooks.post_setup_trunk = count_trunk_load;
        web_service_hooks.js_eani_change = record_eani;
        events().clear();
        other = add_domain("b.example");
        ext100 = account("100");
        ext101 = account("101");
        far = account("300", "extensions", other);
        trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_name, S("carrier"), false, false);
        set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    }
    void TearDown() override
    {
        trunk_loader_hooks = saved_trunks;
        RestTest::TearDown();
    }
    // Gives a client connection a session of the wanted level. Domain and account default to 0,
    // which is enough for the system administrator.
    connection& as(int level, int in_domain = 0, int account = 0)
    {
        connection& c = client();
        session(c, level, in_domain, account);
        return c;
    }
    rest_reply system(const std::string& method, const std::string& body = "")
    {
        return request(as(SESSION_ADMIN), method, "/rest/system/did", body);
    }
    // The path names the base fixture's domain and the session belongs to that same domain, so a
    // refusal here comes from the level or the policy and not from a foreign domain.
    rest_reply dom(const std::string& method, const std::string& body = "", int level = SESSION_DOMAIN)
    {
        return request(as(level, domain), method, "/rest/domain/pbx.example/did", body);
    }
    // Returns 0 when nothing matches. Filtering on the type as well keeps an extension's own alias
    // such as "100" from being taken for a DID; there is no domain filter, so rows of other
    // domains are found too.
    int did_row(const char* name)
    {
        return find_row2(user_alias, user_alias_name.name, S(name), user_alias_type.name, S("did"));
    }
    std::string ani(int account) { return to_std(get(users, account, users_ani)); }
    // The event one load of the fixture's trunk leaves behind, in the form count_trunk_load
    // writes.
    std::string loaded() { return "trunk " + std::to_string(trunk); }
    int other = 0, ext100 = 0, ext101 = 0, far = 0, trunk = 0;
    trunk_loader_hook_record saved_trunks;
};

} // namespace

TEST_F(DidNumbers, SystemAddStoresTheCanonicalNumberAndRefusesAnyDuplicate)
{
    // The system resource takes domain and user as row ids written as text, unlike the domain
    // resource, which takes the account's name.
    std::string add = "{\"cmd\":\"add\",\"did\":\"+1 (555) 010-0000\",\"dom\":\"" + std::to_string(domain) +
                      "\",\"user\":\"" + std::to_string(ext100) + "\",\"outbound\":\"true\",\"trunk\":\"" +
                      std::to_string(trunk) + "\"}";
    rest_reply r = system("POST", add);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    // Blanks, brackets and the dash are dropped, so "+1 (555) 010-0000" is stored under the name
    // "+15550100000". The number as typed survives only in the display column.
    int row = did_row("+15550100000");
    ASSERT_NE(row, 0);
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_display)), "+1 (555) 010-0000");
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_user)), std::to_string(ext100));
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_domain)), std::to_string(domain));
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_trunk)), std::to_string(trunk));
    EXPECT_EQ(ani(ext100), "+15550100000");
    // Exactly one trunk load and no "eani" entry: adding with "outbound" sets the caller number
    // without calling that hook.
    EXPECT_EQ(events(), std::vector<std::string>{ loaded() });

    // Each case must leave the row count unchanged, whatever it answers. "300" is the alias of an
    // extension in b.example, which shows that the duplicate check looks beyond both the domain
    // and the type "did".
    static const struct {
        const char* what;
        const char* did;
        const char* user; // "far", "101" or "100"
        const char* answer;
    } rows[] = {
        { "the same number written differently", "+15550100000", "101", "false" },
        { "an extension number of another domain", "300", "101", "false" },
        { "an empty number", "", "101", "false" },
        { "an account of another domain: taken, nothing stored", "+15550100001", "far", "true" },
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.what);
        events().clear();
        int before = row_count(user_alias);
        // The "far" case pairs this domain's id with an account of b.example; the other cases use
        // an account that would be valid, so only the number can be the cause of the refusal.
        int user = std::string(x.user) == "far" ? far : ext101;
        r = system("PUT", "{\"cmd\":\"add\",\"did\":\"" + std::string(x.did) + "\",\"dom\":\"" +
                              std::to_string(domain) + "\",\"user\":\"" + std::to_string(user) + "\"}");
        EXPECT_EQ(r.body, x.answer);
        EXPECT_EQ(row_count(user_alias), before);
        // The answer "true" comes with a trunk load even though no row was stored, so neither of
        // them proves that a number was added.
        if (std::string(x.answer) == "true") {
            EXPECT_EQ(events(), std::vector<std::string>{ loaded() });
        }
    }
    EXPECT_EQ(logged("REST: DID +15550100001 not added, account").size(), 1u);
    // "outbound" is the string "true" here: the boolean sets nothing.
    r = system("POST", "{\"cmd\":\"add\",\"did\":\"+15550100002\",\"dom\":\"" + std::to_string(domain) +
                           "\",\"user\":\"" + std::to_string(ext101) + "\",\"outbound\":true}");
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(ani(ext101), "");

    // Only the two stored numbers are listed. The second was sent in canonical form already, so
    // its "did" and "name" are equal, and the trunk it was not given comes back as empty text.
    r = system("GET");
    EXPECT_EQ(r.body, "[{\"did\":\"+15550100000\",\"name\":\"+1 (555) 010-0000\",\"dom\":\"" + std::to_string(domain) +
                          "\",\"user\":\"" + std::to_string(ext100) + "\",\"ani\":\"+15550100000\",\"trunk\":\"" +
                          std::to_string(trunk) + "\"},{\"did\":\"+15550100002\",\"name\":\"+15550100002\",\"dom\":\"" +
                          std::to_string(domain) + "\",\"user\":\"" + std::to_string(ext101) +
                          "\",\"ani\":\"\",\"trunk\":\"\"}]");
}

// Both numbers go to extension 100, but only the first is sent with "outbound", so the caller
// number is +15550100000 while +15550100001 is merely a second way to reach the account.
TEST_F(DidNumbers, DeleteFindsOnlyDidRowsByTheStoredName)
{
    system("POST", "{\"cmd\":\"add\",\"did\":\"+1 555 010 0000\",\"dom\":\"" + std::to_string(domain) +
                       "\",\"user\":\"" + std::to_string(ext100) + "\",\"outbound\":\"true\"}");
    system("POST", "{\"cmd\":\"add\",\"did\":\"+15550100001\",\"dom\":\"" + std::to_string(domain) + "\",\"user\":\"" +
                       std::to_string(ext100) + "\"}");
    ASSERT_EQ(ani(ext100), "+15550100000");
    // Drops the trunk loads caused by the two adds, so that the comparison at the end sees the
    // deletions alone.
    events().clear();
    // The order matters: +15550100001 goes first, while +15550100000 is still the caller number,
    // so the loop can show that deleting another DID leaves it alone.
    static const struct {
        const char* did;
        int status;
        const char* answer;
    } rows[] = {
        { "+1 555 010 0000", 404, "" },  // as first sent: not the stored name
        { "100", 404, "" },              // an extension's own alias is no DID
        { "not json", 404, "" },
        { "+15550100001", 200, "true" }, // another DID: the caller number stays
        { "+15550100000", 200, "true" },
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.did);
        // The "not json" case sends a body cut off after the first key; the others put their
        // number into a delete command.
        std::string body = std::string(x.did) == "not json" ? "{\"cmd\":" : "{\"cmd\":\"delete\",\"did\":\"" +
                                                                               std::string(x.did) + "\"}";
        rest_reply r = system("POST", body);
        EXPECT_EQ(r.status, x.status);
        EXPECT_EQ(r.body, x.answer);
        if (std::string(x.did) == "+15550100001") {
            EXPECT_EQ(ani(ext100), "+15550100000");
        }
    }
    EXPECT_EQ(did_row("+15550100000"), 0);
    // Deleting the DID that serves as the caller number clears it on the account as well.
    EXPECT_EQ(ani(ext100), "");
    EXPECT_EQ(find_account(domain, S("100")), ext100) << "the extension and its alias stay";
    // One load for each of the two successful deletions; the three refused ones reload nothing.
    EXPECT_EQ(events(), (std::vector<std::string>{ loaded(), loaded() }));
    // One line for each of the three 404 cases. It is counted before the two requests below, so
    // they cannot change the number.
    EXPECT_EQ(logged("REST: Unsupported cmd or DID not found.").size(), 3u);
    // Deleting is a command inside a POST body here, so the HTTP method DELETE gets 404, and
    // "assign" is not a command of the system resource.
    EXPECT_EQ(system("DELETE").status, 404);
    EXPECT_EQ(system("POST", "{\"cmd\":\"assign\"}").status, 404);
}

TEST_F(DidNumbers, DomainResourceAddsDeletesAndAssignsInItsOwnDomain)
{
    // No "dom" member is sent because the path supplies the domain, and "user" is the extension's
    // name, not its row id.
    rest_reply r = dom("POST", "{\"cmd\":\"add\",\"did\":\"+1 555-010-0000\",\"user\":\"100\",\"trunk\":\"7\"}");
    EXPECT_EQ(r.body, "true");
    int row = did_row("+15550100000");
    ASSERT_NE(row, 0);
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_display)), "+1 555-010-0000");
    // A DID of the other domain is not this domain's to list, delete or assign.
    int foreign = create_row(user_alias, false);
    for (auto [column, value] : { std::pair{ &user_alias_name, "+4930111" }, { &user_alias_type, "did" },
                                  { &user_alias_domain, "" }, { &user_alias_user, "" } })
        set(user_alias, foreign, *column, S(value), false, false);
    set(user_alias, foreign, user_alias_domain, str_from_int(other), false, false);
    set(user_alias, foreign, user_alias_user, str_from_int(far), false, false);

    r = dom("GET");
    // The foreign number is absent, and the entries carry no "dom" member, unlike those of the
    // system list.
    EXPECT_EQ(r.body, "[{\"did\":\"+15550100000\",\"name\":\"+1 555-010-0000\",\"user\":\"" + std::to_string(ext100) +
                          "\",\"ani\":\"\",\"trunk\":\"7\"}]");
    // Refusals are told by the body "false". They cover a foreign DID, a foreign target account,
    // an extension's alias used as a DID, an unknown command and broken JSON.
    static const struct {
        const char* body;
        const char* answer;
    } rows[] = {
        { "{\"cmd\":\"delete\",\"did\":\"+4930111\"}", "false" },
        { "{\"cmd\":\"assign\",\"did\":\"+4930111\",\"assign\":\"101\"}", "false" },
        { "{\"cmd\":\"assign\",\"did\":\"+15550100000\",\"assign\":\"300\"}", "false" },
        { "{\"cmd\":\"assign\",\"did\":\"100\",\"assign\":\"101\"}", "false" },
        { "{\"cmd\":\"delete\",\"did\":\"100\"}", "false" },
        { "{\"cmd\":\"add\",\"did\":\"+15550100003\",\"user\":\"300\"}", "true" }, // not in d: nothing stored
        { "{\"cmd\":\"rename\"}", "false" },
        { "[1,2", "false" },
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.body);
        EXPECT_EQ(dom("POST", x.body).body, x.answer);
    }
    // After all the refused commands the foreign number still belongs to its account, and alias
    // "100" still leads to extension 100.
    EXPECT_EQ(to_std(get(user_alias, foreign, user_alias_user)), std::to_string(far));
    EXPECT_EQ(did_row("+15550100003"), 0);
    EXPECT_EQ(find_account(domain, S("100")), ext100);

    // Assign moves the number; the JSON boolean makes it the caller number.
    events().clear();
    r = dom("POST", "{\"cmd\":\"assign\",\"did\":\"+15550100000\",\"assign\":\"101\",\"outbound\":true}");
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(to_std(get(user_alias, row, user_alias_user)), std::to_string(ext101));
    EXPECT_EQ(ani(ext101), "+15550100000");
    // Assigning reports the new owner and the number with flag 0, and the exact comparison also
    // shows that no trunk was loaded.
    EXPECT_EQ(events(), std::vector<std::string>{ "eani " + std::to_string(domain) + " " + std::to_string(ext101) +
                                                  " +15550100000 0" });
    EXPECT_TRUE(row_exists(users, ext100)) << "100 keeps its own alias";
    events().clear();
    // Here the text "true" has no effect, while the system resource's add accepts the text and
    // ignores the boolean. The two commands read "outbound" differently, so a client has to send
    // the form each one expects.
    r = dom("POST", "{\"cmd\":\"assign\",\"did\":\"+15550100000\",\"assign\":\"100\",\"outbound\":\"true\"}");
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(ani(ext100), "");
    EXPECT_TRUE(events().empty()) << "assign reloads no trunk and the string \"true\" sets no caller number";

    r = dom("POST", "{\"cmd\":\"delete\",\"did\":\"+15550100000\"}");
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(did_row("+15550100000"), 0);

    // PUT is refused here, although the system resource accepts it for adding.
    r = dom("PUT", "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain DID").size(), 1u);
}

// Counterpart to the assignment above, where extension 100 survived because it kept its own alias.
// This account has no other alias, so losing the number removes the account too.
TEST_F(DidNumbers, AssigningAnAccountsOnlyNumberAwayDeletesThatAccount)
{
    // An account reached by its DID alone.
    int only = account("+15550100005");
    // The search is by name alone because the alias does not have the type "did" until the next
    // step sets it; did_row would not find it yet.
    int alias = find_row(user_alias, user_alias_name.name, S("+15550100005"));
    ASSERT_NE(alias, 0);
    set(user_alias, alias, user_alias_type, S("did"), false, false);
    rest_reply r = dom("POST", "{\"cmd\":\"assign\",\"did\":\"+15550100005\",\"assign\":\"100\"}");
    EXPECT_EQ(r.body, "true");
    EXPECT_FALSE(row_exists(users, only));
    // The alias row outlives the deletion of its former account: the same row id now points to
    // extension 100.
    EXPECT_EQ(to_std(get(user_alias, alias, user_alias_user)), std::to_string(ext100));
    EXPECT_EQ(logged("Deleted user with id " + std::to_string(only)).size(), 1u);
}

// The cases share one database and run in order. +15550100000 lasts through all of them because
// both delete cases are refused, and a successful assign only moves it to 101.
TEST_F(DidNumbers, WhoMayListAddDeleteAndAssign)
{
    system("POST", "{\"cmd\":\"add\",\"did\":\"+15550100000\",\"dom\":\"" + std::to_string(domain) + "\",\"user\":\"" +
                       std::to_string(ext100) + "\"}");
    const std::string add = "{\"cmd\":\"add\",\"did\":\"+15550100001\",\"user\":\"100\"}";
    const std::string del = "{\"cmd\":\"delete\",\"did\":\"+15550100000\"}";
    const std::string assign = "{\"cmd\":\"assign\",\"did\":\"+15550100000\",\"assign\":\"101\"}";
    // The policy "false" stops a domain administrator from adding and deleting, but not from
    // listing or assigning, and it does not bind the system administrator. A plain user is refused
    // even under "true".
    static const struct {
        const char* policy; // ani_dom_admin
        int level;
        const char* what; // "list", "add", "delete", "assign", "system"
        int status;
    } rows[] = {
        { "true", SESSION_USER, "list", 403 },    { "true", SESSION_USER, "add", 403 },
        { "true", SESSION_USER, "assign", 403 },  { "true", SESSION_USER, "system", 403 },
        { "true", SESSION_DOMAIN, "system", 403 },
        { "false", SESSION_DOMAIN, "add", 403 },  { "false", SESSION_DOMAIN, "delete", 403 },
        { "false", SESSION_DOMAIN, "list", 200 }, { "false", SESSION_DOMAIN, "assign", 200 },
        { "false", SESSION_ADMIN, "add", 200 },   { "TRUE", SESSION_DOMAIN, "add", 200 },
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(std::string(x.policy) + " " + std::to_string(x.level) + " " + x.what);
        ctrl_write_setting(SETTING_ANI_DOM_ADMIN, S(x.policy));
        std::string what = x.what;
        // Each session carries the domain and extension 100, so a plain user is refused although
        // the domain in the path is the user's own.
        connection& c = as(x.level, domain, ext100);
        rest_reply r;
        if (what == "system")
            r = request(c, "GET", "/rest/system/did");
        else
            r = request(c, what == "list" ? "GET" : "POST", "/rest/domain/pbx.example/did",
                        what == "add" ? add : what == "delete" ? del : what == "assign" ? assign : "");
        EXPECT_EQ(r.status, x.status);
        if (x.status == 403) {
            EXPECT_EQ(r.reason, "Permission Denied");
            EXPECT_EQ(r.body, "");
            // The domain resource refuses without the REST cache header.
            EXPECT_EQ(r.header("Cache-Control"), what == "system" ? "no-cache" : "(none)");
        }
        // Nothing refused changed a row.
        if (x.status == 403 && what == "add") {
            EXPECT_EQ(did_row("+15550100001"), 0);
        }
        if (x.status == 403 && what == "delete") {
            EXPECT_NE(did_row("+15550100000"), 0);
        }
        // Takes the number away again after a successful add. Otherwise the last case would meet
        // the duplicate left by the one before it.
        int added = did_row("+15550100001");
        if (added != 0)
            system("POST", "{\"cmd\":\"delete\",\"did\":\"+15550100001\"}");
    }
}
