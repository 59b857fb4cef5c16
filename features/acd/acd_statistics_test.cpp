// The statistics report over real "cdri" and "login" rows: HTML rows read
// back by python3's html.parser (testdata/report_cells.py), the local
// report day of the back-off checked against python3's zoneinfo.
#include "features/acd/acd_statistics.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/timezone.h"
#include "formats/timezone_file.h"
#include "features/acd/acd_test_util.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

using namespace acd_test;

// 2026-03-20 00:00 UTC.
constexpr uint64_t MARCH_20_MS = 1773964800000ull;
constexpr uint64_t HOUR_MS = 3600000ull;

// The samples sit on both sides of the format changes: 0 is blank, 3599 is the last value without
// an hour, and 3600 the first with one. 36061 seconds checks that the hour may have two digits and
// that minutes wrap: 601 minutes leave 1 after ten hours.
TEST(AcdReportFormat, Durations)
{
    static const struct {
        int seconds;
        const char* want;
    } rows[] = { { 0, "" }, { 1, "00:01" }, { 59, "00:59" }, { 3599, "59:59" }, { 3600, "1:00:00" }, { 36061, "10:01:01" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(to_std(format_mmss_duration(r.seconds)), r.want);
    }
}

// The twelve-hour samples surround the two places where the hour is not simply reduced: 0 reads
// 12:00A, 719 is the last morning minute and 720 turns to 12:00P.
TEST(AcdReportFormat, ClockMinutes)
{
    static const struct {
        int minutes;
        bool twelve;
        const char* want;
    } rows[] = {
        { 540, false, "09:00" }, { 750, false, "12:30" }, { 795, false, "13:15" }, { 0, false, "00:00" },
        { 540, true, " 9:00A" }, { 750, true, "12:30P" }, { 795, true, " 1:15P" }, { 840, true, " 2:00P" },
        { 0, true, "12:00A" },   { 719, true, "11:59A" }, { 720, true, "12:00P" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.minutes);
        EXPECT_EQ(to_std(format_clock_minutes(r.minutes, r.twelve)), r.want);
    }
}

// Gives each test one group, 700, with agents 101 and 102, an empty call table and a clock
// standing at 18:00 UTC on the report day.
class AcdReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        paged_delete_all_rows(cdri);
        g = f.group("700", { { "all_agents", "101 102" } });
        a1 = f.agent("101");
        a2 = f.agent("102");
        at_ms(MARCH_20_MS + 18 * HOUR_MS);
        // With both settings empty, the clock and date forms follow the domain's country code,
        // which one test below changes.
        ctrl_write_registry(SETTING_TIMEFORMAT, str(), false);
        ctrl_write_registry(SETTING_DATEFORMAT, str(), false);
        clear_log();
    }
    // The wall clock base is shared state, so it is put back for whatever test runs next.
    void TearDown() override { virtual_clock::wall_base_ms() = WALL_START_MS; }
    // The base excludes the virtual time already elapsed, so that base plus elapsed time equals
    // the requested instant.
    void at_ms(uint64_t ms) { virtual_clock::wall_base_ms() = ms - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000); }
    // The day key and the start time are independent, so a test can file a call under one day with
    // a start on another. Durations are stored in milliseconds and reported in seconds: 12000 of
    // IVR reads 00:12 and 3000 of ringing 00:03.
    void record(const char* day, uint64_t start_ms, const char* from, int agent, int talk_ms, const char* reason = "",
                const std::string& missed = "")
    {
        int r = paged_create_row(cdri, false);
        paged_set(cdri, r, cdri_u.name, str_from_int(g), false);
        paged_set(cdri, r, cdri_ds.name, S(day), false);
        paged_set(cdri, r, cdri_s.name, format_sec_ms(start_ms), false);
        paged_set(cdri, r, cdri_f.name, S(from), false);
        paged_set(cdri, r, cdri_t.name, S("<sip:700@pbx.example>"), false);
        // Agent 0 is stored as an empty field, meaning that no agent took the call.
        paged_set(cdri, r, cdri_e.name, agent ? str_from_int(agent) : str(), false);
        paged_set(cdri, r, cdri_di.name, S("12000"), false);
        paged_set(cdri, r, cdri_dr.name, S("3000"), false);
        paged_set(cdri, r, cdri_dt.name, str_from_int(talk_ms), false);
        paged_set(cdri, r, cdri_dh.name, S("0"), false);
        paged_set(cdri, r, cdri_dl.name, S("5000"), false);
        paged_set(cdri, r, cdri_r.name, S(reason), false);
        paged_set(cdri, r, cdri_im.name, from_std(missed), true);
    }
    // Writes one availability change of an agent in the group; going off opens an unavailable
    // period and the next change to on closes it.
    void event(int agent, bool on, uint64_t at)
    {
        int r = paged_create_row(login, false);
        paged_set(login, r, login_e.name, str_from_int(agent), false);
        paged_set(login, r, login_g.name, str_from_int(g), false);
        paged_set(login, r, login_r.name, S("login"), false);
        paged_set(login, r, login_a.name, S(on ? "true" : "false"), false);
        paged_set(login, r, login_t.name, format_sec_ms(at), true);
    }
    // Details are always requested, since the "calls" variable is set only then.
    std::map<str, str> report(int days = 1, const char* format = "html", bool back_off = false)
    {
        std::map<str, str> vars;
        acd_statistics_report(g, vars, back_off, true, days, S(format));
        return vars;
    }
    static std::string var(const std::map<str, str>& vars, const char* name)
    {
        auto it = vars.find(S(name));
        // The marker keeps a variable that was never set apart from one set to an empty string,
        // which is a normal value for a zero duration.
        return it == vars.end() ? "(unset)" : to_std(it->second);
    }
    // Cells of each row as python3's html.parser reads them; empty when the
    // fragment does not parse.
    std::vector<std::vector<std::string>> rows_of(const std::string& html)
    {
        std::ofstream("report.html", std::ios::binary) << html;
        std::vector<std::vector<std::string>> out;
        std::string text = run_checked("python3 " + source_path("features/acd/testdata/report_cells.py") + " report.html");
        for (const std::string& line : lines_of(text)) {
            std::vector<std::string> cells;
            size_t start = 0;
            for (;;) {
                size_t bar = line.find('|', start);
                // For the last cell the length is huge and substr stops at the end of the line.
                // Empty cells are kept, so "a||" gives three cells and the counts in the tests
                // hold.
                cells.push_back(line.substr(start, bar - start));
                if (bar == std::string::npos)
                    break;
                start = bar + 1;
            }
            out.push_back(cells);
        }
        return out;
    }

    fixture f;
    int g = 0, a1 = 0, a2 = 0;
};

TEST_F(AcdReport, HtmlRowsAreEscapedAndHaveTheirCells)
{
    // The caller's name holds all three characters that would break the markup, and the second
    // agent is recorded as having missed this call.
    record("20260320", MARCH_20_MS + 9 * HOUR_MS, "\"<a&b>\" <sip:0301@pbx.example>", a1, 65000, "",
           std::to_string(a2));
    record("20260320", MARCH_20_MS + 9 * HOUR_MS, "<sip:0302@pbx.example>", a2, 0, "hw");
    record("20260320", MARCH_20_MS + 8 * HOUR_MS, "<sip:0303@pbx.example>", 0, 0, "cb");
    std::map<str, str> vars = report();
    std::string calls = var(vars, "calls");
    // The raw text proves the escaping; the parsed cell further down proves that it decodes to the
    // original name.
    EXPECT_NE(calls.find("&#60;a&#38;b&#62;"), std::string::npos) << calls;
    std::vector<std::vector<std::string>> rows = rows_of(calls);
    ASSERT_EQ(rows.size(), 3u) << calls;
    // Ascending start; the two calls of one second in record order.
    EXPECT_EQ(rows[0].size(), 6u);
    // Of the three calls only the one with talk time has the nine-cell layout; the other two stop
    // after the ringing time.
    EXPECT_EQ(rows[1].size(), 9u);
    EXPECT_EQ(rows[2].size(), 6u);
    EXPECT_EQ(rows[1][0], "<a&b> (0301)");
    EXPECT_EQ(rows[1][3], "101 (102)");
    EXPECT_EQ(rows[1][4], "00:12");
    EXPECT_EQ(rows[1][6], "01:05");
    EXPECT_EQ(rows[1][7], "");  // no hold
    EXPECT_EQ(rows[2][3], "");  // no missed agents
    // The call time pads its hour with a blank even on the 24-hour clock, unlike the agents'
    // periods, which show 09:00.
    EXPECT_EQ(rows[0][2], " 8:00");
    EXPECT_EQ(var(vars, "total_calls"), "3");
    EXPECT_EQ(var(vars, "num_talk"), "1");
    EXPECT_EQ(var(vars, "hangup_waiting"), "1");
    EXPECT_EQ(var(vars, "reason_other"), "1");
    // This total is 2 although a single row has the completed layout, so acd_completed_calls
    // counts by a wider rule than the flag that acd_count_call returns.
    EXPECT_EQ(var(vars, "total_completed"), "2");
    EXPECT_EQ(var(vars, "total_talk"), "01:05");
    EXPECT_EQ(var(vars, "avg_idle"), "00:05");
    EXPECT_EQ(var(vars, "date"), "20.03.2026");
    EXPECT_TRUE(logged_lines().size() > 0);

    std::vector<std::vector<std::string>> agents = rows_of(var(vars, "agents"));
    ASSERT_EQ(agents.size(), 2u);
    // Name, display name and periods come first, then calls, missed, talk, hold and idle, then
    // three averages. Index 3 is therefore the call count and index 5 the talk time.
    EXPECT_EQ(agents[0].size(), 11u);
    EXPECT_EQ(agents[0][0], "101");
    EXPECT_EQ(agents[0][3], "1");
    EXPECT_EQ(agents[1][4], "1"); // 102 missed one
    EXPECT_EQ(agents[0][5], "01:05");
    EXPECT_EQ(agents[1][5], "");
}

TEST_F(AcdReport, TextRowsHaveNineAndSixFields)
{
    record("20260320", MARCH_20_MS + 9 * HOUR_MS, "<sip:0301@pbx.example>", a1, 65000);
    record("20260320", MARCH_20_MS + 10 * HOUR_MS, "<sip:0302@pbx.example>", 0, 0, "rw");
    std::string calls = var(report(1, "txt"), "calls");
    std::vector<std::string> lines = lines_of(calls);
    ASSERT_EQ(lines.size(), 2u);
    auto fields = [](const std::string& l) {
        // Separators are counted rather than text, so empty fields are included.
        return static_cast<size_t>(std::count(l.begin(), l.end(), '\t')) + 1;
    };
    EXPECT_EQ(fields(lines[0]), 9u);
    EXPECT_EQ(fields(lines[1]), 6u);
    // The blank fourth field is the agent, kept so that the durations stay behind it. The carriage
    // return remains because lines are split at the newline only.
    EXPECT_EQ(lines[1], "0302\t700\t10:00\t\t00:12\t00:03\r");
}

TEST_F(AcdReport, DaysCountBackAndTheAgentsShowTheReportDay)
{
    // All four calls share one start time, so only the day key can select them. Three days back
    // from the 20th take in the 20th, 19th and 18th and leave out the 17th.
    for (const char* day : { "20260317", "20260318", "20260319", "20260320" })
        record(day, MARCH_20_MS, "<sip:0301@pbx.example>", a1, 1000);
    event(a1, false, MARCH_20_MS + 9 * HOUR_MS);
    event(a1, true, MARCH_20_MS + 12 * HOUR_MS + 30 * 60000);
    event(a1, false, MARCH_20_MS + 13 * HOUR_MS + 15 * 60000);
    event(a1, true, MARCH_20_MS + 14 * HOUR_MS);
    event(a2, false, MARCH_20_MS - 2 * HOUR_MS); // the day before: still out
    std::map<str, str> vars = report(3);
    EXPECT_EQ(var(vars, "total_calls"), "3");
    EXPECT_EQ(var(vars, "date"), "20.03.2026");
    std::vector<std::vector<std::string>> agents = rows_of(var(vars, "agents"));
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0][2], "09:00-12:30 13:15-14:00");
    // The second agent went off at 22:00 the evening before and never returned, so the open period
    // is shown from midnight with no end.
    EXPECT_EQ(agents[1][2], "00:00");
    set(domains, f.h.domain, domains_country_code, S("1"), false, false);
    // Country code "1" switches both the date order and the clock, as neither setting is filled.
    vars = report(3);
    EXPECT_EQ(var(vars, "date"), "03/20/2026");
    agents = rows_of(var(vars, "agents"));
    // The expected text is split after the two escaped bytes because a hexadecimal escape would
    // otherwise swallow the following 9. The double blank further on is the separator plus the
    // padding of " 1:15P".
    ASSERT_EQ(agents.size(), 2u);
    // The escape keeps the leading blank visible (&nbsp;).
    EXPECT_EQ(agents[0][2], "\xC2\xA0" "9:00A-12:30P  1:15P- 2:00P");
    // A filled setting outranks the country code, so "24" brings back the 24-hour form although
    // the code is still "1".
    ctrl_write_registry(SETTING_TIMEFORMAT, S("24"), false);
    agents = rows_of(var(report(3), "agents"));
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0][2], "09:00-12:30 13:15-14:00");
}

// Back-off at 00:10 and 00:40 local time, around the nights the clocks
// change; python3's zoneinfo gives the instants and the expected dates.
TEST_F(AcdReport, BackOffTakesTheLocalDayOfHalfAnHourAgo)
{
    if (!run_ok("python3 -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Europe/Berlin\")'"))
        GTEST_SKIP() << "python3 zoneinfo without Europe/Berlin";
    std::string xml = read_whole(source_path("core/testdata/timezones.xml"));
    ASSERT_FALSE(xml.empty());
    // The zones must be loaded before the report runs, since the loop below gives the domain zones
    // by name.
    load_timezones_text(from_std(xml));
    // Ten past midnight must report the day before and forty past the new day. The dates are the
    // change day and the day after it in each zone, plus an ordinary day. The first output line is
    // "Europe/Berlin 1774739400 28.03.2026".
    std::string script =
        "import datetime, zoneinfo\n"
        "for zone, day in [('Europe/Berlin', 29), ('Europe/Berlin', 30), ('America/New_York', 8),\n"
        "                  ('America/New_York', 9), ('Europe/Berlin', 20)]:\n"
        "    z = zoneinfo.ZoneInfo(zone)\n"
        "    for minute in (10, 40):\n"
        "        t = datetime.datetime(2026, 3, day, 0, minute, tzinfo=z)\n"
        "        d = datetime.datetime.fromtimestamp(t.timestamp() - 1800, z)\n"
        "        print(zone, int(t.timestamp()), d.strftime('%d.%m.%Y'))\n";
    std::ofstream("backoff.py") << script;
    std::vector<std::string> cases = lines_of(run_checked("python3 backoff.py"));
    ASSERT_EQ(cases.size(), 10u);
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        std::string zone = c.substr(0, c.find(' '));
        std::string rest = c.substr(c.find(' ') + 1);
        // The script prints seconds, while the clock is set in milliseconds.
        uint64_t at = std::stoull(rest.substr(0, rest.find(' '))) * 1000;
        std::string want = rest.substr(rest.find(' ') + 1);
        set(domains, f.h.domain, domains_tz, from_std(zone), false, false);
        at_ms(at);
        // No calls are recorded for these days; the date is set before any record is read, so an
        // empty report is enough.
        EXPECT_EQ(var(report(1, "html", true), "date"), want);
    }
}

} // namespace
