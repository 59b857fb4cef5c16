// Dialling on fake services: which service takes the call and with what,
// the extension's feature numbers, the redirection limit, and the shared
// operations (dial plans, SPAM verdicts, agent INFOs, caller display).
#include "calls/control/dialling.h"

#include <gtest/gtest.h>

#include "calls/control/admission.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

// Every test dials on one prepared call: "call" is the call object, "leg" its first leg and
// "caller" the extension 100 that owns that leg. The helpers read the result back as short
// strings, so an expectation covers the service chosen, the arguments it got and the hang-up code
// at once.
class Dialling : public ::testing::Test {
protected:
    harness h;
    int caller = 0;
    int call = 0;
    int leg = 0;

    // The fakes and default hooks go in before the first call is made. "call" is still 0 when
    // new_call runs, which makes it adopt the new leg as "leg". The last line drains what the
    // setup itself queued, so a test sees only the commands of its own dialling.
    void SetUp() override
    {
        service_test::install_fake_services();
        dial_service_hooks = dial_service_defaults();
        admission_hooks = admission_services();
        clear_table(adrbook);
        clear_table(dial_plan);
        caller = h.add_extension("100");
        call = new_call(caller, "7");
        h.commands();
    }
    // Hooks and settings are global and outlive the fixture. The limits 10, 75 and 50 are the
    // values the other tests count on, for instance the SPAM rows that name "system threshold 75",
    // so a test that changes a setting need not put it back.
    void TearDown() override
    {
        dial_service_hooks = dial_service_defaults();
        admission_hooks = admission_services();
        ctrl_write_setting(SETTING_MAX_LOOP, S("10"));
        ctrl_write_setting(SETTING_SPAM_THRESHOLD, S("75"));
        ctrl_write_setting(SETTING_ANONYMOUS_SPAM_SCORE, S("50"));
    }

    // A call of the account (0: from a trunk) on a leg with that port.
    int new_call(int account, const char* port)
    {
        // The port also makes up the identifier shared by call object and leg: port "7" gives
        // "d7@host" for both. Calls that exist side by side in a test therefore get different
        // ports.
        int c = h.add_call((std::string("d") + port + "@host").c_str(), "<sip:100@pbx.example>",
                           "<sip:200@pbx.example>");
        int l = create_leg(true, S(port), from_std(std::string("d") + port + "@host"),
                           S("<sip:100@pbx.example>"), S("<sip:200@pbx.example>"), c, false);
        // For account 0 the leg's extension stays empty, which is how dialling sees a call from a
        // trunk.
        if (account != 0)
            set(legs, l, legs_ext, str_from_int(account), false, false);
        set(cobjs, c, cobjs_leg, str_from_int(l), false, false);
        // "leg" follows the new call only while "call" is 0. A second call made beside the first
        // leaves it alone, so a test that moves on to that call must set both members itself.
        if (c == call || call == 0)
            leg = l;
        return c;
    }
    void domain_set(const table_column& column, const char* value)
    {
        set(domains, h.domain, column, S(value), false, false);
    }
    // The call's owner as "type iu il".
    std::string owner(int c = 0)
    {
        // Empty cells leave their separating blanks behind, and the expectations depend on them:
        // "extcall 5 " is account 5 without an alias, and "attendant  " with two blanks has
        // neither.
        c = c != 0 ? c : call;
        return cell(cobjs, c, cobjs_type) + " " + cell(cobjs, c, cobjs_iu) + " " +
               cell(cobjs, c, cobjs_il);
    }
    std::vector<messaging_test::posted> sent;
    // Reading the harness empties its queue, so the commands are kept in "sent". That lets a test
    // call outcome() and caller_ids() in either order on the same dialling without one taking the
    // other's commands.
    void collect()
    {
        for (auto& p : h.commands())
            sent.push_back(p);
    }
    // Starts over with a new call of the account on a leg with that port.
    void fresh_call(int account, const char* port)
    {
        // Only calls and legs are dropped; accounts, domain columns, account settings and the log
        // stay, so a test with several cases must reset those itself. "call" has to be 0 before
        // new_call, or "leg" would keep the number of a leg that was just cleared.
        clear_table(cobjs);
        clear_table(legs);
        call = 0;
        call = new_call(account, port);
        h.commands();
        sent.clear();
        service_test::take_lines();
    }
    // The dial handler lines, or "hangup <code>" when the call was ended.
    std::vector<std::string> outcome()
    {
        // The handler lines are used up by this call, but hang-ups come from "sent", which is
        // emptied only by fresh_call. Asking twice on one call would therefore report the same
        // hang-up again. Handler lines come before hang-ups in the result, whatever their real
        // order was.
        std::vector<std::string> out = service_test::take_lines();
        collect();
        for (const auto& p : sent)
            if (p.code == 65)
                for (const auto& [c, v] : p.values)
                    if (c == 136)
                        out.push_back("hangup " + v);
        return out;
    }
    std::vector<std::string> caller_ids()
    {
        // Gives one entry for each command 62, taken from its second value. A command with fewer
        // values gives an empty string instead of being skipped, so an expected list also fixes
        // how many such commands were sent.
        std::vector<std::string> out;
        collect();
        for (const auto& p : sent)
            if (p.code == 62)
                out.push_back(p.values.size() > 1 ? p.values[1].second : "");
        return out;
    }
    int alias_of(const char* name)
    {
        return find_row(user_alias, user_alias_name.name, S(name));
    }
    // The default is -1 because 0 already has a meaning, a call from a trunk. The dial plan is
    // passed as 0 throughout; tests about plans call dial_number directly.
    void dial(const char* number, int from = -1)
    {
        dial_number(from < 0 ? caller : from, 0, call, S(number));
    }
};

using lines = std::vector<std::string>;

bool logged_starting(const std::string& prefix)
{
    // A line shorter than the prefix does not match, since the comparison then covers only the
    // characters that are there. Used mainly to show that no line of a kind was written, whatever
    // number it would have ended with.
    for (const std::string& line : logged_lines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Fixes for each account type the slot, the handler arguments and what stays on the call. An
// extension is the odd one: account and alias go to the handler as arguments, while the call keeps
// only the alias. A service flag is the reverse, keeping the account and no alias.
TEST_F(Dialling, EachAccountTypeGoesToItsService)
{
    static const struct {
        const char* type;
        const char* name;
        const char* call_type; // empty: the call stays as it was
        bool keeps_account;
        bool keeps_alias;
        const char* handler;  // "<account> <flag> <alias>" with A/R for the account and its alias
    } rows[] = {
        { "extensions", "201", "attendant", false, true, "attendant dial A 0 R " },
        { "attendants", "202", "attendant", true, true, "attendant dial 0 1 0 " },
        { "callingcards", "203", "extcall", true, true, "extcall dial 0 0 0 " },
        { "hunts", "204", "hunt", true, true, "hunt dial 0 0 0 " },
        { "conferences", "205", "conference", true, true, "conference dial 0 0 0 " },
        { "hoots", "206", "hoot", true, true, "hoot dial 0 0 0 " },
        { "acds", "207", "acd", true, true, "acd dial 0 0 0 " },
        { "srvflags", "208", "srvflag", true, false, "srvflag dial 0 0 0 " },
        { "ivrnodes", "209", "ivrnode", true, true, "ivrnode dial 0 0 0 " },
        { "alerts", "210", "alert", true, true, "alert dial 0 0 0 " },
        { "colines", "211", "", false, false, "hangup 404" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        fresh_call(caller, "7");
        // The accounts pile up over the rows because fresh_call leaves them in place, which is why
        // every row has its own number.
        int account = h.add_account(r.name, r.type);
        ASSERT_NE(account, 0);
        int alias = alias_of(r.name);
        h.commands();
        dial(r.name);
        std::string want = r.handler;
        // Replaces only the first occurrence of the mark. That is enough because service names and
        // handler kinds are lower case, so a capital A or R can only be the placeholder. Rows
        // without a mark, such as "hangup 404", pass through unchanged.
        auto put = [&](const char* mark, int value) {
            size_t at = want.find(mark);
            if (at != std::string::npos)
                want.replace(at, 1, std::to_string(value));
        };
        put("A", account);
        put("R", alias);
        EXPECT_EQ(outcome(), lines{ want });
        if (r.call_type[0] != 0) {
            EXPECT_EQ(owner(), std::string(r.call_type) + " " +
                                   (r.keeps_account ? std::to_string(account) : "") + " " +
                                   (r.keeps_alias ? std::to_string(alias) : ""));
        }
    }
}

TEST_F(Dialling, ATypeWithoutItsServiceIsRefusedAsNotFound)
{
    // Empties the slots that SetUp filled. The hunt account still exists and is found by its
    // number, so the 404 comes from the missing handler and not from an unknown number.
    clear_call_services();
    h.add_account("204", "hunts");
    dial("204");
    EXPECT_EQ(outcome(), lines{ "hangup 404" });
    EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
}

TEST_F(Dialling, UnknownNumberGoesToTheTrunkSideAsTheCaller)
{
    dial("0301234567");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 0301234567" });
    EXPECT_EQ(owner(), "extcall " + std::to_string(caller) + " ");
    EXPECT_EQ(caller_ids(), lines{ "<sip:0301234567@pbx.example>" });
    // An ordinary call is what the redial code dials next time.
    EXPECT_EQ(to_std(get_account_setting(caller, S("call_redial"))), "<sip:200@pbx.example>");
}

TEST_F(Dialling, TrunkCallerIdNamesTheAddressBookEntry)
{
    int row = create_row(adrbook, false);
    set(adrbook, row, adrbook_first, S("Ada"), false, false);
    set(adrbook, row, adrbook_name, S("Lovelace"), false, false);
    // The hook is a lambda without captures, so the row it answers with has to be in a static
    // variable. The same goes for the other statics the fake hooks use in this file.
    static int book_row;
    book_row = row;
    admission_hooks.find_address_book_entry = [](int, int, const str& number) {
        return equals_cstr(number, "0301234567") ? book_row : 0;
    };
    dial("0301234567");
    EXPECT_EQ(caller_ids(), lines{ "Ada Lovelace <sip:0301234567@pbx.example>" });
}

TEST_F(Dialling, EmptyNumberSkipsTheFeatures)
{
    // An empty feature code must not match an empty number. If it did, this call would be taken
    // for a redial instead of going to the trunk side.
    domain_set(domains_code_redial, "");
    dial("");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 " });
    EXPECT_FALSE(logged_starting("Dialing star code"));
}

TEST_F(Dialling, ReturnAndRedialDialTheStoredParty)
{
    domain_set(domains_code_return, "*69");
    domain_set(domains_code_redial, "*66");
    int target = h.add_extension("150");
    set_account_setting(caller, S("call_return"), S("\"Bob\" <sip:150@PBX.Example;user=phone>"));
    dial("*69");
    EXPECT_EQ(outcome(), lines{ "attendant dial " + std::to_string(target) + " 0 " +
                                std::to_string(alias_of("150")) + " " });
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "150@pbx.example");
    // A feature number leaves the redial setting alone.
    EXPECT_EQ(to_std(get_account_setting(caller, S("call_redial"))), "");

    fresh_call(caller, "8");
    set_account_setting(caller, S("call_redial"), S("<sip:0301234567@pbx.example>"));
    // The redialled number goes out as an external call, which would normally write the redial
    // setting. Since it was reached through a feature code, the stored party must come out
    // unchanged, so a further redial still finds it.
    dial("*66");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 0301234567" });
    EXPECT_EQ(to_std(get_account_setting(caller, S("call_redial"))), "<sip:0301234567@pbx.example>");
}

TEST_F(Dialling, IntercomFollowsThePermission)
{
    domain_set(domains_code_intercom, "*90");
    // "*90150" begins with this code as well as with the intercom code "*90". The test thus also
    // fixes that the intercom code is the one that takes it.
    domain_set(domains_code_cfr, "*9");
    h.add_extension("150");
    dial_service_hooks.has_call_permission = [](int, int, const str&, bool) { return true; };
    dial("*90150");
    EXPECT_EQ(outcome(), lines{ "attendant intercom 150" });
    EXPECT_EQ(owner(), "attendant  ");

    // Without "picom" the call is logged and handed on as a star code.
    fresh_call(caller, "8");
    static std::string asked;
    dial_service_hooks.has_call_permission = [](int, int, const str& name, bool def) {
        // Records the permission's name together with the default handed to the hook. "picom 0"
        // shows that an account without that permission setting may not intercom.
        asked = to_std(name) + (def ? " 1" : " 0");
        return false;
    };
    dial("*90150");
    EXPECT_EQ(asked, "picom 0");
    EXPECT_TRUE(was_logged("No permission to intercom from 100 to 150"));
    EXPECT_TRUE(was_logged("Other star code *90150"));
    EXPECT_EQ(outcome(), lines{ "starcode dial 0 0 0 *90150" });
    EXPECT_EQ(owner(), "starcode " + std::to_string(caller) + " ");
}

TEST_F(Dialling, CellPhoneOfOneselfNeedsNoPermission)
{
    domain_set(domains_code_callcell, "*00");
    // The hook refuses everyone, so the first call can only get through because 100 is the
    // caller's own number. The second one, to 150, asks the hook, is refused and ends up as a star
    // code.
    dial_service_hooks.has_call_permission = [](int, int, const str&, bool) { return false; };
    dial("*00100");
    EXPECT_EQ(outcome(), lines{ "attendant cell_phone 100" });

    fresh_call(caller, "8");
    h.add_extension("150");
    dial("*00150");
    EXPECT_TRUE(was_logged("No permission to call the cell phone to *00150"));
    EXPECT_EQ(outcome(), lines{ "starcode dial 0 0 0 *00150" });
}

TEST_F(Dialling, PersonalSpeedDialBeatsTheDomainsEvenWhenEmpty)
{
    // An entry with an empty user belongs to the whole domain, one with an account number to that
    // account. Both kinds get the same speed code "*21", so the caller's later entry competes with
    // the domain's.
    auto entry = [&](const char* user, const char* number, const char* mobile) {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(h.domain), false, false);
        set(adrbook, row, adrbook_user, S(user), false, false);
        set(adrbook, row, adrbook_speed, S("*21"), false, false);
        set(adrbook, row, adrbook_number, S(number), false, false);
        set(adrbook, row, adrbook_mobile, S(mobile), false, false);
        set(adrbook, row, adrbook_first, S("Speedy"), false, false);
        return row;
    };
    int domain_row = entry("", "0309999", "");
    dial("*21");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 0309999" });
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "\"Speedy\" <sip:0309999@pbx.example>");

    // The caller's own entry falls back to its mobile.
    int own = entry(std::to_string(caller).c_str(), "", "0171777");
    fresh_call(caller, "8");
    dial("*21");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 0171777" });

    // Emptied, it still hides the domain's: no replacement, no star code.
    set(adrbook, own, adrbook_mobile, S(""), false, false);
    fresh_call(caller, "9");
    // The domain's entry with 0309999 is still in the table. Finding the caller's own entry ends
    // the search even though it yields no number, so "*21" itself goes on to the trunk side.
    dial("*21");
    EXPECT_TRUE(was_logged("*21 does not match any star code"));
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 *21" });
    (void)domain_row;
}

TEST_F(Dialling, SpeedCodeWithoutFeaturePrefixIsAnOrdinaryNumber)
{
    int row = create_row(adrbook, false);
    set(adrbook, row, adrbook_domain, str_from_int(h.domain), false, false);
    set(adrbook, row, adrbook_speed, S("21"), false, false);
    set(adrbook, row, adrbook_number, S("0309999"), false, false);
    // The entry matches the code exactly, but "21" has no "*" and no feature prefix in front.
    // Speed codes are looked up only for feature numbers, so the entry is not used and the digits
    // go out as dialled.
    dial("21");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 21" });
}

TEST_F(Dialling, OwnFaxNumberReachesTheFaxMailbox)
{
    // The fax numbers are a blank-separated list, and the extra blanks at both ends and in between
    // must not matter. The extension's own number 100 is in the list, so dialling it reaches the
    // mailbox instead of the phones.
    set_account_setting(caller, S("fax"), S("  4711 100 "));
    dial("100");
    EXPECT_EQ(outcome(), lines{ "mailbox fax" });
    EXPECT_EQ(owner(), "mailbox " + std::to_string(caller) + " ");
    EXPECT_EQ(cell(cobjs, call, cobjs_diversion), "<sip:100@pbx.example>;reason=\"unconditional\"");

    // Without fax numbers the extension's phones ring.
    fresh_call(caller, "8");
    set_account_setting(caller, S("fax"), S(""));
    dial("100");
    EXPECT_EQ(outcome(), lines{ "attendant dial " + std::to_string(caller) + " 0 " +
                                std::to_string(alias_of("100")) + " " });
}

TEST_F(Dialling, CallerIdOfTheDestinationDependsOnTheCallersLeg)
{
    // The hunt group has both an internal number and an outside one in "ani". The caller's leg
    // decides which is presented: an extension sees "204" with a name, a trunk sees 0301110
    // without one.
    int hunt = h.add_account("204", "hunts");
    set(users, hunt, users_ani, S("0301110"), false, false);
    dial("204");
    auto ids = caller_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], "\"204\" <sip:204@pbx.example>");

    // A caller's leg without an extension (a trunk) sees the number.
    fresh_call(0, "8");
    dial("204", 0);
    EXPECT_EQ(caller_ids(), lines{ "<sip:0301110@pbx.example>" });
}

TEST_F(Dialling, ParkOrbitFreeOrOccupied)
{
    // An orbit is dialled by its plain number, and dialling puts a feature code in front: 700
    // becomes *85700 while the orbit is free and *86700 once another call sits in it. Both codes
    // must be set, since an empty one never matches.
    domain_set(domains_code_park, "*85");
    domain_set(domains_code_retrieve, "*86");
    int orbit = h.add_account("700", "orbits");
    dial("700");
    EXPECT_TRUE(was_logged("Park or retrieve park orbit 700"));
    EXPECT_TRUE(was_logged("Other star code *85700"));
    EXPECT_EQ(outcome(), lines{ "starcode dial 0 0 0 *85700" });

    // Another call sits in the orbit: the same number retrieves it.
    int parked = new_call(0, "30");
    set(cobjs, parked, cobjs_iu, str_from_int(orbit), false, false);
    // Cleared so that the lines checked below can only come from the second dialling.
    clear_log();
    // "call" still holds the first call here, so new_call does not move "leg"; the next two lines
    // switch both members to the new call.
    int second = new_call(caller, "31");
    call = second;
    leg = to_int(get(cobjs, second, cobjs_leg));
    set(cobjs, second, cobjs_leg, str_from_int(leg), false, false);
    h.commands();
    dial("700");
    EXPECT_TRUE(was_logged("Handle star code *86700"));
    EXPECT_TRUE(was_logged("Code retrieve 700 from orbits "));
}

TEST_F(Dialling, ParkOrbitWithoutCallerIsRefused)
{
    h.add_account("700", "orbits");
    // Needed so that new_call takes the leg of the trunk call as "leg". The orbit exists, but with
    // no calling account there is nobody to park or retrieve for, and the call ends with 404.
    call = 0;
    call = new_call(0, "8");
    dial("700", 0);
    EXPECT_EQ(outcome(), lines{ "hangup 404" });
}

TEST_F(Dialling, MailboxPrefixOpensTheMailbox)
{
    domain_set(domains_mb_prefix, "8");
    int box = h.add_extension("150");
    static int box_id;
    box_id = box;
    dial_service_hooks.dial_mailbox_prefix = [](int, const str& number, int& option, int) {
        // The option found by the hook arrives as the flag of the mailbox handler, the 3 in
        // "mailbox dial 0 3 0 ". The call then belongs to the mailbox's account 150 and not to the
        // caller, and its "to" is rewritten to that mailbox.
        option = 3;
        return equals_cstr(number, "8150") ? box_id : 0;
    };
    dial("8150");
    EXPECT_EQ(outcome(), lines{ "mailbox dial 0 3 0 " });
    EXPECT_EQ(owner(), "mailbox " + std::to_string(box) + " ");
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "\"150\" <sip:150@pbx.example>");
    EXPECT_EQ(caller_ids(), lines{ "\"150\" <sip:150@pbx.example>" });
}

TEST_F(Dialling, AgentsCallIsAssignedToItsGroup)
{
    int group = h.add_account("500", "acds");
    // The setting names the group the agent's outgoing calls count for. With the domain's switch
    // on and the agent logged in, the group becomes the call's account and the agent moves to
    // "ia". If either is missing, the caller stays the account and "ia" stays empty.
    set_account_setting(caller, S("acdani"), str_from_int(group));
    static bool logged_in;
    logged_in = true;
    dial_service_hooks.acd_agent_logged_in = [](int, int) { return logged_in; };
    static const struct {
        const char* assign;
        bool logged;
        bool assigned;
    } rows[] = {
        { "true", true, true },
        { "false", true, false },
        { "true", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.assign) + (r.logged ? " in" : " out"));
        fresh_call(caller, "8");
        domain_set(domains_assign_to_acd, r.assign);
        logged_in = r.logged;
        dial("0301234567");
        EXPECT_EQ(owner(), "extcall " + std::to_string(r.assigned ? group : caller) + " ");
        EXPECT_EQ(cell(cobjs, call, cobjs_ia), r.assigned ? std::to_string(caller) : "");
        service_test::take_lines();
    }
}

TEST_F(Dialling, RedirectionLimitCountsEveryPass)
{
    static const struct {
        const char* limit;
        // The count is compared before it is raised, and only a count above the limit stops the
        // call. With limit 10 the counts 0 to 10 pass, which is 11 dials, and the twelfth finds 11
        // and gets 482. Limit 0 still lets the first dial through.
        int passes; // dials that go through before the 482
    } rows[] = { { "10", 11 }, { "0", 1 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.limit);
        ctrl_write_setting(SETTING_MAX_LOOP, S(r.limit));
        fresh_call(caller, "8");
        for (int i = 0; i < r.passes; i++)
            dial("0301234567");
        EXPECT_EQ(cell(cobjs, call, cobjs_loop), std::to_string(r.passes));
        // Called only to use up the handler lines of the dials that went through, so the next
        // outcome() shows the 482 alone.
        outcome();
        clear_log();
        dial("0301234567");
        EXPECT_EQ(outcome(), lines{ "hangup 482" });
        EXPECT_TRUE(was_logged(std::string("Too many redirections, configured ") + r.limit +
                               ", current " + std::to_string(r.passes)));
    }
}

TEST_F(Dialling, DialLogNamesCallerAndPlan)
{
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, S("Local"), false, false);
    dial_number(caller, plan, call, S("0301234567"));
    EXPECT_TRUE(was_logged("Dial number 0301234567 from user 100 and dial plan Local"));
    EXPECT_EQ(cell(cobjs, call, cobjs_dialplan), std::to_string(plan));
    // With neither a caller nor a plan the log line ends after the number, without the "from user"
    // and "dial plan" parts.
    dial_number(0, 0, call, S("0301234567"));
    EXPECT_TRUE(was_logged("Dial number 0301234567"));
}

TEST_F(Dialling, EmergencyNumberNeverReachesAnAccount)
{
    set(domains, h.domain, domains_e911, S("911 112"), false, false);
    // An extension with the emergency number exists on purpose. The call must still go to the
    // trunk side and not ring that extension.
    h.add_extension("911");
    dial("911");
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 911" });

    // Another kind of caller skips the features but still never reaches
    // the account.
    int group = h.add_account("204", "hunts");
    fresh_call(group, "8");
    clear_log();
    // The caller is a hunt group, which gets no feature handling, as the missing "Dialing star
    // code" line shows. The emergency check must therefore hold outside the feature path too.
    dial("911", group);
    EXPECT_FALSE(logged_starting("Dialing star code"));
    EXPECT_EQ(outcome(), lines{ "extcall dial 0 0 0 911" });

    // "*" first makes a feature number, never an emergency one.
    int index = -1;
    set(domains, h.domain, domains_e911, S("*112 112"), false, false);
    // "*112" is in the list, but the leading "*" decides first and the index stays at -1. Plain
    // "112" is the second entry and gives index 1, counted from 0.
    EXPECT_TRUE(is_feature_number(h.domain, S("*112"), index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(is_feature_number(h.domain, S("112"), index));
    EXPECT_EQ(index, 1);
}

TEST_F(Dialling, FeatureNumbersByCode)
{
    // The two codes match differently. "#8" is a prefix, so "#81" is a feature number, while "#9"
    // must be the whole number, so "#91" is not. The empty intercom code must match nothing, or
    // "123" would count as a feature number.
    domain_set(domains_code_govm, "#8");
    domain_set(domains_code_wakeup, "#9");
    domain_set(domains_code_intercom, "");
    static const struct {
        const char* number;
        bool feature;
    } rows[] = {
        { "*", true }, { "*1", true }, { "#81", true }, { "#9", true }, { "#91", false },
        { "123", false }, { "", false }, { "#", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        int index = -1;
        EXPECT_EQ(is_feature_number(h.domain, S(r.number), index), r.feature);
    }
}

TEST_F(Dialling, StringStartsWith)
{
    static const struct {
        const char* text;
        const char* prefix;
        bool want;
    } rows[] = {
        { "*86", "*86", true }, { "*861", "*86", true }, { "*8", "*86", false },
        { "*86", "", false }, { "", "", false }, { "", "*", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + "|" + r.prefix);
        EXPECT_EQ(string_starts_with(S(r.text), S(r.prefix)), r.want);
    }
}

// The first threshold that is set decides, in the order user, domain, system, built-in. Score 60
// against user 70 and domain 50 is therefore no SPAM. A score equal to the threshold already
// counts, although the log says "higher": 75 against 75 is SPAM.
TEST_F(Dialling, SpamVerdicts)
{
    static const struct {
        const char* score;
        const char* user_threshold;
        const char* domain_threshold;
        const char* user_anonymous;
        bool spam;
        // An empty text means that no log line is checked for the row. "black", "white" and
        // "adrbook" are verdicts and not scores: "white" passes even with threshold 0, while
        // "xyz", which is no number, is SPAM at 0.
        const char* line;
    } rows[] = {
        { "black", "", "", "", true, "" },
        { "white", "0", "", "", false, "" },
        { "adrbook", "0", "", "", false, "" },
        { "80", "", "", "", true, "score 80 is higher than system threshold 75" },
        { "74", "", "", "", false, "" },
        { "75", "", "", "", true, "score 75 is higher than system threshold 75" },
        { "60", "", "50", "", true, "score 60 is higher than domain threshold 50" },
        { "60", "70", "50", "", false, "" },
        { "xyz", "0", "", "", true, "score xyz is higher than user threshold 0" },
        { "anonymous", "", "", "", false, "" },
        { "anonymous", "", "40", "", true,
          "score 50 (from system setting for anonymous) is higher than domain threshold 40" },
        { "anonymous", "", "", "90", true,
          "score 90 (from user setting for anonymous) is higher than system threshold 75" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.score) + " " + r.user_threshold + "/" + r.domain_threshold);
        clear_log();
        set(cobjs, call, cobjs_score, S(r.score), false, false);
        // All three values are written in every row, the empty ones too, so no threshold carries
        // over from the row before.
        set_account_setting(caller, S("spam_threshold"), S(r.user_threshold));
        set_account_setting(caller, S("anonymous_spam_score"), S(r.user_anonymous));
        domain_set(domains_spam_threshold, r.domain_threshold);
        EXPECT_EQ(check_caller_lists(call, caller, h.domain), r.spam);
        if (r.line[0] != 0) {
            EXPECT_TRUE(was_logged("Call " + std::to_string(call) + ": Considered SPAM because " +
                                   r.line));
        }
    }
    // Without the system settings the built-in values apply.
    ctrl_write_setting(SETTING_SPAM_THRESHOLD, S(""));
    ctrl_write_setting(SETTING_ANONYMOUS_SPAM_SCORE, S(""));
    set_account_setting(caller, S("spam_threshold"), S(""));
    set_account_setting(caller, S("anonymous_spam_score"), S(""));
    domain_set(domains_spam_threshold, "");
    set(cobjs, call, cobjs_score, S("anonymous"), false, false);
    // An anonymous call now gets the built-in score 50, which stays below the built-in threshold
    // 75 and exceeds only the domain's 40 set next.
    EXPECT_FALSE(check_caller_lists(call, caller, h.domain));
    domain_set(domains_spam_threshold, "40");
    EXPECT_TRUE(check_caller_lists(call, caller, h.domain));
    std::string spam = "Call " + std::to_string(call) + ": Considered SPAM because ";
    EXPECT_TRUE(was_logged(spam + "score 50 (from default setting for anonymous) is higher than "
                                  "domain threshold 40"));
    domain_set(domains_spam_threshold, "");
    set(cobjs, call, cobjs_score, S("76"), false, false);
    EXPECT_TRUE(check_caller_lists(call, caller, h.domain));
    EXPECT_TRUE(was_logged(spam + "score 76 is higher than default threshold 75"));
}

TEST_F(Dialling, AccountDialPlan)
{
    int plan = create_row(dial_plan, false);
    int room0 = create_row(dial_plan, false);
    int room1 = create_row(dial_plan, false);
    int fallback = create_row(dial_plan, false);
    int group_plan = create_row(dial_plan, false);
    set(domains, h.domain, domains_default_dialplan, str_from_int(fallback), false, false);
    set(domains, h.domain, domains_roomdp0, str_from_int(room0), false, false);
    set(domains, h.domain, domains_roomdp1, str_from_int(room1), false, false);
    int group = h.add_account("500", "acds");
    set_account_setting(group, S("dial_plan"), str_from_int(group_plan));
    // The caller has no setting that names a group. The hook reports the agent as logged in to any
    // group asked about, and 500 is the only one here, so its plan is the one expected for "G".
    dial_service_hooks.acd_agent_logged_in = [](int, int) { return true; };
    static const struct {
        const char* dial_plan;
        const char* euse;
        const char* checked_in;
        const char* level;
        const char* use_acd;
        // "999" is no row of the table and falls back like an empty setting. A room plan needs
        // "hotel" and a checked-in guest; level 1 then selects room plan 1 and level 2 room plan
        // 0. Without a check-in the account's own plan applies.
        const char* want; // P own plan, 0/1 room plans, F default, G group
    } rows[] = {
        { "P", "", "", "", "", "P" },
        { "999", "", "", "", "", "F" },
        { "", "", "", "", "", "F" },
        { "P", "hotel", "true", "1", "", "1" },
        { "P", "hotel", "true", "2", "", "0" },
        { "P", "hotel", "false", "1", "", "P" },
        { "P", "", "", "", "true", "G" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.dial_plan) + " " + r.euse + " " + r.use_acd);
        set_account_setting(caller, S("dial_plan"),
                            equals_cstr(S(r.dial_plan), "P") ? str_from_int(plan) : S(r.dial_plan));
        set_account_setting(caller, S("euse"), S(r.euse));
        set_account_setting(caller, S("checked_in"), S(r.checked_in));
        set_account_setting(caller, S("access_level"), S(r.level));
        set_account_setting(caller, S("use_acd_dp"), S(r.use_acd));
        int want = r.want[0] == 'P' ? plan : r.want[0] == '0' ? room0 : r.want[0] == '1' ? room1
                 : r.want[0] == 'G' ? group_plan : fallback;
        EXPECT_EQ(account_dial_plan(caller), want);
    }
}

TEST_F(Dialling, AgentConnectInfoGoesToTrunksThatAskForIt)
{
    // Three legs are on the call: the caller's without a trunk, one on a trunk that asks for agent
    // events and one on a trunk that does not. Exactly one command may follow, and it must carry
    // port 40 of the asking trunk's leg.
    int asking = create_row(trunks, false);
    set(trunks, asking, trunks_info_agent, S("true"), false, false);
    int silent = create_row(trunks, false);
    int a = create_leg(false, S("40"), S("t40@host"), S("<sip:a@x>"), S("<sip:b@x>"), call, false);
    set(legs, a, legs_trunk, str_from_int(asking), false, false);
    int b = create_leg(false, S("41"), S("t41@host"), S("<sip:a@x>"), S("<sip:b@x>"), call, false);
    set(legs, b, legs_trunk, str_from_int(silent), false, false);
    h.commands();
    send_agent_connect_info(call, caller);
    // This local hides the fixture's "sent", so the commands are taken straight from the harness
    // and the later check for an empty queue sees only the second call.
    auto sent = h.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 59);
    std::string all = messaging_test::describe(sent[0]);
    EXPECT_NE(all.find("=40"), std::string::npos) << all;
    EXPECT_NE(all.find("{\"event\":\"agent-connect\",\"account\":\"100\",\"name\":\"100\"}"),
              std::string::npos)
        << all;
    // Already that agent's call: nothing again.
    set(cobjs, call, cobjs_ia, str_from_int(caller), false, false);
    send_agent_connect_info(call, caller);
    EXPECT_TRUE(h.commands().empty());
}

TEST_F(Dialling, CallerDisplayNameOfAnExtension)
{
    int row = create_row(adrbook, false);
    set(adrbook, row, adrbook_company, S("ACME"), false, false);
    // The entry has only a company, which then serves as the name. An address without a user part
    // has no number to look up and comes back unchanged, and so does the same number for a hunt
    // group, although the hook would find the entry.
    static int book_row;
    book_row = row;
    admission_hooks.find_address_book_entry = [](int, int, const str& number) {
        return equals_cstr(number, "0301234") ? book_row : 0;
    };
    EXPECT_EQ(to_std(add_caller_display_name(h.domain, caller, S("<sip:0301234@pbx.example>"))),
              "ACME <sip:0301234@pbx.example>");
    EXPECT_EQ(to_std(add_caller_display_name(h.domain, caller, S("<sip:pbx.example>"))),
              "<sip:pbx.example>");
    int hunt = h.add_account("204", "hunts");
    EXPECT_EQ(to_std(add_caller_display_name(h.domain, hunt, S("<sip:0301234@pbx.example>"))),
              "<sip:0301234@pbx.example>");
}

TEST_F(Dialling, FindLegOfAccountSkipsEndedLegs)
{
    int other = h.add_extension("150");
    int a = create_leg(false, S("40"), S("a@host"), S("<sip:a@x>"), S("<sip:b@x>"), call, false);
    set(legs, a, legs_ext, str_from_int(other), false, false);
    int b = create_leg(false, S("41"), S("b@host"), S("<sip:a@x>"), S("<sip:b@x>"), call, false);
    set(legs, b, legs_ext, str_from_int(other), false, false);
    // The leg passed in only identifies the call. Legs a and b both belong to 150 and the later
    // one wins; with "other" set, the caller's own leg is the only candidate. Once b is terminated
    // the search falls back to a, and an unknown leg number gives 0.
    EXPECT_EQ(find_leg_of_account(other, leg, 0), b);
    EXPECT_EQ(find_leg_of_account(other, leg, 1), leg);
    set(legs, b, legs_state, S("terminated"), false, false);
    EXPECT_EQ(find_leg_of_account(other, leg, 0), a);
    EXPECT_EQ(find_leg_of_account(other, 9999, 0), 0);
}

} // namespace
