// The provisioning parameters' overrides at the three levels through the
// dispatcher, against a three-entry catalogue given through the hook
// entry: what each level lists as its value, override and default, the
// trimming, deletes, rights and the answers that change nothing.
#include <gtest/gtest.h>

#include <map>

#include "formats/json_value.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Serves as the hook. The map is static because the hook hands out a pointer that is read after
// the return. The entries are one text area, one plain parameter and one with an empty default,
// inserted out of order so that the listing shows the map's sorting.
const std::map<str, pnp_parameter>* three_entries()
{
    static std::map<str, pnp_parameter> entries;
    // Fills the map on the first call only; one request may call the hook several times.
    if (entries.empty()) {
        entries[str_from_cstr("b_text")] = pnp_parameter { str_from_cstr("text default"), true,
                                                           str_from_cstr("Text"), str_from_cstr("snom") };
        entries[str_from_cstr("a_plain")] = pnp_parameter { str_from_cstr("plain default"), false,
                                                            str_from_cstr("Plain"), str_from_cstr("yealink") };
        entries[str_from_cstr("c_other")] = pnp_parameter { str_from_cstr(""), false, str_from_cstr("Other"),
                                                            str_from_cstr("") };
    }
    return &entries;
}

// Offers one system, one domain and one account, number 40, each with its path in sys, dom or usr.
// Rows are written and read directly in the table, so a test can check what a request did without
// relying on another request.
class PnpParameters : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ext = account("40");
        // Set again for each test, because one of them sets the hook to null.
        web_service_hooks.pnp_parameter_catalogue = three_entries;
    }
    // A session of the system's administrator gets domain 0, and only a user's session gets the
    // account.
    connection& as(int level)
    {
        connection& c = client();
        session(c, level, level == SESSION_ADMINISTRATOR ? 0 : domain, level == SESSION_USER ? ext : 0);
        return c;
    }
    // Two empty texts make a row of the system, an empty user alone one of the domain. An existing
    // row is not looked for, so calling this twice with the same arguments gives two rows.
    int row(const std::string& in_domain, const std::string& in_user, const char* name, const char* value)
    {
        int r = create_row(pnp_parms, false);
        set(pnp_parms, r, pnp_parms_domain, from_std(in_domain), false, false);
        set(pnp_parms, r, pnp_parms_user, from_std(in_user), false, false);
        set(pnp_parms, r, pnp_parms_name, str_from_cstr(name), false, false);
        set(pnp_parms, r, pnp_parms_value, str_from_cstr(value), false, false);
        return r;
    }
    // "name:override:value:default" per item.
    std::string listed(const std::string& path)
    {
        // The system's administrator may read all three levels, so the results differ by path and
        // not by rights.
        rest_reply a = request(as(SESSION_ADMINISTRATOR), "GET", path);
        EXPECT_EQ(a.status, 200);
        json_value v;
        json_parse(v, from_std(a.body));
        std::string out;
        // With a system row "S" for a_plain, the first item of the system's list reads
        // "a_plain:1:S:plain default"; the items are joined by a blank.
        for (uint32_t i = 0; i < json_array_size(v); i++) {
            const json_value& item = json_array_at(v, i);
            out += (i ? " " : "") + to_std(json_get_string(item, str_from_cstr("name"))) + ":" +
                   (json_get_bool(item, str_from_cstr("override")) ? "1" : "0") + ":" +
                   to_std(json_get_string(item, str_from_cstr("value"))) + ":" +
                   to_std(json_get_string(item, str_from_cstr("default")));
        }
        return out;
    }
    // Asks for domain, user and name together, and so also checks the domain stored in an
    // account's row, which the code under test does not use to find it. "(none)" tells an absent
    // row from one with an empty value.
    std::string value_of(const std::string& in_domain, const std::string& in_user, const char* name)
    {
        int r = find_row3(pnp_parms, pnp_parms_domain.name, from_std(in_domain), pnp_parms_user.name,
                          from_std(in_user), pnp_parms_name.name, str_from_cstr(name));
        return r == 0 ? "(none)" : to_std(get(pnp_parms, r, pnp_parms_value));
    }
    std::string D() { return std::to_string(domain); }
    std::string A() { return std::to_string(ext); }
    const std::string sys = "/rest/system/parameters";
    const std::string dom = "/rest/domain/pbx.example/parameters";
    const std::string usr = "/rest/user/40@pbx.example/parameters";
    // The number of account "40" as it stands in the "user" column.
    int ext = 0;
};

// Shows that "value" is the level's own row only, while "default" is what would apply without that
// row. With rows S, D and A present, the account lists A with default D, the domain D with default
// S, and the system S with the catalogue's default.
TEST_F(PnpParameters, EachLevelListsItsValueOverrideAndDefault)
{
    static const struct {
        bool sys, dom, acc;   // rows of a_plain at each level
        // The first item expected in each level's list; the other two items are the same in each
        // case.
        const char* system;
        const char* domain;
        const char* account;
    } cases[] = {
        { false, false, false, "a_plain:0::plain default", "a_plain:0::plain default", "a_plain:0::plain default" },
        { true, false, false, "a_plain:1:S:plain default", "a_plain:0::S", "a_plain:0::S" },
        { false, true, false, "a_plain:0::plain default", "a_plain:1:D:plain default", "a_plain:0::D" },
        { true, true, true, "a_plain:1:S:plain default", "a_plain:1:D:S", "a_plain:1:A:D" },
        { false, false, true, "a_plain:0::plain default", "a_plain:0::plain default", "a_plain:1:A:plain default" },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(std::to_string(r.sys) + std::to_string(r.dom) + std::to_string(r.acc));
        // Without this the rows of the previous case would remain and count at the levels that
        // this case leaves empty.
        clear_table(pnp_parms);
        if (r.sys)
            row("", "", "a_plain", "S");
        if (r.dom)
            row(D(), "", "a_plain", "D");
        if (r.acc)
            row(D(), A(), "a_plain", "A");
        // A name outside the catalogue is never listed.
        row("", "", "zz_unknown", "x");
        // These two have no rows at any level, so they show no override, an empty value and the
        // catalogue's default.
        std::string rest = " b_text:0::text default c_other:0::";
        EXPECT_EQ(listed(sys), r.system + rest);
        EXPECT_EQ(listed(dom), r.domain + rest);
        EXPECT_EQ(listed(usr), r.account + rest);
    }
    // The system's row equal to the catalogue default is no override; a
    // domain's is.
    clear_table(pnp_parms);
    // The stored text is the catalogue's own default, so the value is listed while the override
    // stays 0.
    row("", "", "a_plain", "plain default");
    row(D(), "", "b_text", "text default");
    EXPECT_EQ(listed(sys), "a_plain:0:plain default:plain default b_text:0::text default c_other:0::");
    EXPECT_EQ(listed(dom), "a_plain:0::plain default b_text:1:text default:text default c_other:0::");
    // Every member of an item, in its order.
    rest_reply a = request(as(SESSION_ADMINISTRATOR), "GET", sys);
    // Cuts out the first item at the first closing brace, which works because none of its values
    // contains one.
    EXPECT_EQ(a.body.substr(0, a.body.find('}') + 1),
              "[{\"name\":\"a_plain\",\"override\":false,\"value\":\"plain default\",\"textarea\":false,"
              "\"display\":\"Plain\",\"vendor\":\"yealink\",\"default\":\"plain default\"}");
    // Without a hook the catalogue is empty, and the rows still in the table do not make an item.
    web_service_hooks.pnp_parameter_catalogue = nullptr;
    EXPECT_EQ(request(as(SESSION_ADMINISTRATOR), "GET", usr).body, "[]");
}

// Each case starts with an "old" row at all three levels and posts to one of them. The cases cover
// blanks, tabs and line ends around a plain value, a text area and an unknown name that are kept
// as sent, and a blank, empty or absent value that removes the row.
TEST_F(PnpParameters, PostsTrimStoreAndRemove)
{
    static const struct {
        const char* path;   // s, d, u
        const char* body;
        const char* name;
        const char* want;   // the level's stored value, "(none)" when no row
    } cases[] = {
        { "s", "{\"name\":\"a_plain\",\"value\":\"  v \\t\\r\\n\"}", "a_plain", "v" },
        { "d", "{\"name\":\"a_plain\",\"value\":\"  v  \"}", "a_plain", "v" },
        { "u", "{\"name\":\"a_plain\",\"value\":\"  v  \"}", "a_plain", "v" },
        { "d", "{\"name\":\"b_text\",\"value\":\"  two\\nlines \"}", "b_text", "  two\nlines " },
        { "d", "{\"name\":\"free\",\"value\":\"  kept  \"}", "free", "  kept  " },
        { "d", "{\"name\":\"a_plain\",\"value\":\"   \"}", "a_plain", "(none)" },
        { "u", "{\"name\":\"a_plain\",\"value\":\"\"}", "a_plain", "(none)" },
        { "s", "{\"name\":\"a_plain\"}", "a_plain", "(none)" },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(std::string(r.path) + " " + r.body);
        clear_table(pnp_parms);
        row("", "", r.name, "old");
        row(D(), "", r.name, "old");
        row(D(), A(), r.name, "old");
        // Picks the path by the first letter; anything but "s" and "d" means the account.
        std::string path = r.path[0] == 's' ? sys : r.path[0] == 'd' ? dom : usr;
        rest_reply a = request(as(SESSION_ADMINISTRATOR), "POST", path, r.body);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "true");
        // An account's row is looked up with both domain and user, a domain's row with the domain
        // alone, the system's with neither.
        std::string in_domain = r.path[0] == 's' ? "" : D();
        std::string in_user = r.path[0] == 'u' ? A() : "";
        EXPECT_EQ(value_of(in_domain, in_user, r.name), r.want);
        // Three rows were put in, so a removal at one level leaves two and a change leaves three.
        // Another number would mean that the request reached a second level or added a duplicate.
        EXPECT_EQ(row_count(pnp_parms), std::string(r.want) == "(none)" ? 2 : 3) << "other levels untouched";
    }
    // A new account row carries the account's domain.
    clear_table(pnp_parms);
    // The table is empty, so the POST has to create the row, and value_of() finds it only if both
    // the domain and the user were filled in.
    ASSERT_EQ(request(as(SESSION_DOMAIN), "POST", usr, "{\"name\":\"a_plain\",\"value\":\"x\"}").status, 200);
    EXPECT_EQ(value_of(D(), A(), "a_plain"), "x");
}

// Read as strings, these members would come out empty, and an empty value means removal. The 400
// therefore has to come before the table is touched, at each level and for a wrong "name" as well
// as a wrong "value".
TEST_F(PnpParameters, ValuesThatAreNoStringsChangeNothing)
{
    for (const char* body : { "{\"name\":\"a_plain\",\"value\":5}", "{\"name\":\"a_plain\",\"value\":null}",
                              "{\"name\":\"a_plain\",\"value\":[\"v\"]}", "{\"name\":7,\"value\":\"v\"}" })
        for (const std::string& path : { sys, dom, usr }) {
            SCOPED_TRACE(path + " " + body);
            clear_table(pnp_parms);
            row("", "", "a_plain", "old");
            row(D(), "", "a_plain", "old");
            row(D(), A(), "a_plain", "old");
            rest_reply a = request(as(SESSION_ADMINISTRATOR), "POST", path, body);
            EXPECT_EQ(a.status, 400);
            EXPECT_EQ(a.reason, "Bad Request");
            // Twelve runs, four bodies on three paths, each with all three rows still present
            // afterwards.
            EXPECT_EQ(row_count(pnp_parms), 3);
        }
}

// Follows one name through deletions at each level and counts the refusals in the log at the end.
TEST_F(PnpParameters, DeletesAndUnsupportedCalls)
{
    row("", "", "a_plain", "S");
    row(D(), "", "a_plain", "D");
    row(D(), A(), "a_plain", "A");
    connection& c = as(SESSION_ADMINISTRATOR);
    clear_log();
    // The system level has no DELETE, so its row survives this call; there a row is removed by
    // posting an empty value.
    rest_reply a = request(c, "DELETE", sys, "", "name=a_plain");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(value_of("", "", "a_plain"), "S");
    EXPECT_EQ(request(c, "DELETE", dom, "", "name=a_plain").body, "true");
    EXPECT_EQ(value_of(D(), "", "a_plain"), "(none)");
    // The account's row carries the same domain and must outlast the deletion of the domain's row.
    EXPECT_EQ(value_of(D(), A(), "a_plain"), "A");
    // The second DELETE finds no row of its own, and the system's row of that name does not stand
    // in for it.
    EXPECT_EQ(request(c, "DELETE", dom, "", "name=a_plain").status, 404);
    EXPECT_EQ(request(c, "DELETE", usr, "", "name=a_plain").body, "true");
    EXPECT_EQ(request(c, "DELETE", usr, "", "name=a_plain").status, 404);
    EXPECT_EQ(request(c, "PUT", dom, "{\"name\":\"a_plain\",\"value\":\"x\"}").status, 404);
    // The four are the system's DELETE, the repeated DELETE of the domain, the repeated DELETE of
    // the account, and the PUT.
    EXPECT_EQ(logged("REST: Unsupported call for admins").size(), 4u);
    // Only the system's row is left.
    EXPECT_EQ(row_count(pnp_parms), 1);
}

TEST_F(PnpParameters, RightsPerLevelAndTheAccountsPlainRefusal)
{
    account("41"); // an account the user may not reach
    // The user's cases share this session, while a domain administrator's case opens its own.
    connection& u = as(SESSION_USER);
    static const struct {
        std::string path;
        int level;
        int want;
    } cases[] = {
        { "/rest/system/parameters", SESSION_DOMAIN, 403 },
        { "/rest/domain/pbx.example/parameters", SESSION_USER, 403 },
        { "/rest/domain/pbx.example/parameters", SESSION_DOMAIN, 200 },
        { "/rest/user/41@pbx.example/parameters", SESSION_USER, 403 },
        { "/rest/user/40@pbx.example/parameters", SESSION_USER, 200 },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.path + " " + std::to_string(r.level));
        clear_log();
        rest_reply a = request(r.level == SESSION_USER ? u : as(r.level), "GET", r.path);
        EXPECT_EQ(a.status, r.want);
        // The checks that follow look at the form of a refusal, so the granted cases end here.
        if (r.want != 403)
            continue;
        EXPECT_EQ(a.reason, "Permission Denied");
        EXPECT_EQ(a.body, "");
        // rfind with start position 0 can match only at the beginning, which makes this a test for
        // the prefix.
        bool account_level = r.path.rfind("/rest/user/", 0) == 0;
        // The account level answers as a plain reply: no cache header, no
        // "REST: Return" line.
        EXPECT_EQ(a.header("Cache-Control") == "no-cache", !account_level);
        // The log was cleared before the request, so a "REST: Return" line can only come from this
        // refusal.
        EXPECT_EQ(logged("REST: Return").empty(), account_level);
    }
}

// The user's values land in the phone's configuration files: the user may
// set only what the catalogue knows; whoever administers the domain may
// set any name.
TEST_F(PnpParameters, AnAccountsOwnUserSetsOnlyCatalogueNames)
{
    connection& u = as(SESSION_USER);
    EXPECT_EQ(request(u, "POST", usr, "{\"name\":\"a_plain\",\"value\":\"mine\"}").body, "true");
    // The account is the user's own, so the refusal comes from the name, which the three entries
    // do not contain.
    rest_reply refused = request(u, "POST", usr, "{\"name\":\"server_url\",\"value\":\"http://evil\"}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(value_of(D(), A(), "server_url"), "(none)");
    // Same path and same name as the refused request; only the session differs, so it is the
    // caller's rights and not the account that decide.
    EXPECT_EQ(request(as(SESSION_DOMAIN), "POST", usr, "{\"name\":\"server_url\",\"value\":\"http://x\"}").body,
              "true");
    EXPECT_EQ(value_of(D(), A(), "server_url"), "http://x");
}

} // namespace
