// The file copies of "webpages" through the dispatcher: the per-level
// fallback, listings, Base64 uploads, the rights of each level, the names
// that must never reach the file layer, and what a write loads again
// (description files, scripts) through the real loaders and the hook
// entries of provisioning and the script host.
#include <gtest/gtest.h>

#include <random>

#include "calls/trunks/area_codes.h"
#include "calls/trunks/phone_dial_plans.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/file_layer.h"
#include "formats/json_value.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/rest/description_files.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// What the hook entries were asked, as "<entry> <args>"; the script entry
// also notes the text the file layer gives it at system level, which is
// what the real one loads.
std::vector<std::string>& heard()
{
    // Lives as long as the test program, so SetUp has to empty it; otherwise one test would see
    // the calls of another.
    static std::vector<std::string> calls;
    return calls;
}
void heard_ringtones(const str& text) { heard().push_back("load_ringtones " + to_std(text)); }
void heard_script(const str& name)
{
    heard().push_back("js_reload_file " + to_std(name) + " " + to_std(find_system_file(name)));
}
void heard_models(int domain, const str& text)
{
    heard().push_back("reload_pnp_models " + std::to_string(domain) + " " + to_std(text));
}
// Stands in for the question whether a name belongs to the provisioning templates. It says yes to
// one name, which the reload cases use next to pnp.xml.
bool included_template(const str& name) { return equals_cstr(name, "phone-model.xml"); }

// Makes a JSON string with its quotes, escaped so that XML with attribute quotes can be placed in
// a request body.
std::string quoted(const char* text)
{
    return "\"" + to_std(json_escape(str_from_cstr(text))) + "\"";
}

// Reads one text member after parsing the body, so comparisons are made on the real text and not
// on its JSON escapes.
std::string field(const std::string& json, const char* name)
{
    json_value v;
    json_parse(v, from_std(json));
    return to_std(json_get_string(v, str_from_cstr(name)));
}

// Holds one account in the fixture's domain, a second domain and three kinds of caller. Rows can
// be put straight into the table with row() or go through the dispatcher; the first way sets a
// starting state, the second is what gets tested.
class WebTemplates : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The file layer reads "webpages" through the store's entries.
        store_install();
        ext = account("40");
        other = add_domain("other.example");
        web_service_hooks.load_ringtones = heard_ringtones;
        web_service_hooks.js_reload_file = heard_script;
        web_service_hooks.reload_pnp_models = heard_models;
        web_service_hooks.is_pnp_template_file = included_template;
        // Emptied once the hooks are in place, so that a test finds only the calls it caused
        // itself.
        heard().clear();
        // The defaults come from the administrator folder.
        ctrl_write_setting(SETTING_HTTP_CONTENT, str_from_cstr("plain"));
        // The default text of x.htm for the whole fixture. Rows created with the original
        // "DEFAULT" therefore list without a warning until a test changes this file.
        web_test::put_file("pbxwebai/x.htm", "DEFAULT");
    }
    void TearDown() override
    {
        // The dial plans a test loaded are held outside the table, so they are dropped here and
        // their styles cannot be found by the next test.
        dialplans_clear();
        RestTest::TearDown();
    }
    // This and the two functions below open a new connection per call. The system administrator
    // passes the rights check at all three levels, which is why tests that are not about rights
    // use it on every path.
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMINISTRATOR);
        return c;
    }
    connection& domain_admin()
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
    // Writes past the handlers: nothing is reloaded, no timestamp is set, and the original can be
    // any text, which an upload would not allow. Empty texts for domain and user make a system
    // row.
    int row(const char* name, const std::string& in_domain, const std::string& in_user, const char* content,
            const char* original, const char* comment = "")
    {
        int r = create_row(webpages, false);
        set(webpages, r, webpages_name, str_from_cstr(name), false, false);
        set(webpages, r, webpages_domain, from_std(in_domain), false, false);
        set(webpages, r, webpages_user, from_std(in_user), false, false);
        set(webpages, r, webpages_content, str_from_cstr(content), false, false);
        set(webpages, r, webpages_original, str_from_cstr(original), false, false);
        set(webpages, r, webpages_comment, str_from_cstr(comment), false, false);
        return r;
    }
    std::string system_path() { return "/rest/system/webtempl"; }
    std::string domain_path() { return "/rest/domain/pbx.example/webtempl"; }
    std::string user_path() { return "/rest/user/40@pbx.example/webtempl"; }
    // The ids as decimal text, as the domain and user columns hold them. The paths above use the
    // names instead, which the dispatcher resolves.
    std::string D() { return std::to_string(domain); }
    std::string A() { return std::to_string(ext); }

    int ext = 0;
    int other = 0;
};

TEST_F(WebTemplates, OneTemplateFallsBackPerLevel)
{
    // Bits, so that a case can combine rows: SYS | ACC means a system and an account copy with
    // none for the domain.
    enum { SYS = 1, DOM = 2, ACC = 4 };
    // The parts carry their level's name, which shows where each came from. For a user with SYS |
    // DOM the result is "DOM||o-dom|DEFAULT": text and original of the domain's copy, an empty
    // comment because the row is not the account's own, and the file's default as template.
    static const struct {
        const char* level;
        int rows;
        const char* want;   // content|comment|original|template
    } cases[] = {
        { "system", 0, "DEFAULT|||DEFAULT" },
        { "system", SYS | DOM, "SYS|c-sys|o-sys|DEFAULT" },
        { "domain", 0, "DEFAULT|||DEFAULT" },
        { "domain", SYS, "SYS||o-sys|DEFAULT" },
        { "domain", SYS | DOM, "DOM|c-dom|o-dom|DEFAULT" },
        { "domain", SYS | ACC, "SYS||o-sys|DEFAULT" },
        { "user", 0, "DEFAULT|||DEFAULT" },
        { "user", SYS, "SYS||o-sys|DEFAULT" },
        { "user", SYS | DOM, "DOM||o-dom|DEFAULT" },
        { "user", SYS | DOM | ACC, "ACC|c-acc|o-acc|DEFAULT" },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(std::string(r.level) + " " + std::to_string(r.rows));
        // Emptied so that a case has just the rows its flags name; a copy from the case before
        // would change the fallback.
        clear_table(webpages);
        if (r.rows & SYS)
            row("x.htm", "", "", "SYS", "o-sys", "c-sys");
        if (r.rows & DOM)
            row("x.htm", D(), "", "DOM", "o-dom", "c-dom");
        if (r.rows & ACC)
            row("x.htm", D(), A(), "ACC", "o-acc", "c-acc");
        std::string path = std::string(r.level) == "system" ? system_path()
                           : std::string(r.level) == "domain" ? domain_path() : user_path();
        // One caller with rights everywhere, so the differences between the cases come from the
        // path alone.
        rest_reply a = request(system_admin(), "GET", path, "", "name=x.htm");
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(field(a.body, "content") + "|" + field(a.body, "comment") + "|" + field(a.body, "original") + "|" +
                      field(a.body, "template"),
                  r.want);
    }
}

TEST_F(WebTemplates, Base64GoesBothWaysWithShortLines)
{
    // A fixed seed gives the same bytes in each run. They cover the full byte range, including
    // zeros and sequences that are not valid text, which is what the encoding is there for.
    std::mt19937 random(7);
    std::string bytes;
    for (int i = 0; i < 1000; i++)
        bytes.push_back(static_cast<char>(random() & 0xff));
    // Encoded without line breaks, because the result is pasted unescaped into a JSON string,
    // where a raw line break is not allowed.
    std::string encoded = to_std(base64_encode(from_std(bytes), 0));
    connection& c = system_admin();
    rest_reply put = request(c, "PUT", system_path(), "{\"content\":\"" + encoded + "\",\"comment\":\"bin\"}",
                             "name=blob.bin&encoding=base64");
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(put.body, "true");
    int r = find_row(webpages, webpages_name.name, str_from_cstr("blob.bin"));
    ASSERT_NE(r, 0);
    // The table holds the decoded bytes, not the encoded text that was sent.
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), bytes);

    rest_reply got = request(c, "GET", system_path(), "", "name=blob.bin&encoding=base64");
    ASSERT_EQ(got.status, 200);
    std::string text = field(got.body, "content");
    EXPECT_EQ(to_std(base64_decode(from_std(text))), bytes);
    size_t at = 0, lines = 0;
    // Splits at CR LF. Any line feed still inside a line was sent without its carriage return,
    // which the check below reports.
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_LE(line.size(), 72u);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare line feed";
        lines++;
        at = end == std::string::npos ? text.size() : end + 2;
    }
    // A lower bound: 1000 bytes give over 1333 characters, and 1000 * 4 / 3 / 72 is 18 in whole
    // numbers. It makes sure the text really was broken up, as one long line would fail here as
    // well as above.
    EXPECT_GE(lines, 1000u * 4 / 3 / 72);
    EXPECT_EQ(field(got.body, "comment"), "bin") << "the comment is never encoded";

    // Without the encoding the text is stored as sent.
    ASSERT_EQ(request(c, "PUT", system_path(), "{\"content\":\"QUJD\"}", "name=plain.txt").status, 200);
    // The content sent is itself valid Base64, so a handler that decoded without being asked would
    // return something different.
    EXPECT_EQ(field(request(c, "GET", system_path(), "", "name=plain.txt").body, "content"), "QUJD");
}

TEST_F(WebTemplates, SecondUploadKeepsTheOriginalAndWarnsOnceTheDefaultMoved)
{
    connection& c = domain_admin();
    ASSERT_EQ(request(c, "POST", domain_path(), "{\"content\":\"one\",\"comment\":\"first\"}", "name=x.htm").status, 200);
    // The default changes between the two uploads. The second one must not take it over as the
    // original.
    web_test::put_file("pbxwebai/x.htm", "NEW DEFAULT");
    ASSERT_EQ(request(c, "PUT", domain_path(), "{\"content\":\"two\",\"comment\":\"second\"}", "name=x.htm").status, 200);
    resultset rows = find_rows(webpages, webpages_name.name, str_from_cstr("x.htm"));
    // One row proves that the second upload changed the existing row instead of adding another.
    // Its original is still "DEFAULT" from the first.
    ASSERT_EQ(resultset_size(rows), 1u);
    int r = *rows.begin();
    EXPECT_EQ(to_std(get(webpages, r, webpages_original)), "DEFAULT");
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), "two");
    EXPECT_EQ(to_std(get(webpages, r, webpages_comment)), "second");
    EXPECT_FALSE(string_is_empty(get(webpages, r, webpages_timestamp)));
    EXPECT_EQ(request(c, "GET", domain_path()).body, "[{\"name\":\"x.htm\",\"user\":\"\",\"comment\":\"second\",\"warn\":true}]");
    // Putting the old default back clears the warning with no further upload, as it is worked out
    // anew for each listing.
    web_test::put_file("pbxwebai/x.htm", "DEFAULT");
    EXPECT_EQ(request(c, "GET", domain_path()).body, "[{\"name\":\"x.htm\",\"user\":\"\",\"comment\":\"second\",\"warn\":false}]");
}

TEST_F(WebTemplates, ListingsSelectTheirLevelsRows)
{
    // The comment marks the row, so the cases can name the rows they expect by it. The last row
    // belongs to another domain and must stay out of the domain and user listings.
    row("x.htm", "", "", "S", "DEFAULT", "sys");
    row("x.htm", D(), "", "D", "DEFAULT", "dom");
    row("x.htm", D(), A(), "A", "DEFAULT", "acc");
    row("x.htm", std::to_string(other), "", "O", "DEFAULT", "other");
    // D and A stand for ids known at run time. "domain=" with nothing after it selects the
    // system's row, and "user=" within a domain selects the row that belongs to no account.
    // "user=A" without a domain has no effect at system level.
    static const struct {
        const char* path;
        const char* query;
        const char* comments;
    } cases[] = {
        { "system", "", "sys,dom,acc,other" },
        { "system", "domain=", "sys" },
        { "system", "domain=D", "dom,acc" },
        { "system", "domain=D&user=A", "acc" },
        { "system", "domain=D&user=", "dom" },
        { "system", "user=A", "sys,dom,acc,other" },
        { "domain", "", "dom,acc" },
        { "domain", "user=", "dom" },
        { "domain", "user=A", "acc" },
        { "user", "", "acc" },
    };
    for (const auto& r : cases) {
        std::string query = r.query;
        // Swaps the letters for the ids, but only where the letter is the whole value, at the end
        // or before "&". With ids 1 and 2, "domain=D&user=A" becomes "domain=1&user=2".
        for (auto [from, to] : { std::pair<std::string, std::string> { "=D", "=" + D() }, { "=A", "=" + A() } }) {
            size_t at = query.find(from);
            if (at != std::string::npos && (at + 2 == query.size() || query[at + 2] == '&'))
                query.replace(at, 2, to);
        }
        SCOPED_TRACE(std::string(r.path) + "?" + query);
        std::string path = std::string(r.path) == "system" ? system_path()
                           : std::string(r.path) == "domain" ? domain_path() : user_path();
        rest_reply a = request(system_admin(), "GET", path, "", query);
        ASSERT_EQ(a.status, 200);
        json_value v;
        json_parse(v, from_std(a.body));
        ASSERT_EQ(v.kind, JSON_ARRAY) << a.body;
        std::string comments;
        // Joins the comments in reply order, so the cases fix the order of the rows as well as
        // their selection.
        for (uint32_t i = 0; i < json_array_size(v); i++)
            comments += (i ? "," : "") + to_std(json_get_string(json_array_at(v, i), str_from_cstr("comment")));
        EXPECT_EQ(comments, r.comments);
    }
    // The stored ids come out as the domain's name and the account's name. The saved original
    // equals the default file, so there is no warning.
    EXPECT_EQ(request(system_admin(), "GET", system_path(), "", "domain=" + D() + "&user=" + A()).body,
              "[{\"name\":\"x.htm\",\"domain\":\"pbx.example\",\"user\":\"40\",\"comment\":\"acc\",\"warn\":false}]");
    // An account's default is what applies above it: here the domain's copy.
    EXPECT_EQ(request(system_admin(), "GET", user_path()).body, "[{\"name\":\"x.htm\",\"comment\":\"acc\",\"warn\":true}]");
}

TEST_F(WebTemplates, DeletesRefusalsAndUnsupportedCalls)
{
    connection& c = system_admin();
    // Deleting what does not exist is answered with "false" and is no error.
    EXPECT_EQ(request(c, "DELETE", system_path(), "", "name=missing.htm").body, "false");
    row("x.htm", "", "", "S", "DEFAULT");
    rest_reply del = request(c, "DELETE", system_path(), "", "name=x.htm");
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(del.body, "true");
    EXPECT_EQ(row_count(webpages), 0);

    // A write needs a name with text in it, so an absent and an empty one are refused alike. PATCH
    // carries a good name and fails for its method.
    static const struct {
        const char* method;
        const char* query;
    } unsupported[] = { { "PUT", "" }, { "PUT", "name=" }, { "POST", "encoding=base64" }, { "DELETE", "" },
                        { "PATCH", "name=x.htm" } };
    for (const auto& r : unsupported)
        for (const std::string& path : { system_path(), domain_path(), user_path() }) {
            SCOPED_TRACE(path + " " + r.method + " " + r.query);
            // Cleared for each request, so the count of one below holds for that request by
            // itself.
            clear_log();
            rest_reply a = request(c, r.method, path, "{\"content\":\"x\"}", r.query);
            EXPECT_EQ(a.status, 404);
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(logged("REST: Unsupported call for web templates").size(), 1u);
        }
    // None of the refused writes may have left a row behind, not even one without a name.
    EXPECT_EQ(row_count(webpages), 0);

    // Each level's rights.
    connection& u = user();
    EXPECT_EQ(request(u, "GET", system_path()).status, 403);
    // A user has no rights over the domain the account is in, while its administrator may read the
    // account's copies, as the last line of the test shows.
    EXPECT_EQ(request(u, "GET", domain_path()).status, 403);
    EXPECT_EQ(request(domain_admin(), "GET", "/rest/domain/other.example/webtempl").status, 403);
    EXPECT_EQ(request(domain_admin(), "GET", system_path()).status, 403);
    EXPECT_EQ(request(domain_admin(), "GET", user_path()).status, 200);
}

TEST_F(WebTemplates, NamesThatLeaveTheFoldersAreRefusedEverywhere)
{
    // Covers steps up at the start and in the middle, an absolute path, the parent folder alone, a
    // leading dot, a backslash and a colon.
    static const char* const names[] = { "../x", "a/../../x", "/etc/passwd", "..", ".hidden", "a\\b", "c:x" };
    connection& c = system_admin();
    for (const char* name : names) {
        // Encoded so that slashes and dots arrive as part of one name and do not change the query
        // or, further down, the path.
        std::string q = std::string("name=") + to_std(url_encode(str_from_cstr(name)));
        for (const std::string& path : { system_path(), domain_path(), user_path() })
            for (const char* method : { "GET", "PUT", "DELETE" }) {
                SCOPED_TRACE(path + " " + method + " " + name);
                // The caller may do anything at these levels, so the 400 can only come from the
                // name. DELETE is tried as well, although nothing is stored under these names.
                rest_reply a = request(c, method, path, "{\"content\":\"x\"}", q);
                EXPECT_EQ(a.status, 400);
            }
        // Two other resources take the name from the path. A POST to pagedefault gets 404 with a
        // good name but 400 here, so the name is judged before the method.
        for (const char* resource : { "pagetemplate", "pagedefault" })
            for (const char* method : { "GET", "POST" }) {
                std::string path = std::string("/rest/system/") + resource + "/" + to_std(url_encode(str_from_cstr(name)));
                SCOPED_TRACE(path + " " + method);
                EXPECT_EQ(request(c, method, path, "\"x\"").status, 400);
            }
    }
    EXPECT_EQ(row_count(webpages), 0);
}

TEST_F(WebTemplates, AnAccountsOwnUserStoresOnlyMailTemplates)
{
    // The refused names each miss one condition: the prefix, the ending, at least one character
    // between them ("email_.htm" has none), or the absence of a folder.
    static const struct {
        const char* name;
        bool user_may;
    } cases[] = {
        { "email_voicemail.htm", true }, { "email_missed.txt", true }, { "email_x.html", true },
        { "index.htm", false },          { "x.js", false },           { "email_x.js", false },
        { "pnp.xml", false },            { "email_.htm", false },     { "sub/email_x.htm", false },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        // Emptied so that the row count after the user's attempt is exactly 0 or 1.
        clear_table(webpages);
        rest_reply a = request(user(), "PUT", user_path(), "{\"content\":\"<script>x</script>\"}",
                               std::string("name=") + r.name);
        EXPECT_EQ(a.status, r.user_may ? 200 : 403);
        EXPECT_EQ(row_count(webpages), r.user_may ? 1 : 0);
        // Whoever administers the domain may store any name for the account.
        EXPECT_EQ(request(domain_admin(), "PUT", user_path(), "{\"content\":\"y\"}", std::string("name=") + r.name).status,
                  200);
        // Searching by name is enough, as the table holds one row by now. For a mail template the
        // administrator's upload changed the row the user had made, for the other names it created
        // one.
        int stored = find_row(webpages, webpages_name.name, str_from_cstr(r.name));
        ASSERT_NE(stored, 0);
        // The row is filed under the account and its domain, whoever sent it.
        EXPECT_EQ(to_std(get(webpages, stored, webpages_user)), A());
        EXPECT_EQ(to_std(get(webpages, stored, webpages_domain)), D());
        // Reading and removing its own copies stays open to the user.
        EXPECT_EQ(request(user(), "GET", user_path(), "", std::string("name=") + r.name).status, 200);
        // "true" means that a row was there and is gone. For names the user may not store, that
        // row is the one the administrator put there.
        EXPECT_EQ(request(user(), "DELETE", user_path(), "", std::string("name=") + r.name).body, "true");
    }
}

TEST_F(WebTemplates, AnAccountTemplateShadowsOnlyThatAccount)
{
    // A second account in the same domain, to tell a copy for one account from a copy for the
    // domain.
    int other_ext = account("41");
    row("x.htm", "", "", "SYS", "DEFAULT");
    ASSERT_EQ(request(domain_admin(), "PUT", user_path(), "{\"content\":\"MINE\"}", "name=x.htm").status, 200);
    str ts;
    // Read through the file layer and not through the REST handler, so this covers what is really
    // served. The other account and the domain itself (user 0) still get the system's text.
    EXPECT_EQ(to_std(get_file2(str_from_cstr("x.htm"), ts, domain, ext)), "MINE");
    EXPECT_EQ(to_std(get_file2(str_from_cstr("x.htm"), ts, domain, other_ext)), "SYS");
    EXPECT_EQ(to_std(get_file2(str_from_cstr("x.htm"), ts, domain, 0)), "SYS");
}

TEST_F(WebTemplates, WritesLoadTheDescriptionFilesAgain)
{
    static const char plans[] =
        "<dialplans default=\"p\"><plan name=\"p\" style=\"row\"><vendor pattern=\"v\">x</vendor></plan></dialplans>";
    // The plans contain attribute quotes, so they go through quoted() to keep the body valid JSON.
    connection& c = system_admin();
    std::string body = "{\"content\":" + quoted(plans) + "}";
    ASSERT_EQ(request(c, "PUT", system_path(), body, "name=dialplans.xml").status, 200);
    // The style can be looked up right after the upload, with no separate reload call.
    EXPECT_EQ(to_std(dialplan_style(str_from_cstr("p"))), "row");

    ASSERT_EQ(request(c, "PUT", system_path(), "{\"content\":\"tones\"}", "name=ringtones.xml").status, 200);
    ASSERT_EQ(request(c, "PUT", system_path(), "{\"content\":\"sys script\"}", "name=x.js").status, 200);
    ASSERT_EQ(request(c, "DELETE", system_path(), "", "name=x.js").status, 200);
    // The dial plans do not appear because they are loaded directly and not through a hook.
    // Deleting x.js reloads it too: no system copy is left then, so the line ends after the name
    // and a space.
    EXPECT_EQ(heard(), (std::vector<std::string> { "load_ringtones tones", "js_reload_file x.js sys script",
                                                    "js_reload_file x.js " }));
}

// A domain's script copy must never run in the context all domains share:
// the reload loads the system's text, whatever the domain stored.
TEST_F(WebTemplates, ADomainScriptNeverReachesTheGlobalContext)
{
    // Placed straight in the table, so that putting it there causes no hook call.
    row("x.js", "", "", "system text", "");
    ASSERT_EQ(request(domain_admin(), "PUT", domain_path(), "{\"content\":\"domain text\"}", "name=x.js").status, 200);
    ASSERT_EQ(request(domain_admin(), "PUT", user_path(), "{\"content\":\"account text\"}", "name=x.js").status, 200);
    // How often the hook runs is left open. What matters is the text it finds: neither the
    // domain's nor the account's copy may appear.
    for (const std::string& line : heard())
        EXPECT_EQ(line, "js_reload_file x.js system text");
    // Emptied so that the next check covers the direct call alone. With a domain given, a script
    // name must not reach the hook at all.
    heard().clear();
    reload_description_files(domain, str_from_cstr("x.js"));
    EXPECT_TRUE(heard().empty());
}

TEST_F(WebTemplates, TheFirstMatchingRuleReloads)
{
    // A domain with its own model list. The fixture's domain has none, and "other" has an empty
    // one.
    int third = add_domain("third.example");
    row("pnp.xml", "", "", "SYSTEM LIST", "");
    row("pnp.xml", std::to_string(third), "", "THIRD LIST", "");
    row("pnp.xml", std::to_string(other), "", "", "");   // empty: skipped
    // With domain 0 the system's list is loaded, then the list of each domain that has a non-empty
    // one. With a domain given, the system's list is loaded under that domain's id first and the
    // domain's own, if any, after it. Script and tone files reload for domain 0 only. Names match
    // by exact case, and ".js" alone is no script name.
    static const struct {
        int domain;   // 0, or 1 for the fixture's domain, 3 for "third"
        const char* name;
        std::vector<std::string> want;
    } cases[] = {
        { 0, "ringtones.xml", { "load_ringtones " } },
        { 1, "ringtones.xml", {} },
        { 0, "x.js", { "js_reload_file x.js " } },
        { 0, ".js", {} },
        { 0, "X.JS", {} },
        { 0, "Areacodes.xml", {} },
        { 1, "x.js", {} },
        { 0, "pnp.xml", { "reload_pnp_models 0 SYSTEM LIST", "reload_pnp_models T THIRD LIST" } },
        { 0, "phone-model.xml", { "reload_pnp_models 0 SYSTEM LIST", "reload_pnp_models T THIRD LIST" } },
        { 3, "pnp.xml", { "reload_pnp_models T SYSTEM LIST", "reload_pnp_models T THIRD LIST" } },
        { 1, "pnp.xml", { "reload_pnp_models D SYSTEM LIST" } },
        { 0, "other.htm", {} },
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(std::to_string(r.domain) + " " + r.name);
        heard().clear();
        int d = r.domain == 0 ? 0 : r.domain == 1 ? domain : third;
        reload_description_files(d, str_from_cstr(r.name));
        std::vector<std::string> want;
        for (std::string w : r.want) {
            // T and D are looked for with a space on both sides, so the letters inside "SYSTEM" or
            // "THIRD" are left alone. They become the ids of the third and of the fixture's
            // domain.
            size_t at = w.find(" T ");
            if (at != std::string::npos)
                w.replace(at, 3, " " + std::to_string(third) + " ");
            at = w.find(" D ");
            if (at != std::string::npos)
                w.replace(at, 3, " " + std::to_string(domain) + " ");
            want.push_back(w);
        }
        EXPECT_EQ(heard(), want);
    }
    // Another name for the dial plans: only it reloads them.
    ctrl_write_setting(SETTING_DIALPLAN_DESCRIPTION, str_from_cstr("plans2.xml"));
    // Two plans under the new and the usual name, with different plan names, so that a lookup
    // tells which file was loaded.
    row("plans2.xml", "", "", "<dialplans><plan name=\"q\" style=\"aus\"/></dialplans>", "");
    row("dialplans.xml", "", "", "<dialplans><plan name=\"r\" style=\"aus\"/></dialplans>", "");
    reload_all_description_files(str_from_cstr("dialplans.xml"));
    // An empty style means the plan is unknown: with the setting changed, dialplans.xml is a file
    // like any other.
    EXPECT_EQ(to_std(dialplan_style(str_from_cstr("r"))), "");
    reload_all_description_files(str_from_cstr("plans2.xml"));
    EXPECT_EQ(to_std(dialplan_style(str_from_cstr("q"))), "aus");
    // The area codes come from their fixed name.
    row("areacodes.xml", "", "", "<codes><area name=\"Mobile\" description=\"Mobiles\">15 16</area></codes>", "");
    reload_all_description_files(str_from_cstr("areacodes.xml"));
    // The file says "Mobile" but the table is asked for "mobile": the key is kept in lower case.
    EXPECT_EQ(area_code_descriptions_table().count(str_from_cstr("mobile")), 1u);
}

TEST_F(WebTemplates, PageTemplatesAndDefaults)
{
    static const char plans[] = "<dialplans><plan name=\"t\" style=\"nanpa\"/></dialplans>";
    // The default has to exist before the first write, as that write saves it as the original.
    web_test::put_file("pbxwebai/dialplans.xml", "<dialplans/>");
    connection& c = system_admin();
    // This resource takes the text itself as a JSON string, unlike webtempl with its object of
    // content and comment.
    std::string body = quoted(plans);
    rest_reply post = request(c, "POST", "/rest/system/pagetemplate/dialplans.xml", body);
    ASSERT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "{}");
    EXPECT_EQ(to_std(dialplan_style(str_from_cstr("t"))), "nanpa") << "the dial plans change at once";
    EXPECT_EQ(request(c, "GET", "/rest/system/pagetemplate/dialplans.xml").body, body);
    // The default is still the file's text, although a stored copy now applies to the page.
    EXPECT_EQ(request(c, "GET", "/rest/system/pagedefault/dialplans.xml").body, "\"<dialplans/>\"");
    int r = find_row(webpages, webpages_name.name, str_from_cstr("dialplans.xml"));
    ASSERT_NE(r, 0);
    EXPECT_EQ(to_std(get(webpages, r, webpages_original)), "<dialplans/>");
    set(webpages, r, webpages_comment, str_from_cstr("kept"), false, false);
    // The default changes and the next body is not a string. That write empties the content but
    // must leave the first original and the comment in place.
    web_test::put_file("pbxwebai/dialplans.xml", "<dialplans>new</dialplans>");
    ASSERT_EQ(request(c, "PUT", "/rest/system/pagetemplate/dialplans.xml", "{\"not\":\"a string\"}").status, 200);
    EXPECT_EQ(to_std(get(webpages, r, webpages_original)), "<dialplans/>");
    EXPECT_EQ(to_std(get(webpages, r, webpages_comment)), "kept");
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), "");
    // The PUT found the row made by the POST and did not add a second one.
    EXPECT_EQ(row_count(webpages), 1);

    // A byte-order mark is not part of the text.
    web_test::put_file("pbxwebai/bom.htm", "\xEF\xBB\xBFtext");
    EXPECT_EQ(request(c, "GET", "/rest/system/pagetemplate/bom.htm").body, "\"text\"");

    // Cleared so that the two refused calls below, a DELETE on the template and a POST on the
    // default, account for both entries counted.
    clear_log();
    rest_reply bad = request(c, "DELETE", "/rest/system/pagetemplate/dialplans.xml");
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(request(c, "POST", "/rest/system/pagedefault/dialplans.xml", "\"x\"").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 2u);
    // Both resources belong to the system level. A domain administrator gets a bare 403 with no
    // content type and no body, so the refusal gives away nothing of the page.
    for (const char* path : { "/rest/system/pagetemplate/x.htm", "/rest/system/pagedefault/x.htm" }) {
        rest_reply refused = request(domain_admin(), "GET", path);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.header("Content-Type"), "");
        EXPECT_EQ(refused.body, "");
    }
}

} // namespace
