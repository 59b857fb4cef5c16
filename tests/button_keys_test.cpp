// Function-key sections served to phones over HTTP, with curl as the
// phone, on a copy of the one-domain fixture: a device with its own keys
// (a line key, a watched extension, a speed dial on an expansion unit, the
// group pickup, two "default" keys and a local one) whose model a button
// template gives defaults, a device with only the two "default" keys, and
// one with Auerswald sections. xmllint reads the XML forms.
#include <gtest/gtest.h>

#include <poll.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"
#include "tests/web_daemon_util.h"

namespace {

const char* const model_list = R"(<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="spa.xml" encoding="xml">
    <pattern mac="3">spa############.xml</pattern>
    <authenticate>digest</authenticate>
  </file>
  <file name="fan.xml" encoding="xml">
    <pattern mac="3">fan############.xml</pattern>
    <authenticate>digest</authenticate>
  </file>
  <file name="aw.xml" encoding="xml">
    <pattern mac="2">aw############.xml</pattern>
    <authenticate>digest</authenticate>
  </file>
</plug-and-play>
)";

// Key 1 comes from the template through the model defaults of Acme K2.
const char* const own_keys =
    R"({"buttons":[)"
    R"({"number":"1","type":"default"},)"
    R"({"number":"2","type":"private","identity":""},)"
    R"({"number":"3","type":"extension","parameter":"101","label":"A&B\r\nSpa_Key=1"},)"
    R"({"number":"4-1","type":"speed","parameter":"{cell}5551234","label":"Out <1>"},)"
    R"({"number":"5","type":"group"},)"
    R"({"number":"9","type":"default"},)"
    R"({"number":"6","type":"local"}]})";
const char* const template_keys =
    R"({"buttons":[{"number":"1","type":"dnd","label":"Quiet"},{"number":"7","type":"ldap"}]})";
const char* const template_defaults =
    R"([{"vendor":"Acme","model":"K2","buttons":{"buttons":[{"number":"1"}]}}])";
const char* const auerswald_keys =
    R"({"buttons":[)"
    R"({"number":"module1 1","type":"extension","parameter":"101"},)"
    R"({"number":"module1 2","type":"dnd"},)"
    R"({"number":"phone 1","type":"private","identity":"1"},)"
    R"({"number":"empty 1","type":"local"},)"
    R"({"number":"bad<name 1","type":"speed","parameter":"100"},)"
    R"({"number":"nosection","type":"speed","parameter":"100"}]})";

// Three line keys and the phone's browser.
const char* const fanvil_keys =
    R"({"buttons":[)"
    R"({"number":"fkey 1 1","type":"private","identity":"1"},)"
    R"({"number":"fkey 2 1","type":"private","identity":"2"},)"
    R"({"number":"line 1 2","type":"private","identity":"3"},)"
    R"({"number":"fkey 4 1","type":"minibrowser","label":"Apps"}]})";

std::string xml_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string mac_row(const std::string& mac, const std::string& buttons, const std::string& templ)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><adr>" + mac + "</adr><domain>1</domain><user>1</user>"
           "<pass>devpass" + mac.substr(8) + "</pass><buttons>" + xml_text(buttons) + "</buttons>" +
           (templ.empty() ? "" : "<templ>" + templ + "</templ>") + "<vendor>Acme</vendor><model>K2</model></row>";
}

class ButtonKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have("curl") || !have("xmllint"))
            return;
        web = new web_daemon("button_keys");
        dir = web->dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/macs' '" + dir + "/btmpl' '" + dir + "/pbxwebai'"));
        ASSERT_TRUE(add_columns(dir + "/domains/1.xml", "<code_pickup>*87</code_pickup>"));
        write_text(dir + "/macs/1.xml", mac_row("0004F2000001", own_keys, ""));
        write_text(dir + "/macs/2.xml", mac_row("0004F2000002", R"({"buttons":[{"number":"1","type":"default"},)"
                                                         R"({"number":"9","type":"default"}]})", "1"));
        write_text(dir + "/macs/3.xml", mac_row("0004F2000003", auerswald_keys, ""));
        write_text(dir + "/macs/4.xml", mac_row("0004F2000004", fanvil_keys, ""));
        write_text(dir + "/macs/index.txt", "5");
        put_row(dir + "/btmpl/1.xml", "<name>desk</name><domain>1</domain>"
                                      "<buttons>" + xml_text(template_keys) + "</buttons><defaults>" +
                                      xml_text(template_defaults) + "</defaults>");
        write_text(dir + "/btmpl/index.txt", "2");
        write_text(dir + "/pbxwebai/pnp.xml", model_list);
        write_text(dir + "/pbxwebai/spa.xml", "{spa-buttons}");
        write_text(dir + "/pbxwebai/aw.xml", "{auerswald-buttons}");
        write_text(dir + "/pbxwebai/fan.xml", "<lines>{lines}</lines>\n{fanvil2-buttons 1}");
        ASSERT_TRUE(web->start({ { "http_content", "all" }, { "tftp_log", "true" } })) << web->log_text();
    }
    static void TearDownTestSuite()
    {
        if (web != nullptr) {
            EXPECT_EQ(web->stop(), "");
        }
        delete web;
        web = nullptr;
    }
    void SetUp() override
    {
        if (web == nullptr)
            GTEST_SKIP() << "curl or xmllint missing";
    }
    // The body of the device's file, fetched with its Digest credentials.
    static std::string fetch(const std::string& file, const std::string& mac)
    {
        return run("timeout 60 curl -s --digest -u " + mac + ":devpass" + mac.substr(8) + " " + web->url(file) +
                   " 2>&1");
    }
    static bool xml_ok(const std::string& body, const std::string& name)
    {
        write_text(dir + "/" + name, "<keys>\n" + body + "\n</keys>\n");
        return run_ok("xmllint --noout '" + dir + "/" + name + "'");
    }

    static web_daemon* web;
    static std::string dir;
};

web_daemon* ButtonKeys::web = nullptr;
std::string ButtonKeys::dir;

TEST_F(ButtonKeys, SpaKeysOfADeviceWithItsOwnList)
{
    std::string body = fetch("/spa0004f2000001.xml", "0004F2000001");
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(xml_ok(body, "spa.xml")) << body;
    // The Extension, Short_Name and Extended_Function lines (and the Unit
    // line) against the golden file.
    std::istringstream lines(body);
    std::string line, got;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("<Extension_", 0) == 0 || line.rfind("<Short_Name_", 0) == 0 ||
            line.rfind("<Extended_Function_", 0) == 0 || line.rfind("<Unit_", 0) == 0)
            got += line + "\n";
    std::string golden = source_path("tests/fixtures/buttons/spa_daemon.txt");
    if (getenv("TELSRVD_UPDATE_GOLDEN") != nullptr)
        write_text(golden, got);
    EXPECT_EQ(got, read_file(golden)) << body;
    EXPECT_TRUE(web->logged_within("Load model defaults for 0004F2000001 Acme/K2")) << web->log_text();
}

TEST_F(ButtonKeys, DefaultKeysFromTheDevicesTemplate)
{
    std::string body = fetch("/spa0004f2000002.xml", "0004F2000002");
    EXPECT_NE(body.find("<Short_Name_1_ ua=\"na\">Quiet</Short_Name_1_>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Extended_Function_1_ ua=\"na\">fnc=blf+cp+sd;sub=*606@$PROXY;ext=*606@$PROXY<"),
              std::string::npos)
        << body;
    EXPECT_TRUE(web->logged_within("Found a button profile for 0004F2000002 with 2 entries and 1 defaults"))
        << web->log_text();
}

TEST_F(ButtonKeys, AuerswaldSections)
{
    std::string body = fetch("/aw0004f2000003.xml", "0004F2000003");
    ASSERT_TRUE(xml_ok(body, "aw.xml")) << body;
    EXPECT_EQ(run("xmllint --xpath 'count(//key)' '" + dir + "/aw.xml'"), "3\n");
    EXPECT_EQ(run("xmllint --xpath 'count(/keys/*)' '" + dir + "/aw.xml'"), "3\n");
    EXPECT_NE(body.find("<empty />"), std::string::npos) << body;
}

TEST_F(ButtonKeys, FanvilBrowserKeepsItsPasswordOutOfTheCopies)
{
    std::string body = fetch("/fan0004f2000004.xml", "0004F2000004");
    EXPECT_EQ(body.rfind("<lines>3</lines>\n", 0), 0u) << body;
    EXPECT_TRUE(xml_ok(body, "fan.xml")) << body;
    size_t at = body.find("0004F2000004:devpass0004@");
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_NE(body.find("app/fanvil</Value>"), std::string::npos) << body;
    // The copy under generated/ is written after the answer.
    std::string path = dir + "/generated/localhost/100/fan0004f2000004.xml";
    std::string copy;
    for (int waited = 0; waited < 20000 && copy.empty(); waited += 20) {
        copy = read_file(path);
        if (copy.empty())
            poll(nullptr, 0, 20);
    }
    EXPECT_EQ(copy.find("devpass0004"), std::string::npos) << copy;
    EXPECT_NE(copy.find("0004F2000004:" + std::string(11, '*') + "@"), std::string::npos) << copy;
}

} // namespace

namespace {

// A row file in the store's TLVB form: "TLVB", then per column 2 bytes of
// name length, the name, 4 bytes of value length (big-endian), the value.
std::string tlvb_row(const std::vector<std::pair<std::string, std::string>>& columns)
{
    std::string out = "TLVB";
    for (const auto& [name, value] : columns) {
        out += char(0);
        out += char(name.size());
        out += name;
        uint32_t n = value.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((n >> shift) & 0xff);
        out += value;
    }
    return out;
}

// The legacy list converted by upgrade.js: the old keys by number, a mark
// on each label so the conversion shows.
const char* const upgrade_script =
    "system.upgradeButtons = function (vendor, model, keys, accounts) {\n"
    "  var out = [];\n"
    "  for (var n in keys) out.push({ number: n, type: keys[n].type, parameter: keys[n].parameter,\n"
    "                                 label: keys[n].label + ' (' + model + ')' });\n"
    "  return JSON.stringify({ buttons: out });\n"
    "};\n";

} // namespace

// A phone without keys of its own or of its model takes over the profile of
// earlier releases ("buttons/" and "button_lists/", in both row forms),
// converted by upgrade.js; the files are read once.
TEST(ButtonMigration, LegacyProfileThroughTheUpgradeScript)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    web_daemon migration("button_migration");
    const std::string& d = migration.dir;
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(run_ok("mkdir -p '" + d + "/macs' '" + d + "/pbxwebai' '" + d + "/buttons' '" + d + "/button_lists' '" +
                       d + "/js' && cp '" + source_path("script/js") + "'/* '" + d + "/js/'"));
    write_text(d + "/js/upgrade.js", upgrade_script);
    std::string device = mac_row("0004F2000005", "", "");
    device.replace(device.find("<buttons></buttons>"), 19, "");
    write_text(d + "/macs/1.xml", device);
    write_text(d + "/macs/index.txt", "2");
    write_text(d + "/buttons/1.xml", tlvb_row({ { "label", "Old" }, { "number", "1" }, { "parameter", "200" },
                                         { "profile", "3" }, { "type", "speed" } }));
    put_row(d + "/buttons/2.xml", "<profile>3</profile><number>2</number>"
                                  "<type>extension</type><parameter>101</parameter><label>Desk</label>");
    write_text(d + "/buttons/index.txt", "3");
    put_row(d + "/button_lists/3.xml", "<name>old</name>"
                                       "<domain>1</domain><user>1</user>");
    write_text(d + "/button_lists/index.txt", "4");
    write_text(d + "/pbxwebai/pnp.xml", model_list);
    write_text(d + "/pbxwebai/spa.xml", "{spa-buttons}");
    ASSERT_TRUE(migration.start({ { "http_content", "all" }, { "migrate_buttons", "true" } })) << migration.log_text();
    auto get = [&] {
        return run("timeout 60 curl -s --digest -u 0004F2000005:devpass0005 " + migration.url("/spa0004f2000005.xml") +
                   " 2>&1");
    };
    std::string body = get();
    EXPECT_NE(body.find("<Short_Name_1_ ua=\"na\">Old (K2)</Short_Name_1_>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Extended_Function_1_ ua=\"na\">fnc=sd;ext=200@$PROXY</Extended_Function_1_>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<Extended_Function_2_ ua=\"na\">fnc=blf+cp+sd;sub=101@$PROXY;ext=101@$PROXY<"),
              std::string::npos)
        << body << migration.log_text();
    EXPECT_TRUE(migration.logged_within("Migrating buttons for 0004F2000005 Acme/K2"));
    // Changed and new row files are not read again.
    write_text(d + "/buttons/1.xml", tlvb_row({ { "number", "1" }, { "parameter", "300" }, { "profile", "3" },
                                         { "type", "speed" } }));
    put_row(d + "/buttons/3.xml", "<profile>3</profile><number>3</number>"
                                  "<type>dnd</type>");
    EXPECT_EQ(get(), body);
    EXPECT_EQ(migration.stop(), "");
}

namespace {

// One device, one template per vendor variable (with the selector where
// the variable takes one): every body against its golden file.
const char* const mixed_keys =
    R"({"buttons":[)"
    R"({"number":"1","type":"private","identity":"1"},)"
    R"({"number":"2","type":"extension","parameter":"101","label":"A&B <x>"},)"
    R"({"number":"3","type":"speed","parameter":"5551234"},)"
    R"({"number":"fkey 4 1","type":"dnd","identity":"2"},)"
    R"({"number":"UT1X5","type":"speed","parameter":"200"},)"
    R"({"number":"6","type":"page","parameter":"999"},)"
    R"({"number":"7","type":"local"}]})";

const struct {
    const char* vendor;
    const char* variable;
} vendor_templates[] = {
    { "aastra", "aastra-buttons" },       { "yealink", "yealink-buttons" },
    { "ale", "ale-buttons" },             { "htek", "htek-buttons" },
    { "vtech", "vtech-buttons" },         { "vtechtwo", "vtech-buttons2" },
    { "shandong", "shandong-buttons" },   { "kelvo", "kelvo-buttons" },
    { "maxwell", "maxwell-buttons" },     { "fanvilone", "fanvil1-buttons 1" },
    { "grandstream", "grandstream-buttons" }, { "gstwo", "grandstream2-buttons" },
    { "panasonic", "panasonic-buttons UT1X" }, { "polycom", "polycom-buttons" },
    { "adrbook", "polycom-adrbook" },     { "snom", "snom-buttons" },
};

} // namespace

TEST(ButtonVendors, EveryVariableServesItsKeys)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    web_daemon web("button_vendors");
    const std::string& d = web.dir;
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(run_ok("mkdir -p '" + d + "/macs' '" + d + "/pbxwebai'"));
    write_text(d + "/macs/1.xml", mac_row("0004F2000006", mixed_keys, ""));
    write_text(d + "/macs/index.txt", "2");
    std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plug-and-play>\n";
    for (const auto& t : vendor_templates) {
        std::string v = t.vendor;
        list += "  <file name=\"" + v + ".cfg\">\n    <pattern mac=\"" + std::to_string(v.size()) + "\">" + v +
                "############.cfg</pattern>\n    <authenticate>digest</authenticate>\n  </file>\n";
        write_text(d + "/pbxwebai/" + v + ".cfg", std::string("{") + t.variable + "}");
    }
    write_text(d + "/pbxwebai/pnp.xml", list + "</plug-and-play>\n");
    ASSERT_TRUE(web.start({ { "http_content", "all" } })) << web.log_text();
    for (const auto& t : vendor_templates) {
        SCOPED_TRACE(t.vendor);
        std::string body = run("timeout 60 curl -s --digest -u 0004F2000006:devpass0006 " +
                               web.url("/" + std::string(t.vendor) + "0004f2000006.cfg") + " 2>&1");
        std::string golden = source_path("tests/fixtures/buttons/served/" + std::string(t.vendor) + ".txt");
        if (getenv("TELSRVD_UPDATE_GOLDEN") != nullptr)
            write_text(golden, body);
        EXPECT_EQ(body, read_file(golden));
    }
    EXPECT_EQ(web.stop(), "");
}
