// The settings and table natives against the real table store: settings by
// name, the table natives on this.name (row files rewritten or not), the
// argument counts of the queries, domains, accounts and number forms.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/trunk_number.h"
#include "script/script_test_util.h"
#include "store/database_load.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {


int sani_rebuilds = 0;

// Scripts make table objects by lending them the natives of system.
const char table_prelude[] =
    "function table(n) { var t = { name: n };"
    " ['tableAddRow', 'tableRemoveRow', 'tableGet', 'tableHas', 'tableSet', 'tableSetTemp',"
    "  'tableCount', 'tableSearch'].forEach(function (k) { t[k] = system[k]; }); return t; }";

class ScriptTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("tables");
        fs::create_directories("tables");
        fs::current_path("tables");
        paged_table_init(gstatm); // no rows of an earlier test
        build_tables();
        local = add_domain("pbx.example", { "pbx.example", "localhost" });
        other = add_domain("other.example", { "other.example" });
        alice = make(local, { "40", "alice" }, "extensions");
        bob = make(other, { "50", "bob" }, "extensions");
        saved_sani = store_load.rebuild_sani_index;
        store_load.rebuild_sani_index = [] { sani_rebuilds++; };
        sani_rebuilds = 0;
    }
    void TearDown() override
    {
        store_load.rebuild_sani_index = saved_sani;
        fs::current_path("..");
    }
    int add_domain(const char* name, std::initializer_list<const char*> aliases)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, S(name), true, false);
        for (const char* a : aliases) {
            int row = create_row(domain_alias, false);
            set(domain_alias, row, domain_alias_domain, str_from_int(d), false, false);
            set(domain_alias, row, domain_alias_name, S(a), true, false);
        }
        return d;
    }
    int make(int domain, std::vector<const char*> names, const char* type)
    {
        std::vector<str> list;
        for (const char* n : names)
            list.push_back(S(n));
        int account = to_int(create_user(domain, 0, list, S(type), 1, 1));
        // The account's row in its type table, as the administration makes it.
        int row = create_row(table_by_name(S(type)), true);
        set(users, account, users_id, str_from_int(row), true, false);
        return account;
    }
    // The bytes of every row file of a table's folder, by name.
    static std::map<std::string, std::string> files_of(const table& t)
    {
        std::map<std::string, std::string> out;
        std::string dir = to_std(t.dir);
        if (!fs::exists(dir))
            return out;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    void (*saved_sani)() = nullptr;
    int local = 0, other = 0, alice = 0, bob = 0;
};

TEST_F(ScriptTables, SettingsByNameReadWriteAndThrow)
{
    script_harness h;
    h.run(table_prelude);
    ctrl_write_registry(SETTING_LOG_FILENAME, S("pbx.log"), false);
    setenv("TELSRVD_ZOHO_CLIENT_ID", "client-1", 1);
    setenv("TELSRVD_ZOHO_CLIENT_SECRET", "s\x01", 1);
    expect_js_cases(h, {
        { "console.log(system.setting('log_filename'), system.setting('LOG_FILENAME'));", { "pbx.log pbx.log" } },
        { "try { system.setting('no_such_setting'); } catch (e) { console.log(typeof e + ' ' + e); }",
          { "string no_such_setting" } },
        { "try { system.setting('no_such_setting', 'v'); } catch (e) { console.log('w ' + e); }",
          { "w v" } },
        { "try { system.setting(); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "console.log(system.setting('zoho_client_id'), system.setting('zoho_client_secret'));",
          { "client-1 7301" } },
        { "try { system.setting('zoho_client_id', 'x2'); } catch (e) { console.log('thrown ' + e); }",
          { "thrown x2" } },
        { "system.setting('Log_Filename', 5); console.log('[' + system.setting('log_filename') + ']');", { "[]" } },
    });
    unsetenv("TELSRVD_ZOHO_CLIENT_ID");
    unsetenv("TELSRVD_ZOHO_CLIENT_SECRET");
    // Unconfigured, the deployment values are empty: nothing is built in.
    EXPECT_EQ(h.run("console.log('[' + system.setting('zoho_client_id') + system.setting('zoho_client_secret') + ']');"),
              std::vector<std::string>{ "[]" });
    // The write went through the settings, saved.
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_LOG_FILENAME)), "");
    EXPECT_TRUE(fs::exists("pbx.xml"));
}

TEST_F(ScriptTables, RowsThroughTheNameOfThis)
{
    script_harness h;
    h.run(table_prelude);
    expect_js_cases(h, {
        { "var t = table('extensions');"
          "var id = t.tableAddRow(true);"
          "console.log(String(id > 0), String(t.tableHas(id)), String(t.tableHas(id + 1000)));"
          "console.log(t.tableSet(id, 'first_name', 'Ann').tableSet(id, 'display_name', 7) === t ? 'chained' : 'no');"
          "console.log(t.tableGet(id, 'first_name') + '|' + t.tableGet(id, 'display_name') + '|'"
          " + t.tableGet(String(id), 'first_name') + '|' + t.tableGet(id, 'no_column'));"
          "t.tableRemoveRow(id); console.log(String(t.tableHas(id)));",
          { "true true false", "chained", "Ann|||", "false" } },
        // On system itself, or for names that reach no table, the neutral results.
        { "console.log('[' + system.tableGet(1, 'name') + ']', String(system.tableHas(1)),"
          " String(system.tableAddRow(true)));", { "[] false 0" } },
        { "var n = ['login', 'weblogin', 'extlog', 'emails', 'outbounds', 'nosuch', 'Domains'];"
          "for (var i = 0; i < n.length; i++) { var t = table(n[i]);"
          " t.tableSet(1, 'x', 'y'); console.log(n[i] + ' ' + t.tableAddRow(true) + ' ' + t.tableCount()"
          " + ' ' + t.tableSearch().length + ' ' + t.tableHas(1) + ' [' + t.tableGet(1, 'x') + ']'); }",
          { "login 0 0 0 false []", "weblogin 0 0 0 false []", "extlog 0 0 0 false []",
            "emails 0 0 0 false []", "outbounds 0 0 0 false []", "nosuch 0 0 0 false []",
            "Domains 0 0 0 false []" } },
    });
}

TEST_F(ScriptTables, SetWritesTheRowFileAndSetTempDoesNot)
{
    script_harness h;
    h.run(table_prelude);
    h.run("var ext = table('extensions');");
    std::map<std::string, std::string> before = files_of(extensions);
    std::string id = std::to_string(to_int(get(users, alice, users_id)));
    h.run("ext.tableSetTemp(" + id + ", 'first_name', 'Temp');");
    EXPECT_EQ(to_std(get(extensions, to_int(from_std(id)), extensions_first_name)), "Temp");
    EXPECT_EQ(files_of(extensions), before);
    h.run("ext.tableSet(" + id + ", 'first_name', 'Kept');");
    std::map<std::string, std::string> after = files_of(extensions);
    EXPECT_NE(after, before);
    bool found = false;
    for (const auto& f : after)
        found = found || f.second.find("Kept") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(ScriptTables, CountAndSearchByArgumentCount)
{
    script_harness h;
    h.run(table_prelude);
    expect_js_cases(h, {
        { "var u = table('users');"
          "console.log(JSON.stringify(u.tableSearch('domain', '" + std::to_string(local) + "')),"
          " String(u.tableCount('domain', '" + std::to_string(local) + "')));",
          { "[" + std::to_string(alice) + "] 1" } },
        { "var u = table('users'); console.log(String(u.tableCount()), String(u.tableSearch().length));",
          { "2 2" } },
        { "var u = table('users');"
          "console.log(JSON.stringify(u.tableSearch('domain')), String(u.tableCount('a', 'b', 'c', 'd', 'e', 'f')),"
          " String(u.tableCount('domain')), JSON.stringify(u.tableSearch('nocolumn', '')));",
          { "[] 0 0 []" } },
        { "var u = table('users');"
          "console.log(String(u.tableCount('domain', '" + std::to_string(other) + "', 'type', 'extensions')),"
          " JSON.stringify(u.tableSearch('domain', '" + std::to_string(other) + "', 'type', 'extensions', 'id', "
          "'" + to_std(get(users, bob, users_id)) + "')));",
          { "1 [" + std::to_string(bob) + "]" } },
        // A disk-resident table: rows, queries, and no four-argument count.
        { "var g = table('gstatm'); var a = g.tableAddRow(false); var b = g.tableAddRow(false);"
          "g.tableSetTemp(a, 'month', '2026-12'); g.tableSet(b, 'month', '2026-11');"
          "console.log(String(g.tableCount()), JSON.stringify(g.tableSearch()).length > 2 ? 'rows' : 'none',"
          " String(g.tableCount('month', '2026-12', 'month', '2026-12')), g.tableGet(a, 'month'));",
          { "2 rows 0 2026-12" } },
    });
}

TEST_F(ScriptTables, DomainsAndAccounts)
{
    script_harness h;
    h.run(table_prelude);
    std::string l = std::to_string(local), o = std::to_string(other);
    std::string a = std::to_string(alice), b = std::to_string(bob);
    expect_js_cases(h, {
        { "console.log(system.domainGet('pbx.example', 'name'), system.domainGet(" + o + ", 'name'),"
          " system.domainGet('unknown.example', '*'), system.domainGet(999, '*'));",
          { "pbx.example other.example " + l + " 999" } },
        { "system.domainSet(" + o + ", 'area_code', '30'); system.domainSet(999, 'area_code', '1');"
          "console.log(system.domainGet(" + o + ", 'area_code'), String(system.domainGet(999, 'area_code') === ''));",
          { "30 true" } },
        // A numeric id of another domain's account reads account 0.
        { "console.log(system.accountGet('pbx.example', " + a + ", 'alias-name'),"
          " '[' + system.accountGet('pbx.example', " + b + ", 'alias-name') + ']',"
          " system.accountGet(" + o + ", 'bob', 'domain'), system.accountGet('other.example', " + b + ", 'type'));",
          { "40 [] " + o + " extensions" } },
        { "system.accountSet(" + l + ", 'alice', 'first_name', 'Alice');"
          "system.accountSet(" + l + ", " + b + ", 'first_name', 'Nobody');"
          "console.log(system.accountGet(" + l + ", '40', 'first_name'), '[' + system.accountGet(" + o +
          ", 'bob', 'first_name') + ']');",
          { "Alice []" } },
        { "system.accountSet(" + l + ", 'alice', 'sani', '4930123');"
          "console.log(system.accountGet(" + l + ", 'alice', 'sani'));",
          { "4930123" } },
    });
    EXPECT_EQ(sani_rebuilds, 1);
}

TEST_F(ScriptTables, NumberFormsTakeTheNumberFirst)
{
    script_harness h;
    h.run(table_prelude);
    set(domains, local, S("country_code"), S("49"), false, false);
    set(domains, local, S("area_code"), S("30"), false, false);
    std::string global = to_std(to_global_number(S("49"), S("30"), S("0301234567")));
    std::string local_form = to_std(from_global_number(S("49"), S("30"), S("+4930123456")));
    std::string foreign = to_std(from_global_number(S("49"), S("30"), S("+12125551234")));
    EXPECT_NE(global, "0301234567");
    EXPECT_NE(local_form, "+4930123456");
    expect_js_cases(h, {
        { "console.log(system.globalNumber('0301234567', '49', '30'), system.localNumber('+4930123456', '49', '30'),"
          " system.localNumber('+12125551234', '49', '30'));",
          { global + " " + local_form + " " + foreign } },
        { "console.log(system.domainLocalNumber('pbx.example', '+4930123456'), system.domainLocalNumber(" +
          std::to_string(local) + ", '+4930'));",
          { local_form + " +4930" } },
    });
}

} // namespace
