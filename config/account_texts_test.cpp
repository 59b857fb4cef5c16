// How accounts are shown: display names by the name format, the
// name-address with its escaping and the domain's "canon", the caller-ID
// of agents, the caller-ID rules, and the domain list.
#include "config/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace fs = std::filesystem;

namespace {

// Checks the account texts against a small store built afresh for each test in a directory of its
// own: one domain with extension 40, hunt group 50 and ACD group 60. Each test changes a few cells
// and compares the resulting text. The set-up enters the directory and the tear-down leaves it
// again and clears the system's name format, so tests do not depend on each other.
class AccountTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes what an aborted run may have left. It has to come before the change of
        // directory, since the path is relative.
        fs::remove_all("account_texts");
        fs::create_directories("account_texts");
        fs::current_path("account_texts");
        build_tables();
        // The caller-ID test looks for a log line with was_logged.
        log_capture_all();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        // find_domain searches domain_alias and not the domain's own name cell, so the name is
        // entered in both places.
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), true, false);
        // The domain list test expects the accounts in this order of creation.
        ext = make("40", "extensions");
        hunt = make("50", "hunts");
        group = make("60", "acds");
    }
    void TearDown() override
    {
        // A system setting and not a cell of the test's domain, so it is reset by hand.
        ctrl_write_setting(SETTING_NAMEFORMAT, str());
        fs::current_path("..");
    }
    int make(const char* name, const char* type)
    {
        // create_user returns the id as text or an error word; a word does not convert to a
        // positive number and fails the check that follows.
        int id = to_int(create_user(domain, 0, { S(name) }, S(type), 1, 1));
        EXPECT_GT(id, 0) << name;
        // Its row in the type table, as the loaded store has it.
        table* t = std::string(type) == "extensions" ? &extensions : std::string(type) == "hunts" ? &hunts : &acds;
        set(users, id, users_id, str_from_int(create_row(*t, false)), false, false);
        return id;
    }
    void names(const char* first, const char* last)
    {
        // The names live in the extensions row that the account's id cell points to, not in the
        // users row.
        int row = to_int(get(users, ext, users_id));
        set(extensions, row, extensions_first_name, S(first), false, false);
        set(extensions, row, extensions_display_name, S(last), false, false);
    }
    int domain = 0, ext = 0, hunt = 0, group = 0;
};

TEST_F(AccountTexts, DisplayNamesByTheDomainsNameFormat)
{
    // Covers the order of precedence (domain format, system format, first name before last) and
    // then names with one or both parts missing.
    static const struct {
        const char* domain_format;
        const char* system_format;
        const char* first;
        const char* last;
        const char* want;
    } rows[] = {
        { "", "", "John", "Smith", "John Smith" },
        { "l_space_f", "", "John", "Smith", "Smith John" },
        { "f_comma_l", "", "John", "Smith", "John, Smith" },
        { "l_comma_f", "", "John", "Smith", "Smith, John" },
        { "other", "l_comma_f", "John", "Smith", "John Smith" }, // the domain's own wins
        { "", "l_comma_f", "John", "Smith", "Smith, John" },     // else the system's
        { "l_comma_f", "", "", "Smith", "Smith" },               // no separator for one part
        { "l_space_f", "", "John", "", "John" },
        { "", "", "", "", "40" },                                 // nothing: the name
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.domain_format) + "/" + r.system_format + "/" + r.first + "/" + r.last);
        set(domains, domain, domains_display_format, S(r.domain_format), false, false);
        // Written for every row, also when empty, so that the format of the row before does not
        // carry over.
        ctrl_write_setting(SETTING_NAMEFORMAT, S(r.system_format));
        names(r.first, r.last);
        EXPECT_EQ(to_std(account_display_name(ext)), r.want);
    }
    // Other accounts show their type row's "display", else their name.
    EXPECT_EQ(to_std(account_display_name(hunt)), "50");
    set(hunts, to_int(get(users, hunt, users_id)), hunts_display, S("Sales line"), false, false);
    // Before the cell was set the same call gave "50", the fallback to the account's name.
    EXPECT_EQ(to_std(account_display_name(hunt)), "Sales line");
    // Neither 0 nor an id without a row is an account, so there is not even a name to fall back
    // to.
    EXPECT_EQ(to_std(account_display_name(0)), "");
    EXPECT_EQ(to_std(account_display_name(999)), "");
}

TEST_F(AccountTexts, NameAddressEscapesAndHonoursCanon)
{
    // Puts a quote in one part and a backslash in the other, the two characters that need
    // escaping. The literals below escape them once more for C++.
    names("Jo \"Q\"", "Back\\Slash");
    EXPECT_EQ(to_std(account_uri(ext, 0)), "sip:40@pbx.example");
    EXPECT_EQ(to_std(account_name_addr(ext, str())), "\"Jo \\\"Q\\\" Back\\\\Slash\" <sip:40@pbx.example>");
    // A preset counts only where the domain does not canonicalise.
    EXPECT_EQ(to_std(account_name_addr(ext, S("<sip:x@y>"))), "\"Jo \\\"Q\\\" Back\\\\Slash\" <sip:40@pbx.example>");
    set(domains, domain, domains_canon, S("false"), false, false);
    // With canon at "false" the preset comes back untouched, although the account exists.
    EXPECT_EQ(to_std(account_name_addr(ext, S("<sip:x@y>"))), "<sip:x@y>");
    // An empty preset is never preferred, so the address is still built.
    EXPECT_EQ(to_std(account_name_addr(ext, str())), "\"Jo \\\"Q\\\" Back\\\\Slash\" <sip:40@pbx.example>");
    EXPECT_EQ(to_std(account_json(ext, S("<sip:x@y>"))), "<sip:x@y>");
    // No account: the fallback as given.
    EXPECT_EQ(to_std(account_name_addr(0, S("<sip:a@b>"))), "<sip:a@b>");
    EXPECT_EQ(to_std(account_name_addr(0, str())), "");
    EXPECT_EQ(to_std(account_uri(0, 0)), "");
}

TEST_F(AccountTexts, AgentsPresentTheirGroupsNumberWhenTheyDialByIt)
{
    set(users, ext, users_ani, S("+4930111"), false, false);
    set(users, group, users_ani, S("+4930999"), false, false);
    set(users, ext, users_acdani, str_from_int(group), false, false);
    // The group is already entered as the last one here; the setting alone decides whether it is
    // used.
    EXPECT_EQ(to_std(account_ani(ext)), "+4930111") << "without use_acd_dp its own";
    set_account_setting(ext, S("use_acd_dp"), S("true"));
    EXPECT_EQ(to_std(account_ani(ext)), "+4930999");
    // A last group that is no group, or gone, leaves its own.
    set(users, ext, users_acdani, str_from_int(hunt), false, false);
    // The hunt group is an account of the same domain, so only the check of its type rejects it.
    EXPECT_EQ(to_std(account_ani(ext)), "+4930111");
    set(users, ext, users_acdani, str(), false, false);
    // An empty cell reads as account 0, which is no group.
    EXPECT_EQ(to_std(account_ani(ext)), "+4930111");
}

// Every source gets a number of its own, so the expected value shows which rule supplied it. The
// extension's list starts with a "home:" entry, which must be passed over in favour of +4930111.
TEST_F(AccountTexts, CallerIdRules)
{
    set(users, ext, users_ani, S("home:+4930555 +4930111 +4930222"), false, false);
    set(domains, domain, domains_ani, S("+4930000"), false, false);
    set(domains, domain, domains_e911_ani, S("+4930911"), false, false);
    set(users, ext, users_epid, S("1234567890"), false, false);
    set_account_setting(ext, S("eani"), S("+4930112"));
    names("Ann", "Lee");
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);

    struct row {
        const char* what;
        int account;
        int trunk;
        bool emergency;
        const char* regular_rules;
        const char* emergency_rules;
        const char* want_number;
    };
    // The rows without a trunk show the built-in orders; those with one show that its rules
    // replace them, that unknown words are skipped, and that the emergency flag picks the other
    // column.
    const row rows[] = {
        { "own first plain number", ext, 0, false, "", "", "+4930111" },
        { "emergency: own eani", ext, 0, true, "", "", "+4930112" },
        { "no account: the domain's", 0, 0, false, "", "", "+4930000" },
        { "no account, emergency: the domain's e911", 0, 0, true, "", "", "+4930911" },
        { "a trunk without rules: the defaults", ext, trunk, false, "", "", "+4930111" },
        { "the trunk's rules in order", ext, trunk, false, "bogus dom-ani ext-ani", "", "+4930000" },
        { "the trunk's emergency rules", ext, trunk, true, "dom-ani", "ext-epid", "1234567890" },
        { "rules that give nothing", ext, trunk, false, "bogus", "", "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set(trunks, trunk, trunks_ani_regular, S(r.regular_rules), false, false);
        set(trunks, trunk, trunks_ani_emergency, S(r.emergency_rules), false, false);
        // Filled in beforehand to show that both results are overwritten: the number when no rule
        // gives one, the name when there is no account.
        str number = S("stale"), name = S("stale");
        apply_ani_rules(domain, r.account, r.trunk, 0, r.emergency, false, S("+4930777"), number, name);
        EXPECT_EQ(to_std(number), r.want_number);
        EXPECT_EQ(to_std(name), r.account > 0 ? "Ann Lee" : "");
    }
    // Comes from the row with both rule columns filled, and shows that the emergency column was
    // the one read.
    EXPECT_TRUE(was_logged("Using rule set \"ext-epid\" for user 40@pbx.example"));
    // Emergency without eani: the domain's, then the account's epid.
    set_account_setting(ext, S("eani"), str());
    str number, name;
    // "ext-eani" now gives nothing, so "dom-eani" answers with the domain's emergency number.
    apply_ani_rules(domain, ext, 0, 0, true, false, str(), number, name);
    EXPECT_EQ(to_std(number), "+4930911");
    set(domains, domain, domains_e911_ani, str(), false, false);
    // With the domain's number gone too, the last word of the default order, "ext-epid", is
    // reached.
    apply_ani_rules(domain, ext, 0, 0, true, false, str(), number, name);
    EXPECT_EQ(to_std(number), "1234567890");
}

TEST_F(AccountTexts, DomainListWholeAndByType)
{
    names("Ann", "Lee");
    // Only the extension has been given names; the two groups show their account names.
    EXPECT_EQ(to_std(domain_list_json(domain, str())),
              "{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"40\",\"type\":\"extensions\",\"name\":\"Ann Lee\"},"
              "{\"account\":\"50\",\"type\":\"hunts\",\"name\":\"50\"},{\"account\":\"60\",\"type\":\"acds\",\"name\":\"60\"}],"
              "\"change\":false}");
    EXPECT_EQ(to_std(domain_list_json(domain, S("hunts"))),
              "{\"action\":\"domain-list\",\"accounts\":[{\"account\":\"50\",\"type\":\"hunts\",\"name\":\"50\"}],\"change\":false}");
    // The type is compared with case, so "Hunts" matches no account.
    EXPECT_EQ(to_std(domain_list_json(domain, S("Hunts"))), "{\"action\":\"domain-list\",\"accounts\":[],\"change\":false}");
    // A domain without accounts still gives a complete JSON text with an empty list.
    EXPECT_EQ(to_std(domain_list_json(domain + 7, str())), "{\"action\":\"domain-list\",\"accounts\":[],\"change\":false}");
    // Names with quotes stay one JSON string.
    names("\"A\"", "");
    // The quotes belong to the name itself and must arrive escaped inside the JSON string.
    EXPECT_NE(to_std(domain_list_json(domain, S("extensions"))).find("\"name\":\"\\\"A\\\"\""), std::string::npos);
}

} // namespace
