// The value-stack operations and the natives of console, JSON and random.
#include "script/values.h"

#include <cmath>
#include <filesystem>

#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {


TEST(ScriptValues, IntegerReadingRules)
{
    script_harness h;
    static const struct {
        const char* expression;
        int32_t get_int;
    } rows[] = {
        { "NaN", 0 }, { "1.9", 1 }, { "-1.9", -1 }, { "1e12", 2147483647 }, { "-1e12", INT32_MIN },
        { "'12'", 0 }, { "true", 0 }, { "undefined", 0 }, { "Infinity", 2147483647 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expression);
        duk_eval_string(h.ctx, r.expression);
        EXPECT_EQ(duk_get_int(h.ctx, -1), r.get_int);
        if (duk_is_number(h.ctx, -1)) {
            EXPECT_EQ(js_to_int32(duk_get_number(h.ctx, -1)), r.get_int);
        }
        duk_pop(h.ctx);
    }
}

TEST(ScriptValues, PropertyReadersNeverCoerce)
{
    script_harness h;
    duk_eval_string(h.ctx, "({ n: 7.5, s: '12', b: true, t: 'text', z: 0 })");
    EXPECT_EQ(js_get_prop_int(h.ctx, -1, "n", -1), 7);
    EXPECT_EQ(js_get_prop_int(h.ctx, -1, "s", -1), -1);
    EXPECT_EQ(js_get_prop_int(h.ctx, -1, "missing", -1), -1);
    EXPECT_TRUE(js_get_prop_bool(h.ctx, -1, "b", false));
    EXPECT_TRUE(js_get_prop_bool(h.ctx, -1, "t", true));
    EXPECT_FALSE(js_get_prop_bool(h.ctx, -1, "z", false));
    EXPECT_EQ(to_std(js_get_prop_string(h.ctx, -1, "t")), "text");
    EXPECT_EQ(to_std(js_get_prop_string(h.ctx, -1, "n")), "");
    EXPECT_EQ(to_std(js_get_prop_string_default(h.ctx, -1, "missing", S("dflt"))), "dflt");
    EXPECT_EQ(to_std(js_get_prop_string_default(h.ctx, -1, "n", S("dflt"))), "");
    // Inherited properties count as present.
    EXPECT_EQ(to_std(js_get_prop_string_default(h.ctx, -1, "toString", S("dflt"))), "");
    EXPECT_EQ(duk_get_top(h.ctx), 1);
    duk_pop(h.ctx);
}

TEST(ScriptValues, BytesCrossAsUint8ArrayAndViewsReadTheirSlice)
{
    script_harness h;
    std::string bytes("a\0b\xff", 4);
    js_push_buffer(h.ctx, from_std(bytes));
    duk_put_global_string(h.ctx, "pushed");
    EXPECT_EQ(h.run("console.log(String(pushed instanceof Uint8Array), String(pushed.length),"
                    " String(pushed[3]));"),
              std::vector<std::string>{ "true 4 255" });
    EXPECT_EQ(to_std(js_get_string(h.ctx, -1)), ""); // empty stack slot reads empty

    duk_eval_string(h.ctx, "var whole = new Uint8Array([0,1,2,3,4,5,6,7]); new Uint8Array(whole.buffer, 2, 4)");
    EXPECT_EQ(to_std(js_get_buffer(h.ctx, -1)), std::string("\x02\x03\x04\x05", 4));
    EXPECT_EQ(to_std(js_get_string_or_buffer(h.ctx, -1)), std::string("\x02\x03\x04\x05", 4));
    duk_pop(h.ctx);
    duk_eval_string(h.ctx, "new DataView(new ArrayBuffer(3), 1)");
    EXPECT_EQ(string_length(js_get_buffer(h.ctx, -1)), 2);
    duk_pop(h.ctx);

    // A number is no buffer: the TypeError reaches the script as the
    // native's exception.
    duk_push_c_function(h.ctx, [](duk_context* ctx) -> duk_ret_t {
        js_push_str(ctx, js_get_string_or_buffer(ctx, 0));
        return 1;
    }, 1);
    duk_put_global_string(h.ctx, "bytesOf");
    EXPECT_EQ(h.run("console.log(bytesOf('txt'));"
                    "try { bytesOf(5); } catch (e) { console.log(e.name); }"),
              (std::vector<std::string>{ "txt", "TypeError" }));
}

TEST(ScriptValues, WritersCorrectNegativeIndexesAndStopNamesAtZero)
{
    script_harness h;
    duk_push_object(h.ctx);
    duk_push_int(h.ctx, 99); // the object is at -2 now
    js_put_prop_string(h.ctx, -2, "s", S("text"));
    js_put_prop_int_cname(h.ctx, -2, "i", -5);
    js_put_prop_number_cname(h.ctx, -2, "d", 2.5);
    js_put_prop_bool_cname(h.ctx, -2, "b", true);
    js_put_prop_str(h.ctx, -2, from_std(std::string("cut\0tail", 8)), S("v"));
    js_put_prop_int(h.ctx, -2, S("j"), 3);
    js_put_prop_number(h.ctx, 0, S("e"), 0.5);
    duk_pop(h.ctx);
    EXPECT_EQ(duk_get_top(h.ctx), 1);
    duk_put_global_string(h.ctx, "made");
    std::vector<int32_t> ints = { 3, -1 };
    js_push_int_array(h.ctx, ints);
    duk_put_global_string(h.ctx, "ints");
    js_push_str_array(h.ctx, { S("x"), S("") });
    duk_put_global_string(h.ctx, "texts");
    EXPECT_EQ(h.run("console.log(JSON.stringify(made), JSON.stringify(ints), JSON.stringify(texts));"),
              std::vector<std::string>{
                  "{\"s\":\"text\",\"i\":-5,\"d\":2.5,\"b\":true,\"cut\":\"v\",\"j\":3,\"e\":0.5} [3,-1] [\"x\",\"\"]" });
}

class ScriptConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("console");
        fs::create_directories("console");
        fs::current_path("console");
        build_tables();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), false, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), false, false);
    }
    void TearDown() override { fs::current_path(".."); }
    int domain = 0;
};

TEST_F(ScriptConsole, LogJoinsTextsAtTheLeadingLevel)
{
    script_harness h;
    static const struct {
        const char* script;
        int level;                    // of the one line; 0 for none
        const char* line;
    } rows[] = {
        { "console.log(3, 'a', 'b');", 3, "a b" },
        { "console.log('plain');", 5, "plain" },
        { "console.log(7);", 7, "" },
        { "console.log();", 5, "" },
        { "console.log(4.9, 'x');", 4, "x" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        h.run(r.script);
        std::vector<logged_line> lines = logged_in(LOG_SCRIPT);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, r.level);
        EXPECT_EQ(lines[0].text, r.line);
    }
    // A number after a text throws the plain string and logs nothing.
    EXPECT_EQ(h.run("try { console.log('a', 3); } catch (e) { console.log(typeof e + ': ' + e); }"),
              std::vector<std::string>{ "string: console.log without string argument" });
    // Below the category's level nothing is written.
    set_log_level(LOG_SCRIPT, S("2"));
    EXPECT_TRUE(h.run("console.log(3, 'hidden');").empty());
}

TEST_F(ScriptConsole, TraceNamesItsCategoryAndDomain)
{
    script_harness h;
    set_domain_log_level(domain, LOG_SIP, S("9"));
    set_domain_log_length(domain, -1);
    static const struct {
        const char* script;
        int category; // -1: nothing logged
        int level;
        bool domain;
    } rows[] = {
        { "console.trace('SIP', 4, 'pbx.example', 'm', 'detail');", LOG_SIP, 4, true },
        { "console.trace('sip', 4, '', 'm');", LOG_SCRIPT, 4, false },
        { "console.trace('TFTP', 6, '', 'm');", 10, 6, false },
        { "console.trace('BILLING', 2, '', 'm');", 19, 2, false },
        { "console.trace('', 1, '', 'm');", LOG_SCRIPT, 1, false },
        { "console.trace('SIP', 4, 'm');", -1, 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        clear_script_log();
        int domain_entries = domain_log(domain).entries.size;
        EXPECT_TRUE(js_run_script(S(r.script)));
        EXPECT_EQ(domain_log(domain).entries.size - domain_entries, r.domain ? 1 : 0);
        std::vector<std::string> lines = logged_lines();
        if (r.category < 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        std::vector<logged_line> in = logged_in(r.category);
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0].text, "m");
        EXPECT_EQ(in[0].level, r.level);
    }
}

TEST(ScriptJson, OneArgumentEachWithTheEngineRules)
{
    script_harness h;
    expect_js_cases(h, {
        { "console.log(JSON.stringify({ a: [1, 'x'], b: null }, null, 4));", { "{\"a\":[1,\"x\"],\"b\":null}" } },
        { "console.log(String(JSON.stringify(undefined)));", { "undefined" } },
        { "console.log(JSON.parse('{\"k\":[true,2]}', function () { return 0; }).k.join('|'));", { "true|2" } },
        { "try { JSON.parse('{\"k\":'); } catch (e) { console.log(e.name); }", { "SyntaxError" } },
        { "console.log(String(JSON.parse.length), String(typeof JSON.foo));", { "1 undefined" } },
    });
}

TEST(ScriptRandom, BytesCharactersAndRanges)
{
    script_harness h;
    expect_js_cases(h, {
        { "var b = system.randomBytes(0); console.log(String(b instanceof Uint8Array), String(b.length));",
          { "true 0" } },
        { "console.log(String(system.randomBytes(16).length));", { "16" } },
        { "console.log(String(/^[ab]{4}$/.test(system.randomBytes(4, 'ab'))));", { "true" } },
        { "console.log('[' + system.randomBytes(-1, 'ab') + ']');", { "[]" } },
        { "console.log('[' + system.randomBytes(3, '') + ']');", { "[]" } },
        { "try { system.randomBytes('4'); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "try { system.randomBytes(4, 5); } catch (e) { console.log(e.name); }", { "TypeError" } },
        { "try { system.randomBytes(-1); } catch (e) { console.log(e.name); }", { "RangeError" } },
        { "console.log(String(system.random(5, 5)));", { "0" } },
        { "var ok = true; for (var i = 0; i < 200; i++) { if (system.random(0, 1) !== 0) ok = false; }"
          "console.log(String(ok));", { "true" } },
        { "var seen = {}; for (var i = 0; i < 400; i++) { var v = system.random(10, 20);"
          " if (v < 10 || v > 19 || v !== Math.floor(v)) throw 'out ' + v; seen[v] = 1; }"
          "console.log(String(Object.keys(seen).length));", { "10" } },
        { "var v = system.random(-3, -1); console.log(String(v === -3 || v === -2));", { "true" } },
        { "try { system.random('a', 2); } catch (e) { console.log(e.name); }", { "TypeError" } },
    });
}

} // namespace
