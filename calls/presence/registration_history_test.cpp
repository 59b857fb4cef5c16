// Registration history documents on a virtual clock, each read back by
// python3's json module.
#include "calls/presence/registration_history.h"

#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "calls/presence/presence_test_util.h"
#include "core/shell_test_util.h"

using namespace presence_test;

namespace {

// Checks the history documents against exact strings while the clock stands still, so ages and
// percentages come out the same on every run. Tests place events a number of seconds before the
// fixed wall time, then ask for a summary or a list through the fixture's helpers. Those helpers
// also remember each document, and TearDown hands the collected ones to a real JSON parser, so a
// test covers both the wording and the syntax.
uint64_t wall_now = 1800000000000ULL; // past 2027, so times do not fit 31 bits of ms
int64_t mono_now = 1000000000000LL;
uint64_t fake_wall() { return wall_now; }
int64_t fake_mono() { return mono_now; }

class RegistrationHistory : public PresenceTest {
protected:
    int e101 = 0, e102 = 0;
    std::vector<std::string> documents;
    void SetUp() override
    {
        PresenceTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        // The history is a global map that outlives a test, so it is emptied here and again in
        // TearDown.
        registration_history.clear();
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
    }
    void TearDown() override
    {
        check_json();
        registration_history.clear();
        set_call_clocks(nullptr, nullptr);
        PresenceTest::TearDown();
    }
    // An event `ago` seconds before now.
    void event(int account, int64_t ago, int registrations)
    {
        // The registered flag follows from the count, as 0 contacts means unregistered. The quotes
        // in the user agent make the list documents exercise JSON escaping.
        add_registration_history(account, wall_now - (uint64_t)ago * 1000, registrations > 0,
                                 S("phone \"1\""), S("udp:192.0.2.9:5060"),
                                 S("<sip:101@192.0.2.9>"), registrations);
    }
    std::string summary(int account, int64_t period, int64_t gap)
    {
        return remember(registration_history_json(account, period, gap, S("summary")));
    }
    std::string list(int account, int64_t period, int64_t gap)
    {
        return remember(registration_history_json(account, period, gap, S("list")));
    }
    std::string remember(const str& doc)
    {
        documents.push_back(to_std(doc));
        return documents.back();
    }
    // Every document of the test must be JSON to python3.
    void check_json()
    {
        // Without a working python3 the syntax check is skipped and the test rests on its string
        // comparisons alone.
        if (documents.empty() || !run_ok("/usr/bin/python3 -c 'import json'"))
            return;
        std::string path = "docs.txt";
        {
            std::ofstream out(path);
            for (const std::string& d : documents)
                out << d << "\n";
        }
        // Reads one document per line; the first that fails to parse raises an exception, so "ok"
        // is not printed and the comparison below fails.
        std::string out = run("/usr/bin/python3 -c 'import json,sys\n"
                              "for l in open(sys.argv[1]): json.loads(l)\n"
                              "print(\"ok\")' " + path);
        EXPECT_EQ(out, "ok\n") << "a document is not JSON";
    }
};

} // namespace

TEST_F(RegistrationHistory, KeepsTheNewest61)
{
    // Counts run from 1 to 70, which makes each entry recognisable: with 61 kept, 1 to 9 are gone
    // and 10 is the oldest.
    for (int i = 0; i < 70; i++)
        event(e101, 70 - i, i + 1);
    ASSERT_EQ(registration_history[e101].size(), 61u);
    EXPECT_EQ(registration_history[e101].back().registrations, 70);
    EXPECT_EQ(registration_history[e101].front().registrations, 10);
}

TEST_F(RegistrationHistory, SummaryOverThePeriod)
{
    // Registered before the period began, so the age of 7200 is cut to 3600 and fills the period.
    event(e101, 7200, 1);
    EXPECT_EQ(summary(e101, 3600, 0), "{\"registered\":true,\"total\":3600,\"percent\":100}");
    registration_history.clear();
    event(e102, 7200, 1);
    event(e102, 3600, 0);
    event(e102, 1800, 1);
    // The first registration ended just as the period began and adds 0; only the last 1800 s
    // count.
    EXPECT_EQ(summary(e102, 3600, 0), "{\"registered\":false,\"total\":1800,\"percent\":50}");
    // period 0: since the first entry
    EXPECT_EQ(summary(e102, 0, 0), "{\"registered\":false,\"total\":5400,\"percent\":75}");
    // A short span never shows more than the whole of it.
    registration_history.clear();
    event(e101, 2, 1);
    // Rounding adds half the span: (2 * 100 + 1) / 2 is 100.
    EXPECT_EQ(summary(e101, 0, 0), "{\"registered\":true,\"total\":2,\"percent\":100}");
}

TEST_F(RegistrationHistory, GapHidesShortOutage)
{
    event(e101, 3000, 1);
    event(e101, 1000, 0);
    event(e101, 970, 1); // back after 30 s
    // With the outage hidden, the first registration counts for 3000 s: (300000 + 1800) / 3600 is
    // 83 in whole numbers. It is still not registered, as 600 s of the period precede it.
    EXPECT_EQ(summary(e101, 3600, 60), "{\"registered\":false,\"total\":3000,\"percent\":83}");
    EXPECT_EQ(summary(e101, 3600, 0), "{\"registered\":false,\"total\":2970,\"percent\":83}"); // 82.5 rounds up
    std::string shown = list(e101, 3600, 60);
    EXPECT_EQ(shown.find("\"registrations\":0"), std::string::npos) << shown;
    EXPECT_NE(list(e101, 3600, 0).find("\"registrations\":0"), std::string::npos);
    // a removal 20 s ago counts as an outage only once the gap has passed
    event(e101, 20, 0);
    // Two outages are hidden here, the 30 s pair and the removal 20 s ago. With a gap of 10
    // neither is short enough, so both show.
    EXPECT_EQ(list(e101, 3600, 60).find("\"registrations\":0"), std::string::npos);
    EXPECT_NE(list(e101, 3600, 10).find("\"registrations\":0"), std::string::npos);
}

TEST_F(RegistrationHistory, ListWithinThePeriod)
{
    event(e101, 5000, 1);
    // Only this event lies within 3600 s; the one 5000 s ago must be absent from the list.
    event(e101, 100, 2);
    std::string t = std::to_string(wall_now / 1000 - 100);
    EXPECT_EQ(list(e101, 3600, 0),
              "[{\"time\":" + t +
                  ",\"registered\":true,\"ua\":\"phone \\\"1\\\"\",\"adr\":\"udp:192.0.2.9:5060\","
                  "\"contact\":\"<sip:101@192.0.2.9>\",\"registrations\":2}]");
    EXPECT_EQ(list(e102, 3600, 0), "[]");
    EXPECT_EQ(registration_history.count(e102), 1u); // reading makes the empty list
}

// All within the current second (a fast machine): a phone registered now is
// registered for all of the span, not for none of it.
TEST_F(RegistrationHistory, ZeroPeriodIsAllOrNothing)
{
    EXPECT_EQ(summary(e101, 0, 0), "{\"registered\":false,\"total\":0,\"percent\":0}");
    event(e101, 0, 1); // in the current second
    EXPECT_EQ(summary(e101, 0, 0), "{\"registered\":true,\"total\":0,\"percent\":100}");
    // Both events share one second, so no time separates them and the last one decides.
    event(e101, 0, 0);
    EXPECT_EQ(summary(e101, 0, 0), "{\"registered\":false,\"total\":0,\"percent\":0}");
}

TEST_F(RegistrationHistory, DomainSummary)
{
    event(e101, 7200, 1);
    // Passed in reverse order to show the sorting. Account 102 has no events, which makes it
    // unregistered and pulls the overall flag to false.
    EXPECT_EQ(remember(domain_registration_json({ e102, e101 }, 3600, 0)),
              "{\"registered\":false,\"extensions\":{"
              "\"101\":{\"registered\":true,\"total\":3600,\"percent\":100},"
              "\"102\":{\"registered\":false,\"total\":0,\"percent\":0}}}");
    EXPECT_EQ(remember(domain_registration_json({ e101 }, 3600, 0)),
              "{\"registered\":true,\"extensions\":{"
              "\"101\":{\"registered\":true,\"total\":3600,\"percent\":100}}}");
    // No account contradicts the flag, which starts as true.
    remember(domain_registration_json({}, 3600, 0));
    EXPECT_EQ(documents.back(), "{\"registered\":true,\"extensions\":{}}");
}
