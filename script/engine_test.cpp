// The script host: loading with its change check, the manifest, error
// reports, the REST runner, hooks in both styles, exception safety, the
// counted heap and the limits.
#include "script/engine.h"

#include <filesystem>
#include <fstream>

#include "core/file_layer.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "script/values.h"

namespace fs = std::filesystem;

namespace {


// Drives the script host with small texts and hooks and judges it mainly by the captured log
// lines, which is why clear_script_log separates a set-up from the step under test. A stack top of
// zero shows that a call left nothing behind on the engine's stack. The limits are process-wide,
// so tests that lower them save the old value and restore it. The manifest and global context
// tests write real files below the working directory and point the host there before loading; the
// global context, once made, stays for the rest of the process.
void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Passes the text directly, so the change check is tested without a file in between.
void load(script_harness& h, const char* name, const std::string& text)
{
    js_load_file(h.ctx, S(name), from_std(text));
}

TEST(ScriptLoad, RunsAChangedTextOnceAndTurnsTheOldOneOff)
{
    script_harness h;
    // This off logs the global filename, which shows that the loader sets it before calling off.
    h.run("system.off = function () { console.log('off ' + filename); };");
    clear_script_log();
    load(h, "a.js", "console.log('run a');");
    // Same name and same text: neither off nor the script runs, so two lines are expected and not
    // four.
    load(h, "a.js", "console.log('run a');");
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "off a.js", "run a" }));
    clear_script_log();
    // A changed text calls off again, ahead of the new run.
    load(h, "a.js", "console.log('run b');");
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "off a.js", "run b" }));
    EXPECT_EQ(duk_get_top(h.ctx), 0);

    // A missing file on its first load is the empty text: nothing runs.
    clear_script_log();
    load(h, "none.js", "");
    EXPECT_TRUE(script_lines().empty());
}

TEST(ScriptLoad, ReportsCompileErrorsOnceAndThrowsInBothForms)
{
    script_harness h;
    load(h, "bad.js", "var x = ;");
    // The broken text was stored before it was compiled, so this second load is skipped and logs
    // nothing.
    load(h, "bad.js", "var x = ;");
    std::vector<std::string> lines = script_lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a prefix test; the engine's wording after "SyntaxError" is left
    // open.
    EXPECT_EQ(lines[0].rfind("Compilation for bad.js failed: SyntaxError", 0), 0u) << lines[0];
    EXPECT_EQ(logged_in(LOG_SCRIPT)[0].level, 1);

    std::string foo;
    for (int i = 1; i < 12; i++)
        foo += "var v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    foo += "throw new Error('boom');\n";
    static const struct {
        const char* name;
        std::string text;
        const char* line;
    } rows[] = {
        { "foo.js", foo, "Script error Load foo.js (foo.js:12)" },
        { "str.js", "throw 'plain';", "Script error Load str.js" },
        { "num.js", "throw 42;", "Script error Load num.js" },
    };
    // The thrown string and number carry no file or line, so their expected lines end after the
    // name.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_script_log();
        load(h, r.name, r.text);
        EXPECT_EQ(script_lines(), std::vector<std::string>{ r.line });
        // Errors at run time are logged at level 2, compile errors at level 1.
        EXPECT_EQ(logged_in(LOG_SCRIPT)[0].level, 2);
    }
    // Definitions made before the throw stay.
    EXPECT_TRUE(h.run("if (v11 !== 11) throw 'lost';").empty());
}

TEST(ScriptLoad, SystemOffThrowingDoesNotStopTheLoad)
{
    script_harness h;
    // Throws a plain string, so the report has no origin; "loaded" must still follow it.
    h.run("system.off = function () { throw 'no'; };");
    clear_script_log();
    load(h, "x.js", "console.log('loaded');");
    EXPECT_EQ(script_lines(), (std::vector<std::string>{ "Script error Turn off x.js", "loaded" }));
}

TEST(ScriptRun, AnswersFalseForErrorsAndKeepsWhatItSets)
{
    script_harness h;
    bool ok = true;
    std::vector<std::string> lines = h.run("1+", &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Compilation failed: SyntaxError", 0), 0u) << lines[0];

    EXPECT_TRUE(h.run("system.x = 'kept';", &ok).empty());
    EXPECT_TRUE(ok);
    // The same text runs again each time it is posted.
    h.run("system.n = (system.n || 0) + 1;");
    // The first run makes n 1 and this one makes it 2; js_load_file would have skipped the
    // repeated text.
    h.run("system.n = (system.n || 0) + 1;");

    str seen;
    // ctx stays null, so the hook runs in js_global_context.
    js_hook_call call;
    call.function = "probe";
    call.error_label = S("probe");
    // The result has to be taken here, because js_call_hook resets the stack before it returns.
    call.read = [](duk_context* ctx, void* data) { *static_cast<str*>(data) = js_get_string(ctx, -1); };
    call.data = &seen;
    h.run("system.probe = function () { return system.x + ' ' + system.n + ' ' + (this === system); };");
    EXPECT_TRUE(js_call_hook(call));
    // The final true comes from the unguarded style, which passes system as this.
    EXPECT_EQ(to_std(seen), "kept 2 true");

    // "script" is the name js_run_script compiles under, and the throw is on its first line.
    EXPECT_EQ(h.run("throw new Error('x');", &ok), std::vector<std::string>{ "Script error Load script (script:1)" });
    EXPECT_FALSE(ok);
}

// Carries the arguments in and the result out through the hook's single data pointer.
struct hook_args {
    std::string text;
    int number;
    str result;
};

int push_hook_args(duk_context* ctx, void* data)
{
    hook_args* a = static_cast<hook_args*>(data);
    js_push_str(ctx, from_std(a->text));
    duk_push_int(ctx, a->number);
    // Must equal the number of values pushed, since the engine takes that many from the stack as
    // arguments.
    return 2;
}

void read_hook_result(duk_context* ctx, void* data)
{
    static_cast<hook_args*>(data)->result = js_get_string(ctx, -1);
}

TEST(ScriptHook, MethodAndGuardedStyles)
{
    script_harness h;
    // Strict mode matters: a sloppy function would see the global object in place of an undefined
    // this, and the guarded rows could not tell the difference.
    h.run("system.m = function (t, n) { 'use strict'; return (this === system) + ' ' + t + ' ' + n; };"
          "system.sms = { recv: function (t, n) { 'use strict'; return 'sms ' + t + (this === undefined); } };");
    static const struct {
        const char* function;
        bool guarded;
        bool ok;
        const char* result;
        const char* line; // prefix of the one SCRIPT line, or null for none
    } rows[] = {
        { "m", false, true, "true hi 7", nullptr },
        { "m", true, true, "false hi 7", nullptr },
        { "sms.recv", true, true, "sms hitrue", nullptr },
        { "missing", true, false, "", nullptr },
        { "missing", false, false, "", "Script error label missing (" },
        { "nosuch.deep", true, false, "", nullptr },
        { "nosuch.deep", false, false, "", "Script error label nosuch.deep" },
    };
    // A missing function is silent in guarded style and one reported line in method style. In
    // both, read is not called and the result stays empty.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.function) + (r.guarded ? " guarded" : " method"));
        clear_script_log();
        // Made anew for each row, so a result left from the row before cannot pass for a new one.
        hook_args args{ "hi", 7, str() };
        js_hook_call call;
        call.function = r.function;
        call.guarded = r.guarded;
        call.scope_label = S("Probe scope");
        call.error_label = from_std(std::string("label ") + r.function);
        call.catch_all = S("JavaScript threw error for probe");
        call.push = push_hook_args;
        call.read = read_hook_result;
        call.data = &args;
        EXPECT_EQ(js_call_hook(call), r.ok);
        EXPECT_EQ(to_std(args.result), r.result);
        std::vector<std::string> lines = script_lines();
        if (r.line == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(r.line, 0), 0u) << lines[0];
        }
        EXPECT_EQ(duk_get_top(h.ctx), 0);
    }
}

// Counts its destructions; stands beside a str in the native's frame.
int destroyed = 0;
struct destroy_counter {
    ~destroy_counter() { destroyed++; }
};
str shared_text;

duk_ret_t native_with_locals(duk_context* ctx)
{
    // Both locals are alive when duk_require_int raises, so unwinding has to destroy them.
    destroy_counter counter;
    str local = shared_text; // joins the ring of sharers
    (void)duk_require_int(ctx, 0);
    // Not reached in this test, because the argument 'x' is not a number.
    append(local, S("never"));
    return 0;
}

TEST(ScriptSafety, NativeLocalsAreDestroyedWhenARequiredReadFails)
{
    script_harness h;
    shared_text = S("shared bytes of the native");
    duk_push_global_object(h.ctx);
    duk_push_c_function(h.ctx, native_with_locals, 1);
    duk_put_prop_string(h.ctx, -2, "probe");
    duk_pop(h.ctx);
    destroyed = 0;
    // The script's own catch receives the error, so the exception has to pass through the native's
    // frame first.
    EXPECT_EQ(h.run("try { probe('x'); } catch (e) { console.log(e.name); }"),
              std::vector<std::string>{ "TypeError" });
    EXPECT_EQ(destroyed, 1);
    // Just shared_text itself remains; a skipped destructor for local would leave a second
    // reference.
    EXPECT_EQ(count_references(shared_text), 1);
    // The variable is global, so its text would otherwise outlive the test.
    str_clear(shared_text);
}

TEST(ScriptSafety, UnprotectedErrorsInAHookBodyLeaveTheContextUsable)
{
    script_harness h;
    h.run("system.answer = function () { return 'not a number'; };");
    duk_gc(h.ctx, 0);
    // A second collection can free objects that finalizers held back in the first, which gives a
    // steadier starting count.
    duk_gc(h.ctx, 0);
    int64_t before = js_heap_bytes;
    js_hook_call call;
    call.function = "answer";
    call.catch_all = S("JavaScript threw error for answer");
    // The hook's own reading, outside the protected call, raises.
    call.read = [](duk_context* ctx, void*) { (void)duk_require_int(ctx, -1); };
    clear_script_log();
    // The number of rounds makes a small leak visible: 5 bytes lost per call would add 5000, more
    // than the 4096 allowed below.
    for (int i = 0; i < 1000; i++)
        ASSERT_FALSE(js_call_hook(call));
    EXPECT_EQ(count_logged("JavaScript threw error for answer"), 1); // folded repeats
    EXPECT_EQ(duk_get_top(h.ctx), 0);
    bool ok = false;
    // The same function still answers, so the failures came from the host's reading and did no
    // harm to the context.
    EXPECT_EQ(h.run("console.log('still ' + system.answer());", &ok),
              std::vector<std::string>{ "still not a number" });
    EXPECT_TRUE(ok);
    duk_gc(h.ctx, 0);
    duk_gc(h.ctx, 0);
    EXPECT_LE(js_heap_bytes, before + 4096);
}

TEST(ScriptSafety, CborRoundTrip)
{
    script_harness h;
    // The decoded value is compared as JSON text, which covers the nesting, the numbers and the
    // string in one line.
    EXPECT_EQ(h.run("var b = CBOR.encode({ a: [1, 2, 'x'] });"
                    "console.log(String(b instanceof ArrayBuffer), JSON.stringify(CBOR.decode(b)));"),
              (std::vector<std::string>{ "true {\"a\":[1,2,\"x\"]}" }));
}

TEST(ScriptLimits, ALoopingScriptIsStoppedAndReported)
{
    script_harness h;
    int64_t saved = js_time_limit_ms;
    // Short enough to keep the test quick. The limit is read when the outermost entry opens, so it
    // has to be set before h.run.
    js_time_limit_ms = 100;
    // The catch cannot keep it going: the stop repeats until the entry ends.
    bool ok = true;
    std::vector<std::string> lines =
        h.run("for (;;) { try { for (;;) {} } catch (e) { console.log('caught'); } }", &ok);
    EXPECT_FALSE(ok);
    // The script's catch may get to log between the two, so the first and last lines are checked
    // and not the exact number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Script ran longer than 100 ms, stopped");
    EXPECT_EQ(lines.back(), "Script error Load script (script:1)");
    js_time_limit_ms = saved;
    // A new entry starts with a fresh deadline, so the stop does not carry over.
    EXPECT_EQ(h.run("console.log('after');", &ok), std::vector<std::string>{ "after" });
    EXPECT_TRUE(ok);
}

TEST(ScriptLimits, HeapCapRefusesAllocationsWithAnError)
{
    script_harness h;
    int64_t saved = js_heap_limit_bytes;
    // Set relative to the current count, so memory held by other heaps does not matter. About four
    // of the 1 MiB arrays fit, and they are too large for the reserve that the small error object
    // may use.
    js_heap_limit_bytes = js_heap_bytes + (4 << 20);
    EXPECT_EQ(h.run("var keep = []; try { for (;;) keep.push(new Uint8Array(1 << 20)); }"
                    " catch (e) { keep = null; console.log(e.name + ' ' + e.message); }"),
              std::vector<std::string>{ "Error alloc failed" });
    js_heap_limit_bytes = saved;
    EXPECT_EQ(h.run("console.log('after');"), std::vector<std::string>{ "after" });
}

TEST(ScriptHeap, CountsPoolBlocksOfEveryHeap)
{
    // Taken as a baseline rather than assumed to be zero, since other heaps may be alive.
    int64_t start = js_heap_bytes;
    duk_context* ctx = js_create_heap();
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(js_heap_bytes, start);
    duk_destroy_heap(ctx);
    // Returning exactly to the baseline shows that allocation, resizing and freeing count the same
    // block sizes.
    EXPECT_EQ(js_heap_bytes, start);
}

TEST(ScriptContext, ManifestNamesOnlyAnObjectsMembers)
{
    static const struct {
        const char* manifest; // null: no file
        std::vector<std::string> lines;
    } rows[] = {
        { "{\"b.js\":1,\"a.js\":0}", { "a", "b" } },
        { "{\"b.js\":true,\"missing.js\":1}", { "b" } },
        { "[\"a.js\",\"b.js\"]", {} },
        { "\"a.js\"", {} },
        { "{\"a.js\":1,", {} },
        { nullptr, {} },
    };
    // Clears files left by an earlier run, which could otherwise be loaded.
    fs::remove_all("scripts_m");
    set_js_dir(S("scripts_m"));
    write("scripts_m/a.js", "console.log('a');");
    write("scripts_m/b.js", "console.log('b');");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.manifest != nullptr ? r.manifest : "no file");
        // The row without a manifest must not find the one written for the row before.
        fs::remove("scripts_m/manifest.json");
        if (r.manifest != nullptr)
            write("scripts_m/manifest.json", r.manifest);
        // The change check is kept per context; reusing the last row's context would skip b.js as
        // unchanged.
        script_harness h;
        js_load_manifest(h.ctx);
        EXPECT_EQ(script_lines(), r.lines);
    }
}

// The one global context of the process: made once, from files on disk.
TEST(ScriptContext, LoadsSystemScriptsThenTheManifestInByteOrder)
{
    // Capture has to start before the context is made, because the system scripts log while they
    // load.
    log_capture_all();
    fs::remove_all("scripts_a");
    set_js_dir(S("scripts_a"));
    write("scripts_a/polyfills.js", "console.log('polyfills');");
    // The three leading bytes are the UTF-8 byte order mark; the script must run in spite of them.
    write("scripts_a/internals.js", "\xEF\xBB\xBF" "console.log('internals after a mark');");
    // Three of the thirteen system scripts exist here; the absent ones must add no log line.
    write("scripts_a/stats.js", "console.log('stats');");
    // b.js is written first, yet "a" is expected before "b".
    write("scripts_a/manifest.json", "{\"b.js\":1,\"a.js\":0}");
    write("scripts_a/a.js", "console.log('a');");
    write("scripts_a/b.js", "console.log('b');");
    // Not among the system scripts, so it stays unloaded until js_pbx_init asks for it.
    write("scripts_a/pbxinit.js", "system.pbxInit = function () { 'use strict'; console.log('init ' + this); };");
    duk_context* ctx = js_create_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(script_lines(),
              (std::vector<std::string>{ "polyfills", "internals after a mark", "stats", "a", "b" }));
    clear_script_log();
    // A repeated call returns the same context and loads nothing again.
    EXPECT_EQ(js_create_context(), ctx);
    EXPECT_TRUE(script_lines().empty());

    // The stash holds the four callback objects.
    duk_push_global_stash(ctx);
    for (const char* kind : { "webclient", "timeout", "mysql", "cgiclient" }) {
        duk_get_prop_string(ctx, -1, kind);
        EXPECT_TRUE(duk_is_object(ctx, -1)) << kind;
        duk_pop(ctx);
    }
    duk_pop(ctx);

    js_pbx_init();
    // Guarded style passes no this, and the strict function shows it as undefined.
    EXPECT_EQ(script_lines(), std::vector<std::string>{ "init undefined" });

    // A stored system file reloads only when its text changed.
    clear_script_log();
    write("scripts_a/a.js", "console.log('a2');");
    js_reload_file(S("a.js"));
    // The text was stored by the reload just before, so "a2" is logged once.
    js_reload_file(S("a.js"));
    EXPECT_EQ(script_lines(), std::vector<std::string>{ "a2" });
}

} // namespace
