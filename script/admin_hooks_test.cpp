// The certificate, billing, ACD, emergency-number and location hooks, and
// the shared emergency locations, against real script files and tables.
#include "script/admin_hooks.h"

#include <filesystem>
#include <fstream>

#include "calls/script_services.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {

void write(const std::string& name, const std::string& text)
{
    std::ofstream("../admin_js/" + name, std::ios::binary) << text;
}

std::vector<std::string>& replies()
{
    static std::vector<std::string> v;
    return v;
}

class AdminHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("admin_js");
        fs::create_directories("admin_js");
        fs::remove_all("admin_tables");
        fs::create_directories("admin_tables");
        fs::current_path("admin_tables");
        set_js_dir(S("../admin_js"));
        build_tables();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), true, false);
        a = account("40");
        b = account("41");
        create_user(domain, 0, { S("50") }, S("hunts"), 1, 1);
        hunt = find_account(domain, S("50"));
        script_service_hooks.billing_reply = [](int32_t id, int code, const str& text) {
            replies().push_back(std::to_string(id) + " " + std::to_string(code) + " " + to_std(text));
        };
        replies().clear();
        ctrl_write_registry(SETTING_LOCATION_PROVIDER, S("test"), false);
    }
    void TearDown() override
    {
        script_service_hooks.billing_reply = nullptr;
        config_hooks.revoke_user_locations = nullptr;
        ctrl_write_registry(SETTING_LOCATION_PROVIDER, str(), false);
        fs::current_path("..");
        set_js_dir(S("js"));
    }
    int account(const char* name, int in = 0)
    {
        int d = in != 0 ? in : domain;
        create_user(d, 0, { S(name) }, S("extensions"), 1, 1);
        int id = find_account(d, S(name));
        // The extension's own row, where its settings live.
        set(users, id, users_id, str_from_int(create_row(extensions, true)), true, false);
        return id;
    }
    int domain = 0, other = 0, a = 0, b = 0, hunt = 0;
};

} // namespace

TEST_F(AdminHooks, CertificateOperationsOneNameEach)
{
    write("acme.js", "system.acme = function (o) { console.log((this === system) + ' ' + JSON.stringify(o));"
                     " return o.operation === 'challenge' ? 'answer-' + o.token.length : 7; };");
    script_harness h;
    clear_script_log();
    acme_create({ S("pbx.example"), S("www.pbx.example") });
    acme_delete({ S("") });
    js_acme_operation({ S("a"), S(""), S("b") }, S("refresh"));
    EXPECT_EQ(to_std(js_acme_challenge(S("/.well-known/acme-challenge/x"))), "answer-29");
    EXPECT_EQ(script_lines(),
              (std::vector<std::string>{
                  "true {\"operation\":\"create\",\"names\":[\"pbx.example\"]}",
                  "true {\"operation\":\"create\",\"names\":[\"www.pbx.example\"]}",
                  "true {\"operation\":\"delete\",\"names\":[]}",
                  "true {\"operation\":\"refresh\",\"names\":[\"a\",\"b\"]}",
                  "true {\"operation\":\"challenge\",\"token\":\"/.well-known/acme-challenge/x\"}" }));
    // No script: the method call fails with its label, the answer is empty.
    fs::remove("../admin_js/acme.js");
    script_harness bare;
    clear_script_log();
    EXPECT_EQ(to_std(js_acme_challenge(S("/.well-known/acme-challenge/x"))), "");
    std::vector<std::string> lines = script_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Script error ACME Challenge", 0), 0u) << lines[0];
}

TEST_F(AdminHooks, BillingRequestAndItsCallback)
{
    write("billing.js", "system.bill = function (r) { console.log(JSON.stringify(r) + ' ' + r.callback.length);"
                        " last = r; };");
    script_harness h;
    clear_script_log();
    js_bill_account(17, domain, S("retrieve"), str());
    js_bill_account(18, domain, S("update"), S("{\"x\":1}"));
    EXPECT_EQ(script_lines(),
              (std::vector<std::string>{
                  "{\"id\":17,\"domain\":\"pbx.example\",\"action\":\"retrieve\"} 3",
                  "{\"id\":18,\"domain\":\"pbx.example\",\"action\":\"update\",\"json\":\"{\\\"x\\\":1}\"} 3" }));
    h.run("last.callback(18, 500, 'ignored'); last.callback(18.7, 200, '{\"ok\":true}'); last.callback(0, 200, 'x');");
    // The web side turns 500 into 404 and drops answers for gone connections.
    EXPECT_EQ(replies(), (std::vector<std::string>{ "18 500 ignored", "18 200 {\"ok\":true}" }));
}

TEST_F(AdminHooks, EmergencyNumbersTakePrecedence)
{
    write("eani.js", "system.eani = function (d, u, n) { console.log(d + '|' + u + '|' + n); };");
    script_harness h;
    set_account_setting(a, S("eani"), S("+4989100"));
    set(domains, domain, domains_e911_ani, S("+4989999"), true, false);
    clear_script_log();
    js_eani_change(domain, a, S("+4989111"), false); // plain number, emergency set: nothing
    js_eani_change(domain, 0, S("+4989111"), false);
    js_eani_change(domain, a, S("+4989100 +4989200"), true);
    js_eani_change(domain, b, S("+4989300 "), false); // the last part is the empty one
    js_eani_change(domain, b, S("+4989300"), false);
    std::string second = to_std(normalize_phone_number(domain, S("+4989200")));
    std::string third = to_std(normalize_phone_number(domain, S("+4989300")));
    std::string empty = to_std(normalize_phone_number(domain, str()));
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "pbx.example|40|" + second, "pbx.example|41|" + empty,
                                                        "pbx.example|41|" + third }));
    // Without a provider nothing is told.
    ctrl_write_registry(SETTING_LOCATION_PROVIDER, str(), false);
    clear_script_log();
    js_eani_change(domain, b, S("+4989300"), false);
    EXPECT_TRUE(script_lines().empty());
}

TEST_F(AdminHooks, SyncRaisesWebRequestsOnceAndTellsEveryNumber)
{
    write("eani.js", "system.eani = function (d, u, n) { console.log(d + '|' + u); };");
    int third = create_row(domains, false);
    set(domains, third, domains_name, S("third.example"), true, false);
    for (int i = 0; i < 18; i++)
        account(("6" + std::to_string(i)).c_str(), i % 2 ? other : third);
    set(domains, other, domains_ani, S("+4930100"), true, false);
    set(users, a, users_ani, S("+4989140"), true, false);
    set_account_setting(b, S("eani"), S("+4989141"));
    ctrl_write_registry(SETTING_MAX_WEB_REQUESTS, S("10"), false);
    script_harness h;
    clear_script_log();
    js_sync_eani();
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "Sync EANI: Increasing the number of web requests from 10 to 23",
                                                        "other.example|", "pbx.example|40", "pbx.example|41" }));
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_MAX_WEB_REQUESTS)), "23");
    clear_script_log();
    js_sync_eani();
    EXPECT_EQ(script_lines().size(), 3u); // no second raise
    ctrl_write_registry(SETTING_MAX_WEB_REQUESTS, S("500"), false);
}

TEST_F(AdminHooks, LocationEventsByOperation)
{
    write("eani.js", "system.location = function (e) { console.log(JSON.stringify(e)); };");
    script_harness h;
    set_user_location(domain, 0, { S("HQ"), S(""), S("Main St 1") });
    int hq = to_int(get(domains, domain, domains_default_location));
    set_user_location(domain, b, { S("Lab"), S(""), S("Side St 2") });
    int lab = to_int(get(users, b, users_location));
    // The ACD row names the default too but is no extension.
    set(users, hunt, users_location, str_from_int(hq), true, false);
    clear_script_log();
    js_location_change(domain, S("delete"), hq);
    js_location_change(domain, S("add"), lab);
    js_location_change(domain, S("assign"), a);
    js_location_change(domain, S("revoke"), b);
    js_location_change(domain, S("rename"), hq);
    std::string d = std::to_string(domain);
    EXPECT_EQ(script_lines(),
              (std::vector<std::string>{
                  "{\"operation\":\"delete\",\"domain\":" + d + ",\"id\":" + std::to_string(hq) + ",\"affected\":[" +
                      std::to_string(a) + "]}",
                  "{\"operation\":\"add\",\"domain\":" + d + ",\"id\":" + std::to_string(lab) + ",\"affected\":[" +
                      std::to_string(b) + "]}",
                  "{\"operation\":\"assign\",\"domain\":" + d + ",\"id\":" + std::to_string(a) +
                      ",\"location\":" + std::to_string(hq) + "}",
                  "{\"operation\":\"revoke\",\"domain\":" + d + ",\"id\":" + std::to_string(b) + "}",
                  "{\"operation\":\"rename\",\"domain\":" + d + "}" }));
}

// --- emergency locations -----------------------------------------------------------

namespace {

std::vector<str> address(const char* street)
{
    return { S("Office"), S(""), S(street), S(""), S("Munich"), S("BY"), S("80331"), S("DE"), S("48.1"), S("11.5") };
}

int location_rows()
{
    int n = 0;
    for (int r : all_rows(locations)) {
        (void)r;
        n++;
    }
    return n;
}

} // namespace

TEST_F(AdminHooks, SharedLocationRowsLiveWhileCounted)
{
    set_user_location(domain, a, address("Main St 1"));
    set_user_location(domain, b, address("Main St 1"));
    int shared = to_int(get(users, a, users_location));
    ASSERT_NE(shared, 0);
    EXPECT_EQ(to_int(get(users, b, users_location)), shared);
    EXPECT_EQ(location_rows(), 1);
    // The same address again only refreshes the time stamp.
    set(locations, shared, locations_timestamp, S("1"), true, false);
    set_user_location(domain, a, address("Main St 1"));
    EXPECT_NE(to_std(get(locations, shared, locations_timestamp)), "1");
    EXPECT_EQ(to_int(get(users, a, users_location)), shared);
    // Moving one keeps the row, moving both deletes it.
    set_user_location(domain, a, address("Side St 2"));
    EXPECT_TRUE(row_exists(locations, shared));
    set_user_location(domain, b, address("Side St 2"));
    EXPECT_FALSE(row_exists(locations, shared));
    EXPECT_EQ(location_rows(), 1);
    EXPECT_EQ(get(users, a, users_location), get(users, b, users_location));
    // An empty record clears the reference, deletes nothing still used and
    // creates no row.
    set_user_location(domain, a, {});
    EXPECT_EQ(to_std(get(users, a, users_location)), "");
    EXPECT_EQ(location_rows(), 1);
    set_user_location(domain, b, {});
    EXPECT_EQ(location_rows(), 0);
}

TEST_F(AdminHooks, OnlyTheDomainDefaultAndExtensionsCount)
{
    set_user_location(domain, 0, address("Main St 1"));
    int row = to_int(get(domains, domain, domains_default_location));
    set(users, hunt, users_location, str_from_int(row), true, false);
    set_user_location(domain, 0, address("Other St 3"));
    EXPECT_FALSE(row_exists(locations, row));
    // Another domain's row named by this domain's default is no reference:
    // storing here neither changes nor deletes it.
    set_user_location(other, 0, address("Far St 9"));
    int foreign = to_int(get(domains, other, domains_default_location));
    set(users, a, users_location, str_from_int(foreign), true, false);
    set_user_location(domain, a, address("Main St 1"));
    EXPECT_TRUE(row_exists(locations, foreign));
    EXPECT_EQ(to_std(get(locations, foreign, locations_street)), "Far St 9");
    EXPECT_NE(to_int(get(users, a, users_location)), foreign);
}

TEST_F(AdminHooks, SetLocationNativeAndRevokeOnDeletion)
{
    write("eani.js", "system.location = function (e) { console.log(e.operation + ' ' + e.id); };");
    script_harness h;
    EXPECT_TRUE(h.run("system.setLocation(" + std::to_string(domain) + ", '', 'HQ', '', 'Main St 1', '', '', '', '', '', '', '');"
          "system.setLocation(" + std::to_string(domain) + ", '40', 'Desk', '', 'Main St 1', '', '', '', '', '', '', '');"
          "system.setLocation('nowhere.example', '40', 'X', '', '', '', '', '', '', '', '', '');").empty());
    int hq = to_int(get(domains, domain, domains_default_location));
    ASSERT_NE(hq, 0);
    EXPECT_EQ(to_std(get(locations, hq, locations_name)), "HQ");
    int desk = to_int(get(users, a, users_location));
    ASSERT_NE(desk, 0);
    EXPECT_NE(desk, hq);
    config_hooks.revoke_user_locations = revoke_user_locations;
    clear_script_log();
    delete_user(a);
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "revoke " + std::to_string(a) }));
    // The row stays for whoever else may name it.
    EXPECT_TRUE(row_exists(locations, desk));
}
