// Button templates, a user's phone buttons and the provisioning history,
// through the dispatcher, with recorders for the provisioning and script
// entries; the rows and the parsed button caches are read back.
#include <gtest/gtest.h>

#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

std::string d(int n) { return std::to_string(n); }
// text as a JSON string.
std::string quoted(const char* text) { return "\"" + to_std(json_escape(str_from_cstr(text))) + "\""; }

// The template's parsed list as the caches hold it when the defaults are
// set: the layout must be loaded first.
std::string parsed(int row)
{
    // find leaves the cache as it is. Indexing would insert an empty list, and a deleted template
    // would then read as "" instead of "none".
    auto it = template_buttons.find(row);
    if (it == template_buttons.end())
        return "none";
    // The numbers are joined with commas, so layout_a reads "1,2" and layout_b reads "7". A cached
    // template without buttons gives "", which stays distinct from "none".
    std::string out;
    for (const button& b : it->second)
        out += (out.empty() ? "" : ",") + to_std(b.number);
    return out;
}
// Reads the cache at the moment of the call, which turns the order of the two steps into text. If
// the defaults were set before the new layout was loaded, the line would end in the old numbers or
// in "none".
void recorded_defaults(int domain, int row, const str& defaults)
{
    services().calls.push_back("set_model_button_defaults " + d(domain) + " " + d(row) + " " + to_std(defaults) +
                               " after " + parsed(row));
}
// The fixed answer shows that a reply came from the preview; the account, template row and MAC it
// was asked for are found only in the recorded line.
str recorded_preview(int domain, int account, int row, const str& mac)
{
    services().calls.push_back("buttons_to_json " + d(domain) + " " + d(account) + " " + d(row) + " " + to_std(mac));
    return str_from_cstr("[{\"number\":\"1\"}]");
}
// Returns its arguments as a JSON string and records nothing, so a test reads them from the reply
// body and the list of calls stays empty.
str recorded_script_buttons(const str& vendor, const str& model, bool flag)
{
    return from_std("\"getButtons " + to_std(vendor) + " " + to_std(model) + (flag ? " true" : " false") + "\"");
}
str recorded_catalogue() { return str_from_cstr("{\"snom\":[\"D785\"]}"); }
// The button number 9 occurs in neither layout below, so finding it in a reply proves that the
// buttons were generated.
str recorded_upgrade(int domain, int account, const str& vendor, const str& model)
{
    services().calls.push_back("load_buttons_with_upgrade " + d(domain) + " " + d(account) + " " + to_std(vendor) +
                               " " + to_std(model));
    return str_from_cstr("{\"buttons\":[{\"number\":\"9\"}]}");
}
// The word "acct" in the header is a marker that the history test later searches for in the log.
str recorded_history(int account) { return from_std("{\"count\":1,\"history\":[{\"id\":4,\"header\":\"acct " + d(account) + "\"}]}"); }
// "Secret" is the marker for entry contents; account and record follow it, so the reply also shows
// which entry was asked for.
str recorded_entry(int account, int record)
{
    return from_std("sip_password=Secret-" + d(account) + "-" + d(record));
}
str recorded_type(int, int record) { return str_from_cstr(record == 5 ? "image/png" : "text/plain"); }
void recorded_reset(int account) { services().calls.push_back("pnp_history_reset " + d(account)); }

// The two layouts differ in both numbers and count, two buttons against one, so a cache check by
// size alone can tell which one is loaded.
const char layout_a[] = "{\"buttons\":[{\"number\":\"1\"},{\"number\":\"2\"}]}";
const char layout_b[] = "{\"buttons\":[{\"number\":\"7\"}]}";

class Buttons : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        // The base runs first, so the hooks assigned below replace whatever it leaves in them.
        RestTest::SetUp();
        // load_buttons_with_upgrade is not among these hooks. The device list test installs it
        // itself, after a first request without it.
        web_service_hooks.set_model_button_defaults = recorded_defaults;
        web_service_hooks.buttons_to_json = recorded_preview;
        web_service_hooks.js_get_buttons = recorded_script_buttons;
        web_service_hooks.js_get_vendor_and_models = recorded_catalogue;
        web_service_hooks.pnp_history_json = recorded_history;
        web_service_hooks.pnp_history_entry = recorded_entry;
        web_service_hooks.pnp_history_content_type = recorded_type;
        web_service_hooks.pnp_history_reset = recorded_reset;
        // The second tenant, whose templates, devices and administrator must stay apart from those
        // of the main domain.
        other = add_domain("b.test");
        template_buttons.clear();
        device_buttons.clear();
    }
    void TearDown() override
    {
        // The device list test switches this setting on. Emptying it here also covers a test that
        // ended early on a failed assertion.
        ctrl_write_registry(SETTING_MIGRATE_BUTTONS, str(), false);
        template_buttons.clear();
        device_buttons.clear();
        RestTest::TearDown();
    }
    // Gives a connection with a domain administrator's session. With of left at 0 it is the main
    // domain's; admin(other) gives the neighbour's administrator for the refusal checks.
    connection& admin(int of = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, of != 0 ? of : domain);
        return c;
    }
    // Writes the row straight into the table, without a request, so a test can also set up a
    // template that belongs to another domain.
    int templ(const char* name, const char* buttons, int of)
    {
        int row = create_row(btmpl, false);
        set(btmpl, row, btmpl_name, str_from_cstr(name), false, false);
        set(btmpl, row, btmpl_buttons, str_from_cstr(buttons), false, false);
        set(btmpl, row, btmpl_domain, str_from_int(of), false, false);
        return row;
    }
    // A device of the domain assigned to the users (blank-separated ids).
    int phone(const char* mac, const std::string& users, int of, const char* vendor = "snom", const char* model = "D785")
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, str_from_cstr(mac), false, false);
        set(macs, row, macs_user, from_std(users), false, false);
        set(macs, row, macs_domain, str_from_int(of), false, false);
        set(macs, row, macs_vendor, str_from_cstr(vendor), false, false);
        set(macs, row, macs_model, str_from_cstr(model), false, false);
        set(macs, row, macs_version, str_from_cstr("10.1"), false, false);
        // The arguments are the former and the new user list, so going from empty to users adds
        // the device to the index. The user button test passes them the other way round before it
        // deletes the row.
        update_device_index(row, str(), from_std(users));
        return row;
    }
    static std::string col(int row, const table_column& column) { return to_std(get(macs, row, column)); }
    int other = 0;
};

TEST_F(Buttons, TemplateCreatedChangedAndDeletedWithBothCachesInOrder)
{
    connection& c = admin();
    // layout_a and the defaults are JSON texts carried inside JSON strings, so their own quotes
    // are escaped once more in the body.
    std::string body = std::string("{\"name\":\"Desk\",\"models\":\"D785\",\"buttons\":") +
                       quoted(layout_a) + ",\"defaults\":\"[{\\\"vendor\\\":\\\"snom\\\"}]\"}";
    rest_reply r = request(c, "POST", "/rest/domain/pbx.example/button_templates", body);
    ASSERT_EQ(r.status, 200);
    // The answer to a creation is the bare row number. atoi gives 0 for other text, which the next
    // check catches.
    int row = std::atoi(r.body.c_str());
    ASSERT_GT(row, 0);
    EXPECT_EQ(to_std(get(btmpl, row, btmpl_domain)), d(domain));
    // "after 1,2" shows that the new layout was already in the cache when the defaults were set.
    EXPECT_EQ(services().calls, std::vector<std::string>{ "set_model_button_defaults " + d(domain) + " " + d(row) +
                                                          " [{\"vendor\":\"snom\"}] after 1,2" });
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/button_templates").body,
              "[{\"id\":" + d(row) + ",\"name\":\"Desk\",\"models\":\"D785\",\"defaults\":\"[{\\\"vendor\\\":\\\"snom\\\"}]\","
              "\"buttons\":" + quoted(layout_a) + "}]");

    services().calls.clear();
    body = std::string("{\"name\":\"Desk 2\",\"buttons\":") + quoted(layout_b) + "}";
    // The update leaves out models and defaults. The read that follows shows neither of them, so a
    // post replaces the whole template and does not merge into it; empty members are left out of
    // the answer.
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/button_templates", body, "id=" + d(row)).body, d(row));
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/button_templates", "", "id=" + d(row)).body,
              "{\"id\":" + d(row) + ",\"name\":\"Desk 2\",\"buttons\":" + quoted(layout_b) + "}");
    // The two blanks before "after" enclose the empty defaults text. The 7 shows that layout_b had
    // replaced "1,2" by then.
    EXPECT_EQ(services().calls, std::vector<std::string>{ "set_model_button_defaults " + d(domain) + " " + d(row) + "  after 7" });

    services().calls.clear();
    // An empty buttons text deletes the template, yet the answer is still its id.
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/button_templates", "{\"name\":\"Desk 2\",\"buttons\":\"\"}",
                      "id=" + d(row)).body, d(row));
    EXPECT_FALSE(row_exists(btmpl, row));
    // The defaults are set once more with an empty text, after the cache entry is gone, so that
    // nothing of the deleted template stays in use.
    EXPECT_EQ(services().calls, std::vector<std::string>{ "set_model_button_defaults " + d(domain) + " " + d(row) + "  after none" });
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/button_templates").body, "[]");
}

TEST_F(Buttons, TemplateOfAnotherDomainIsNeitherShownNorChanged)
{
    int foreign = templ("Theirs", layout_a, other);
    int own = templ("Ours", layout_b, domain);
    connection& c = admin();
    std::string list = request(c, "GET", "/rest/domain/pbx.example/button_templates", "", "id=" + d(foreign)).body;
    EXPECT_EQ(list.find("Theirs"), std::string::npos);
    EXPECT_NE(list.find("\"id\":" + d(own)), std::string::npos) << "the list answers instead";
    std::string body = std::string("{\"name\":\"Mine\",\"buttons\":") + quoted(layout_b) + "}";
    // Posting a complete template under a foreign id creates a new row in the caller's own domain;
    // the neighbour's row keeps its name.
    int created = std::atoi(request(c, "POST", "/rest/domain/pbx.example/button_templates", body, "id=" + d(foreign)).body.c_str());
    EXPECT_NE(created, foreign);
    EXPECT_EQ(to_std(get(btmpl, foreign, btmpl_name)), "Theirs");
    EXPECT_EQ(to_std(get(btmpl, created, btmpl_domain)), d(domain));
    // An incomplete template for a foreign id does nothing and answers the id.
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/button_templates", "{\"name\":\"x\"}", "id=" + d(foreign)).body,
              d(foreign));
    EXPECT_TRUE(row_exists(btmpl, foreign));
    // A post without a name is incomplete as well. It echoes the id it was given, and without one
    // that is 0.
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/button_templates", "{\"buttons\":\"x\"}").body, "0");
}

TEST_F(Buttons, TemplateReadsPickTheirCase)
{
    int own = templ("Ours", layout_b, domain);
    int foreign = templ("Theirs", layout_a, other);
    int e100 = account("100");
    phone("000413aaaa01", d(e100), domain);
    phone("000413bbbb01", "", other);
    // Taken before the loop because several queries fall back to the plain list, such as a vendor
    // without a model, a MAC without an id, or an id that is not a number.
    const std::string own_list = request(admin(), "GET", "/rest/domain/pbx.example/button_templates").body;
    // Each row pairs a query with its exact body and says whether the preview hook must run. The
    // upper-case MAC in the second row must find the device stored in lower case. A refused
    // preview answers "false" with status 200, not an error.
    static const struct {
        std::string query;
        std::string body;
        bool previewed;
    } rows[] = {
        { "id=" + d(own) + "&mac=000413aaaa01&user=100", "[{\"number\":\"1\"}]", true },
        { "id=0&mac=000413AAAA01", "[{\"number\":\"1\"}]", true },
        // Another tenant's template or device, or no device at all.
        { "id=" + d(foreign) + "&mac=000413aaaa01", "false", false },
        { "id=" + d(own) + "&mac=000413bbbb01", "false", false },
        { "id=" + d(own) + "&mac=000413cccc01", "false", false },
        { "id=999&mac=000413aaaa01", "false", false },
        { "vendor=snom&model=D785", "\"getButtons snom D785 true\"", false },
        { "vendor=snom", own_list, false },
        { "id=all", "{\"snom\":[\"D785\"]}", false },
        { "id=all&mac=000413aaaa01", "[{\"number\":\"1\"}]", true }, // a preview of no template
        { "mac=000413aaaa01", own_list, false },
        { "id=" + d(own), "{\"id\":" + d(own) + ",\"name\":\"Ours\",\"buttons\":" +
                               quoted(layout_b) + "}", false },
        { "id=12x", own_list, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        services().calls.clear();
        rest_reply reply = request(admin(), "GET", "/rest/domain/pbx.example/button_templates", "", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, r.body);
        // Of the hooks these reads reach, only the preview records a call, so a non-empty list
        // means that a preview was made.
        EXPECT_EQ(!services().calls.empty(), r.previewed);
    }
    services().calls.clear();
    // The recorded line holds the row of account 100, not the extension text from the query, so
    // the user argument must have been resolved within the domain.
    request(admin(), "GET", "/rest/domain/pbx.example/button_templates", "", "id=" + d(own) + "&mac=000413aaaa01&user=100");
    EXPECT_EQ(services().calls, std::vector<std::string>{ "buttons_to_json " + d(domain) + " " + d(e100) + " " + d(own) +
                                                          " 000413aaaa01" });
    // Without the provisioning engine a preview shows nothing.
    web_service_hooks.buttons_to_json = nullptr;
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/button_templates", "", "id=0&mac=000413aaaa01").body,
              "false");
}

TEST_F(Buttons, TemplateRefusalsAndOtherMethods)
{
    EXPECT_EQ(request(admin(other), "GET", "/rest/domain/pbx.example/button_templates").status, 403);
    rest_reply r = request(admin(), "PUT", "/rest/domain/pbx.example/button_templates", "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(logged("REST: Unsupported call for domain button templates").size(), 1u);
    // The body is valid JSON but an array, and a template has to be an object.
    EXPECT_EQ(request(admin(), "POST", "/rest/domain/pbx.example/button_templates", "[1]").status, 400);
    // Checked last, so it covers each request above: none of the refusals left a row behind.
    EXPECT_TRUE(resultset_empty(all_rows(btmpl)));
}

TEST_F(Buttons, UserDevicesInRowOrderWithGeneratedButtonsNotStored)
{
    int e100 = account("100");
    int e101 = account("101");
    // Shared by both users, so it must appear in the list of 100 although 101 is assigned as well.
    int first = phone("000413aaaa01", d(e100) + " " + d(e101), domain, "snom", "D785");
    int second = phone("000413aaaa02", d(e100), domain, "yealink", "T46");
    set(macs, second, macs_templ, str_from_cstr("3"), false, false);
    // Belongs to 101 alone and must be missing from each list below.
    phone("000413aaaa03", d(e101), domain);
    set(macs, first, macs_buttons, str(), false, false);
    connection& c = client();
    session(c, SESSION_USER, domain, e100);
    const std::string plain = "[{\"mac\":\"000413aaaa01\",\"buttons\":\"\",\"template\":\"\",\"vendor\":\"snom\","
                              "\"model\":\"D785\",\"version\":\"10.1\"},{\"mac\":\"000413aaaa02\",\"buttons\":\"\","
                              "\"template\":\"3\",\"vendor\":\"yealink\",\"model\":\"T46\",\"version\":\"10.1\"}]";
    EXPECT_EQ(request(c, "GET", "/rest/user/self/buttons").body, plain);
    // The hook alone must change nothing; the setting has to be on as well, which the next request
    // but one checks.
    web_service_hooks.load_buttons_with_upgrade = recorded_upgrade;
    EXPECT_EQ(request(c, "GET", "/rest/user/self/buttons").body, plain) << "migrate_buttons is off";
    ctrl_write_registry(SETTING_MIGRATE_BUTTONS, str_from_cstr("true"), false);
    EXPECT_EQ(request(c, "GET", "/rest/user/self/buttons").body,
              "[{\"mac\":\"000413aaaa01\",\"buttons\":\"{\\\"buttons\\\":[{\\\"number\\\":\\\"9\\\"}]}\",\"template\":\"\","
              "\"vendor\":\"snom\",\"model\":\"D785\",\"version\":\"10.1\"},{\"mac\":\"000413aaaa02\",\"buttons\":\"\","
              "\"template\":\"3\",\"vendor\":\"yealink\",\"model\":\"T46\",\"version\":\"10.1\"}]");
    // The calls are not cleared in this test, so the single entry also proves that the two earlier
    // requests generated nothing. The second device is skipped because it has template 3.
    EXPECT_EQ(services().calls, std::vector<std::string>{ "load_buttons_with_upgrade " + d(domain) + " " + d(e100) +
                                                          " snom D785" })
        << "only the device with neither buttons nor a template";
    EXPECT_EQ(col(first, macs_buttons), "") << "generated, not stored";
    EXPECT_EQ(request(admin(other), "GET", "/rest/user/100@pbx.example/buttons").status, 403);
}

TEST_F(Buttons, UserButtonChangesOnlyForAssignedDevicesAndOwnTemplates)
{
    int e100 = account("100");
    int e101 = account("101");
    int own = templ("Ours", layout_b, domain);
    int foreign = templ("Theirs", layout_a, other);
    // answer and changed are separate because "true" does not mean that something was stored: a
    // foreign template or a device of another user also answers "true" and leaves the row alone.
    // Only an unknown or empty MAC answers "false".
    static const struct {
        const char* mac;
        std::string template_text; // as the client sends it
        const char* buttons;
        const char* answer;
        bool changed;
    } rows[] = {
        { "000413aaaa01", "\"" + d(own) + "\"", layout_a, "true", true },
        { "000413aaaa01", "\"999\"", layout_b, "true", true },         // no such row: passes
        { "000413aaaa01", d(own), layout_b, "true", true },            // a number is taken too
        { "000413aaaa01", "\"" + d(foreign) + "\"", layout_a, "true", false },
        { "000413aaaa02", "\"0\"", layout_a, "true", false },          // 100 is not assigned
        { "000413ffff01", "\"0\"", layout_a, "false", false },
        { "", "\"0\"", layout_a, "false", false },
        { "000413aaaa01", "\"0\"", "", "true", true },                 // an empty layout clears
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mac) + " " + r.template_text + " " + r.buttons);
        // Account 100 stands second in the user list, so the assignment has to be found at any
        // position, not just the first.
        int mine = phone("000413aaaa01", d(e101) + " " + d(e100), domain);
        int theirs = phone("000413aaaa02", d(e101), domain);
        set(macs, mine, macs_buttons, str_from_cstr("old"), false, false);
        set(macs, mine, macs_templ, str_from_cstr("5"), false, false);
        set(macs, theirs, macs_buttons, str_from_cstr("old"), false, false);
        // Fills the cache with the single button of layout_b. The cases that must change nothing
        // post layout_a with its two buttons, so a size of 1 afterwards means the old list is
        // still there.
        load_account_buttons(mine, str_from_cstr(layout_b), 5);
        // The resync line is counted for each case, so lines of the cases before must be gone.
        clear_log();
        connection& c = client();
        session(c, SESSION_USER, domain, e100);
        // template_text goes in as it stands, with or without quotes, which lets one table cover
        // both strings and numbers.
        std::string body = "{\"mac\":\"" + std::string(r.mac) + "\",\"buttons\":" +
                           quoted(r.buttons) + ",\"template\":" + r.template_text + "}";
        rest_reply reply = request(c, "POST", "/rest/user/self/buttons", body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, r.answer);
        EXPECT_EQ(col(theirs, macs_buttons), "old");
        if (r.changed) {
            EXPECT_EQ(col(mine, macs_buttons), r.buttons);
            // Skips an opening quote so that atoi starts at a digit and stops at the closing
            // quote: "\"999\"" gives 999, and a bare number is read from its first character.
            EXPECT_EQ(col(mine, macs_templ), std::to_string(std::atoi(r.template_text.c_str() + (r.template_text[0] == '"'))));
            // An empty layout must remove the cache entry altogether, not leave an empty list
            // under the row.
            EXPECT_EQ(device_buttons.count(mine), r.buttons[0] != 0 ? 1u : 0u);
            EXPECT_EQ(logged("Resync accounts initiated from the web interface on user id " + d(e100)).size(), 1u);
        } else {
            EXPECT_EQ(col(mine, macs_buttons), "old");
            EXPECT_EQ(col(mine, macs_templ), "5");
            EXPECT_EQ(device_buttons[mine].size(), 1u);
            EXPECT_TRUE(logged("Resync accounts").empty());
        }
        for (int row : { mine, theirs }) {
            // The users are read from the row, so the index has to be updated before the row is
            // deleted. Otherwise the next case, which uses the same MACs, would start with stale
            // entries.
            update_device_index(row, get(macs, row, macs_user), str());
            delete_row(macs, row);
        }
        device_buttons.clear();
    }
    rest_reply r = request(admin(), "PUT", "/rest/user/100@pbx.example/buttons", "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

TEST_F(Buttons, ProvisioningHistoryResetListAndEntriesKeptOutOfTheLog)
{
    int e100 = account("100");
    set_domain_log_length(domain, -1);
    // Logging for the web server is turned up so that the search below runs over a log that takes
    // detailed entries; with little logged it would prove nothing.
    set_domain_log_level(domain, LOG_WEBSERVER, str_from_cstr("9"));
    clear_log_domain(domain);
    // The first row carries both reset and id: the reset wins and answers "true" instead of entry
    // 4. The last two differ only in the record number, from which recorded_type picks the content
    // type.
    static const struct {
        const char* query;
        const char* type;
        std::string body;
        bool reset;
    } rows[] = {
        { "reset=1&id=4", "application/json", "true", true },
        { "", "application/json", "{\"count\":1,\"history\":[{\"id\":4,\"header\":\"acct " + d(e100) + "\"}]}", false },
        { "id=4", "text/plain", "sip_password=Secret-" + d(e100) + "-4", false },
        { "id=5", "image/png", "sip_password=Secret-" + d(e100) + "-5", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        services().calls.clear();
        connection& c = admin();
        // The search below reads this domain's log, so the connection is tied to the domain before
        // the request is made.
        c.domain_id = domain;
        rest_reply reply = request(c, "GET", "/rest/user/100@pbx.example/generated", "", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), r.type);
        EXPECT_EQ(reply.body, r.body);
        EXPECT_EQ(services().calls.size(), r.reset ? 1u : 0u);
    }
    // The entries are a linked list that other code may extend, so the lock is held for the whole
    // walk.
    mutex_lock(log_mutex, "history_test", 1);
    for (const log_node* n = domain_log(domain).entries.head; n != nullptr; n = n->next) {
        EXPECT_EQ(to_std(n->entry.attachment).find("Secret"), std::string::npos) << to_std(n->entry.text);
        EXPECT_EQ(to_std(n->entry.attachment).find("acct"), std::string::npos) << to_std(n->entry.text);
    }
    mutex_unlock(log_mutex, "history_test", 2);
    // Puts the categories back to "0" and drops the domain's log, so that the raised level does
    // not reach later tests.
    for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
        set_domain_log_level(domain, c, str_from_cstr("0"));
    log_delete_domain(domain);

    // Without provisioning: an empty history, an empty text entry.
    web_service_hooks.pnp_history_json = nullptr;
    web_service_hooks.pnp_history_entry = nullptr;
    web_service_hooks.pnp_history_content_type = nullptr;
    EXPECT_EQ(request(admin(), "GET", "/rest/user/100@pbx.example/generated").body, "{\"count\":0,\"history\":[]}");
    rest_reply entry = request(admin(), "GET", "/rest/user/100@pbx.example/generated", "", "id=2");
    EXPECT_EQ(entry.header("Content-Type"), "text/plain");
    EXPECT_EQ(entry.body, "");

    connection& user = client();
    session(user, SESSION_USER, domain, e100);
    // A user is refused even for the own account, since entries can contain passwords; the
    // requests above ran as administrator.
    EXPECT_EQ(request(user, "GET", "/rest/user/self/generated").status, 403);
    EXPECT_EQ(request(admin(), "DELETE", "/rest/user/100@pbx.example/generated").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain userlist").size(), 1u);
}

} // namespace
