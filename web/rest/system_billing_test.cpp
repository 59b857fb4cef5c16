// Bill plans over REST: listing, reading, creating and changing with the
// rate reload, the test invoice, deleting with the unload, and refusals.
#include <gtest/gtest.h>

#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Record of hook calls in the order they happen. The static outlives a single test, so SetUp
// empties it. Tests compare the whole vector, so an extra call fails them just as a missing one
// does.
std::vector<std::string>& calls()
{
    static std::vector<std::string> c;
    return c;
}
// An entry is a verb, the id and then any argument, parted by spaces: plan 1 with the text
// "de,49,0.10,60" becomes "load 1 de,49,0.10,60".
void load(int plan, const str& text) { calls().push_back("load " + std::to_string(plan) + " " + to_std(text)); }
void unload(int plan) { calls().push_back("unload " + std::to_string(plan)); }
void invoice(int domain) { calls().push_back("invoice " + std::to_string(domain)); }

class SystemBilling : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        calls().clear();
        web_service_hooks.load_rates = load;
        web_service_hooks.unload_rates = unload;
        web_service_hooks.generate_test_invoice = invoice;
    }
    // Sets the session before the request goes out, so the same helper covers both the allowed
    // calls and, with a lower level as last argument, the refused ones.
    rest_reply billing(const std::string& method, const std::string& query = "", const std::string& body = "",
                       int level = SESSION_ADMIN)
    {
        connection& c = client();
        session(c, level, domain);
        return request(c, method, "/rest/system/billing", body, query);
    }
};

} // namespace

TEST_F(SystemBilling, PlansAreCreatedChangedListedAndDeleted)
{
    EXPECT_EQ(billing("GET").body, "[]");
    rest_reply r = billing("POST", "", "{\"name\":\"A\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "1");
    // The data member is itself JSON text carried as a string, hence the double escaping.
    EXPECT_EQ(billing("POST", "", "{\"name\":\"B\",\"data\":\"{\\\"currency\\\":\\\"EUR\\\"}\"}").body, "2");
    EXPECT_TRUE(calls().empty()) << "no rates given, none loaded";
    EXPECT_EQ(billing("GET", "id=1").body, "{\"name\":\"A\",\"data\":\"\",\"rates\":\"\"}");

    // Only "rates": the name and data stay, the table is reloaded.
    r = billing("POST", "id=1", "{\"rates\":\"de,49,0.10,60\",\"name\":7}");
    EXPECT_EQ(r.body, "1");
    EXPECT_EQ(calls(), std::vector<std::string>{ "load 1 de,49,0.10,60" });
    // The body also gave "name" as the number 7. "A" is still here, so a name that is not a string
    // counts as not given.
    EXPECT_EQ(billing("GET", "id=1").body, "{\"name\":\"A\",\"data\":\"\",\"rates\":\"de,49,0.10,60\"}");
    // Not JSON: nothing changes, the id comes back.
    EXPECT_EQ(billing("POST", "id=2", "{\"name\":").body, "2");
    // The list carries only id and name; data and rates come with a single plan.
    EXPECT_EQ(billing("GET").body, "[{\"id\":1,\"name\":\"A\"},{\"id\":2,\"name\":\"B\"}]");
    EXPECT_EQ(billing("GET", "id=9").body, "{\"name\":\"\",\"data\":\"\",\"rates\":\"\"}");

    // Drops the "load 1" entry so that the checks below see only what DELETE causes.
    calls().clear();
    EXPECT_EQ(billing("DELETE").body, "true");
    EXPECT_TRUE(calls().empty()) << "no id: nothing deleted";
    EXPECT_EQ(billing("GET").body, "[{\"id\":1,\"name\":\"A\"},{\"id\":2,\"name\":\"B\"}]");
    EXPECT_EQ(billing("DELETE", "id=1").body, "true");
    EXPECT_EQ(calls(), std::vector<std::string>{ "unload 1" });
    EXPECT_EQ(billing("GET").body, "[{\"id\":2,\"name\":\"B\"}]");
    EXPECT_EQ(billing("DELETE", "id=1").body, "true") << "a missing row is no error";
}

TEST_F(SystemBilling, TestInvoiceIgnoresTheBodyAndRefusalsChangeNothing)
{
    billing("POST", "", "{\"name\":\"A\"}");
    rest_reply r = billing("POST", "test=pbx.example", "{\"name\":\"changed\"}");
    EXPECT_EQ(r.body, "true");
    // An unknown name falls back to the "localhost" domain, as find_domain does.
    EXPECT_EQ(billing("POST", "test=none.example").body, "true");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Both entries name the fixture's domain: one was found by name, the other reached by the
    // fallback.
    EXPECT_EQ(calls(), (std::vector<std::string>{ "invoice " + std::to_string(domain),
                                                  "invoice " + std::to_string(domain) }));
    // Still "A", although the invoice request carried the name "changed".
    EXPECT_EQ(billing("GET", "id=1").body, "{\"name\":\"A\",\"data\":\"\",\"rates\":\"\"}");

    r = billing("PUT", "id=1", "{\"name\":\"B\"}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(logged("REST: Unsupported call for domain billing").size(), 1u);
    for (int level : { SESSION_DOMAIN, SESSION_USER }) {
        SCOPED_TRACE(level);
        r = billing("POST", "", "{\"name\":\"C\"}", level);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.reason, "Permission Denied");
        EXPECT_EQ(billing("GET", "", "", level).status, 403);
    }
    // Neither the PUT of "B" nor the two refused POSTs of "C" left a trace.
    EXPECT_EQ(billing("GET").body, "[{\"id\":1,\"name\":\"A\"}]");
}
