// The status document over real "cdri", "login" and "cobjs" rows, read
// back by python3's json module (strict, key order kept) through
// testdata/status_check.py, which prints one "path=value" line per leaf.
#include "features/acd/acd_status.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/shell_test_util.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_test_util.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

using namespace acd_test;

// 2026-03-01 00:00 UTC, the day of the harness's wall clock (12:00).
constexpr uint64_t DAY_MS = 1772323200000ull;
constexpr uint64_t HOUR_MS = 3600000ull;

// Each test starts without call records or cached documents, with group 700 holding agents 101 and
// 102, of whom only 102 is on its jump list.
class AcdStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        paged_delete_all_rows(cdri);
        // The cache is process-wide and most tests ask for the same date and time, so a document
        // left by an earlier test could answer here.
        acd_status_cache_clear(f.h.domain);
        g = f.group("700", { { "all_agents", "101 102" }, { "jump", "102" } });
        a1 = f.agent("101");
        a2 = f.agent("102");
        // Drops what the setup logged, so logged() finds only lines from the test itself.
        clear_log();
    }
    void TearDown() override { acd_status_cache_clear(f.h.domain); }

    // Writes one call record with fixed times that round to 5 s ivr, 2 s ring and 1 s hold, and
    // with an empty idle time that counts as 0. Only talk time varies. No cid is set; the test
    // that depends on it sets its own.
    int record(int group, const char* start, const char* from, int agent, int talk_ms, const char* reason,
               const std::string& missed = "", const char* day = "20260301")
    {
        int r = paged_create_row(cdri, false);
        paged_set(cdri, r, cdri_u.name, str_from_int(group), false);
        paged_set(cdri, r, cdri_ds.name, S(day), false);
        paged_set(cdri, r, cdri_s.name, S(start), false);
        paged_set(cdri, r, cdri_f.name, S(from), false);
        paged_set(cdri, r, cdri_e.name, agent ? str_from_int(agent) : str(), false);
        paged_set(cdri, r, cdri_di.name, S("4600"), false);
        paged_set(cdri, r, cdri_dr.name, S("2400"), false);
        paged_set(cdri, r, cdri_dt.name, str_from_int(talk_ms), false);
        paged_set(cdri, r, cdri_dh.name, S("1000"), false);
        paged_set(cdri, r, cdri_dl.name, S(""), false);
        paged_set(cdri, r, cdri_r.name, S(reason), false);
        paged_set(cdri, r, cdri_im.name, from_std(missed), true);
        return r;
    }
    // on is the stored "allowed" value, so false makes the agent unavailable for both kinds:
    // logged out for "login", do not disturb for "dnd".
    void event(int agent, const char* kind, bool on, uint64_t at)
    {
        int r = paged_create_row(login, false);
        paged_set(login, r, login_e.name, str_from_int(agent), false);
        paged_set(login, r, login_g.name, str_from_int(g), false);
        paged_set(login, r, login_r.name, S(kind), false);
        paged_set(login, r, login_a.name, S(on ? "true" : "false"), false);
        paged_set(login, r, login_t.name, format_sec_ms(at), true);
    }
    // The date and day bounds are fixed; only the set and now vary. Two calls with the same groups
    // less than 10 s apart are therefore answered from one cache entry.
    str document(const std::vector<int>& groups, uint64_t now = DAY_MS + 12 * HOUR_MS)
    {
        resultset set;
        for (int id : groups)
            resultset_insert(set, id);
        return acd_status_json(f.h.domain, set, S("20260301"), now, DAY_MS, DAY_MS + 24 * HOUR_MS);
    }
    // The document as python3 reads it; empty when it is no strict JSON.
    std::vector<std::string> parsed(const str& doc)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before python3 opens it.
        std::ofstream("status.json", std::ios::binary) << to_std(doc);
        return lines_of(run_checked("python3 " + source_path("features/acd/testdata/status_check.py") + " status.json"));
    }
    // Returns what follows the prefix. A prefix ending in "=" picks a single leaf and yields just
    // its value.
    std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    fixture f;
    int g = 0, a1 = 0, a2 = 0;
};

// With no group there is no agent entry either, so the text can be compared whole and needs no
// parser.
TEST_F(AcdStatus, EmptySetIsTheBareDocument)
{
    EXPECT_EQ(to_std(document({})), "{\"acds\":{},\"agents\":[],\"current\":[],\"history\":[]}");
    // An id that is no agent group adds nothing.
    EXPECT_EQ(to_std(document({ a1 })), "{\"acds\":{},\"agents\":[],\"current\":[],\"history\":[]}");
}

TEST_F(AcdStatus, CountsByReasonAndCompletedIncludesApplicationAndOther)
{
    // Talk rounds to 61 s, and agent 102 gets a miss although 101 completed the call.
    record(g, "1772355600.0", "\"Ann\" <sip:0301@pbx.example>", a1, 61400, "", std::to_string(a2));
    record(g, "1772355000.5", "<sip:0302@pbx.example>", a1, 6000, "");
    record(g, "1772356000.0", "<sip:0303@pbx.example>", a2, 499, "hr"); // under 500 ms: not completed
    record(g, "1772356100.0", "<sip:0304@pbx.example>", 0, 0, "rw");
    record(g, "1772356200.0", "<sip:0305@pbx.example>", 0, 0, "soap");
    // This code is not in the reason table, so the call must show up as exit.other and in the log.
    record(g, "1772356300.0", "<sip:0306@pbx.example>", 0, 0, "hc");
    record(g, "1772356400.0", "<sip:0307@pbx.example>", 0, 0, "user");
    std::vector<std::string> lines = parsed(document({ g }));
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> group = with_prefix(lines, "acds.700.");
    // Two records are completed, so the sums cover only those: talk 61 + 6 = 67 and ivr 5 + 5 =
    // 10. completed is 7 calls less one each for "rw", "hr" and "user", which gives 4.
    std::vector<std::string> want = {
        "managers=[]",
        "redirect.waiting=1", "redirect.ringing=0", "redirect.anonymous=0",
        "hangup.waiting=0", "hangup.ringing=1",
        "exit.user=1", "exit.admin=0", "exit.max-calls=0", "exit.application=1", "exit.other=1",
        "duration.sum.ivr=10", "duration.sum.ring=4", "duration.sum.talk=67", "duration.sum.hold=2",
        "duration.sum.idle=0",
        // Averages truncate: 67 s over 2 calls is 33.
        "duration.average.ivr=5", "duration.average.ring=2", "duration.average.talk=33",
        "duration.average.hold=1", "duration.average.idle=0",
        "calls.count=7", "calls.completed=4",
    };
    EXPECT_EQ(group, want);
    EXPECT_TRUE(logged("Don't count redirect reason hc"));
    // Agents in account order with their keys in order.
    std::vector<std::string> agent = with_prefix(lines, "agents.0.");
    ASSERT_GE(agent.size(), 10u);
    // Cuts each path at its first "." or "=" and merges equal neighbours, which leaves the
    // top-level keys in document order.
    std::vector<std::string> keys;
    for (const std::string& l : agent) {
        std::string k = l.substr(0, l.find_first_of(".="));
        if (keys.empty() || keys.back() != k)
            keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{ "account", "name", "dnd", "login", "jumpin", "work", "calls", "missed",
                                               "duration", "average" }));
    // Agent 101 has the two completed calls; the 499 ms call belongs to 102 and raises nobody's
    // count.
    EXPECT_EQ(with_prefix(lines, "agents.0.calls="), std::vector<std::string>{ "2" });
    EXPECT_EQ(with_prefix(lines, "agents.1.missed="), std::vector<std::string>{ "1" });
    // The jump list is consulted here because exactly one group was asked for.
    EXPECT_EQ(with_prefix(lines, "agents.1.jumpin="), std::vector<std::string>{ "true" });
    EXPECT_EQ(with_prefix(lines, "agents.0.jumpin="), std::vector<std::string>{ "false" });
    // The history is oldest first, whatever the row order.
    EXPECT_EQ(with_prefix(lines, "history.0.start="), std::vector<std::string>{ "\"1772355000.5\"" });
    EXPECT_EQ(with_prefix(lines, "history.1.duration="), std::vector<std::string>{ "61" });
    EXPECT_EQ(with_prefix(lines, "history.1.agent="), std::vector<std::string>{ "\"101\"" });
}

TEST_F(AcdStatus, CurrentCallsOfTheGroups)
{
    // The table keeps 5 ms past the second as ".5", and the document passes that text on
    // unchanged, unlike the padded numbers in the work object.
    int c = f.queued_call(g, "connected", 1772355600005ull, "\"Bob\" <sip:0301@pbx.example>");
    set(cobjs, c, cobjs_ia, str_from_int(a2), false, false);
    // A call in a group outside the set; the comparison of the whole list below would fail if it
    // appeared.
    f.queued_call(g + 1000, "waiting", 1772355600005ull);
    std::vector<std::string> lines = parsed(document({ g }));
    EXPECT_EQ(with_prefix(lines, "current."), (std::vector<std::string>{
                                                  "0.start=\"1772355600.5\"",
                                                  "0.from=\"\\\"Bob\\\" <sip:0301@pbx.example>\"",
                                                  "0.acd=\"700\"",
                                                  "0.agent=\"102\"",
                                              }));
}

TEST_F(AcdStatus, CacheAnswersForNineSecondsUntilAnAgentEvent)
{
    uint64_t now = DAY_MS + 12 * HOUR_MS;
    str first = document({ g }, now);
    // Adding a record does not clear the cache, so the next request still gets the old document.
    record(g, "1772355600.0", "<sip:0301@pbx.example>", a1, 60000, "");
    // 9999 / 1000 is 9, the last age that still answers; one millisecond later the document is
    // built again.
    EXPECT_EQ(to_std(document({ g }, now + 9999)), to_std(first));
    // The rebuilt document has the new call, and its work objects carry the later now, so it
    // differs on both counts.
    EXPECT_NE(to_std(document({ g }, now + 10000)), to_std(first));
    str second = document({ g }, now + 10000);
    acd_logout_agent(a1, g, false); // clears the cache
    // Only 500 ms after the previous document, so without the clear this request would have been
    // answered from the cache.
    EXPECT_NE(to_std(document({ g }, now + 10500)), to_std(second));
    // Entries that can no longer answer are dropped as new ones come.
    for (int i = 0; i < 30; i++)
        document({ g }, now + 20000 + i * 1000ull);
    // The first of the thirty requests is answered by the entry made at +10500. Rebuilds follow at
    // +21000, +31000 and +41000, each dropping the entry before it, so the list stays well under
    // this bound.
    EXPECT_LE(acd_status_cache_size(f.h.domain), 10);
}

// Each row gives the login events of one agent and the expected segments, followed by since if a
// period is still open.
TEST_F(AcdStatus, TimelineOfUnavailablePeriods)
{
    static const struct {
        const char* name;
        std::vector<std::pair<int, int>> events; // minutes of the day, login flag
        uint64_t now;
        std::string want;
    } rows[] = {
        { "none", {}, DAY_MS + 12 * HOUR_MS, "[]" },
        { "out 9:00 in 9:30", { { 540, 0 }, { 570, 1 } }, DAY_MS + 12 * HOUR_MS, "[[1772355600.000,1772357400.000]]" },
        { "still out", { { 540, 0 } }, DAY_MS + 12 * HOUR_MS, "[],since 1772355600.000" },
        { "past day", { { 540, 0 } }, DAY_MS + 30 * HOUR_MS, "[[1772355600.000,1772409600.000]]" },
        { "out since yesterday", { { -60, 0 } }, DAY_MS + 12 * HOUR_MS, "[],since 1772323200.000" },
        { "yesterday only", { { -120, 0 }, { -60, 1 } }, DAY_MS + 12 * HOUR_MS, "[]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        paged_delete_all_rows(login);
        // Minutes may be negative for the day before. The unsigned addition wraps to the right
        // value, so -60 lands on 23:00 of the previous day.
        for (const auto& e : r.events)
            event(a1, "login", e.second != 0, DAY_MS + static_cast<int64_t>(e.first) * 60000);
        std::string work = to_std(agent_work_json(a1, r.now, DAY_MS, DAY_MS + 24 * HOUR_MS));
        // Parsed only to prove that the text is strict JSON; the comparison below works on the
        // text itself, so that the three decimals are checked too.
        std::vector<std::string> lines = parsed(from_std("{\"w\":" + work + "}"));
        ASSERT_FALSE(lines.empty()) << work;
        // Every now in the table is a whole second, which is why a fixed ".000" can be added.
        std::string head = "{\"begin\":1772323200.000,\"end\":1772409600.000,\"now\":" +
                           to_std(str_from_ulong(r.now / 1000)) + ".000,\"segments\":";
        // Strips the known head and the closing brace. If the head differs, the whole text stays
        // and the comparison fails with it in view.
        std::string got = work;
        if (got.compare(0, head.size(), head) == 0)
            got = got.substr(head.size(), got.size() - head.size() - 1);
        // Rewrites the tail to the short form used in the table; 9 is the length of the text
        // searched for.
        size_t since = got.find(",\"since\":");
        if (since != std::string::npos)
            got = got.substr(0, since) + ",since " + got.substr(since + 9);
        EXPECT_EQ(got, r.want);
    }
}

TEST_F(AcdStatus, DoNotDisturbMakesTheAgentUnavailableToo)
{
    event(a1, "dnd", false, DAY_MS + 8 * HOUR_MS);
    event(a1, "login", false, DAY_MS + 9 * HOUR_MS);   // still unavailable: no change
    event(a1, "dnd", true, DAY_MS + 10 * HOUR_MS);     // still logged out
    event(a1, "login", true, DAY_MS + 11 * HOUR_MS);
    work_timeline w;
    w.begin = DAY_MS;
    w.end = DAY_MS + 24 * HOUR_MS;
    w.now = DAY_MS + 12 * HOUR_MS;
    agent_unavailable_periods(a1, w);
    // Four events give one period: the combined state changes only at 8:00 and at 11:00, when the
    // last of the two flags is true again.
    ASSERT_EQ(w.periods.size(), 1u);
    EXPECT_EQ(w.periods[0].first, DAY_MS + 8 * HOUR_MS);
    EXPECT_EQ(w.periods[0].second, DAY_MS + 11 * HOUR_MS);
    EXPECT_EQ(w.since, 0u);
}

TEST_F(AcdStatus, TwoGroupsNameNoGroupAndHistoryStopsAtAThousand)
{
    // The "*" would let any agent jump in, yet jumpin must be false below because two groups are
    // asked for.
    int g2 = f.group("701", { { "all_agents", "101" }, { "jump", "*" } });
    f.setting(a1, "loggedout", (" " + std::to_string(g)).c_str());
    // Odd numbers go to 700 and even ones to 701, 501 each, so the history limit is passed only by
    // both groups together.
    for (int i = 0; i < 1002; i++)
        record(i % 2 ? g : g2, to_std(str_from_int(1772355600 + i)).c_str(), "<sip:0301@pbx.example>", a1, 1000, "");
    std::vector<std::string> lines = parsed(document({ g, g2 }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(with_prefix(lines, "agents.0.jumpin="), std::vector<std::string>{ "false" });
    // Logged out of 700 but into 701.
    EXPECT_EQ(with_prefix(lines, "agents.0.login="), std::vector<std::string>{ "true" });
    EXPECT_EQ(with_prefix(lines, "acds.701.calls.count="), std::vector<std::string>{ "501" });
    EXPECT_EQ(with_prefix(lines, "acds.700.calls.count="), std::vector<std::string>{ "501" });
    EXPECT_EQ(with_prefix(lines, "history.999.duration="), std::vector<std::string>{ "1" });
    // Index 999 is the last one kept, and the two records beyond it are missing from the history
    // only.
    EXPECT_TRUE(with_prefix(lines, "history.1000.").empty());
    // Counting goes on past the history limit, and the agent's calls from both groups meet in one
    // entry.
    EXPECT_EQ(with_prefix(lines, "agents.0.calls="), std::vector<std::string>{ "1002" });
}

} // namespace

namespace {

// Records are read once; a row that names another call under the same id
// (a table reloaded from a backup) is read again.
TEST_F(AcdStatus, RecordsReadOnceUnlessTheRowNamesAnotherCall)
{
    int row = record(g, "1772355600.0", "<sip:0301@pbx.example>", a1, 60000, "");
    // A record without a cid is read from its row each time, so the memo is only used once this is
    // set.
    paged_set(cdri, row, cdri_cid.name, S("first@pbx"), true);
    acd_call_record r;
    // Fills the memo under this row number with the first call id.
    acd_read_call_record(row, r);
    EXPECT_EQ(to_std(r.from), "<sip:0301@pbx.example>");
    paged_set(cdri, row, cdri_f.name, S("<sip:0302@pbx.example>"), false);
    // Both the caller and the call id change. The id no longer matches the one in the memo, which
    // is what makes the next read go back to the row.
    paged_set(cdri, row, cdri_cid.name, S("second@pbx"), true);
    acd_read_call_record(row, r);
    EXPECT_EQ(to_std(r.from), "<sip:0302@pbx.example>");
    // The talk time was not touched, and the fresh read gives it again: 60000 ms is 60 s.
    EXPECT_EQ(r.talk, 60);
}

} // namespace
