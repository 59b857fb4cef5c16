// Emergency locations over REST: the list with its "user" and "active",
// create and change reported "add", delete reported while the row still
// exists, the extension view with the default, and the refusals of another
// tenant's location or account; the system's "sync".
#include <gtest/gtest.h>

#include "calls/maintenance_services.h"
#include "core/str_literal.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Runs the emergency location calls against the test tables and records what the scripts would be
// told. SetUp points the location and sync hooks at recorders that append one line per call to
// this shared list, so a test can compare the events, their order and their arguments as strings.
// Requests go mostly through as_admin, while location_at and set write rows directly and leave no
// event. The list is static and outlives a test, so SetUp empties it, and tests clear it again
// before a step whose events they compare alone.
std::vector<std::string>& events()
{
    static std::vector<std::string> e;
    return e;
}
// Writes operation, domain and id, as in "add 1 5 exists". The last word appears only if the
// location row is present at the moment of the call, which is how the tests see whether the hook
// ran before or after a delete. For "assign" the id is an account's, and a location could happen
// to have the same number, so the row is not looked up.
void record_location(int domain, const str& operation, int id)
{
    // A "delete" must come while the row is still there; "assign" names
    // an account.
    bool location_event = !equals_cstr(operation, "assign");
    std::string exists = location_event && row_exists(locations, id) ? " exists" : "";
    events().push_back(to_std(operation) + " " + std::to_string(domain) + " " + std::to_string(id) + exists);
}
void record_sync() { events().push_back("sync"); }

// Holds two domains: the fixture's own with the extensions 100 and 101, and "b.example" with the
// extension 300, whose account and locations must stay out of reach of the first domain's
// administrator.
class Locations : public rest_test::RestTest {
protected:
    // The base SetUp comes first, because the domains and accounts below are created with its
    // help. The maintenance hooks are copied before one is replaced, so that TearDown can put them
    // back.
    void SetUp() override
    {
        RestTest::SetUp();
        saved_maintenance = maintenance_hooks;
        web_service_hooks.js_location_change = record_location;
        maintenance_hooks.js_sync_eani = record_sync;
        events().clear();
        other = add_domain("b.example");
        ext100 = account("100");
        ext101 = account("101");
        far = account("300", "extensions", other);
    }
    void TearDown() override
    {
        // The hooks are global: without this, record_sync would stay installed for tests that run
        // later in the same program.
        maintenance_hooks = saved_maintenance;
        RestTest::TearDown();
    }
    // Each call uses a new client with a fresh session for the fixture's domain, so no state of
    // one connection carries over to the next request.
    rest_reply as_admin(const std::string& method, const std::string& path, const std::string& body = "",
                        const std::string& query = "")
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return request(c, method, path, body, query);
    }
    // Creates the row without a REST call, so it can also make a location in the other domain, and
    // no "add" is recorded.
    int location_at(int in_domain, const char* name)
    {
        int id = create_row(locations, false);
        set(locations, id, locations_domain, str_from_int(in_domain), false, false);
        set(locations, id, locations_name, S(name), false, false);
        return id;
    }
    maintenance_services saved_maintenance;
    int other = 0, ext100 = 0, ext101 = 0, far = 0;
};

TEST_F(Locations, CreateChangeListAndDelete)
{
    EXPECT_EQ(as_admin("GET", "/rest/domain/pbx.example/locations").body, "[]");
    // One POST does three things: it creates the row, makes it the domain's default through
    // "active" and binds it to account 100 through "user".
    rest_reply r = as_admin("POST", "/rest/domain/pbx.example/locations",
                            R"({"name":"HQ","street":"Main St 1","zip":"12345","active":"true","user":"100"})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    int hq = find_row(locations, locations_name.name, S("HQ"));
    ASSERT_GT(hq, 0);
    EXPECT_EQ(to_std(get(domains, domain, domains_default_location)), std::to_string(hq));
    EXPECT_EQ(to_std(get(users, ext100, users_location)), std::to_string(hq));
    // The order matters: "add" comes first and finds the row stored, then "assign" names the
    // account instead of the location.
    std::vector<std::string> want = { "add 1 " + std::to_string(hq) + " exists",
                                      "assign 1 " + std::to_string(ext100) };
    EXPECT_EQ(events(), want);

    // A change keeps the default on "active":"false" and is an "add" too.
    events().clear();
    set(locations, hq, locations_timestamp, S("5"), false, false);
    // The timestamp was set to 5 just before, because two saves within one second would otherwise
    // store equal values and hide whether this one renewed it. The body has no "street", and a
    // missing member must leave its column as it was.
    r = as_admin("POST", "/rest/domain/pbx.example/locations", R"({"city":"Springfield","active":"false"})",
                 "id=" + std::to_string(hq));
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(to_std(get(locations, hq, locations_city)), "Springfield");
    EXPECT_EQ(to_std(get(locations, hq, locations_street)), "Main St 1");
    EXPECT_NE(to_std(get(locations, hq, locations_timestamp)), "5");
    EXPECT_EQ(to_std(get(domains, domain, domains_default_location)), std::to_string(hq));
    EXPECT_EQ(events(), std::vector<std::string>{ "add 1 " + std::to_string(hq) + " exists" });

    std::string list = as_admin("GET", "/rest/domain/pbx.example/locations").body;
    std::string stamp = to_std(get(locations, hq, locations_timestamp));
    // "user" is filled because account 100 alone has this location. The timestamp is written as a
    // number and "active" as a boolean, while the id is a string.
    EXPECT_EQ(list, "[{\"id\":\"" + std::to_string(hq) +
                        "\",\"name\":\"HQ\",\"user\":\"100\",\"comment\":\"\",\"street\":\"Main St 1\","
                        "\"apartment\":\"\",\"city\":\"Springfield\",\"state\":\"\",\"zip\":\"12345\","
                        "\"country\":\"\",\"latitude\":\"\",\"longitude\":\"\",\"timestamp\":" + stamp +
                        ",\"active\":true}]");
    // Two accounts on it: no single user.
    set(users, ext101, users_location, str_from_int(hq), false, false);
    EXPECT_NE(as_admin("GET", "/rest/domain/pbx.example/locations").body.find("\"user\":\"\""),
              std::string::npos);

    events().clear();
    r = as_admin("DELETE", "/rest/domain/pbx.example/locations", "", "id=" + std::to_string(hq));
    EXPECT_EQ(r.body, "true");
    EXPECT_FALSE(row_exists(locations, hq));
    // The word "exists" proves that the script was told before the row was deleted.
    EXPECT_EQ(events(), std::vector<std::string>{ "delete 1 " + std::to_string(hq) + " exists" });
    // Deleting leaves the default untouched: it still holds the id of the row that is gone.
    EXPECT_EQ(to_std(get(domains, domain, domains_default_location)), std::to_string(hq));
}

TEST_F(Locations, OtherTenantsAndJunkAreRefused)
{
    int theirs = location_at(other, "Theirs");
    int ours = location_at(domain, "Ours");
    // Each row must fail in its own way: a location of the other domain, an id with no row, valid
    // JSON that is no object, an account of the other domain, a location id that is no number, and
    // methods the paths do not take.
    static const struct {
        const char* method;
        const char* path;
        std::string body;
        std::string query;
    } rows[] = {
        { "POST", "/rest/domain/pbx.example/locations", R"({"name":"x"})", "id=" + std::to_string(theirs) },
        { "POST", "/rest/domain/pbx.example/locations", R"({"name":"x"})", "id=999" },
        { "POST", "/rest/domain/pbx.example/locations", "[1]", "" },
        { "POST", "/rest/domain/pbx.example/locations", R"({"name":"x","user":"300"})", "" },
        { "DELETE", "/rest/domain/pbx.example/locations", "", "id=" + std::to_string(theirs) },
        { "PUT", "/rest/domain/pbx.example/locations", "{}", "" },
        { "POST", "/rest/domain/pbx.example/location", R"({"user":"100","loc":")" + std::to_string(theirs) + "\"}", "" },
        { "POST", "/rest/domain/pbx.example/location", R"({"user":"100","loc":"junk"})", "" },
        { "POST", "/rest/domain/pbx.example/location", R"({"user":"300","loc":"0"})", "" },
        { "DELETE", "/rest/domain/pbx.example/location", "", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path + " " + row.body + " " + row.query);
        rest_reply r = as_admin(row.method, row.path, row.body, row.query);
        // These refusals are 404 and not 403, because the caller does administer the domain in the
        // path; what is refused is the content or the method.
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_FALSE(logged("REST: Unsupported call for domain admins").empty());
    EXPECT_EQ(to_std(get(locations, theirs, locations_name)), "Theirs");
    EXPECT_TRUE(row_exists(locations, theirs));
    EXPECT_EQ(to_std(get(users, ext100, users_location)), "");
    EXPECT_EQ(to_std(get(users, far, users_location)), "");
    // The POST with user 300 had a usable name, so a row "x" would be left behind if the account
    // were checked only after the location was created.
    EXPECT_EQ(find_row(locations, locations_name.name, S("x")), 0);
    // Refused calls must not reach the script, and the two locations above were created without
    // the hook.
    EXPECT_TRUE(events().empty());
    // A domain administrator of the other domain gets nothing here.
    connection& c = client();
    session(c, SESSION_DOMAIN, other);
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/locations").status, 403);
    (void)ours;
}

TEST_F(Locations, ExtensionViewAndAssignment)
{
    int a = location_at(domain, "A");
    // B gets a zip only so that the view can be shown to leave it out at the end of the test.
    int b = location_at(domain, "B");
    set(locations, b, locations_zip, S("99999"), false, false);
    set(locations, b, locations_street, S("Side St"), false, false);
    set(locations, b, locations_timestamp, S("1700000000"), false, false);
    // Without a default: "0" and empty fields.
    std::string options = "[{\"id\":\"" + std::to_string(a) + "\",\"name\":\"A\"},{\"id\":\"" + std::to_string(b) +
                          "\",\"name\":\"B\"}]";
    // The timestamp is a bare 0 and not an empty string, because the view converts the missing
    // text to a number.
    std::string empty_fields = "\"locname\":\"\",\"comment\":\"\",\"street\":\"\",\"apartment\":\"\",\"city\":\"\","
                               "\"state\":\"\",\"country\":\"\",\"latitude\":\"\",\"longitude\":\"\",\"timestamp\":0}";
    // With neither an own location nor a default, "locid" falls back to "0". Both extensions get
    // the same options, and account 300 of the other domain is not listed.
    EXPECT_EQ(as_admin("GET", "/rest/domain/pbx.example/location").body,
              "[{\"user\":\"100\",\"options\":" + options + ",\"locid\":\"0\"," + empty_fields +
                  ",{\"user\":\"101\",\"options\":" + options + ",\"locid\":\"0\"," + empty_fields + "]");

    set(domains, domain, domains_default_location, str_from_int(b), false, false);
    rest_reply r = as_admin("PUT", "/rest/domain/pbx.example/location", R"({"user":"100","loc":")" +
                                                                            std::to_string(a) + "\"}");
    EXPECT_EQ(r.body, "{}");
    // Setting the default directly in the table records nothing, so the one event comes from the
    // PUT.
    EXPECT_EQ(events(), std::vector<std::string>{ "assign 1 " + std::to_string(ext100) });
    std::string view = as_admin("GET", "/rest/domain/pbx.example/location").body;
    EXPECT_NE(view.find("{\"user\":\"100\",\"options\":" + options + ",\"locid\":\"" + std::to_string(a) +
                        "\",\"locname\":\"A\""),
              std::string::npos)
        << view;
    // 101 has none of its own: the default, without its zip.
    EXPECT_NE(view.find("{\"user\":\"101\",\"options\":" + options + ",\"locid\":\"" + std::to_string(b) +
                        "\",\"locname\":\"B\",\"comment\":\"\",\"street\":\"Side St\""),
              std::string::npos)
        << view;
    // This stamp was stored only for B, so it can only come from the entry of 101, which uses the
    // default.
    EXPECT_NE(view.find("\"timestamp\":1700000000}"), std::string::npos) << view;
    EXPECT_EQ(view.find("zip"), std::string::npos);
    // "0" goes back to the default.
    EXPECT_EQ(as_admin("POST", "/rest/domain/pbx.example/location", R"({"user":"100","loc":"0"})").body, "{}");
    // The "0" is stored as sent and not replaced by the default's id; the default is looked up
    // when the view is built, so a later change of it reaches this extension too.
    EXPECT_EQ(to_std(get(users, ext100, users_location)), "0");
}

TEST_F(Locations, SystemSyncIsForTheSystemAdministrator)
{
    connection& c = client();
    session(c, SESSION_ADMIN);
    rest_reply r = request(c, "GET", "/rest/system/location", "", "sync=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(events(), std::vector<std::string>{ "sync" });
    // Without a "sync" value the call is unsupported, even for the system administrator.
    EXPECT_EQ(request(c, "GET", "/rest/system/location").status, 404);
    EXPECT_EQ(request(c, "POST", "/rest/system/location", "", "sync=1").status, 404);
    EXPECT_FALSE(logged("REST: Unsupported call for system admins").empty());
    connection& d = client();
    session(d, SESSION_DOMAIN, domain);
    EXPECT_EQ(request(d, "GET", "/rest/system/location", "", "sync=1").status, 403);
    // Still the one event from the first call: neither the unsupported calls nor the refused one
    // started a synchronisation.
    EXPECT_EQ(events().size(), 1u);
}

} // namespace
