// The block keywords on fresh tables: the address-book loop's entry set
// by preference, its FIRST/LAST window and count, entry keywords, a body
// that reaches no account by a row id, and multicast groups by position
// and membership.
#include <gtest/gtest.h>

#include <filesystem>

#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Runs the address-book loop, the multicast keywords and the key keywords through the complete
// expander. The fixture builds two domains: accounts 40 and 41 in the one that is expanded, and
// account 50 with a password in the other, whose data must not show up. Tests add address-book
// rows and paging groups with the entry and group helpers, then compare the expanded text. The
// account-in-list hook is replaced for each test and put back afterwards.
class TemplateBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("blocks_scratch");
        fs::create_directories("blocks_scratch");
        fs::current_path("blocks_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        // The hooks are one global object, so the whole set is saved here and restored in
        // TearDown; otherwise the replacement would remain for tests that run later.
        saved = provisioning_hooks;
        // Members are listed by name.
        provisioning_hooks.account_in_list = [](int account, const str& list, bool) {
            // Matches whole words only, so a list of 41 holds account 41 but not one named 4. An
            // empty list holds nobody.
            for (const str& w : split(list, ' '))
                if (equals(w, account_name(account)))
                    return true;
            return false;
        };
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        other = create_row(domains, false);
        set(domains, other, domains_name, S("other.example"), true, false);
        a = pnp_test_account(domain, "40", "extensions");
        b = pnp_test_account(domain, "41", "extensions");
        stranger = pnp_test_account(other, "50", "extensions");
        // The setting gives the isolation test a recognisable text to search for in the output.
        set_account_setting(stranger, S("password"), S("not-yours"));
    }
    void TearDown() override
    {
        provisioning_hooks = saved;
        std::filesystem::current_path("..");
    }
    std::string expand(const std::string& text, const std::vector<int>& list, const char* encoding = "ascii")
    {
        // Dropped before each call, so that an empty result really means this expansion recorded
        // no secret.
        secrets.clear();
        return to_std(pnp_expand_template(domain, from_std(text), S("cfg.txt"), str_from_cstr(encoding), list,
                                          parameters, 0, secrets));
    }
    // User 0 is stored as an empty string, which makes the entry one of the domain's shared ones.
    // Returns the row id.
    int entry(int d, int user, const char* first, const char* name, const char* number, const char* speed = "")
    {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(d), true, false);
        set(adrbook, row, adrbook_user, user == 0 ? str() : str_from_int(user), true, false);
        set(adrbook, row, adrbook_first, str_from_cstr(first), true, false);
        set(adrbook, row, adrbook_name, str_from_cstr(name), true, false);
        set(adrbook, row, adrbook_number, str_from_cstr(number), true, false);
        set(adrbook, row, adrbook_speed, str_from_cstr(speed), true, false);
        return row;
    }
    // A paging group takes two rows: the account, and a row in hoots whose id the account's
    // users_id column holds. Mode, address and members belong in the second one.
    int group(int d, const char* name, const char* mode, const char* ip, const char* members)
    {
        int g = pnp_test_account(d, name, "hoots");
        int row = to_int(get(users, g, users_id));
        set(hoots, row, hoots_mode, str_from_cstr(mode), true, false);
        set(hoots, row, hoots_ip, str_from_cstr(ip), true, false);
        set(hoots, row, hoots_ext, str_from_cstr(members), true, false);
        set(hoots, row, hoots_display, str_from_cstr(name), true, false);
        return g;
    }
    int domain = 0, other = 0, a = 0, b = 0, stranger = 0;
    pnp_request_parameters parameters;
    pnp_secret_ranges secrets;
    provisioning_services saved;
};

TEST_F(TemplateBlocks, AddressBookLoop)
{
    // The order of creation sets the row ids and with them the expected order. The last entry
    // belongs to the other domain and must never appear.
    entry(domain, 0, "Ann", "Lee", "100", "*12");
    entry(domain, a, "Bo", "", "101");
    entry(domain, b, "", "", "102");
    entry(domain, 0, "Cy", "A&B", "103");
    entry(other, 0, "Far", "Away", "900");
    // Inside the loop {lc} is the number of the entry, and after the loop it is how many were
    // written. The window 3 5 numbers its entries 3 and 4 and stops before 5, so the count behind
    // it is 2.
    const std::string body = "{adrbook-start}[{lc}:{adrbook-name}={adrbook-number}]{adrbook-end}{lc}";
    static const struct {
        const char* domain_pref;
        const char* a_pref;
        bool both_accounts;
        const char* text;
        const char* want;
    } rows[] = {
        { "", "", false, nullptr, "[1:Ann Lee=100][2:Bo=101][3:Cy A&amp;B=103]3" },
        { "domain", "", true, nullptr, "[1:Ann Lee=100][2:Cy A&amp;B=103]2" }, // domain entries once
        { "", "personal", false, nullptr, "[1:Bo=101]1" },
        { "", "", true, nullptr, "[1:Ann Lee=100][2:Bo=101][3:=102][4:Cy A&amp;B=103]4" },
        { "", "", true, "{adrbook-start 3 5}[{lc}:{adrbook-first-name}]{adrbook-end}{lc}", "[3:Ann][4:Bo]2" },
        { "", "", false, "{adrbook-start}<{adrbook-speed}|{adrbook-last-name}>{adrbook-end}",
          "<12|Lee><|><|A&amp;B>" },
        { "", "", false, "{adrbook-start}x{adrbook-number}", "x100x101x103" }, // no end: to the last placeholder
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text == nullptr ? body : r.text);
        set(domains, domain, domains_adrbook_pref, str_from_cstr(r.domain_pref), true, false);
        // Both preferences are written for every row, since a value from the row before would
        // otherwise carry over. An empty one for the account makes the domain's apply.
        set_account_setting(a, S("adrbook_pref"), str_from_cstr(r.a_pref));
        std::vector<int> list = { a };
        if (r.both_accounts)
            list.push_back(b);
        EXPECT_EQ(expand(r.text == nullptr ? body : r.text, list, "xml"), r.want);
    }
}

TEST_F(TemplateBlocks, AddressBookBodyReachesNoAccount)
{
    // A row id that is also the id of another tenant's account.
    int row = 0;
    // Keeps adding entries until a row id reaches the other account's id. This relies on ids in
    // the address book being handed out one after another, which the assertion below confirms.
    while ((row = entry(domain, 0, "E", "", "1")) < stranger) {
    }
    ASSERT_EQ(row, stranger);
    // Starting the numbers at stranger - 1 lets the loop counter meet the foreign id too, on the
    // second entry. The body tries to read a password, change a setting and print the account's
    // name.
    std::string out = expand("{adrbook-start " + std::to_string(stranger - 1) + " 99999}"
                             "({password}{set dnd true}{account}{get password}{mac-hash})"
                             "{adrbook-end}",
                             { a });
    EXPECT_EQ(out.find("not-yours"), std::string::npos) << out;
    EXPECT_EQ(out.find("50"), std::string::npos) << out;
    EXPECT_TRUE(secrets.empty());
    // The setting is still empty, so {set dnd true} in the body did not write to the other account
    // either.
    EXPECT_EQ(to_std(get_account_setting(stranger, S("dnd"))), "");
}

TEST_F(TemplateBlocks, MulticastGroups)
{
    // Positions count multicast groups only: 80 is at 0, 82 is at 1, and the unicast group 81 has
    // none. Group 80 lists no members and is open to account 40, while 82 names just 41.
    group(domain, "80", "multicast", "239.0.0.1:5000", "");
    group(domain, "81", "unicast", "239.0.0.2:5002", "");
    group(domain, "82", "multicast", "239.0.0.3:5004", "41");
    // A group that leaves the account out keeps its position: account 40 gets the default at 1
    // rather than a group moved up.
    static const struct {
        int account_index; // 0 a, 1 b
        const char* text;
        const char* want;
    } rows[] = {
        { 0, "{multicast-adr}|{multicast-port}|{multicast-adrport}|{multicast-size}|{multicast-name}|{multicast-number}",
          "239.0.0.1|5000|239.0.0.1:5000|20|80|80" },
        { 0, "{multicast-adr 1 none}", "none" },     // the second multicast group leaves 40 out
        { 1, "{multicast-adr 1 none}", "239.0.0.3" },
        { 0, "{multicast-adr 2 none}", "none" },     // no third group
        { 0, "{if_multicast 0}y{else}n{fi_multicast}", "y" },
        { 0, "{if_multicast 1}y{else}n{fi_multicast}", "n" },
        { 1, "{if_multicast 1}y{else}n{fi_multicast}", "y" },
        { 1, "{if_multicast 2}y{else}n{fi_multicast}", "n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(expand(r.text, { r.account_index == 0 ? a : b }, "xml"), r.want);
    }
    // Without an account the value keyword writes nothing, not even its default d, but the
    // condition still takes its else branch.
    EXPECT_EQ(expand("[{multicast-adr 0 d}]{if_multicast 0}y{else}n{fi_multicast}", {}), "[]n");
}

TEST_F(TemplateBlocks, ButtonKeywordsNeedAnAccount)
{
    EXPECT_EQ(expand("[{snom-buttons}{yealink-buttons}{fanvil2-buttons 1}]", {}), "[]");
    // The fixture sets up no keys for account 40, so an account alone adds no text.
    EXPECT_EQ(expand("[{snom-buttons}]", { a }), "[]");
}

} // namespace
