// The wake-up time, the address-book and caller-ID list operations, and
// the list, caller-ID and agent codes that use them.
#include "features/starcodes/hotel_lists.h"

#include "calls/trunks/number_forms.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_members.h"
#include "features/starcodes/starcode_test_util.h"

namespace {

using namespace starcode_test;

std::vector<std::string>& requests()
{
    static std::vector<std::string> lines;
    return lines;
}

class HotelLists : public fixture {};

TEST_F(HotelLists, WakeupDigitsFormATime)
{
    static const struct {
        const char* digits;
        bool now, final;
    } rows[] = {
        { "730", true, true },   { "930", true, true },   { "123", false, true },
        { "1230", true, true },  { "0715", true, true },  { "2359", true, true },
        { "2500", false, false }, { "970", false, false }, { "12", false, false },
        { "12345", false, false }, { "7a0", false, false }, { "", false, false },
        { "045", false, true },  { "060", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.digits);
        EXPECT_EQ(valid_wakeup_digits(S(r.digits), false), r.now);
        EXPECT_EQ(valid_wakeup_digits(S(r.digits), true), r.final);
    }
}

TEST_F(HotelLists, WakeupDialogueSetsAndClearsTheTime)
{
    requests().clear();
    call_hooks.send_action_url = [](int, const str& url, const std::vector<str_pair>& vars) {
        std::string line = to_std(url);
        for (const str_pair& p : vars)
            line += " " + to_std(p.first) + "=" + to_std(p.second);
        requests().push_back(line);
    };
    set(users, caller, users_acturl_wakeupcall, S("set"), true, false);
    set(domains, h.domain, domains_acturl_clearwakeup, S("clear"), true, false);
    set(users, caller, users_param2, S("p2"), true, false);
    static const struct {
        const char* keys;
        const char* state;
        const char* stored;
    } rows[] = {
        { "730", "wkc", "7:30" },  { "123#", "wkc", "1:23" }, { "1230", "wkc", "12:30" },
        { "0715", "wkc", "7:15" }, { "2500", "wkw", "" },     { "12#", "wkw", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys);
        set_account_setting(caller, S("wakeup"), S(""));
        event([](starcode_leg& v) {
            v.i1 = str();
            starcode_enter_state(v, S("wkw"));
        });
        key(r.keys);
        EXPECT_EQ(column(cobjs_is), r.state);
        EXPECT_EQ(setting(caller, "wakeup"), r.stored);
        if (std::string(r.state) == "wkc") {
            EXPECT_EQ(column(cobjs_i1), r.stored);
        }
    }
    requests().clear();
    key("*");
    EXPECT_EQ(column(cobjs_is), "wko");
    EXPECT_EQ(setting(caller, "wakeup"), "");
    EXPECT_EQ(requests(), said{ "clear domain=pbx.example extension=100 email_vmail= "
                                "email_address=jo@example.com parm1= parm2=p2 parm3=" });
    event([](starcode_leg& v) {
            v.i1 = str();
            starcode_enter_state(v, S("wkw"));
        });
    requests().clear();
    key("930");
    EXPECT_EQ(requests(), said{ "set domain=pbx.example extension=100 email_vmail= "
                                "email_address=jo@example.com parm1= parm2=p2 parm3= "
                                "wakeuptime=9:30" });
}

TEST_F(HotelLists, LastCallerWithinFiveMinutesGoesOnTheList)
{
    int record = paged_create_row(cdre, false);
    paged_set(cdre, record, cdre_u.name, str_from_int(caller), false);
    paged_set(cdre, record, cdre_f.name, S("<sip:+4930123456@pbx.example>"), false);
    paged_set(cdre, record, cdre_e.name, format_sec_ms(call_time_now()), true);
    static const struct {
        int64_t after_ms;
        bool stored;
    } rows[] = { { 299000, true }, { 1900, true }, { 100, false } };  // 299 s, 300.9 s, 301 s
    for (const auto& r : rows) {
        SCOPED_TRACE(r.after_ms);
        clear_table(adrbook);
        h.advance_ms(r.after_ms);
        starcode_leg v;
        starcode_leg_create(v, call);
        EXPECT_EQ(add_to_address_book(v, caller, str(), S("type"), S("black")), r.stored);
        EXPECT_EQ(to_std(v.i1), r.stored ? "+4930123456" : "");
        v.call = 0;
        starcode_leg_destroy(v);
        EXPECT_EQ(resultset_size(find_rows(adrbook, adrbook_number.name, S("+4930123456"))),
                  r.stored ? 1u : 0u);
    }
    // Without a recent caller the code declines and nothing later takes
    // "*92": the caller hears "unavail".
    EXPECT_EQ(match("*92"), "unavail");
    // A number given is stored, and stored again updates the same entry.
    EXPECT_EQ(match("*91555123"), "white");
    EXPECT_EQ(i1, "555123");
    EXPECT_EQ(match("*50555123"), "dnc");
    resultset rows555 = find_rows(adrbook, adrbook_number.name, S("555123"));
    ASSERT_EQ(resultset_size(rows555), 1u);
    int entry = *rows555.begin();
    EXPECT_EQ(cell(adrbook, entry, adrbook_type), "white");
    EXPECT_EQ(cell(adrbook, entry, adrbook_dnc), "true");
    EXPECT_EQ(cell(adrbook, entry, adrbook_user), std::to_string(caller));
    EXPECT_EQ(cell(adrbook, entry, adrbook_display_number), "555123");
}

TEST_F(HotelLists, CallerIdListsKeepTheirOtherItems)
{
    static const struct {
        const char* list;
        const char* number;
        const char* result;
    } rows[] = {
        { "home:+301 +402", "+402", "+402 home:+301" },
        { "+402 home:+301", "+301", "+301 +402" },
        { "a:b:+402 +402", "+402", "+402 a:b:+402" },
        { "", "+402", "+402" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        set(users, caller, users_ani, S(r.list), true, false);
        ani_list_put_first(h.domain, caller, S(r.number));
        EXPECT_EQ(cell(users, caller, users_ani), r.result);
    }
    EXPECT_TRUE(ani_list_contains(h.domain, S("home:+301 +402"), S("+301")));
    EXPECT_FALSE(ani_list_contains(h.domain, S("a:b:+301"), S("+301")));
    EXPECT_FALSE(ani_list_contains(h.domain, S("+3011"), S("+301")));
}

TEST_F(HotelLists, CallerIdCodeFollowsTheDomainPolicy)
{
    set(domains, h.domain, domains_country_code, S("1"), true, false);
    set(domains, h.domain, domains_area_code, S("212"), true, false);
    static const struct {
        const char* policy;
        const char* list;
        const char* dialled;
        const char* keyword;
        const char* ani;
    } rows[] = {
        { "nanpa", "", "*59+12125550100", "thanks", "" },
        { "nanpa", "", "*59+442071234567", "numnotfound", "" },
        { "", "", "*59+12125550100", "numnotfound", "" },
        { "own", "+12125550100", "*59+12125550199", "numnotfound", "+12125550100" },
        { "ani", "", "*59", "numnotfound", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.dialled);
        set(domains, h.domain, domains_anipolicy, S(r.policy), true, false);
        set(users, caller, users_ani, S(r.list), true, false);
        EXPECT_EQ(match(r.dialled), r.keyword);
        if (std::string(r.keyword) == "thanks") {
            EXPECT_EQ(cell(users, caller, users_ani), i1);
        }
        else
            EXPECT_EQ(cell(users, caller, users_ani), r.ani);
    }
    // "own": the second number moves to the front, in its display form.
    // The items are compared in canonical form, as the daemon installs it.
    auto saved = canonical_number_hook;
    canonical_number_hook = canonical_number;
    set(domains, h.domain, domains_anipolicy, S("own"), true, false);
    set(users, caller, users_ani, S("+12125550100 work:+12125550199"), true, false);
    EXPECT_EQ(match("*59+12125550199"), "thanks");
    EXPECT_EQ(cell(users, caller, users_ani), i1 + " +12125550100");
    canonical_number_hook = saved;
}

TEST_F(HotelLists, AgentCodesLogInAndOut)
{
    int group = h.add_account("700", "acds");
    set_account_setting(group, S("all_agents"), S("100"));
    acd_logout_agent_all(caller, 1);
    static const struct {
        const char* dialled;
        const char* keyword;
        const char* logged;
        bool in;
    } rows[] = {
        { "*64", "agent_login", "Agent 100@pbx.example logged in", true },
        { "*65", "agent_logout", "Agent 100@pbx.example logged out", false },
        { "*605", "agent_login", "Agent 100@pbx.example logged in", true },
        { "*605", "agent_logout", "Agent 100@pbx.example logged out", false },
        { "*64700", "agent_login", "Agent 100@pbx.example trying to log in to 700@pbx.example", true },
        { "*605700", "agent_logout", "Agent 100@pbx.example trying to log out of 700@pbx.example", false },
        // An extension is no agent group: the code declines.
        { "*64101", "unavail", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        clear_log();
        EXPECT_EQ(match(r.dialled), r.keyword);
        if (*r.logged != 0) {
            EXPECT_TRUE(was_logged(r.logged));
        }
        EXPECT_EQ(acd_agent_logged_in(caller, group), r.in);
    }
    EXPECT_EQ(match("*64700"), "agent_login");
    EXPECT_EQ(i1, "700");
}

} // namespace
