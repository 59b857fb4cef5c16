// The template engine in process on fresh tables: placeholders and unknown
// names, conditions and their stack, request-parameter keywords, the
// account loop and its count, secret offsets in nested output, escaping,
// and the nesting cap.
#include <gtest/gtest.h>

#include <filesystem>

#include "calls/presence/registrar.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "provisioning/pnp_test_util.h"
#include "provisioning/template_keywords.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"

namespace {

class TemplateEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("engine_scratch");
        fs::create_directories("engine_scratch");
        fs::current_path("engine_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        pnp_parameter_decls.clear();
        saved = registrar_hooks;
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        const char* names[] = { "40", "41", "42" };
        const char* first[] = { "Ann", "Bob", "Cy" };
        const char* passwords[] = { "pw-40", "pw-41", "pw-42" };
        for (int i = 0; i < 3; i++) {
            int a = pnp_test_account(domain, names[i], "extensions");
            set_account_setting(a, S("first_name"), str_from_cstr(first[i]));
            set_account_setting(a, S("password"), str_from_cstr(passwords[i]));
            accounts.push_back(a);
        }
    }
    void TearDown() override
    {
        registrar_hooks = saved;
        pnp_parameter_decls.clear();
        std::filesystem::current_path("..");
    }
    std::string expand(const std::string& text, const std::vector<int>& list, const char* encoding = "ascii",
                       int loop_index = 1)
    {
        secrets.clear();
        return to_std(pnp_expand_template(domain, from_std(text), S("cfg.txt"), str_from_cstr(encoding), list,
                                          parameters, loop_index, secrets));
    }
    int domain = 0;
    std::vector<int> accounts;
    pnp_request_parameters parameters;
    pnp_secret_ranges secrets;
    registrar_services saved;
};

TEST_F(TemplateEngine, PlaceholdersConditionsAndWords)
{
    static const struct {
        const char* text;
        const char* want;
    } rows[] = {
        { "plain text, no placeholder", "plain text, no placeholder" },
        { "a { b", "a { b" },                                     // '{' without '}'
        { "a } b", "a } b" },                                     // '}' before any '{'
        { "{open-curly}x{close-curly}", "{x}" },
        { "[{ Hello  World }]", "[ Hello  World ]" },             // unknown: as found, blanks kept
        { "a{b{c}d}", "a{bcd}" },                                 // the innermost pair is the placeholder
        { "{}", "" },
        { "{presence}{speed-label}{loop-end}", "presencespeed-labelloop-end" }, // reserved names
        { "{fi}{else}{elif \"a\" == \"a\"}{fi_gt}", "fielseelif \"a\" == \"a\"fi_gt" }, // empty stack
        { "{if \"a\" == \"A\"}y{else}n{fi}", "y" },               // text ignores case
        { "{IF \"a\" == \"a\"}y{FI}", "y" },                      // keywords ignore case
        { "{if \"10\" > \"9\"}y{else}n{fi}", "y" },               // numbers
        { "{if \"1.10\" > \"1.9\"}y{else}n{fi}", "y" },           // versions
        { "{if \"b\" > \"a\"}y{else}n{fi}", "y" },                // text
        { "{if \"10.0.0.2\" > \"9.0.0.1\"}y{else}n{fi}", "y" },   // addresses
        { "{if lines == 2}y{else}n{fi}", "n" },                   // 2 is a name, not a number
        { "{if lines == \"2\"}y{else}n{fi}", "y" },
        { "{if \"a\" = \"a\"}y{else}n{fi}", "n" },                // no operator
        { "{if \"a\" == \"b\" || \"c\" == \"c\" && \"d\" == \"d\"}y{else}n{fi}", "y" },
        { "{if \"a\" == \"b\"}{if \"a\" == \"a\"}1{else}2{fi}{else}3{fi}", "3" }, // inner else stays off
        { "{if \"a\" == \"b\"}{if \"a\" == \"b\"}1{else}2{fi}4{fi}5", "5" },
        { "{if \"a\" == \"a\"}1{elif \"b\" == \"b\"}2{else}3{fi}", "1" },       // elif after a true branch
        { "{if \"a\" == \"b\"}1{elif \"b\" == \"b\"}2{elif \"c\" == \"c\"}3{else}4{fi}", "2" },
        { "{if \"a\" == \"b\"}1{elif \"b\" == \"c\"}2{else}3{fi}", "3" },
        { "{if \"a\" == \"b\"}never closed", "" },               // an unclosed false if hides the rest
        { "{if \"a\" == \"a\"}1{fi}{fi}", "1fi" },                // surplus closing is text
        { "{if_parm model DESK-1}y{fi_parm}{ifn_parm model desk-1}n{fin_parm}", "y" },
        { "{if_model X9 desk-1}y{fi_model}{if_model X9}n{fi}", "y" },
        { "{if_attr ua ^Desk}y{fi_attr}{if_attr ua ^Wall}n{fi}", "y" },
        { "{if_parm absent \"\"}y{fi}", "" },                     // the quotes stay in the word
        { "{get ua}|{get \"lit\"}|{get nothing}", "Desk 1|lit|" },
        { "{if \"a\" == \"b\"}{get ua}{set first_name Zed}{fi}{get first_name}", "Ann" },
        { "{ere out ua !^Desk\\ (.*)$!n\\1!}{get out}", "n1" },
        { "{if \"a\" == \"b\"}{ere late ua !^(D)!\\1!}{fi}{get late}", "D" }, // ere also when inactive
        { "{lc}:{lc 2}:{loop-count 5}", "1:3:6" },
        { "{log 5 ua \"lit\"}", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        parameters.clear();
        parameters[S("model")] = S("Desk-1");
        parameters[S("ua")] = S("Desk 1");
        parameters[S("lines")] = S("2");
        EXPECT_EQ(expand(r.text, { accounts[0] }), r.want);
    }
    EXPECT_TRUE(was_logged("LOG Desk 1 lit"));
    // Reading a parameter through if_parm creates it.
    parameters.clear();
    expand("{if_parm absent x}{fi}", {});
    EXPECT_EQ(parameters.count(S("absent")), 1u);
}

TEST_F(TemplateEngine, EscapesForTheEncoding)
{
    static const struct {
        const char* encoding;
        const char* want;
    } rows[] = {
        { "json", "a\\\"b" },
        { "xml", "a&quot;b" },
        { "ascii", "a\"b" },
        { "", "a\"b" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.encoding);
        parameters[S("q")] = S("a\"b");
        EXPECT_EQ(expand("{get q}", { accounts[0] }, r.encoding), r.want);
    }
}

TEST_F(TemplateEngine, AccountLoopsAndTheirCount)
{
    static const struct {
        const char* text;
        int loop_index;
        const char* want;
    } rows[] = {
        { "{loop-start 1 3}[{lc}{get first_name}]{loop-end}{lc 0}", 1, "[1Ann][2Bob]2" },
        { "{loop-start}[{lc}]{loop-end}{lc 0}", 1, "[1][2][3]3" },
        { "{loop-start}[{lc}]{loop-end}{lc 0}", 0, "[1][2][3]3" },
        { "{loop-start 0 2}[{lc}]{loop-end}", 1, "[0][1]" },
        { "{loop-start 5}[{lc}]{loop-end}", 1, "[5][6][7]" },
        { "{loop-start}a{lc}b", 1, "a1a2a3b" },                 // no loop-end: body to the last placeholder
        { "{loop-start}x{loop-end }y{loop-end}z", 1, "xloop-end yxloop-end yxloop-end yz" },
        { "{if \"a\" == \"b\"}{loop-start}x{loop-end}{fi}{lc}", 1, "3" }, // counts while inactive
        { "{loop-start}{if \"a\" == \"b\"}{fi}{fi}{loop-end}", 1, "fififi" }, // own stack per body
        { "{use-account 2}{get first_name}{use-account 4}[{get first_name}]{use-account 0}[{get first_name}]", 1,
          "Bob[][]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(expand(r.text, accounts, "ascii", r.loop_index), r.want);
    }
    // Without accounts a loop takes nothing and leaves 0.
    EXPECT_EQ(expand("{loop-start}x{loop-end}{lc}", {}), "0");
}

TEST_F(TemplateEngine, SecretsAreRecordedAtTheirOffsetInTheWholeOutput)
{
    std::string out = expand("head {password};{loop-start}<{password}>{loop-end}{get web_pass}", accounts, "xml");
    ASSERT_EQ(out, "head pw-40;<pw-40><pw-41><pw-42>");
    pnp_secret_ranges want = { { 5, 5 }, { 12, 5 }, { 19, 5 }, { 26, 5 } };
    EXPECT_EQ(secrets, want);
    // get of a credential column is recorded like the value keywords.
    set_account_setting(accounts[0], S("web_pass"), S("w<p"));
    out = expand("x{get web_pass}{get first_name}{get password}", { accounts[0] }, "xml");
    EXPECT_EQ(out, "xw&lt;pAnnpw-40");
    want = { { 1, 6 }, { 10, 5 } };
    EXPECT_EQ(secrets, want);
}

TEST_F(TemplateEngine, SetWritesTheCurrentAccountOnly)
{
    EXPECT_EQ(expand("{set first_name Zed}{get first_name}", { accounts[1] }), "Zed");
    EXPECT_EQ(to_std(get_account_setting(accounts[1], S("first_name"))), "Zed");
    EXPECT_EQ(expand("{set first_name Nobody}{get first_name}", {}), "");
    EXPECT_EQ(to_std(get_account_setting(accounts[0], S("first_name"))), "Ann");
}

TEST_F(TemplateEngine, ComparesDeclaredParametersWithIfGt)
{
    pnp_parameter_decl d;
    d.default_value = S("5");
    pnp_parameter_decls[S("keys")] = d;
    EXPECT_EQ(expand("{if_gt keys 3}y{else}n{fi_gt}{if_gt keys 7}y{else}n{fi_gt}", { accounts[0] }), "yn");
    int row = create_row(pnp_parms, false);
    set(pnp_parms, row, pnp_parms_name, S("keys"), false, false);
    set(pnp_parms, row, pnp_parms_domain, str_from_int(domain), false, false);
    set(pnp_parms, row, pnp_parms_value, S("9"), true, false);
    EXPECT_EQ(expand("{if_gt keys 7}y{else}n{fi_gt}", { accounts[0] }), "y");
    // Undeclared: logged, and the branch is taken.
    EXPECT_EQ(expand("{if_gt other 100}y{else}n{fi_gt}", { accounts[0] }), "y");
    EXPECT_TRUE(was_logged("PnP parameter other not found"));
}

// An expansion entered again from inside an expansion (here through the
// last-call hook every expansion calls) stops at the nesting cap with one
// line instead of exhausting the stack.
int reentries = 0;
std::vector<std::string> nested_results;
void expand_again(int account)
{
    reentries++;
    pnp_request_parameters p;
    pnp_secret_ranges s;
    std::vector<int> one = { account };
    nested_results.push_back(
        to_std(pnp_expand_template(0, S("deeper"), S("self.cfg"), S("ascii"), one, p, 0, s)));
}

TEST_F(TemplateEngine, NestingIsCappedWithOneLine)
{
    reentries = 0;
    nested_results.clear();
    registrar_hooks.update_last_call = expand_again;
    EXPECT_EQ(expand("top", { accounts[0] }), "top");
    EXPECT_EQ(reentries, PNP_MAX_NESTING);
    ASSERT_FALSE(nested_results.empty());
    EXPECT_EQ(nested_results.front(), "");  // the one past the cap
    EXPECT_EQ(nested_results.back(), "deeper");
    int lines = 0;
    for (const std::string& line : logged_lines())
        lines += line.find("nested deeper than 16") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // The next outermost call starts afresh.
    registrar_hooks.update_last_call = nullptr;
    EXPECT_EQ(expand("again", { accounts[0] }), "again");
}

} // namespace
