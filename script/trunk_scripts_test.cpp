// Per-trunk script contexts: made only for trunks with a code, their own
// globals, the header and caller-ID answers, file changes, and a deleted
// trunk's context going with its row.
#include "script/trunk_scripts.h"

#include <filesystem>
#include <fstream>

#include "config/trunk_loader.h"
#include "core/file_layer.h"
#include "core/str_literal.h"
#include "script/script_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {

// Replaces the whole file, since std::ofstream truncates on opening. The stream is a temporary
// that closes at the end of the statement, so the text is on disk before the next hook call
// compares it.
void write(const std::string& name, const std::string& text)
{
    std::ofstream("trunk_js/" + name, std::ios::binary) << text;
}

// Each test starts with one domain and one trunk of code "t1". Script contexts, the loader hook,
// the script directory and the working directory are process-wide, so TearDown has to undo what
// SetUp and the test did to them.
class TrunkScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        // Scripts left by an earlier test would otherwise be run here: a stale polyfills.js, for
        // instance, would load into every new context.
        fs::remove_all("trunk_scripts");
        fs::create_directories("trunk_scripts/trunk_js");
        fs::current_path("trunk_scripts");
        set_js_dir(S("trunk_js"));
        build_tables();
        // The domain comes first because make_trunk stores its id in the trunk row.
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        trunk = make_trunk("Carrier", "t1");
        saved_removed = trunk_loader_hooks.trunk_removed;
        trunk_loader_hooks.trunk_removed = drop_trunk_script_context;
    }
    void TearDown() override
    {
        // Takes begin() afresh on each round, because dropping a context removes its entry and
        // would invalidate a kept iterator. The loop ends only because drop_trunk_script_context
        // erases that entry.
        while (!trunk_script_contexts.empty())
            drop_trunk_script_context(trunk_script_contexts.begin()->first);
        trunk_loader_hooks.trunk_removed = saved_removed;
        set_js_dir(S("js"));
        // Without the step back up, the next SetUp would create its directory inside this one,
        // since its paths are relative.
        fs::current_path("..");
    }
    int make_trunk(const char* name, const char* code)
    {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_name, S(name), false, false);
        set(trunks, t, trunks_code, S(code), false, false);
        set(trunks, t, trunks_domain, str_from_int(domain), false, false);
        set(trunks, t, trunks_reg_pass, S("secret"), false, false);
        set(trunks, t, trunks_reg_user, S("me"), false, false);
        return t;
    }
    // Calls the header hook with fixed call data and account 0, and converts the answer to
    // standard strings that EXPECT_EQ can compare and print. The hook's return value goes to
    // last_result, as an empty map alone does not tell an empty code from a missing script.
    std::map<std::string, std::string> headers(int t, int call = 0)
    {
        std::map<str, str> out;
        last_result = js_trunk_headers(t, 0, call, true, S("sip:+4930@carrier.example"), S("+4930100"),
                                       S("Desk"), S("+4930"), out);
        std::map<std::string, std::string> text;
        for (const auto& e : out)
            text[to_std(e.first)] = to_std(e.second);
        return text;
    }
    int domain = 0, trunk = 0;
    bool last_result = false;
    void (*saved_removed)(int) = nullptr;
};

TEST_F(TrunkScripts, HeaderAnswersBecomeEntries)
{
    // Mixes the kinds of member an answer may have: an object with name and uri, a string, a
    // number and an object with only a uri. The number 5 keeps its entry but gets an empty value,
    // not "5".
    write("trunk-t1.js",
          "function header(a) { return { From: { name: 'Desk', uri: 'sip:200@example.com' },"
          " 'p-asserted-identity': '<sip:+4930@example.com>', n: 5, bare: { uri: 'sip:1@x' },"
          " args: [a.uri, a.ani, a.cnam, a.number, a.clip, a.user, typeof a.cobj, a.legs.length,"
          "  a.settings.reg_user, a.settings.reg_pass, a.settings.domain, Object.keys(a).join('/')].join() }; }");
    // In "args" the gap after "true" is a.user, empty for account 0. The gaps after "me" are
    // reg_pass and domain, which stay blank although make_trunk filled both columns. join() writes
    // undefined and "" alike, so this accepts either.
    EXPECT_EQ(headers(trunk),
              (std::map<std::string, std::string>{
                  { "From", "\"Desk\" <sip:200@example.com>" },
                  { "p-asserted-identity", "<sip:+4930@example.com>" },
                  { "n", "" },
                  { "bare", "<sip:1@x>" },
                  { "args", "sip:+4930@carrier.example,+4930100,Desk,+4930,true,,object,0,me,,,"
                            "cobj/legs/settings/uri/ani/cnam/number/clip/user" },
              }));
    EXPECT_TRUE(last_result);
    // Settings come in column-name order.
    write("trunk-t1.js", "function header(a) { var k = Object.keys(a.settings);"
                         " return { sorted: String(k.slice().sort().join() === k.join()) }; }");
    // The script sorts a copy made by slice(), because sort() works in place; sorting k itself
    // would compare the list with itself and pass in any order.
    EXPECT_EQ(headers(trunk), (std::map<std::string, std::string>{ { "sorted", "true" } }));
}

TEST_F(TrunkScripts, EmptyCodeMakesNoContextAndFilesAreReadEveryCall)
{
    int plain = make_trunk("Plain", "");
    write("trunks.js", "var shared = 'shared';");
    write("trunk-t1.js", "function header() { return { x: shared + ' one' }; }");
    EXPECT_EQ(headers(plain), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(last_result);
    str did, ani;
    EXPECT_FALSE(js_trunk_caller_id(plain, S("1"), S("2"), S("3"), S(""), S(""), S(""), did, ani));
    // Checked by id after both hooks ran, so neither of them may have made a context for the empty
    // code.
    EXPECT_EQ(trunk_script_contexts.count(plain), 0u);

    EXPECT_EQ(headers(trunk), (std::map<std::string, std::string>{ { "x", "shared one" } }));
    EXPECT_EQ(trunk_script_contexts.size(), 1u);
    // The new text has the same length as the old and may follow within the same clock tick, so
    // only a comparison of the contents notices it reliably.
    write("trunk-t1.js", "function header() { return { x: shared + ' two' }; }");
    EXPECT_EQ(headers(trunk), (std::map<std::string, std::string>{ { "x", "shared two" } }));
    EXPECT_EQ(trunk_script_contexts.size(), 1u);

    // Two trunks do not see each other's globals.
    int second = make_trunk("Second", "t2");
    write("trunk-t2.js", "var mine = 2; function header() { return { x: typeof header + mine }; }");
    // typeof binds tighter than +, so the script joins "function" and 2.
    EXPECT_EQ(headers(second), (std::map<std::string, std::string>{ { "x", "function2" } }));
    write("trunk-t1.js", "function header() { return { x: typeof mine }; }");
    // typeof on an undeclared name gives "undefined" instead of raising, so a leaked global would
    // show up here as "number".
    EXPECT_EQ(headers(trunk), (std::map<std::string, std::string>{ { "x", "undefined" } }));
    EXPECT_EQ(trunk_script_contexts.size(), 2u);

    // polyfills.js runs once, when a context is made.
    write("polyfills.js", "var poly = 'first';");
    // Needs a new trunk: the contexts of the first two were made before polyfills.js existed and
    // would not pick it up.
    int third = make_trunk("Third", "t3");
    write("trunk-t3.js", "function header() { return { x: poly }; }");
    EXPECT_EQ(headers(third), (std::map<std::string, std::string>{ { "x", "first" } }));
    write("polyfills.js", "var poly = 'second';");
    EXPECT_EQ(headers(third), (std::map<std::string, std::string>{ { "x", "first" } }));

    // A trunk with a code but no files: true, nothing given.
    int bare = make_trunk("Bare", "none");
    EXPECT_EQ(headers(bare), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(last_result);
}

TEST_F(TrunkScripts, DeletedTrunkTakesItsContext)
{
    init_trunks();
    // The redeclared var keeps its old value if the file reruns in the same context, so the count
    // falls back to 0 only in a new one. That makes "1" proof of a clean context.
    write("trunk-t1.js", "var calls = (typeof calls === 'number' ? calls : 0);"
                         " function header() { calls++; return { n: String(calls) }; }");
    EXPECT_EQ(headers(trunk)["n"], "1");
    EXPECT_EQ(headers(trunk)["n"], "2");
    delete_row(trunks, trunk);
    EXPECT_EQ(trunk_script_contexts.count(trunk), 0u);
    // Holds whether or not create_row hands out the freed id again: either way the first answer
    // must be "1".
    int again = make_trunk("Again", "t1");
    EXPECT_EQ(headers(again)["n"], "1");
    // The hook sits on the shared table and would outlive this test. The checks above are EXPECT,
    // not ASSERT, so this line is reached even after one fails.
    set_change_hook(trunks, nullptr);
}

TEST_F(TrunkScripts, CallerIdAnswersAndFailures)
{
    // did and ani start as "keep", which separates an untouched output from an emptied one: an
    // object without "ani" clears it, while a non-object, an exception or a missing function
    // leaves both alone. In the first row to + uri is "2" + "1" = "21", and the distinct digits
    // reveal swapped parameters.
    static const struct {
        const char* script;
        const char* did;
        const char* ani;
        const char* line; // prefix of the one SCRIPT line, or null
    } rows[] = {
        { "function number(a) { return { did: a.to + a.uri, ani: a.from + a.pai + a.ppi + a.rpi + a.settings.name }; }",
          "21", "3456Carrier", nullptr },
        { "function number() { return { did: '101' }; }", "101", "", nullptr },
        { "function number() { return 'no object'; }", "keep", "keep", nullptr },
        { "function number() { throw new Error('x'); }", "keep", "keep", "Script error Trunk headers Carrier (" },
        { "var number = 3;", "keep", "keep", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        write("trunk-t1.js", r.script);
        str did = S("keep"), ani = S("keep");
        clear_script_log();
        EXPECT_TRUE(js_trunk_caller_id(trunk, S("1"), S("2"), S("3"), S("4"), S("5"), S("6"), did, ani));
        EXPECT_EQ(to_std(did), r.did);
        EXPECT_EQ(to_std(ani), r.ani);
        std::vector<std::string> lines = script_lines();
        if (r.line == nullptr) {
            // lines[0] is evaluated only when the expectation fails, so an empty vector is not
            // indexed.
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            // ASSERT stops here on a wrong count, because the next check reads lines[0].
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(r.line, 0), 0u) << lines[0];
        }
    }
}

} // namespace
