// The phone-model and redirection hooks against real script files: each
// model hook's answer read into its outputs, the failures that leave them
// empty, and the redirection calls the device operations make, silent
// while no redirection service user is set.
#include "script/phone_models.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/file_layer.h"
#include "core/shell_test_util.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {

// Writes into model_js under the current directory, so it works after SetUp has moved into
// model_tables. An existing script is truncated, and the temporary stream closes at the end of the
// statement, so the text is on disk before a harness is created.
void write(const std::string& name, const std::string& text)
{
    std::ofstream("model_js/" + name, std::ios::binary) << text;
}

// Writes a setting found by its name. An index at or past SETTING_COUNT counts as an unknown name:
// the assertion then marks the test failed and returns from this helper alone, before the write,
// while the calling test goes on.
void set_named(const char* name, const char* value)
{
    int index = setting_index_by_name(S(name));
    ASSERT_LT(index, SETTING_COUNT) << name;
    ctrl_write_setting(index, S(value));
}

// Gives each test empty tables, two domains and a script directory of its own. The paths are
// relative, so SetUp's change into model_tables and TearDown's way back must stay paired, or the
// next test would nest its directory inside this one.
class PhoneModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier run left behind, since TearDown keeps the directory on disk.
        fs::remove_all("model_tables");
        fs::create_directories("model_tables/model_js");
        fs::current_path("model_tables");
        // Relative to the directory just entered, which is the same place write() fills.
        set_js_dir(S("model_js"));
        build_tables();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        // A second domain with another name lets the redirection test tell a device's own domain
        // from the one being asked about.
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), true, false);
        // The redirection tests set provuser and provuser9 through global settings. Emptying the
        // whole list here keeps one test's user from breaking the silence another test expects.
        for (const char* name : { "provuser", "provuser2", "provuser3", "provuser4", "provuser5", "provuser6",
                                  "provuser9" })
            set_named(name, "");
        // These two ports come back as "8080 8443" at the end of the expected "add" lines.
        ctrl_write_setting(SETTING_IP_HTTP_PORT, S("8080"));
        ctrl_write_setting(SETTING_IP_HTTPS_PORT, S("8443"));
    }
    void TearDown() override
    {
        fs::current_path("..");
        set_js_dir(S("js"));
    }
    // Adds a device row. The MAC goes in exactly as given, with its case kept, and users is a
    // blank-separated list of account numbers that may repeat one, as in "1 2 1".
    int device(int in_domain, const char* mac, const char* users)
    {
        int row = create_row(macs, false);
        set(macs, row, macs_adr, S(mac), false, false);
        set(macs, row, macs_domain, str_from_int(in_domain), false, false);
        set(macs, row, macs_user, S(users), true, false);
        return row;
    }
    // Row numbers in the domains table, made anew by SetUp.
    int domain = 0, other = 0;
};

// One hook under test. The loop builds a script from function and answer, then compares what call
// returns with want for a good answer, or with empty_outputs() for the other scenarios.
struct model_row {
    const char* name;
    const char* function;
    const char* label;     // the "Script error" context
    const char* catch_all; // an engine error outside the call
    // Runs the hook with fixed arguments and joins its outputs; the hook's own result goes out
    // through ok.
    std::function<std::string(bool& ok)> call;
    const char* answer;    // what the script returns
    const char* want;      // the outputs joined by "|"
};

// The answers name the script's parameters a to d, so want also proves the order in which a hook
// hands its arguments over. For DHCP, a + b is "aabb" + "vc", giving "aabbvc", with the host as c
// and the address as d.
std::vector<model_row> model_rows()
{
    return {
        { "dhcp", "getVendorModelDhcp", "Model DHCP vc host", "JavaScript threw error for DHCP(aabb vc host 10.0.0.5)",
          [](bool& ok) {
              str v, m, ver;
              ok = js_model_dhcp(S("aabb"), S("vc"), S("host"), S("10.0.0.5"), v, m, ver);
              return to_std(v) + "|" + to_std(m) + "|" + to_std(ver);
          },
          "return { vendor: a + b, model: c, version: d };", "aabbvc|host|10.0.0.5" },
        { "http", "getVendorModelHttp", "Model HTTP 0004F2AABBCC Desk/2", "JavaScript threw error for HTTP(0004F2AABBCC Desk/2)",
          [](bool& ok) {
              str v, m, ver;
              // The script returns arguments.length as the version, so the "2" in want shows that
              // exactly two arguments arrive.
              ok = js_model_http(S("0004F2AABBCC"), S("Desk/2"), v, m, ver);
              return to_std(v) + "|" + to_std(m) + "|" + to_std(ver);
          },
          "return { vendor: 'V', model: b, version: arguments.length + '' };", "V|Desk/2|2" },
        { "tftp with a file", "getVendorModelTftp", "Model TFTP cfg.txt", "JavaScript threw error for TFTP(cfg.txt u)",
          [](bool& ok) {
              str v, m, ver, mac, response, encoding;
              // Starts true while the answer has no show member, so the expected "hide" proves
              // that the hook writes the flag itself.
              bool show = true;
              ok = js_model_tftp(S("cfg.txt"), S("u"), v, m, ver, mac, response, encoding, show);
              return to_std(v) + "|" + to_std(m) + "|" + to_std(mac) + "|" + to_std(response) + "|" +
                     to_std(encoding) + "|" + (show ? "show" : "hide");
          },
          "return { vendor: 'V', model: a + b, mac: '0004F2AABBCC', response: 'x={mac}', encoding: 'ascii' };",
          "V|cfg.txtu|0004F2AABBCC|x={mac}|ascii|hide" },
        { "tftp without a file", "getVendorModelTftp", "Model TFTP cfg.txt", "JavaScript threw error for TFTP(cfg.txt u)",
          [](bool& ok) {
              str v, m, ver, mac, response, encoding;
              // Starts false, and the script answers show: false as well. The expected "show"
              // therefore comes from the hook, which sets the flag when the response is empty.
              bool show = false;
              ok = js_model_tftp(S("cfg.txt"), S("u"), v, m, ver, mac, response, encoding, show);
              return to_std(v) + "|" + to_std(response) + "|" + (show ? "show" : "hide");
          },
          "return { vendor: 'V', response: '', show: false };", "V||show" },
        { "sip", "getVendorModelSip", "Model SIP V M 1.0", "JavaScript threw error for SIP(V M 1.0)",
          [](bool& ok) {
              str v, m, ver, url;
              // Both start true and the answer names neither, so "-|-" proves that the hook resets
              // them.
              bool notify = true, contact = true;
              // The MAC goes in first but reaches the script last, as d: vendor a + d is "V" +
              // "0004F2AABBCC".
              ok = js_model_sip(S("0004F2AABBCC"), S("V"), S("M"), S("1.0"), v, m, ver, url, notify, contact);
              return to_std(v) + "|" + to_std(m) + "|" + to_std(ver) + "|" + to_std(url) + "|" +
                     (notify ? "notify" : "-") + "|" + (contact ? "contact" : "-");
          },
          "return { vendor: a + d, model: b, version: c, url: 'http://p/' };", "V0004F2AABBCC|M|1.0|http://p/|-|-" },
    };
}

// What call yields when the hook fills nothing in: the same separators with empty texts and false
// flags. It goes by the row's name, so renaming a tftp or sip row means changing it here too.
std::string empty_outputs(const model_row& r)
{
    std::string name = r.name;
    if (name == "tftp with a file")
        return "|||||hide";
    if (name == "tftp without a file")
        return "||hide";
    if (name == "sip")
        return "||||-|-";
    // The dhcp and http rows join three texts, which leaves two separators.
    return "||";
}

} // namespace

// Runs each hook through four scripts. Only an object answer counts as success; a string answer
// fails quietly, while a missing function and a throw each log one line.
TEST_F(PhoneModels, ModelHooksReadObjectsAndLeaveOutputsEmptyOtherwise)
{
    // The values index names[], so both lists must keep the same order.
    enum scenario { GOOD, STRING_ANSWER, NO_FUNCTION, THROWS };
    static const char* const names[] = { "good", "string answer", "no function", "throws" };
    for (const model_row& r : model_rows()) {
        for (int s = GOOD; s <= THROWS; s++) {
            SCOPED_TRACE(std::string(r.name) + ": " + names[s]);
            std::string define = std::string("system.") + r.function + " = function (a, b, c, d) { ";
            if (s == GOOD)
                write("model.js", define + r.answer + " };");
            else if (s == STRING_ANSWER)
                write("model.js", define + "return 'vendor'; };");
            else if (s == NO_FUNCTION)
                write("model.js", "var nothing = 1;");
            else
                write("model.js", "\n" + define + "throw new Error('bad'); };");
            // A new engine for each scenario, created after the script is written, so no function
            // defined by the previous script can answer.
            script_harness h;
            // Drops whatever creating the harness logged, since the line count below must cover
            // the call alone.
            clear_script_log();
            bool ok = false;
            std::string got = r.call(ok);
            std::vector<std::string> lines = script_lines();
            // Each hook has to pop all it pushed, on its failure paths too.
            EXPECT_EQ(duk_get_top(h.ctx), 0) << "stack left behind";
            EXPECT_EQ(ok, s == GOOD);
            EXPECT_EQ(got, s == GOOD ? r.want : empty_outputs(r));
            if (s == GOOD || s == STRING_ANSWER) {
                // The streamed lines[0] is evaluated only when the check fails, which means there
                // is a line to read.
                EXPECT_TRUE(lines.empty()) << lines[0];
            } else {
                // Must be an ASSERT, because lines[0] is read next.
                ASSERT_EQ(lines.size(), 1u);
                // Compares up to the opening bracket, which leaves the engine's own error wording
                // open.
                std::string want = std::string("Script error ") + r.label + " (";
                EXPECT_EQ(lines[0].substr(0, want.size()), want) << lines[0];
            }
        }
    }
}

TEST_F(PhoneModels, RedirectionIsSilentWithoutAServiceUser)
{
    // Loading the file would log: nothing may run while no user is set.
    write("rps.js", "console.log('loaded');"
                    "system.rps = function (o, m, d, p, s) { console.log(o + ' ' + m); };");
    // Belongs to account 1, so the domain and account calls below would have a device to announce
    // if a user were set.
    device(domain, "0004F2AABBCC", "1");
    script_harness h;
    clear_script_log();
    rps_update_macs(domain, S("0004f2aabbcc"), 1);
    rps_reset_all();
    rps_add_domain_devices(domain);
    rps_add_account_devices(domain, 1);
    EXPECT_TRUE(script_lines().empty());
}

TEST_F(PhoneModels, RedirectionCallsPerDevice)
{
    // Echoes the arguments of each call. An empty MAC or domain shows up as an extra blank, and
    // typeof p tells a numeric port from a string.
    write("rps.js", "system.rps = function (o, m, d, p, s) {"
                    " console.log([o, m, d, typeof p, p, s].join(' ')); };");
    // The MAC as the device table holds it, lower case included.
    device(domain, "0004f2000001", "1 2 1");
    // The other domain's device may appear after a reset but not in the calls for one domain.
    device(other, "0004F2000002", "1");
    // Lists account 2 only, so the call for account 1 must pass it over.
    device(domain, "0004F2000003", "2");
    // One user, in the last setting of the list, is enough to switch the calls on.
    set_named("provuser9", "someone");
    script_harness h;
    static const struct {
        const char* name;
        std::function<void(int domain)> run;
        std::vector<std::string> lines;
    } rows[] = {
        { "a list with two blanks and lower case",
          [](int d) { rps_update_macs(d, S("0004f2aabbcc  0004F2AABBCD"), 1); },
          { "add 0004F2AABBCC pbx.example number 8080 8443", "add 0004F2AABBCD pbx.example number 8080 8443" } },
        { "removal", [](int d) { rps_update_macs(d, S(" 0004f2aabbcc"), 0); }, { "sub 0004F2AABBCC  number 0 0" } },
        { "reset, then every device as stored",
          [](int) { rps_reset_all(); },
          { "reset   number 0 0", "add 0004f2000001 pbx.example number 8080 8443",
            "add 0004F2000002 other.example number 8080 8443", "add 0004F2000003 pbx.example number 8080 8443" } },
        { "one domain's devices", [](int d) { rps_add_domain_devices(d); },
          { "add 0004f2000001 pbx.example number 8080 8443", "add 0004F2000003 pbx.example number 8080 8443" } },
        { "an account listed twice is announced twice", [](int d) { rps_add_account_devices(d, 1); },
          { "add 0004f2000001 pbx.example number 8080 8443", "add 0004f2000001 pbx.example number 8080 8443" } },
    };
    // The rows share one engine, so the log is cleared before each run.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_script_log();
        r.run(domain);
        EXPECT_EQ(script_lines(), r.lines);
    }
}

TEST_F(PhoneModels, ShippedScriptsAnswerForTheirVendor)
{
    // Copies the real scripts over from the source tree, so their vendor rules are tested rather
    // than a stand-alone sample.
    for (const char* name : { "model.js", "rps.js" })
        fs::copy_file(source_path(std::string("script/js/") + name), std::string("model_js/") + name,
                      fs::copy_options::overwrite_existing);
    script_harness h;
    str v, m, ver;
    EXPECT_TRUE(js_model_http(S("0004F2AABBCC"), S("Examplephone EP-20 2.1.7"), v, m, ver));
    EXPECT_EQ(to_std(v) + " " + to_std(m) + " " + to_std(ver), "Examplephone EP-20 2.1.7");
    // Empties the vendor of the first call, so the next check does not depend on the hook clearing
    // it.
    str_clear(v);
    EXPECT_TRUE(js_model_http(S("0004F2AABBCC"), S("Otherphone 1"), v, m, ver));
    EXPECT_EQ(to_std(v), "");
    str mac, response, encoding;
    bool show = false;
    // The MAC sits in lower case inside the file name and is expected back in upper case.
    EXPECT_TRUE(js_model_tftp(S("ep0004f2aabbcc.cfg"), S(""), v, m, ver, mac, response, encoding, show));
    EXPECT_EQ(to_std(mac), "0004F2AABBCC");
    EXPECT_TRUE(show);
    EXPECT_FALSE(string_is_empty(response));
    set_named("provuser", "someone");
    clear_script_log();
    rps_update_macs(domain, S("0004f2aabbcc"), 1);
    EXPECT_EQ(script_lines(), std::vector<std::string>{ "RPS add 0004F2AABBCC pbx.example 8080 8443" });
}
