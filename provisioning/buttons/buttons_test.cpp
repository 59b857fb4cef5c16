// Button profiles, legacy files, labels and the SPA, Auerswald and Aastra
// key sections in process on fresh tables. The key sections are compared
// with golden files under tests/fixtures/buttons/ (rewrite them with
// TELSRVD_UPDATE_GOLDEN=1 and read the difference before committing), and
// their XML forms go through xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "calls/control/call_hooks.h"
#include "calls/presence/pickup_state.h"
#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/brace_variables.h"
#include "core/format.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/buttons/button_labels.h"
#include "provisioning/buttons/button_profiles.h"
#include "provisioning/buttons/key_renderers.h"
#include "provisioning/buttons/legacy_buttons.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

namespace {

enum output_form { LINES, XML, ATTRIBUTES };

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

str yealink_t46(int account, const str& mac) { return render_yealink_buttons(account, mac, S("T46S")); }
str ale_any(int account, const str& mac) { return render_ale_buttons(account, mac, S("M7")); }
str fanvil1_one(int account, const str& mac) { return render_fanvil1_buttons(account, mac, S("1")); }
str fanvil2_one(int account, const str& mac)
{
    std::map<int, int> secrets;
    return render_fanvil2_buttons(account, mac, S("1"), S("https://pbx.example:8443/"), secrets);
}
str panasonic_ut1x(int account, const str& mac) { return render_panasonic_buttons(account, mac, S("UT1X")); }
str panasonic_flex(int account, const str& mac) { return render_panasonic_buttons(account, mac, S("Flex")); }
str panasonic_kem(int account, const str& mac) { return render_panasonic_buttons(account, mac, S("")); }

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

str substitute(const str& pattern, const std::vector<str_pair>& variables)
{
    std::map<str, str> map;
    for (const str_pair& p : variables)
        map[p.first] = p.second;
    return expand_brace_variables(pattern, map);
}

button make(const char* number, const char* type, const char* parameter = "", const char* label = "")
{
    button b;
    b.number = S(number);
    b.type = S(type);
    b.parameter = S(parameter);
    b.label = S(label);
    return b;
}

class Buttons : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::current_path(start);
        fs::remove_all("buttons_scratch");
        fs::create_directories("buttons_scratch");
        fs::current_path("buttons_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        device_buttons.clear();
        template_buttons.clear();
        model_button_defaults.clear();
        saved_calls = call_hooks;
        saved = provisioning_hooks;
        // The substitution that features/ installs in the daemon.
        call_hooks.substitute_variables = substitute;
        provisioning_hooks.lookup_translation = [](const str& file, const str& entry, const str&) {
            if (equals_cstr(file, "g") && equals_cstr(entry, "missing"))
                return str();
            return file + S(":") + entry;
        };
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        static const struct {
            table_column* column;
            const char* code;
        } codes[] = { { &domains_code_intercom, "*90" }, { &domains_code_govm, "*97" },
                      { &domains_code_agent_toggle, "*605" }, { &domains_code_pickup, "*87" },
                      { &domains_code_cfat, "*607" },      { &domains_code_dndt, "*606" },
                      { &domains_code_c3, "*608" } };
        for (const auto& c : codes)
            set(domains, domain, *c.column, S(c.code), true, false);
        account = pnp_test_account(domain, "40", "extensions");
        set_account_setting(account, S("first_name"), S("Jo"));
        set_account_setting(account, S("display_name"), S("Desk"));
        watched = pnp_test_account(domain, "41", "extensions");
        set_account_setting(watched, S("display_name"), S("Ann"));
        // Extension rows keep the ids of their accounts, as in the daemon.
        cfr = pnp_test_account(domain, "42", "extensions");
        set_account_setting(cfr, S("display_name"), S("Front"));
        pnp_test_account(domain, "43", "extensions");
        // Paging groups: 60 pages peer to peer, 61 does not.
        static const struct {
            const char* name;
            const char* p2p;
        } groups[] = { { "60", "true" }, { "61", "" } };
        for (const auto& g : groups) {
            int group = pnp_test_account(domain, g.name, "hoots");
            int row = to_int(get(users, group, users_id));
            set(hoots, row, hoots_p2p, S(g.p2p), true, false);
            set(hoots, row, hoots_mode, S("multicast"), true, false);
            set(hoots, row, hoots_ip, S("239.1.2.3:5000"), true, false);
        }
        device = create_row(macs, false);
        set(macs, device, macs_adr, S("0004F2000001"), true, false);
        set(macs, device, macs_vendor, S("Acme"), true, false);
        set(macs, device, macs_model, S("K2"), true, false);
    }
    void TearDown() override
    {
        call_hooks = saved_calls;
        provisioning_hooks = saved;
        std::filesystem::current_path(start);
    }
    int add_template(const char* buttons, const char* defaults)
    {
        int row = create_row(btmpl, false);
        load_domain_buttons(row, S(buttons));
        set_model_button_defaults(domain, row, S(defaults));
        return row;
    }
    std::vector<button> resolved()
    {
        std::vector<button> list;
        EXPECT_TRUE(load_model_buttons(domain, account, S("0004F2000001"), list));
        return list;
    }

    std::filesystem::path start = std::filesystem::current_path();
    call_upcalls saved_calls;
    provisioning_services saved;
    int domain = 0;
    int account = 0;
    int watched = 0;
    int cfr = 0;
    int device = 0;
};

} // namespace

// Two "default" keys, 1 and 9, and a template that has only key 1.
TEST_F(Buttons, DefaultKeysTakeTheTemplatesButtons)
{
    int templ = add_template(R"({"buttons":[{"number":"1","type":"speed","parameter":"{account}-{cell}",)"
                             R"("label":"T","identity":"2","mode":"4","pickup":"**"}]})",
                             "");
    set(macs, device, macs_templ, str_from_int(templ), true, false);
    load_account_buttons(device, S(R"({"buttons":[{"number":"1","type":"default"},{"number":"9","type":"default"}]})"), 0);
    std::vector<button> list = resolved();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(to_std(list[0].type), "speed");
    // "cell" is empty for an account without a cells row.
    EXPECT_EQ(to_std(list[0].parameter), "40-");
    EXPECT_EQ(to_std(list[0].label), "T");
    EXPECT_EQ(to_std(list[0].pickup), "**");
    EXPECT_EQ(to_std(list[1].type), "default");
    EXPECT_TRUE(was_logged("Found a button profile for 0004F2000001 with 2 entries and 1 defaults"));

    // The first cells row of the account gives "cell".
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(account), true, false);
    set(cells, cell, cells_number, S("5551234"), true, false);
    int later = create_row(cells, false);
    set(cells, later, cells_user, str_from_int(account), true, false);
    set(cells, later, cells_number, S("5559999"), true, false);
    EXPECT_EQ(to_std(resolved()[0].parameter), "40-5551234");
}

TEST_F(Buttons, ModelDefaultsBelongToTheTemplateThatNamedThemLast)
{
    const char* keys = R"({"buttons":[{"number":"1","type":"speed","parameter":"a"},)"
                       R"({"number":"2","type":"dnd"}]})";
    const char* k2 = R"([{"vendor":"Acme","model":"K2","buttons":{"buttons":[{"number":"2"},{"number":"1"},{"number":"2"},{"number":"8"}]}},)"
                     R"({"vendor":"Acme","model":"K3"}])";
    int first = add_template(keys, k2);
    EXPECT_TRUE(was_logged("Set defaults for Acme K3"));
    // Numbers in the order of the defaults, twice when named twice; 8 has no button.
    std::vector<button> list = resolved();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(to_std(list[0].type), "dnd");
    EXPECT_EQ(to_std(list[1].type), "speed");
    EXPECT_EQ(to_std(list[2].type), "dnd");
    // K3's element had no buttons: nothing stored for it.
    EXPECT_EQ(model_button_defaults[domain].count(S("Acme K3")), 0u);

    // A second template takes K2 over; saving the first again without K2
    // leaves the second's entry.
    int second = add_template(R"({"buttons":[{"number":"5","type":"ldap"}]})",
                              R"([{"vendor":"Acme","model":"K2","buttons":{"buttons":[{"number":"5"}]}}])");
    set_model_button_defaults(domain, first, S(R"([{"vendor":"Acme","model":"K9","buttons":{"buttons":[]}}])"));
    list = resolved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(to_std(list[0].type), "ldap");
    EXPECT_EQ(model_button_defaults[domain][S("Acme K2")].template_row, second);

    // buttons_to_json: the template's list, seven members each; "false"
    // for a MAC that no device has.
    EXPECT_EQ(to_std(buttons_to_json(domain, account, second, S("0004F2000001"))),
              R"([{"number":"5","type":"ldap","parameter":"","pickup":"","label":"","identity":"","mode":""}])");
    EXPECT_EQ(to_std(buttons_to_json(domain, account, 999, S("0004F2000001"))),
              R"([{"number":"5","type":"ldap","parameter":"","pickup":"","label":"","identity":"","mode":""}])");
    EXPECT_EQ(to_std(buttons_to_json(domain, account, second, S("0004F20000FF"))), "false");
    std::vector<button> none;
    EXPECT_FALSE(load_model_buttons(domain, account, S("0004F20000FF"), none));
    EXPECT_TRUE(none.empty());
}

TEST_F(Buttons, LabelsByType)
{
    static const struct {
        button b;
        const char* want;
    } rows[] = {
        { make("1", "speed", "5551234", "Own"), "Own" },
        { make("1", "extension", "77"), "77" },
        { make("1", "extension", "41"), "41 Ann" },
        { make("1", "intercom", "41"), "> 41 Ann" },
        { make("1", "login"), "g:login" },
        { make("1", "login", "41"), "g:login 41 Ann" },
        { make("1", "vm", "41"), "g:mailbox 41" },
        { make("1", "dtmf", "1"), "" },
        { make("1", "prefix", "0"), "" },
        { make("1", "private", "x"), "40 Jo Desk" },
        { make("1", "hold"), "buttons:hold" },
        { make("1", "url"), "dom_header.htm:acturl" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_std(r.b.type) + " " + to_std(r.b.parameter));
        EXPECT_EQ(to_std(button_label(account, domain, r.b)), r.want);
    }
    // An extension naming the phone's account in its cfr.
    set_account_setting(cfr, S("cfr"), S("40"));
    EXPECT_EQ(to_std(button_label(account, domain, make("1", "private"))), "42 Front (@40)");
    EXPECT_EQ(to_std(line_key_label(domain, 9999, S("fallback"))), "fallback");
}

TEST_F(Buttons, LegacyFilesAreReadOnceInDirectoryOrder)
{
    namespace fs = std::filesystem;
    fs::create_directories("buttons");
    fs::create_directories("button_lists");
    // TLVB: "TLVB", then per column 2 bytes of name length, the name, 4
    // bytes of value length, the value.
    auto tlvb = [](const std::vector<std::pair<std::string, std::string>>& columns) {
        std::string out = "TLVB";
        for (const auto& c : columns) {
            out += char(0);
            out += char(c.first.size());
            out += c.first;
            uint32_t n = c.second.size();
            out += char(n >> 24), out += char(n >> 16), out += char(n >> 8), out += char(n);
            out += c.second;
        }
        return out;
    };
    spit("buttons/3.xml", tlvb({ { "label", "Ann" }, { "number", "2" }, { "parameter", "41" }, { "prefix", "*8" },
                                 { "profile", "5" }, { "type", "extension" } }));
    spit("buttons/4.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><profile>5</profile><number>1</number>"
                          "<type>speed</type><parameter>100</parameter></row>");
    spit("buttons/6.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><profile>0</profile><number>9</number></row>");
    spit("buttons/7.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><profile>x</profile><number>9</number></row>");
    spit("buttons/index.txt", "8");
    spit("button_lists/5.xml", tlvb({ { "domain", std::to_string(domain) }, { "name", "old-k2" },
                                      { "user", std::to_string(account) } }));
    std::vector<button> converted;
    provisioning_hooks.js_upgrade_buttons = [](int, const std::vector<button>& keys, const str& vendor,
                                               const str& model) {
        str out = S("{\"buttons\":[");
        for (size_t i = 0; i < keys.size(); i++) {
            str item;
            str_format(item, "%s{\"number\":%j,\"type\":%j,\"parameter\":%j,\"label\":%j,\"pickup\":%j,\"mode\":%j}", 7,
                       format_arg_cstr(i ? "," : ""), format_arg_string(keys[i].number),
                       format_arg_string(keys[i].type), format_arg_string(keys[i].parameter),
                       format_arg_string(keys[i].label), format_arg_string(keys[i].pickup),
                       format_arg_string(vendor + S("/") + model));
            append(out, item);
        }
        append(out, S("]}"));
        return out;
    };

    // Without migration a device without keys and defaults gets none.
    EXPECT_TRUE(resolved().empty());
    ctrl_write_setting(SETTING_MIGRATE_BUTTONS, S("true"));
    std::vector<button> list = resolved();
    EXPECT_TRUE(was_logged("Migrating buttons for 0004F2000001 Acme/K2"));
    // The order of the directory listing.
    std::vector<int> ids;
    list_row_ids(S("buttons"), ids);
    std::vector<std::string> want;
    for (int id : ids)
        if (id == 3 || id == 4)
            want.push_back(id == 3 ? "2 extension 41 Ann *8 Acme/K2" : "1 speed 100   Acme/K2");
    std::vector<std::string> got;
    for (const button& b : list)
        got.push_back(to_std(b.number) + " " + to_std(b.type) + " " + to_std(b.parameter) + " " + to_std(b.label) +
                      " " + to_std(b.pickup) + " " + to_std(b.mode));
    EXPECT_EQ(got, want);

    // Files changed after the first read are not read again.
    spit("buttons/3.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><profile>5</profile><number>8</number></row>");
    spit("buttons/9.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><profile>5</profile><number>8</number></row>");
    EXPECT_EQ(resolved().size(), 2u);
    ctrl_write_setting(SETTING_MIGRATE_BUTTONS, S("false"));
    EXPECT_TRUE(resolved().empty());
}

// Every type of each table, identities "", "0", "1" and "3", a label with
// "&", "<" and CR LF, and numbers that cannot name an element.
TEST_F(Buttons, KeySectionsMatchTheirGoldenFiles)
{
    static const struct {
        const char* name;
        str (*render)(int, const str&);
        int form; // LINES, XML, or ATTRIBUTES of one element
    } vendors[] = {
        { "spa", render_spa_buttons, XML },
        { "auerswald", render_auerswald_buttons, XML },
        { "aastra", render_aastra_buttons, LINES },
        { "yealink", yealink_t46, LINES },
        { "ale", ale_any, XML },
        { "htek", render_htek_buttons, XML },
        { "vtech", render_vtech_buttons, LINES },
        { "kelvo", render_kelvo_buttons, XML },
        { "maxwell", render_maxwell_buttons, XML },
        { "grandstream", render_grandstream_buttons, XML },
        { "grandstream2", render_grandstream2_buttons, XML },
        { "fanvil1", fanvil1_one, LINES },
        { "fanvil2", fanvil2_one, XML },
        { "panasonic_ut1x", panasonic_ut1x, LINES },
        { "panasonic_flex", panasonic_flex, XML },
        { "panasonic_kem", panasonic_kem, XML },
        { "polycom", render_polycom_buttons, ATTRIBUTES },
        { "polycom_adrbook", render_polycom_adrbook, XML },
        { "vtech2", render_vtech_buttons2, LINES },
        { "shandong", render_shandong_buttons, LINES },
    };
    bool have_xmllint = run_ok("command -v xmllint >/dev/null 2>&1");
    for (const auto& v : vendors) {
        SCOPED_TRACE(v.name);
        std::string dir = source_path("tests/fixtures/buttons/");
        // Several outputs of one document: the name up to a digit or "_".
        std::string doc = v.name;
        doc = doc.substr(0, doc.find_first_of("_0123456789"));
        load_account_buttons(device, from_std(slurp(dir + doc + ".json")), 0);
        std::string got = to_std(v.render(account, S("0004F2000001")));
        std::string golden = dir + v.name + ".txt";
        if (getenv("TELSRVD_UPDATE_GOLDEN") != nullptr)
            spit(golden, got);
        EXPECT_EQ(got, slurp(golden));
        if (v.form != LINES && have_xmllint) {
            spit("wrapped.xml", v.form == XML ? "<keys>\n" + got + "\n</keys>\n" : "<keys\n" + got + "/>\n");
            EXPECT_TRUE(run_ok("xmllint --noout wrapped.xml")) << got;
        }
        // A line form carries no CR, and no line of it starts with an
        // inserted value's text.
        if (v.form == LINES) {
            // Only the Panasonic line form ends its lines with CR LF.
            if (std::string(v.name) != "panasonic_ut1x") {
                EXPECT_EQ(got.find('\r'), std::string::npos);
            }
            EXPECT_EQ(got.find("\nKey=1"), std::string::npos);
            EXPECT_EQ(got.find("\nlinekey.1.type = 0"), std::string::npos);
            EXPECT_EQ(got.find("\npfk.1.feature = x"), std::string::npos);
        }
        // Without a device row every renderer writes nothing; Polycom
        // phones still get their first line key.
        if (v.form != ATTRIBUTES) {
            EXPECT_EQ(to_std(v.render(account, S("0004F20000FF"))), "");
        }
    }
}

// On a T38G or T32G the line is one less: identity "1" and "" give 0.
TEST_F(Buttons, YealinkLinesOnTheT38G)
{
    load_account_buttons(device, S(R"({"buttons":[{"number":"k1","type":"extension","parameter":"41","identity":"1"},)"
                                   R"({"number":"k2","type":"extension","parameter":"41","identity":""},)"
                                   R"({"number":"k3","type":"hold","identity":"2"}]})"),
                         0);
    std::string got = to_std(render_yealink_buttons(account, S("0004F2000001"), S("T38G")));
    EXPECT_NE(got.find("k1.line = 0\n"), std::string::npos) << got;
    EXPECT_NE(got.find("k2.line = 0\n"), std::string::npos) << got;
    // An unhandled type: "null" as line and type, "%NULL%" for empty values.
    EXPECT_NE(got.find("k3.line = null\nk3.value = %NULL%\nk3.pickup_value = %NULL%\nk3.type = null\n"),
              std::string::npos)
        << got;
    got = to_std(render_yealink_buttons(account, S("0004F2000001"), S("T46S")));
    EXPECT_NE(got.find("k1.line = 1\n"), std::string::npos) << got;
}

TEST_F(Buttons, LineKeysAreThePrivateKeys)
{
    load_account_buttons(device, S(R"({"buttons":[{"number":"1","type":"private"},{"number":"2","type":"speed"},)"
                                   R"({"number":"3","type":"private","identity":"2"},{"number":"4","type":"private"}]})"),
                         0);
    int count = 7;
    count_line_keys(account, S("0004F2000001"), count);
    EXPECT_EQ(count, 3);
    count_line_keys(account, S("0004F20000FF"), count);
    EXPECT_EQ(count, 0);
}

// The minibrowser URL carries the device password: its range is handed
// back, at the escaped password's place in the text.
TEST_F(Buttons, FanvilMinibrowserPasswordIsASecret)
{
    set(macs, device, macs_pass, S("pw&7"), true, false);
    load_account_buttons(device, S(R"({"buttons":[{"number":"fkey 1 1","type":"speed","parameter":"200"},)"
                                   R"({"number":"fkey 2 1","type":"minibrowser"}]})"),
                         0);
    std::map<int, int> secrets;
    str out = render_fanvil2_buttons(account, S("0004F2000001"), S("1"), S("http://10.0.0.1/"), secrets);
    std::string text = to_std(out);
    EXPECT_NE(text.find("<Value>http://0004F2000001:pw&amp;7@10.0.0.1/app/fanvil</Value>"), std::string::npos) << text;
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(text.substr(secrets.begin()->first, secrets.begin()->second), "pw&amp;7");
    // A base URL of neither scheme: the value starts with the MAC.
    secrets.clear();
    text = to_std(render_fanvil2_buttons(account, S("0004F2000001"), S("1"), S("pbx/"), secrets));
    EXPECT_NE(text.find("<Value>0004F2000001:pw&amp;7@app/fanvil</Value>"), std::string::npos) << text;
}
