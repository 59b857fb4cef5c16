// The script service hooks and the web and state events against real
// script files: every hook with its file missing, its function missing,
// throwing, answering the wrong type and without its parent object, and
// the answers each turns into exchange data.
#include "script/hooks.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "calls/presence/dialog_state.h"
#include "calls/presence/pickup_state.h"
#include "calls/script_services.h"
#include "config/accounts.h"
#include "core/file_layer.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the text unchanged. The stream is a temporary, so the file is closed and
// complete before the next statement can load it.
void write(const std::string& name, const std::string& text)
{
    fs::create_directories("hook_js");
    std::ofstream("hook_js/" + name, std::ios::binary) << text;
}

// Empties the script folder so that no file of an earlier case is found. The path is relative, so
// it has to be called again after the current folder changes.
void clear_files()
{
    fs::remove_all("hook_js");
    fs::create_directories("hook_js");
    set_js_dir(S("hook_js"));
}

// How a hook reads the answer, for the wrong-type row.
enum answer_kind { ANSWER_TEXT, ANSWER_BYTES, ANSWER_BOOL, ANSWER_APP };

// One hook with everything the scenario test needs to call it and to predict its result and log
// line. A hook with a new row is run through all the scenarios.
struct hook_row {
    const char* name;
    const char* file;       // where the function lives
    const char* function;   // member of system
    bool guarded;
    answer_kind kind;
    const char* label;      // error label
    const char* catch_all;  // line of an engine error outside the call
    // Turns the result into text, so that hooks with boolean, text and multiple results compare
    // alike.
    std::function<std::string()> call;
    const char* good_body;  // the function's body for a good answer
    const char* good;       // what the hook gives for it
};

// Joins the four results with '|'. The presets 500 and, by default, empty texts show up as
// "500|||" when the hook wrote nothing.
std::string app_call(const char* preset_reason = "")
{
    int code = 500;
    str reason = S(preset_reason), type, answer;
    js_app_request(3, 7, S("GET"), S("https://pbx.example"), S("/app/x"), S("b"), S("text/plain"), code, reason,
                   type, answer);
    return std::to_string(code) + "|" + to_std(reason) + "|" + to_std(type) + "|" + to_std(answer);
}

// The test declares each script function with the parameters ua and reboot, whatever the hook
// passes: for get-buttons they hold vendor and model, and the flag is reached as arguments[2],
// giving "VMtrue". The upgrade-buttons function is written to upgrade.js, which js_upgrade_buttons
// loads ahead of model.js.
std::vector<hook_row> hook_rows()
{
    return {
        { "check-sync", "checksync.js", "checksync", true, ANSWER_TEXT, "jsCheckSync",
          "JavaScript threw error for check-sync Desk/1",
          [] { return to_std(js_check_sync(S("Desk/1"), true)); },
          "return 'ev;' + ua + ';' + reboot;", "ev;Desk/1;true" },
        { "reject-subscribe", "checksync.js", "subscribe", true, ANSWER_BOOL, "RejectSubscribe",
          "JavaScript threw error for reject subscribe x",
          [] { return js_reject_subscribe(S("x")) ? "true" : "false"; }, "return ua === 'x';", "true" },
        { "get-buttons", "model.js", "getButtons", true, ANSWER_TEXT, "jsGetButtons",
          "JavaScript threw error for get buttons V M",
          [] { return to_std(js_get_buttons(S("V"), S("M"), true)); },
          "return ua + reboot + arguments[2];", "VMtrue" },
        { "vendor-and-models", "model.js", "getVendorAndModels", true, ANSWER_TEXT, "jsGetVendorAndModels",
          "JavaScript threw error for vendor and models", [] { return to_std(js_get_vendor_and_models()); },
          "return 'list' + arguments.length;", "list0" },
        { "upgrade-vendor-model", "upgrade.js", "oldModelName", false, ANSWER_TEXT, "Model DHCP",
          "JavaScript threw error for upgrading vendor and model",
          [] { return to_std(js_upgrade_vendor_model(S("V"), S("M"))); },
          "return (this === system) + ua + reboot;", "trueVM" },
        { "upgrade-buttons", "upgrade.js", "upgradeButtons", false, ANSWER_BYTES, "ConvertOldButtons",
          "JavaScript threw error for upgrading buttons",
          [] { return to_std(js_upgrade_buttons(0, {}, S("V"), S("M"))); },
          "return new Uint8Array([0x6f, 0x6b]);", "ok" },
        { "timezones", "timezones.js", "timezones", true, ANSWER_TEXT, "system.timezones",
          "JavaScript threw error for get timezone",
          [] { return to_std(js_timezones(S("snom"), S("10.0.0.9"), S("Nowhere/Else"))); },
          "return ua + JSON.stringify(reboot);", "snom{}" },
        { "app", "app.js", "app", true, ANSWER_APP, "system.app", "JavaScript threw error for XML app",
          [] { return app_call(); }, "return { body: 'hi' };", "200|Ok||hi" },
        { "qrcode", "qrcode.js", "qrcode", true, ANSWER_BYTES, "qrcode", "JavaScript threw error for QR code",
          [] { return to_std(js_qrcode(S("t"), 128)); }, "return ua + reboot;", "t128" },
    };
}

// What a hook gives when nothing usable came back.
std::string empty_of(answer_kind kind)
{
    // Must agree with each hook's failure value; the app row shows the presets of app_call, since
    // a failed request changes none of them.
    switch (kind) {
    case ANSWER_BOOL:
        return "false";
    case ANSWER_APP:
        return "500|||";
    default:
        return "";
    }
}

// The script folder is a process-wide setting, so TearDown points it back at "js" for tests that
// run later.
class ScriptHooks : public ::testing::Test {
protected:
    void SetUp() override { clear_files(); }
    void TearDown() override { set_js_dir(S("js")); }
};

// Runs each row through six scenarios and checks the result, the log lines and the stack. Guarded
// hooks must stay silent when the file, function or system object is missing; the others must log
// their label. After a failure the same context has to run a good script.
TEST_F(ScriptHooks, EveryHookFailsQuietlyOrWithItsLabel)
{
    // The order must match scenario_names, which is indexed by these values, and NO_SYSTEM must
    // stay last because the loop ends there.
    enum scenario { GOOD, NO_FILE, NO_FUNCTION, THROWS, WRONG_TYPE, NO_SYSTEM };
    static const char* const scenario_names[] = { "good", "no file", "no function", "throws", "wrong type",
                                                  "no system" };
    for (const hook_row& r : hook_rows()) {
        for (int s = GOOD; s <= NO_SYSTEM; s++) {
            SCOPED_TRACE(std::string(r.name) + ": " + scenario_names[s]);
            // NO_FILE and NO_SYSTEM write nothing below, so they depend on the folder being empty
            // here.
            clear_files();
            std::string define = std::string("system.") + r.function + " = function (ua, reboot) { ";
            if (s == GOOD)
                write(r.file, define + r.good_body + " };");
            else if (s == NO_FUNCTION)
                write(r.file, "var unrelated = 1;");
            else if (s == THROWS)
                write(r.file, "\n" + define + "throw new Error('bad'); };");
            else if (s == WRONG_TYPE)
                write(r.file, define + (r.kind == ANSWER_APP ? "return 'text';" : "return {};") + " };");
            // A new context for each scenario, so no function loaded by an earlier one is still
            // defined.
            script_harness h;
            if (s == NO_SYSTEM)
                h.run("system = undefined;");
            // Removes what the harness or the setup script logged, leaving only the hook's own
            // lines to compare.
            clear_script_log();
            std::string got = r.call();
            std::vector<std::string> lines = script_lines();
            EXPECT_EQ(duk_get_top(h.ctx), 0) << "stack left behind";

            std::string want = s == GOOD ? r.good : empty_of(r.kind);
            std::vector<std::string> want_lines;
            // Covers the three ways of finding no function. Unguarded hooks log in these cases,
            // and their expected line stops at the opening bracket because what follows is not
            // compared.
            bool silent_miss = r.guarded && (s == NO_FILE || s == NO_FUNCTION || s == NO_SYSTEM);
            if (s == THROWS)
                want_lines = { std::string("Script error ") + r.label + " (" + r.file + ":2)" };
            else if ((s == NO_FILE || s == NO_FUNCTION || s == NO_SYSTEM) && !silent_miss)
                want_lines = { std::string("Script error ") + r.label + " (" };
            else if (s == WRONG_TYPE && r.kind == ANSWER_BYTES)
                want_lines = { r.catch_all };
            else if (s == WRONG_TYPE && r.kind == ANSWER_APP)
                want_lines = { "Script error system.app" };
            EXPECT_EQ(got, want);
            // Stops the test on a mismatch, since the loop below uses the same index for both
            // lists.
            ASSERT_EQ(lines.size(), want_lines.size()) << (lines.empty() ? "" : lines[0]);
            // Compares only the beginning of each line, up to the length of the expected text, so
            // details the engine adds don't matter.
            for (size_t i = 0; i < lines.size(); i++)
                EXPECT_EQ(lines[i].substr(0, want_lines[i].size()), want_lines[i]) << lines[i];

            // The context stays usable: the good script works afterwards.
            if (s != NO_SYSTEM) {
                // Writes a working file while the context of the failed call lives on. This checks
                // that the file is picked up after being missing or faulty. NO_SYSTEM is left out
                // because that context has lost the object to define the function on.
                write(r.file, define + r.good_body + " };");
                EXPECT_EQ(r.call(), r.good);
            }
        }
    }
}

// Checks that a line break empties the answer and logs one line, and that a wrong type, the number
// 7, also gives the empty text but logs nothing.
TEST_F(ScriptHooks, CheckSyncRefusesLineBreaks)
{
    // The doubled backslashes reach the script file as the escapes \r and \n, so the file stays a
    // valid one-line script and the break exists only in the returned string.
    static const struct {
        const char* answer;
        const char* want;
        bool logged;
    } rows[] = {
        { "'check-sync;reboot=true'", "check-sync;reboot=true", false },
        { "'check-sync\\r\\nX-Injected: 1'", "", true },
        { "'check-sync\\n'", "", true },
        { "7", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        clear_files();
        write("checksync.js", std::string("system.checksync = function () { return ") + r.answer + "; };");
        script_harness h;
        clear_script_log();
        EXPECT_EQ(to_std(js_check_sync(S("Desk"), false)), r.want);
        std::vector<std::string> lines = script_lines();
        EXPECT_EQ(lines.size(), r.logged ? 1u : 0u);
        // EXPECT_EQ doesn't stop the test, so an empty list must be ruled out before lines[0] is
        // read.
        if (r.logged && !lines.empty()) {
            EXPECT_EQ(lines[0].rfind("Script error jsCheckSync", 0), 0u) << lines[0];
        }
    }
}

// Covers how missing or odd members are filled in: known codes get their default explanation, 302
// gets "Unknown", the text '403' is ignored in favour of 200, and a given explanation beats the
// default "Ok".
TEST_F(ScriptHooks, AppAnswersAndTheirExplanations)
{
    static const struct {
        const char* answer;
        const char* want;
    } rows[] = {
        { "{ code: 403 }", "403|Forbidden||" },
        { "{ code: 401 }", "401|Unauthorized||" },
        { "{ code: 404, body: 'x' }", "404|Not Found||x" },
        { "{ code: 302 }", "302|Unknown||" },
        { "{ code: '403' }", "200|Ok||" },
        { "{ code: 200, explanation: 'Fine', 'content-type': 'text/xml', body: '<a/>' }", "200|Fine|text/xml|<a/>" },
        { "JSON.stringify(r)",
          "200|Ok||{\"method\":\"GET\",\"path\":\"/app/x\",\"body\":\"b\",\"content-type\":\"text/plain\","
          "\"base\":\"https://pbx.example\",\"user\":7,\"domain\":3}" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        clear_files();
        std::string answer = r.answer;
        // This row is a marker: wrapping it as the body sends the request object back, so its
        // members and their order can be compared.
        if (answer == "JSON.stringify(r)")
            answer = "{ body: JSON.stringify(r) }";
        write("app.js", "system.app = function (r) { return " + answer + "; };");
        script_harness h;
        EXPECT_EQ(app_call(), r.want);
    }
    // A failing script leaves what the caller preset.
    clear_files();
    // 5 is no object, so the reader stops before writing and both the code 500 and the preset
    // reason remain.
    write("app.js", "system.app = function () { return 5; };");
    script_harness h;
    EXPECT_EQ(app_call("preset"), "500|preset||");
}

// Checks what js_timezones hands the script when the parameter hook knows the zone and when it
// doesn't.
TEST_F(ScriptHooks, TimezoneParametersTextsThenNumbers)
{
    // The hook record is shared by the whole process, so the earlier entry is put back at the end.
    auto saved = script_service_hooks.get_parameters;
    script_service_hooks.get_parameters = [](const str& zone, const str& address, std::map<str, str>& texts,
                                             std::map<str, int>& numbers) {
        if (!equals_cstr(zone, "Europe/Berlin"))
            return;
        texts[S("server")] = address;
        // An empty name can't become a member; the expected JSON has no trace of it.
        texts[S("")] = S("skipped");
        // Inserted before dst-offset but expected after it, because std::map iterates in key
        // order, not in order of insertion.
        numbers[S("gmt-offset")] = 3600;
        numbers[S("dst-offset")] = 3600;
    };
    write("timezones.js", "system.timezones = function (f, p) { return f + JSON.stringify(p); };");
    script_harness h;
    EXPECT_EQ(to_std(js_timezones(S("yealink"), S("10.1.1.1"), S("Europe/Berlin"))),
              "yealink{\"server\":\"10.1.1.1\",\"dst-offset\":3600,\"gmt-offset\":3600}");
    // The empty flavour adds nothing, and the unknown zone leaves both maps empty, so only "{}"
    // remains.
    EXPECT_EQ(to_std(js_timezones(S(""), S("10.1.1.1"), S("Nowhere/Else"))), "{}");
    script_service_hooks.get_parameters = saved;
}

// Adds real tables with two domains to the script folder, for hooks that look up accounts. The
// second domain shows whether a lookup stays within the first.
class ScriptHookTables : public ScriptHooks {
protected:
    void SetUp() override
    {
        ScriptHooks::SetUp();
        // Gives build_tables an empty folder, free of files from an earlier test.
        fs::remove_all("hook_tables");
        fs::create_directories("hook_tables");
        fs::current_path("hook_tables");
        build_tables();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), true, false);
        // The first account created gets row 1. DialogStateOnlyForAListener depends on this order:
        // it passes account 1 and expects user 40.
        create_user(domain, 0, { S("40") }, S("extensions"), 1, 1);
        create_user(domain, 0, { S("50") }, S("hunts"), 1, 1);
        create_user(other, 0, { S("60") }, S("extensions"), 1, 1);
        // Needed again after the base SetUp, because the current folder changed and hook_js must
        // now exist below hook_tables.
        clear_files();
    }
    void TearDown() override
    {
        // Goes back up first; otherwise the next SetUp would create its hook_tables inside this
        // one.
        fs::current_path("..");
        ScriptHooks::TearDown();
    }
    int domain = 0, other = 0;
};

// Checks the load order, the four arguments and the repeated button number in a single answer
// string.
TEST_F(ScriptHookTables, UpgradeButtonsByNumberLaterWinsWithTheDomainsAccounts)
{
    // model.js pushes onto this array as it loads, so it would fail if it ran before upgrade.js.
    // The joined "upgrade,model" shows the order.
    write("upgrade.js", "var order = ['upgrade'];");
    write("model.js", "order.push('model');"
                      "system.upgradeButtons = function (v, m, b, a) {"
                      " return order.join() + ' ' + v + m + ' ' + JSON.stringify(b) + ' ' + JSON.stringify(a); };");
    script_harness h;
    // The members are number, type, parameter, pickup, label, identity and mode. Number 1 appears
    // twice, and only the "blf" button may survive.
    std::vector<button> list = {
        { S("1"), S("line"), S("p1"), S(""), S("L1"), S(""), S("") },
        { S("2"), S("speed"), S("40"), S("x"), S("Jo"), S("id"), S("m") },
        { S("1"), S("blf"), S("41"), S(""), S("L2"), S(""), S("") },
    };
    // The accounts list 40 and 50 but not 60, which belongs to the other domain.
    EXPECT_EQ(to_std(js_upgrade_buttons(domain, list, S("V"), S("M"))),
              "upgrade,model VM {\"1\":{\"type\":\"blf\",\"parameter\":\"41\",\"pickup\":\"\",\"label\":\"L2\","
              "\"identity\":\"\",\"mode\":\"\"},\"2\":{\"type\":\"speed\",\"parameter\":\"40\",\"pickup\":\"x\","
              "\"label\":\"Jo\",\"identity\":\"id\",\"mode\":\"m\"}} {\"40\":\"extensions\",\"50\":\"hunts\"}");
}

// Checks the name and object that four event functions give to system.emit, then that each logs
// its own label when emit can't be called.
TEST_F(ScriptHookTables, WebAndStateEvents)
{
    script_harness h;
    // Writes each event's name and object to the log as JSON, which makes the log a full record of
    // what was emitted.
    h.run("system.emit = function (n, o) { console.log(n + ' ' + JSON.stringify(o)); };");
    clear_script_log();
    js_trunk_status(h.ctx, "trunk-up", true);
    js_oauth_code(h.ctx, "google-calendar-code", 7, domain, S("code"));
    // The data is passed on as text and not parsed, so its quotes appear escaped in the expected
    // line.
    js_guest_login(h.ctx, "guest-login", 12, S("{\"a\":1}"));
    js_emit_callback(h.ctx, "zoiper", 7, domain, S("v"));
    EXPECT_EQ(script_lines(), (std::vector<std::string>{
                                  "trunk-up {\"registered\":true}",
                                  "google-calendar-code {\"user\":7,\"domain\":" + std::to_string(domain) +
                                      ",\"authdata\":\"code\"}",
                                  "guest-login {\"id\":12,\"data\":\"{\\\"a\\\":1}\"}",
                                  "zoiper {\"user\":7,\"domain\":" + std::to_string(domain) + ",\"data\":\"v\"}",
                              }));
    // Missing, throwing, and with system itself gone.
    static const struct {
        // The scripts run in one context, so their order matters: the second assigns system.emit,
        // which works only while system still exists, and the third removes it.
        const char* script;
        const char* suffix;
    } failures[] = {
        { "delete system.emit;", "" },
        { "system.emit = function () {\n throw new Error('x'); };", " (script:2)" },
        { "var kept = system; system = undefined;", "" },
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.script);
        h.run(f.script);
        clear_script_log();
        js_trunk_status(h.ctx, "trunk-up", false);
        js_oauth_code(h.ctx, "zoho-oauth-code", 7, domain, S("code"));
        js_guest_login(h.ctx, "guest-login", 12, S(""));
        js_emit_callback(h.ctx, "counterpath", 7, domain, S("v"));
        std::vector<std::string> lines = script_lines();
        // Same order as the four calls above, since labels and log lines are matched by index.
        static const char* const labels[] = { "Script error Trunk status", "Script error OAuth code",
                                              "Script error Guest login", "Script error JS Callback" };
        ASSERT_EQ(lines.size(), 4u);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(lines[i].rfind(std::string(labels[i]) + f.suffix, 0), 0u) << lines[i];
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
}

// Checks that js_emit_dialog_state calls system.emit only when system.events has a "dialog"
// member, and what the emitted object contains.
TEST_F(ScriptHookTables, DialogStateOnlyForAListener)
{
    dialog_list list;
    list.version = 9;
    // 0 to 3 are expected as trying, early, confirmed and terminated; 7 lies beyond them and must
    // also come out as terminated.
    static const uint32_t states[] = { 0, 1, 2, 3, 7 };
    for (uint32_t s : states) {
        dialog_entry e;
        // The id repeats the state number, so output such as "1=early" shows number and name side
        // by side.
        e.id = str_from_int(static_cast<int>(s));
        e.call_id = S("cid");
        e.direction = S("recipient");
        e.state = s;
        e.account = 1;
        e.local.display = S("Me");
        e.remote.identity = S("sip:41@pbx.example");
        // Only state 2 is not rendering, which the script marks with '!', as in "2=confirmed!".
        e.rendering = s != 2;
        list.entries.push_back(e);
    }
    static const struct {
        // The first two scripts have no events object or a plain number in its place, and must
        // cause no call. An empty dialog array already counts as a listener; with emit deleted,
        // that case logs an error.
        const char* script;
        std::vector<std::string> lines;
    } rows[] = {
        // No listener: nothing built, nothing logged (emit would log).
        { "system.emit = function (n) { console.log('emitted ' + n); };", {} },
        { "system.events = 5; system.emit = function (n) { console.log('emitted ' + n); };", {} },
        { "system.events = { dialog: [] };"
          " system.emit = function (n, o) { console.log(n + ' ' + o.version + ' ' + o.domain + ' ' + o.user + ' '"
          " + o.state.map(function (d) { return d.id + '=' + d.state + (d.rendering ? '' : '!'); }).join()"
          " + ' ' + Object.keys(o.state[0]).join()); };",
          { "dialog 9 pbx.example 40 0=trying,1=early,2=confirmed!,3=terminated,7=terminated id,cid,dir,state,"
            "user,local-display,local-identity,local-target,local-tag,remote-display,remote-identity,"
            "remote-target,remote-tag,rendering,resume" } },
        { "system.events = { dialog: [] }; delete system.emit;", { "Script error dialog" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        // A new context for each row, so a listener or emit function set by one row can't affect
        // the next.
        script_harness h;
        h.run(r.script);
        clear_script_log();
        js_emit_dialog_state(domain, 1, list);
        std::vector<std::string> lines = script_lines();
        ASSERT_EQ(lines.size(), r.lines.size());
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(lines[i].substr(0, r.lines[i].size()), r.lines[i]);
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
    // A user without dialogs: an empty "state".
    script_harness h;
    // Logs the state alone, because the listener script in the rows reads o.state[0], which an
    // empty list doesn't have.
    h.run("system.events = { dialog: [] };"
          "system.emit = function (n, o) { console.log(JSON.stringify(o.state)); };");
    clear_script_log();
    js_emit_dialog_state(domain, 1, dialog_list());
    // The member must be present as an empty array; a missing state would not log as "[]".
    EXPECT_EQ(script_lines(), std::vector<std::string>{ "[]" });
}

} // namespace
