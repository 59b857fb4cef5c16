// Caller address-book entries: the purge's budget and stop, the lookup
// order, the new entry's name split and expiry, and the client matter
// code policies.
#include "calls/control/caller_adrbook.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"

using namespace control_test;

namespace {

// Lines written by the hooks below, which capture nothing and so need a list they can reach
// without the fixture. It outlives a fixture, hence the clear in SetUp.
std::vector<std::string>& marks()
{
    static std::vector<std::string> lines;
    return lines;
}

// Each test starts with an empty address book, an agent group to own entries and hooks that note
// which book was reported as changed.
class CallerAdrbook : public ::testing::Test {
protected:
    harness h;
    int agent_group = 0;

    void SetUp() override
    {
        // The table outlives the fixture, so it is emptied here and again in TearDown.
        clear_table(adrbook);
        marks().clear();
        call_hooks.mark_adrbook_changed = [](int a) { marks().push_back("account " + std::to_string(a)); };
        call_hooks.mark_domain_adrbooks_changed = [](int d) { marks().push_back("domain " + std::to_string(d)); };
        agent_group = h.add_account("500", "acds");
    }
    void TearDown() override { clear_table(adrbook); }

    // Writes an entry straight to the table, bypassing the code under test. Account 0 leaves the
    // owner empty, which makes the entry domain-wide; column picks the field that holds the
    // number.
    int entry(int account, const char* number, const char* expires, const char* column = "number")
    {
        int id = create_row(adrbook, false);
        set(adrbook, id, adrbook_domain, str_from_int(h.domain), false, false);
        if (account != 0)
            set(adrbook, id, adrbook_user, str_from_int(account), false, false);
        set(adrbook, id, str_from_cstr(column), S(number), false, false);
        set(adrbook, id, adrbook_expires, S(expires), false, false);
        return id;
    }
};

// The harness's wall clock stands at 2026-03-01 12:00 UTC.
TEST_F(CallerAdrbook, PurgeDeletesTenAtATime)
{
    // Twelve entries expired yesterday: the first call takes ten, the second the last two, the
    // third finds none.
    for (int i = 0; i < 12; i++)
        entry(agent_group, "1", "20260228");
    EXPECT_EQ(to_std(purge_expired_adrbook_entries(agent_group, h.domain)), "20260301");
    EXPECT_EQ(row_count(adrbook), 2);
    // Ten deletions give a single mark.
    EXPECT_EQ(marks(), std::vector<std::string>{ "account " + std::to_string(agent_group) });
    purge_expired_adrbook_entries(agent_group, h.domain);
    EXPECT_EQ(row_count(adrbook), 0);
    marks().clear();
    purge_expired_adrbook_entries(agent_group, h.domain);
    EXPECT_TRUE(marks().empty()) << "nothing deleted, nothing dropped";
}

// Each row lists the expiry dates in id order, with today at 20260301. In the first row the entry
// for the 2nd ends the walk at once, so the two expired ones behind it stay; an entry for today
// neither goes nor ends the walk.
TEST_F(CallerAdrbook, PurgeWalk)
{
    static const struct {
        const char* what;
        std::vector<const char*> expires; // in id order
        std::vector<bool> kept;
    } rows[] = {
        { "a future entry of lower id stops the walk", { "20260302", "20260228", "20260101" },
          { true, true, true } },
        { "today and no date are passed over", { "20260301", "", "20260228" }, { true, true, false } },
        { "stops at the first future one", { "20260228", "20270101", "20260228" }, { false, true, true } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(adrbook);
        std::vector<int> ids;
        for (const char* e : r.expires)
            ids.push_back(entry(0, "1", e));
        purge_expired_adrbook_entries(0, h.domain);
        for (size_t i = 0; i < ids.size(); i++)
            EXPECT_EQ(row_exists(adrbook, ids[i]), r.kept[i]) << i;
    }
}

// Each search is made for the agent group. The entry holds the number in its canonical form
// already, so the rows differ only in its owner and column.
TEST_F(CallerAdrbook, FindsTheCallersEntry)
{
    static const struct {
        const char* what;
        int owner;          // 0: domain-wide, 1: the agent group's, 2: another account's
        const char* column; // where the number is
        bool found;
    } rows[] = {
        { "account entry by number", 1, "number", true },
        { "account entry by mobile", 1, "mobile", true },
        { "account entry by fax", 1, "fax", true },
        { "domain-wide entry", 0, "mobile", true },
        { "another account's entry", 2, "number", false },
    };
    int other = h.add_extension("101");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(adrbook);
        int owner = r.owner == 1 ? agent_group : r.owner == 2 ? other : 0;
        int id = entry(owner, "4930123456", "", r.column);
        int call = h.add_call("x@host", "\"Ann\" <sip:4930123456@pbx.example>");
        int got = caller_adrbook_entry(call, agent_group, h.domain, 0);
        // A miss does not return 0: the call then makes a new entry, so only a different id shows
        // that the old one was passed over.
        if (r.found)
            EXPECT_EQ(got, id);
        else
            EXPECT_NE(got, id);
    }
}

// The clock stands at 1 March, so 30 days give 31 March and 1 day gives 2 March; 0 days leave the
// date empty.
TEST_F(CallerAdrbook, NewEntry)
{
    static const struct {
        const char* what;
        const char* from;
        int days;
        const char* first;
        const char* name;
        const char* expires;
    } rows[] = {
        { "three words", "\"Mary Ann Smith\" <sip:0301234@pbx.example>", 0, "Mary Ann", "Smith", "" },
        { "one word", "\"Smith\" <sip:0301234@pbx.example>", 30, "", "Smith", "20260331" },
        { "no display name", "<sip:0301234@pbx.example>", 1, "", "", "20260302" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows use the same caller number, so without this the second would find the first
        // row's entry.
        clear_table(adrbook);
        marks().clear();
        int call = h.add_call("x@host", r.from);
        int id = caller_adrbook_entry(call, agent_group, h.domain, r.days);
        ASSERT_NE(id, 0);
        EXPECT_EQ(cell(adrbook, id, adrbook_first), r.first);
        EXPECT_EQ(cell(adrbook, id, adrbook_name), r.name);
        EXPECT_EQ(cell(adrbook, id, adrbook_expires), r.expires);
        EXPECT_EQ(cell(adrbook, id, adrbook_display_number), "0301234");
        EXPECT_EQ(cell(adrbook, id, adrbook_user), std::to_string(agent_group));
        EXPECT_EQ(marks(), std::vector<std::string>{ "account " + std::to_string(agent_group) });
        // The same caller again finds it.
        EXPECT_EQ(caller_adrbook_entry(call, agent_group, h.domain, r.days), id);
    }
    // A URI without a user part has no number to search or store.
    int anonymous = h.add_call("y@host", "<sip:pbx.example>");
    EXPECT_EQ(caller_adrbook_entry(anonymous, agent_group, h.domain, 5), 0);
}

// Position in the script for scripted_digit, but a count of draws for zero_digit; set to 0 before
// either is used.
int tries = 0;
const char* digits_of_tries = "";
// Reads digits_of_tries one character per draw and starts over after the last; the script must
// hold at least one digit.
int scripted_digit()
{
    // Each try draws two digits; the script gives the codes in turn.
    int d = digits_of_tries[tries] - '0';
    tries = digits_of_tries[tries + 1] ? tries + 1 : 0;
    return d;
}
int zero_digit()
{
    tries++;
    return 0;
}

TEST_F(CallerAdrbook, ClientMatterCodes)
{
    int call = h.add_call("x@host");
    set(domains, h.domain, domains_last_cmc, S("41"), false, false);
    EXPECT_EQ(to_std(generate_client_matter_code(call, h.domain, S("A5"))), "00042");
    EXPECT_EQ(cell(domains, h.domain, domains_last_cmc), "00042");
    // The stored "00042" is read as a number, so the width of the earlier code does not carry
    // over.
    EXPECT_EQ(to_std(generate_client_matter_code(call, h.domain, S("A2"))), "43");
    EXPECT_EQ(to_std(generate_client_matter_code(call, h.domain, S(""))), "");
    EXPECT_EQ(to_std(generate_client_matter_code(call, h.domain, S("X4"))), "");
    std::string r4 = to_std(generate_client_matter_code(call, h.domain, S("R4")));
    ASSERT_EQ(r4.size(), 4u);
    EXPECT_EQ(r4.find_first_not_of("0123456789"), std::string::npos);

    // Taken codes are drawn again: "11" and "22" are taken, "33" is free.
    int first = entry(0, "1", "");
    set(adrbook, first, adrbook_cmc, S("11"), false, false);
    int second = entry(0, "2", "");
    set(adrbook, second, adrbook_cmc, S("22"), false, false);
    tries = 0;
    digits_of_tries = "112233";
    EXPECT_EQ(to_std(generate_client_matter_code_with(call, h.domain, S("R2"), scripted_digit)), "33");
    // Always taken: 20 tries, then the last is used.
    set(adrbook, first, adrbook_cmc, S("000"), false, false);
    tries = 0;
    EXPECT_EQ(to_std(generate_client_matter_code_with(call, h.domain, S("R3"), zero_digit)), "000");
    // Twenty tries of three digits each make 60 draws, so the limit is checked as well as the
    // result.
    EXPECT_EQ(tries, 20 * 3);
}

} // namespace
