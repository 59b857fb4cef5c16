// The bulk actions over a domain with three extensions, a hunt group and
// a disabled extension, another domain's rows left alone.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"
#include "web/pages/bulk_actions.h"
#include "web/pages/list_actions.h"
#include "web/pages/web_links.h"
#include "calls/web_services.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "web/pages/pages_test_util.h"

namespace {

class BulkActions : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        a = account("41");
        b = account("42");
        c3 = account("43");
        hunt = account("50", "hunts");
        off = account("44");
        set(users, off, str_from_cstr("disabled"), str_from_cstr("true"), false, false);
        other = add_domain("other.example");
    }
    std::string setting_of(int account, const char* column)
    {
        return to_std(get_account_setting(account, str_from_cstr(column)));
    }
    // The account menu through the dispatcher, as a domain administrator.
    void menu(const std::string& verb, const std::string& accounts, pages_test::fields more = {})
    {
        more.emplace_back("acc_action", verb);
        more.emplace_back("accounts", accounts);
        connection& c = poster(SESSION_DOMAIN, more);
        bool answered = false;
        ASSERT_EQ(run_form_verb(c, answered), 75);
    }
    std::vector<std::string> change_log()
    {
        std::vector<std::string> out;
        for (int r = paged_first(extlog); r > 0; r = paged_next(extlog, r))
            out.push_back(to_std(paged_get(extlog, r, extlog_u.name)) + " " + to_std(paged_get(extlog, r, extlog_m.name)));
        return out;
    }
    int a = 0, b = 0, c3 = 0, hunt = 0, off = 0, other = 0;
};

TEST_F(BulkActions, ExtensionSettingsWithTheirChangeLog)
{
    static const struct {
        const char* verb;
        const char* column;
        const char* before;
        const char* after;
        const char* log;  // null: none
    } rows[] = {
        { "remove_email", "email_address", "a@x", "", "Remove email address" },
        { "reset_dnd", "dnd", "true", "false", "Reset DND" },
        { "turnoff_vpa", "no_vpa", "false", "true", "Turn VPA off" },
        { "intercom_all", "picom", "", "*", "Enable intercom to all" },
        { "ext_type_hotel", "euse", "", "hotel", nullptr },
        { "reset_pin", "mb_pin", "1234", "", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.verb);
        for (int account : { a, b, c3, off })
            set_account_setting(account, str_from_cstr(r.column), str_from_cstr(r.before));
        paged_delete_rows(extlog, extlog_u.name, str_from_int(a));
        paged_delete_rows(extlog, extlog_u.name, str_from_int(b));
        // Two blanks between names, a hunt group, a disabled and an unknown name.
        menu(r.verb, "41  42 50 44 nobody");
        EXPECT_EQ(setting_of(a, r.column), r.after);
        EXPECT_EQ(setting_of(b, r.column), r.after);
        EXPECT_EQ(setting_of(c3, r.column), r.before);
        EXPECT_EQ(setting_of(off, r.column), r.before);
        std::vector<std::string> want;
        if (r.log != nullptr)
            want = { std::to_string(a) + " " + r.log, std::to_string(b) + " " + r.log };
        EXPECT_EQ(change_log(), want);
    }
}

TEST_F(BulkActions, PasswordsResetToFreshRandomOnes)
{
    set_account_setting(a, str_from_cstr("web_pass"), str_from_cstr("old"));
    set_account_setting(b, str_from_cstr("web_pass"), str_from_cstr("old"));
    menu("reset_web_pass", "41 42");
    EXPECT_EQ(setting_of(a, "web_pass").size(), 16u);
    EXPECT_NE(setting_of(a, "web_pass"), setting_of(b, "web_pass"));
    menu("reset_name", "41", { { "x", "1" } });
    EXPECT_EQ(to_std(get(users, a, users_department)), "");
    menu("no_such_verb", "41");
}

TEST_F(BulkActions, PlugAndPlayWindows)
{
    ctrl_write_setting(SETTING_PNP_DURATION, str_from_cstr("0"));
    uint64_t before = static_cast<uint64_t>(clock_now_ns());
    menu("open_pnp", "41 50");
    uint64_t after = static_cast<uint64_t>(clock_now_ns());
    uint64_t end = 0;
    ASSERT_TRUE(pnp_open_end(get_account_setting(a, str_from_cstr("pnp_open")), end));
    uint64_t ten_minutes = 600ULL * 1000000000ULL;
    EXPECT_GE(end, before + ten_minutes);
    EXPECT_LE(end, after + ten_minutes);
    EXPECT_EQ(setting_of(hunt, "pnp_open"), "");
    http_session s;
    open_plug_and_play(a, 0, s);
    EXPECT_EQ(setting_of(a, "pnp_open"), "");
    EXPECT_EQ(change_log(), (std::vector<std::string>{ std::to_string(a) + " Open for plug and play",
                                                        std::to_string(a) + " Stop plug and play" }));
    // Least significant byte first, each byte as two lower-case digits.
    EXPECT_EQ(to_std(pnp_open_text(0x0123456789abcdefULL)), "efcdab8967452301");
    for (const char* bad : { "", "efcdab896745230", "EFCDAB8967452301", "efcdab896745230g" })
        EXPECT_FALSE(pnp_open_end(str_from_cstr(bad), end)) << bad;
}

TEST_F(BulkActions, TrunksAndAddressBookEntriesOfTheDomainOnly)
{
    int own = create_row(trunks, false);
    set(trunks, own, trunks_domain, str_from_int(domain), false, false);
    int foreign = create_row(trunks, false);
    set(trunks, foreign, trunks_domain, str_from_int(other), false, false);
    std::map<str, str> form = { { str_from_cstr("trunk"), from_std(std::to_string(own) + " " + std::to_string(foreign) + " 999") } };
    disable_trunks_selected(domain, form);
    EXPECT_EQ(to_std(get(trunks, own, trunks_dis)), "true");
    EXPECT_EQ(to_std(get(trunks, foreign, trunks_dis)), "");
    EXPECT_FALSE(row_exists(trunks, 999));
    enable_trunks_selected(domain, form);
    EXPECT_EQ(to_std(get(trunks, own, trunks_dis)), "false");

    int entry = create_row(adrbook, false);
    set(adrbook, entry, adrbook_domain, str_from_int(domain), false, false);
    int theirs = create_row(adrbook, false);
    set(adrbook, theirs, adrbook_domain, str_from_int(other), false, false);
    // By field names: "entry_<id>".
    std::map<str, str> picked = { { from_std("entry_" + std::to_string(entry)), str_from_cstr("on") },
                                  { from_std("entry_" + std::to_string(theirs)), str_from_cstr("on") },
                                  { str_from_cstr("entry_x"), str_from_cstr("on") } };
    set_adrbook_list_selected(picked, str_from_int(domain), str_from_cstr("black"));
    EXPECT_EQ(to_std(get(adrbook, entry, adrbook_type)), "black");
    EXPECT_EQ(to_std(get(adrbook, theirs, adrbook_type)), "");
}

TEST_F(BulkActions, OutboundNumbersOfTheOwnAccount)
{
    int mine = paged_create_row(outbounds, false);
    paged_set(outbounds, mine, outbounds_user.name, str_from_int(a), false);
    paged_set(outbounds, mine, outbounds_status.name, str_from_cstr("done"), true);
    int theirs = paged_create_row(outbounds, false);
    paged_set(outbounds, theirs, outbounds_user.name, str_from_int(b), true);
    std::map<str, str> form = { { from_std("ob_" + std::to_string(mine)), str_from_cstr("1") },
                                { from_std("ob_" + std::to_string(theirs)), str_from_cstr("1") } };
    reset_outbound_number(form, str_from_int(domain), a);
    EXPECT_EQ(to_std(paged_get(outbounds, mine, outbounds_status.name)), "");
    delete_outbound_number(form, str_from_int(domain), a);
    EXPECT_FALSE(paged_row_exists(outbounds, mine));
    EXPECT_TRUE(paged_row_exists(outbounds, theirs));
    delete_outbound_number(form, str_from_int(domain), 0);
    EXPECT_EQ(count_logged("Error: Trying to delete outbound, User not found"), 1);
    EXPECT_TRUE(paged_row_exists(outbounds, theirs));
}

TEST_F(BulkActions, AccountsAreSwitchedAndDeletedByAlias)
{
    std::map<str, str> form = { { str_from_cstr("accounts"), str_from_cstr("44 41 nobody") } };
    disable_accounts_selected(domain, form);
    EXPECT_EQ(to_std(get(users, a, users_disabled)), "true");
    EXPECT_EQ(count_logged("Disable user initiated from the web interface on user id " + std::to_string(a)), 1);
    // The disabled account is found by its alias to be enabled again.
    enable_accounts_selected(domain, form);
    EXPECT_EQ(to_std(get(users, off, users_disabled)), "false");
    EXPECT_EQ(find_account(domain, str_from_cstr("44")), off);
    std::map<str, str> gone = { { str_from_cstr("accounts"), str_from_cstr("42") } };
    delete_accounts_selected(other, gone);
    EXPECT_TRUE(row_exists(users, b));
    delete_accounts_selected(domain, gone);
    EXPECT_FALSE(row_exists(users, b));
    EXPECT_TRUE(row_exists(users, a));
}

TEST_F(BulkActions, DialPlansOfTheDomainGoWithTheirEntries)
{
    int mine = create_row(dial_plan, false);
    set(dial_plan, mine, dial_plan_domain, str_from_int(domain), false, false);
    int theirs = create_row(dial_plan, false);
    set(dial_plan, theirs, dial_plan_domain, str_from_int(other), false, false);
    int entry = create_row(dial_plan_entry, false);
    set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(mine), false, false);
    connection& c = poster(SESSION_DOMAIN, { { "delete_dialplan", "1" },
                                             { "dialplan_" + std::to_string(mine), "on" },
                                             { "dialplan_" + std::to_string(theirs), "on" } });
    bool answered = false;
    EXPECT_EQ(run_form_verb(c, answered), 70);
    EXPECT_FALSE(row_exists(dial_plan, mine));
    EXPECT_FALSE(row_exists(dial_plan_entry, entry));
    EXPECT_TRUE(row_exists(dial_plan, theirs));
}

} // namespace

namespace {

std::vector<std::string> welcomes;
void record_welcome(int account, const str& base) { welcomes.push_back(std::to_string(account) + " " + to_std(base)); }

} // namespace

TEST_F(BulkActions, PhonesCredentialsAndCleanupOfExtensions)
{
    int pa = device("0004F2000001", a, "pw");
    int ph = device("0004F2000002", hunt, "pw");
    set(macs, pa, macs_buttons, str_from_cstr("blf:41"), false, false);
    set(macs, pa, macs_domain, str_from_int(domain), false, false);
    set_account_setting(a, str_from_cstr("password"), str_from_cstr("1"));
    set_account_setting(a, str_from_cstr("mb_pin"), str_from_cstr("1234"));
    set_account_setting(b, str_from_cstr("password"), str_from_cstr("Xq7#pLm2Zr9!wE4t"));
    set_account_setting(b, str_from_cstr("web_pass"), str_from_cstr("Xq7#pLm2Zr9!wE4u"));
    set_account_setting(b, str_from_cstr("mb_pin"), str_from_cstr("7392"));
    menu("remove_mac", "41 50");
    EXPECT_EQ(to_std(get(macs, pa, macs_user)), "");
    EXPECT_EQ(to_std(get(macs, ph, macs_user)), std::to_string(hunt)) << "hunt groups are left alone";
    menu("secure_extension", "41 42");
    EXPECT_EQ(setting_of(a, "password").size(), 16u);
    EXPECT_NE(setting_of(a, "mb_pin"), "1234");
    EXPECT_EQ(setting_of(a, "mb_pin").size(), 4u);
    EXPECT_EQ(setting_of(b, "password"), "Xq7#pLm2Zr9!wE4t") << "strong ones stay";
    std::vector<std::string> log = change_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::to_string(a) + " Remove MAC");
    EXPECT_EQ(log[1], std::to_string(a) + " Secure extension by settings passwords and PIN (SIP password, web "
                                          "password, PIN)");

    set_account_setting(a, str_from_cstr("dnd"), str_from_cstr("true"));
    set_account_setting(a, str_from_cstr("euse"), str_from_cstr("hotel"));
    str password = get_account_setting(a, str_from_cstr("password"));
    set_account_macs(a, domain, { str_from_cstr("0004F2000001") });
    menu("cleanup_ext", "41");
    EXPECT_EQ(setting_of(a, "dnd"), "");
    EXPECT_EQ(setting_of(a, "euse"), "hotel");
    EXPECT_EQ(to_std(get_account_setting(a, str_from_cstr("password"))), to_std(password));
    EXPECT_EQ(to_std(get(macs, pa, macs_buttons)), "");
    EXPECT_EQ(change_log().back(), std::to_string(a) + " Cleanup extension");
}

TEST_F(BulkActions, WelcomeLinksUseTheDomainsAddressNotTheHost)
{
    welcomes.clear();
    web_service_hooks.email_welcome = record_welcome;
    connection& c = poster(SESSION_DOMAIN, { { "acc_action", "welcome_email" }, { "accounts", "41 50" } });
    c.request_host = str_from_cstr("evil.example");
    bool answered = false;
    run_form_verb(c, answered);
    web_service_hooks.email_welcome = nullptr;
    ASSERT_EQ(welcomes.size(), 1u);
    EXPECT_EQ(welcomes[0], std::to_string(a) + " " + to_std(web_base_url(domain)));
    EXPECT_EQ(welcomes[0].find("evil"), std::string::npos);
}

TEST_F(BulkActions, ListVerbsByListType)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_dis, str_from_cstr("false"), false, false);
    std::map<str, str> form = { { str_from_cstr("trunk"), str_from_int(trunk) },
                                { str_from_cstr("accounts"), str_from_cstr("41") } };
    apply_selected_action(domain, str_from_cstr("trunks"), str_from_cstr("delete_selected"), form);
    EXPECT_TRUE(row_exists(trunks, trunk));
    apply_selected_action(domain, str_from_cstr("trunks"), str_from_cstr("disable_selected"), form);
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_dis)), "true");
    apply_selected_action(domain, str_from_cstr("dialplans"), str_from_cstr("enable_selected"), form);
    apply_selected_action(domain, str_from_cstr("accounts"), str_from_cstr("disable_selected"), form);
    EXPECT_EQ(to_std(get(users, a, str_from_cstr("disabled"))), "true");
    apply_selected_action(domain, str_from_cstr("accounts"), str_from_cstr("enable_selected"), form);
    EXPECT_NE(to_std(get(users, a, str_from_cstr("disabled"))), "true");
    apply_selected_action(domain, str_from_cstr("nolist"), str_from_cstr("delete_selected"), form);
    EXPECT_TRUE(row_exists(users, a));
}

TEST_F(BulkActions, DomainAliasesOnlyFromTheirOwnCheckBoxes)
{
    int second = create_row(domain_alias, false);
    set(domain_alias, second, domain_alias_domain, str_from_int(other), false, false);
    set(domain_alias, second, domain_alias_name, str_from_cstr("alt.other.example"), false, false);
    // "page_<id>" and "x_<id>y" select nothing, though their second part is the id.
    std::map<str, str> form = { { str_from_cstr("page_") + str_from_int(second), str_from_cstr("1") },
                                { str_from_cstr("alias_") + str_from_int(second) + str_from_cstr("y"), str() } };
    delete_domains_selected(form);
    EXPECT_TRUE(row_exists(domain_alias, second));
    delete_domains_selected({ { str_from_cstr("alias_") + str_from_int(second), str_from_cstr("on") } });
    EXPECT_FALSE(row_exists(domain_alias, second));
    EXPECT_TRUE(row_exists(domains, other));
    delete_domains_selected({ { str_from_cstr("domains"), str_from_int(other) } });
    EXPECT_FALSE(row_exists(domains, other));
    EXPECT_TRUE(row_exists(domains, domain));
}

TEST_F(BulkActions, AWindowEndingBeyondTheLongestWindowIsStale)
{
    ctrl_write_setting(SETTING_PNP_DURATION, str_from_cstr("30"));
    int64_t now = 5000LL * 1000000000LL;
    int64_t minute = 60LL * 1000000000LL;
    static const struct {
        const char* what;
        int64_t end_minutes_ahead;
        bool open;
    } rows[] = {
        { "ten minutes left", 10, true }, { "the whole window", 30, true }, { "past", -1, false },
        { "from before a restart", 600, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        str text = pnp_open_text(static_cast<uint64_t>(now + r.end_minutes_ahead * minute));
        EXPECT_EQ(pnp_window_left_ns(text, now) > 0, r.open);
    }
    EXPECT_EQ(pnp_window_left_ns(str(), now), 0);
    EXPECT_EQ(pnp_window_left_ns(str_from_cstr("zz"), now), 0);
}
