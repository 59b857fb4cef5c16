#include "calls/trunks/dial_plan.h"

#include <gtest/gtest.h>
#include <climits>
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/area_codes.h"
#include "calls/trunks/dial_plan_fixture.h"

using namespace control_test;

namespace {

struct outcome {
    int result = -1;
    int trunk = -1;
    std::string destination;
    int preference = 0;
    bool loopback = false;
    std::string line;
    std::string cmc;
    int entry = 0;
};

// Account 1 (extension 100 of pbx.example) dials with plan 1.
outcome evaluate(const char* number, int start = INT_MIN, int coline = 0, int plan = 1,
                 int caller = 1, int start_entry = 0)
{
    outcome o;
    str destination, line, cmc;
    o.result = evaluate_dial_plan(plan, 1, caller, S(number), coline, o.trunk, destination,
                                  o.preference, start, o.loopback, line, &cmc, start_entry, &o.entry);
    o.destination = to_std(destination);
    o.line = to_std(line);
    o.cmc = to_std(cmc);
    return o;
}

std::vector<std::string>& mails()
{
    static std::vector<std::string> sent;
    return sent;
}

struct fixture {
    fixture()
    {
        load_dial_plan_fixture();
        mails().clear();
        trunk_status_hooks.send_notification = [](int domain, int, const str& subject, const str&) {
            mails().push_back(std::to_string(domain) + " " + to_std(subject));
        };
        presence_hooks.service_flag_state = nullptr;
        clear_log();
    }
    ~fixture()
    {
        trunk_status_hooks.send_notification = nullptr;
        presence_hooks.service_flag_state = nullptr;
    }
    harness h;
};

} // namespace

// One row per call of the plan. The plan's entries are listed in
// tests/fixtures/dial-plans/README.md.
TEST(DialPlan, WhereTheNumbersOfThePlanGo)
{
    static const struct {
        const char* what;
        const char* number;
        int start;
        int coline;
        const char* registration; // trunk 9's status
        int result;
        int trunk;
        const char* destination;
        int preference;
        bool loopback;
        const char* line;
        const char* cmc;
    } rows[] = {
        // 40 (trunk 8) is disabled; 50 twice: row 6 before row 7.
        { "equal preferences by row id", "0891234", INT_MIN, 0, "200", DIAL_PLAN_TRUNK, 9,
          "sip:0891234@b.example;user=phone", 50, false, "line3", "" },
        { "an unregistered trunk is skipped", "0891234", INT_MIN, 0, "401", DIAL_PLAN_TRUNK, 7,
          "sip:+49891234@a.example;user=phone", 50, false, "line1", "p" },
        { "no registration yet", "0891234", INT_MIN, 0, "", DIAL_PLAN_TRUNK, 7,
          "sip:+49891234@a.example;user=phone", 50, false, "line1", "p" },
        { "a line of trunk 7 skips trunk 9", "0891234", INT_MIN, 1, "200", DIAL_PLAN_TRUNK, 7,
          "sip:+49891234@a.example;user=phone", 50, false, "line1", "p" },
        { "a line in its call skips its own trunk too", "0891234", INT_MIN, 4, "200",
          DIAL_PLAN_NO_MATCH, -1, "", INT_MIN, false, "", "" },
        { "fresh: row 6 takes 00 numbers too", "0044123456", INT_MIN, 0, "200", DIAL_PLAN_TRUNK, 9,
          "sip:0044123456@b.example;user=phone", 50, false, "line3", "" },
        { "failover after preference 50", "0044123456", 50, 0, "200", DIAL_PLAN_TRUNK, 7,
          "sip:0044123456@a.example;line=line1", 60, false, "line1", "" },
        { "after the last entry", "0044123456", 60, 0, "200", DIAL_PLAN_NO_MATCH, -1, "", 60, false,
          "", "" },
        { "-2147483648 and disabled entries are never tried", "5551234", INT_MIN, 0, "200",
          DIAL_PLAN_NO_MATCH, -1, "", INT_MIN, false, "", "" },
        { "a lower forbidding entry", "09001234", INT_MIN, 0, "200", DIAL_PLAN_FORBIDDEN, 0, "",
          INT_MIN, false, "", "" },
        { "an extension", "101", INT_MIN, 0, "200", DIAL_PLAN_EXTENSION, -1, "101", INT_MIN, false,
          "", "" },
        { "an unknown extension is skipped", "150", INT_MIN, 0, "200", DIAL_PLAN_NO_MATCH, -1, "",
          INT_MIN, false, "", "" },
        { "a disabled extension is unknown", "102", INT_MIN, 0, "200", DIAL_PLAN_NO_MATCH, -1, "",
          INT_MIN, false, "", "" },
        { "loopback to an account of another domain", "040123456", INT_MIN, 0, "200",
          DIAL_PLAN_TRUNK, 0, "sip:+4940123456@other.example;user=phone", 30, true, "", "" },
        { "loopback to no account goes on", "040999", INT_MIN, 0, "200", DIAL_PLAN_TRUNK, 9,
          "sip:040999@b.example;user=phone", 50, false, "line3", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fixture f;
        set(trunks, 9, trunks_status, S(r.registration), false, false);
        outcome o = evaluate(r.number, r.start, r.coline);
        EXPECT_EQ(o.result, r.result);
        if (r.trunk >= 0) {
            EXPECT_EQ(o.trunk, r.trunk);
        }
        EXPECT_EQ(o.destination, r.destination);
        EXPECT_EQ(o.preference, r.preference);
        EXPECT_EQ(o.loopback, r.loopback);
        EXPECT_EQ(o.line, r.line);
        EXPECT_EQ(o.cmc, r.cmc);
    }
}

// A failover that names the failed entry goes on with the entries after it
// in evaluation order, its siblings of equal preference first; by
// preference alone they would never be tried.
TEST(DialPlan, FailoverFromAnEntryTriesItsEqualSiblings)
{
    fixture f;
    outcome o = evaluate("0891234");
    EXPECT_EQ(o.entry, 6);
    o = evaluate("0891234", 50, 0, 1, 1, 6);
    EXPECT_EQ(o.trunk, 7);
    EXPECT_EQ(o.entry, 7);
    EXPECT_EQ(o.destination, "sip:+49891234@a.example;user=phone");
    o = evaluate("0891234", 50, 0, 1, 1, 7);
    EXPECT_EQ(o.result, DIAL_PLAN_NO_MATCH); // row 8 takes 00 numbers only
    EXPECT_EQ(evaluate("0044123456", 50, 0, 1, 1, 7).entry, 8);
    // Preference alone passes both siblings over.
    EXPECT_EQ(evaluate("0891234", 50).result, DIAL_PLAN_NO_MATCH);
}

TEST(DialPlan, TheLogTellsEachEntryInTurn)
{
    fixture f;
    evaluate("0891234");
    std::vector<std::string> want = {
        "Dialplan: Evaluating 0900* against 0891234@pbx.example",
        "Dialplan: Evaluating 1[0-9][0-9] against 0891234@pbx.example",
        "Dialplan: Evaluating !(040[0-9]+)!sip:\\1@\\r;user=phone!i against 0891234@pbx.example",
        "Dialplan: Simple match begin of 0891234 to 0*",
        "The trunk Old is disabled. Skipping it...",
        "Dialplan: Simple match begin of 0891234 to 0*",
        "Dialplan: Evaluating 0* against 0891234@pbx.example",
        "Dialplan \"Office\": Match 0891234@pbx.example to sip:0891234@b.example;user=phone on trunk "
        "Carrier B",
    };
    EXPECT_EQ(logged_lines(), want);

    clear_log();
    evaluate("040123456", INT_MIN, 1);
    evaluate("09001234", INT_MIN, 1);
    evaluate("150", INT_MIN, 1);
    evaluate("0891234", INT_MIN, 1);
    std::vector<std::string> lines = logged_lines();
    for (const char* line : {
             "Dialplan \"Office\": +4940123456 is an account of the domain other.example",
             "Dialplan \"Office\": Match 040123456@pbx.example to "
             "sip:+4940123456@other.example;user=phone on Try Loopback trunk",
             "Dialplan Office: 09001234@pbx.example is not allowed",
             "Dialplan \"Office\": 150 goes to extension",
             "Dialplan \"Office\": 150 is not a known user in domain pbx.example",
             "Skipping pattern match because CO-line is not available for trunk Carrier B",
             "Dialplan \"Office\": Match 0891234@pbx.example to sip:+49891234@a.example;user=phone on "
             "trunk Carrier A",
         })
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end()) << line;
    // The registration is checked before the line.
    clear_log();
    set(trunks, 9, trunks_status, S("401"), false, false);
    evaluate("0891234", INT_MIN, 1);
    EXPECT_TRUE(was_logged("The registration type trunk Carrier B is not registered. Skipping it..."));
    EXPECT_FALSE(was_logged("Skipping pattern match because CO-line is not available for trunk Carrier B"));
}

TEST(DialPlan, PlansThatDoNotExist)
{
    fixture f;
    EXPECT_EQ(evaluate("0891234", INT_MIN, 0, 99).result, DIAL_PLAN_NO_MATCH);
    EXPECT_EQ(evaluate("0891234", INT_MIN, 0, 0, 0).result, DIAL_PLAN_NO_MATCH);
    EXPECT_EQ(logged_lines(),
              (std::vector<std::string>{ "No dial plan for user 100 available", "No dial plan available" }));
}

// While the entry's service flag is on the entry sleeps; a flag number
// that is not a flag (the hook answers "false") leaves it awake.
TEST(DialPlan, ServiceFlagsSwitchEntriesOff)
{
    fixture f;
    set(dial_plan_entry, 6, dial_plan_entry_sf, S("9"), false, false);
    presence_hooks.service_flag_state = [](int account) {
        return S(account == 9 ? "true" : "false");
    };
    EXPECT_EQ(evaluate("0891234").trunk, 7);
    set(dial_plan_entry, 6, dial_plan_entry_sf, S("1"), false, false);
    EXPECT_EQ(evaluate("0891234").trunk, 9);
    presence_hooks.service_flag_state = nullptr;
    set(dial_plan_entry, 6, dial_plan_entry_sf, S("9"), false, false);
    EXPECT_EQ(evaluate("0891234").trunk, 9);
}

// A line is asked for only by the entry that takes the number, and only
// for its name: the evaluation sends no "all lines busy" mail (the call's
// own allocation does, once).
TEST(DialPlan, OnlyTheMatchingEntryAsksForALine)
{
    fixture f;
    set(colines, 1, colines_leg, S("56"), false, false); // line 2 is inbound only
    set(trunks, 9, trunks_status, S("401"), false, false);
    EXPECT_EQ(evaluate("5551234").result, DIAL_PLAN_NO_MATCH); // reaches rows 7 and 8
    EXPECT_TRUE(mails().empty());
    outcome o = evaluate("0044123456", 50);
    EXPECT_EQ(o.destination, "sip:0044123456@a.example;line=");
    EXPECT_EQ(o.line, "");
    EXPECT_TRUE(mails().empty());
}

// An entry text with "!" would end the expression early; it is never
// used, and the plan goes on with the next entry.
TEST(DialPlan, EntryTextsWithTheDelimiterAreRefused)
{
    fixture f;
    set(trunks, 9, trunks_status, S("401"), false, false);
    set(dial_plan_entry, 7, dial_plan_entry_replacement, S("sip:x@evil.example!i"), false, false);
    outcome o = evaluate("0044123456");
    EXPECT_EQ(o.destination, "sip:0044123456@a.example;line=line1");
    set(dial_plan_entry, 2, dial_plan_entry_pattern, S("09!00*"), false, false);
    EXPECT_EQ(evaluate("09001234").result, DIAL_PLAN_NO_MATCH);
}

TEST(DialPlan, VariablesAndLineChecks)
{
    fixture f;
    regex_escape_table v;
    dial_plan_variables(v, 1, 7, 1);
    EXPECT_EQ(to_std(v['r']), "a.example");
    EXPECT_EQ(to_std(v['d']), "pbx.example");
    EXPECT_EQ(to_std(v['x']) + to_std(v['y']) + to_std(v['z']), "p1p2p3");
    EXPECT_EQ(to_std(v['c']), "");
    dial_plan_variables(v, 1, 9, 1);
    EXPECT_EQ(to_std(v['r']), "b.example"); // no registrar: the proxy
    dial_plan_variables(v, 1, 0, 1);
    EXPECT_EQ(to_std(v['r']), "");

    EXPECT_TRUE(coline_free_on_trunk(7, 1));
    EXPECT_FALSE(coline_free_on_trunk(9, 1));
    EXPECT_FALSE(coline_free_on_trunk(9, 4)); // its call
    EXPECT_TRUE(coline_free_on_trunk(9, 3));

    EXPECT_EQ(dial_plan_entry_order(1), (std::vector<int>{ 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_TRUE(dial_plan_entry_order(3).empty());
}

// Entries are read once and kept while their texts stay: an edit counts
// at the next call, and a group loaded later makes a bracket pattern simple.
TEST(DialPlan, EditsCountAtTheNextCall)
{
    fixture f;
    set(trunks, 9, trunks_status, S("401"), false, false);
    EXPECT_EQ(evaluate("0891234").destination, "sip:+49891234@a.example;user=phone");
    set(dial_plan_entry, 7, dial_plan_entry_replacement, S("0049*"), false, false);
    EXPECT_EQ(evaluate("0891234").destination, "sip:0049891234@a.example;user=phone");
    set(dial_plan_entry, 7, dial_plan_entry_pattern, S("089*"), false, false);
    EXPECT_EQ(evaluate("0891234").destination, "sip:00491234@a.example;user=phone");
    EXPECT_EQ(evaluate("0301234").result, DIAL_PLAN_NO_MATCH);

    // "[qtz]x*" names no group yet: a regular expression that the subject
    // does not hold; once the group is there it is simple, and its codes
    // are read at each call.
    set(dial_plan_entry, 7, dial_plan_entry_pattern, S("[qtz]x*"), false, false);
    EXPECT_EQ(evaluate("0891234").result, DIAL_PLAN_NO_MATCH);
    load_area_codes(S("<codes><area name=\"qtz\" description=\"t\">088</area></codes>"));
    EXPECT_EQ(evaluate("0891234").result, DIAL_PLAN_NO_MATCH);
    load_area_codes(S("<codes><area name=\"qtz\" description=\"t\">089</area></codes>"));
    EXPECT_EQ(evaluate("0891234").destination, "sip:0049234@a.example;user=phone");
}
