// The account and domain keywords on fresh tables: MAC forms, the domain's
// alias and codes, emergency numbers with empty parts, enum mappings,
// request attributes, and parameters expanded as templates with their
// secrets at their place in the whole output.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Drives the account and request keywords through the complete template expander instead of
// calling the handlers directly. Each test gets newly built tables in a scratch directory, one
// domain and one extension named 40. The expand helper takes the template, the accounts it is for
// and an encoding, reads the request from the parameters member and leaves the positions of
// secrets in the secrets member. Tests therefore set up settings, rows or parameters first,
// expand, and then compare the text.
class TemplateAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Leftovers of an aborted run would otherwise feed old data into the new tables. The path
        // is relative, so TearDown must step back up before the next test repeats this.
        fs::remove_all("accounts_scratch");
        fs::create_directories("accounts_scratch");
        fs::current_path("accounts_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        // The declarations are global and outlive the fixture, so they are emptied both here and
        // in TearDown.
        pnp_parameter_decls.clear();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        set(domains, domain, domains_mb_prefix, S("*97"), true, false);
        set(domains, domain, domains_e911, S("911  112"), true, false);
        a = pnp_test_account(domain, "40", "extensions");
        set_account_setting(a, S("password"), S("s&cret"));
        set(users, a, users_param1, S("one<"), true, false);
    }
    void TearDown() override
    {
        pnp_parameter_decls.clear();
        std::filesystem::current_path("..");
    }
    std::string expand(const std::string& text, const std::vector<int>& list, const char* encoding = "ascii")
    {
        // Cleared first, so that a check sees only the ranges of the latest expansion.
        secrets.clear();
        return to_std(pnp_expand_template(domain, from_std(text), S("cfg.txt"), str_from_cstr(encoding), list,
                                          parameters, 0, secrets));
    }
    void alias(const char* name)
    {
        int row = create_row(domain_alias, false);
        set(domain_alias, row, domain_alias_domain, str_from_int(domain), true, false);
        set(domain_alias, row, domain_alias_name, str_from_cstr(name), true, false);
    }
    int domain = 0, a = 0;
    pnp_request_parameters parameters;
    pnp_secret_ranges secrets;
};

TEST_F(TemplateAccounts, ValuesOfTheAccountAndTheRequest)
{
    // The rows run with xml encoding to show which keywords escape: one< comes out as one&lt;,
    // while the request attribute Desk&1 is written raw.
    static const struct {
        const char* mac; // nullptr: none in the request
        const char* text;
        bool with_account;
        const char* want;
    } rows[] = {
        { "000413A1B2C3", "{mac colon}", true, "00:04:13:a1:b2:c3" },
        { "000413A1B2C3", "{mac}", true, "000413A1B2C3" },
        { nullptr, "{mac}|{mac colon}", false, "000000000000|00:00:00:00:00:00" },
        { "", "{mac}", false, "000000000000" },
        { nullptr, "{account}|{domain}|{mwicallback}", true, "40|pbx.example|*9740" },
        { nullptr, "[{account}{domain}{mwicallback}{parameter1}{emergency-numbers}]", false, "[]" },
        { nullptr, "{parameter1}|{parameter2}", true, "one&lt;|" },
        { nullptr, "{emergency-numbers ,}", true, "911,,112" },
        { nullptr, "{emergency-numbers}", true, "911  112" },
        { nullptr, "{starcode mb_prefix}|{starcode}", true, "*97|" },
        { nullptr, "{enum extension dnd off true=on false=off}", true, "on" },
        { nullptr, "{enum Extension DND off true=on false=off}", true, "on" },
        { nullptr, "{enum extension cfb none %2A=star a+b=x%3Dy}", true, "none" },
        { nullptr, "{enum elsewhere dnd off true=on}", true, "" },
        { nullptr, "{enum domain mb_prefix no %2A97=yes}", true, "yes" },
        { nullptr, "{enum domain lang_tones x en=english}", true, "english" },
        { nullptr, "{lng page}", true, "" },
        { nullptr, "{attribute ua}|{attribute none}", false, "Desk&1|" },
        { nullptr, "{attribute-partial ua 2}|{attribute-partial ua 6}|{attribute-partial ua 0}", false, "Desk||Desk&1" },
        { nullptr, "{attribute-match ua [0-9]+}", false, "1" },
    };
    // The enum rows on dnd depend on this value, so it is set before the loop.
    set_account_setting(a, S("dnd"), S("true"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // Emptied for each row, so a mac from an earlier row can't linger. A nullptr leaves the
        // name out, while "" sends it with an empty value; both must give the zeros.
        parameters.clear();
        parameters[S("ua")] = S("Desk&1");
        if (r.mac != nullptr)
            parameters[S("mac")] = str_from_cstr(r.mac);
        std::vector<int> list;
        if (r.with_account)
            list.push_back(a);
        EXPECT_EQ(expand(r.text, list, "xml"), r.want);
    }
    // Checked outside the table because the row id is known only at run time.
    EXPECT_EQ(expand("{id}", { a }), std::to_string(a));
    set_account_setting(a, S("dnd"), S("false"));
    EXPECT_EQ(expand("{enum extension dnd off true=on false=off}", { a }), "off");
    // A value that no pair lists takes the default, which here happens to be the same word as the
    // mapping for false.
    set_account_setting(a, S("dnd"), S("maybe"));
    EXPECT_EQ(expand("{enum extension dnd off true=on false=off}", { a }), "off");
}

TEST_F(TemplateAccounts, DomainAliasSkipsTheDomainsOwnName)
{
    EXPECT_EQ(expand("{domain-alias}", { a }), "pbx.example");
    // An alias equal to the domain's name must not count as an alternative, so the result stays
    // the same as with no alias.
    alias("pbx.example");
    EXPECT_EQ(expand("{domain-alias}", { a }), "pbx.example");
    // Two aliases now differ from the own name; the one created first is expected.
    alias("alt.example");
    alias("third.example");
    EXPECT_EQ(expand("{domain-alias}", { a }), "alt.example");
}

TEST_F(TemplateAccounts, ParametersAreTemplatesWithTheirSecrets)
{
    pnp_parameter_decl d;
    d.default_value = S("<p>{password}</p>");
    pnp_parameter_decls[S("auth")] = d;
    std::string out = expand("head{parameter auth}{parameter missing}", { a }, "xml");
    EXPECT_EQ(out, "head<p>s&amp;cret</p>");
    // The position counts in the whole output: head and <p> take 4 + 3 = 7 characters. The length
    // is that of the escaped secret, s&amp;cret, which has 10 characters rather than the 6 stored.
    pnp_secret_ranges want = { { 7, 10 } };
    EXPECT_EQ(secrets, want);
    EXPECT_TRUE(was_logged("PnP parameter missing not found"));
    // The account's row wins over the default.
    int row = create_row(pnp_parms, false);
    set(pnp_parms, row, pnp_parms_name, S("auth"), false, false);
    set(pnp_parms, row, pnp_parms_domain, str_from_int(domain), false, false);
    set(pnp_parms, row, pnp_parms_user, str_from_int(a), false, false);
    set(pnp_parms, row, pnp_parms_value, S("x={account}"), false, false);
    // The stored text is expanded like the default was, so {account} inside it becomes 40.
    EXPECT_EQ(expand("{parameter auth}", { a }), "x=40");
}

} // namespace
