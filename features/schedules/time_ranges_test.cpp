// Hours and holiday texts: the clock-time reader, the range and holiday
// tests with their log lines, and the schedule at instants around daylight-
// saving changes against python3's zoneinfo.
#include "features/schedules/time_ranges.h"

#include <fstream>
#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "core/dates.h"
#include "formats/timezone_file.h"

namespace {

using namespace control_test;

TEST(ClockTime, ReadsHoursMinutesSecondsAndSuffixes)
{
    // "8:3" is 8 * 3600 + 3 * 60 = 28980: a single minute digit counts as minutes, not tens. "x"
    // has no digits and gives 0, the same as the empty text.
    static const struct {
        const char* text;
        int want;
    } rows[] = {
        { "8:30", 30600 },    { "8:30pm", 73800 }, { "8:30 PM", 73800 }, { "12:15am", 900 },
        { "12pm", 43200 },    { "12am", 0 },       { "24:00", 86400 },    { "", 0 },
        { "7:05:09", 25509 }, { "9a", 32400 },     { "8pm", 72000 },      { "17:30:15", 63015 },
        { "x", 0 },           { "8:3", 28980 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_clock_time(S(r.text)), r.want);
    }
}

TEST(WeekdayColumn, NamesSundayFirst)
{
    // Indexes 0 and 8 are the first values on either side of the valid range. Both must give an
    // empty text and not null, since EXPECT_STREQ tells the two apart.
    const char* want[] = { "", "sun", "mon", "tue", "wed", "thu", "fri", "sat", "" };
    for (int i = 0; i <= 8; i++)
        EXPECT_STREQ(weekday_column(i), want[i]);
}

TEST(Hours, StartInclusiveEndExclusiveNeverPastMidnight)
{
    // The boundary rows sit one second apart: 11:59:59 is within 08:00-12:00 and 12:00:00 is not.
    // "22:00-06:00" is tried on both sides of midnight and is outside at each.
    static const struct {
        const char *hours, *time;
        bool outside;
    } rows[] = {
        { "08:00-12:00 13:00-17:00", "12:00:00", true },
        { "08:00-12:00 13:00-17:00", "11:59:59", false },
        { "08:00-12:00 13:00-17:00", "13:00:00", false },
        { "08:00-12:00 13:00-17:00", "17:00:00", true },
        { "08:00-12:00 13:00-17:00", "07:59:59", true },
        { "", "10:00:00", true },
        { "-", "10:00:00", true },
        { "-17:00", "17:00:00", false },
        { "-17:00", "16:59:59", true },
        { "17:00-", "23:59:59", false },
        { "17:00", "16:00:00", true },
        { "17:00", "18:00:00", false },
        { "22:00-06:00", "23:00:00", true },
        { "22:00-06:00", "05:00:00", true },
        // Runs of blanks leave empty items, which are skipped.
        { "  08:00-09:00   ", "08:30:00", false },
        { "8am-5pm", "16:59:00", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.hours) + " @ " + r.time);
        // Only the clock time varies. The fixed date and weekday fill up the five fields parse_now
        // reads, and the empty override leaves the row's hours in force.
        std::string now = std::string("2021 01 28 ") + r.time + " 5";
        EXPECT_EQ(time_outside_hours(S(now.c_str()), S(r.hours), S("")), r.outside);
    }
}

TEST(Hours, TodayOverrideAppliesOnItsDateOnly)
{
    // The hours passed in are 08:00-17:00 for every row. 11:00 is inside those but outside the
    // override's 09:00-10:00, so the result at 11:00 shows which of the two was used.
    static const struct {
        const char *today, *time;
        bool outside;
    } rows[] = {
        { "2021 01 28 09:00-10:00", "09:30:00", false },
        { "2021 01 28 09:00-10:00", "11:00:00", true },
        { "2021 1 28 09:00-10:00", "11:00:00", true },
        // Yesterday's override does nothing: the hours passed in hold.
        { "2021 01 27 09:00-10:00", "11:00:00", false },
        // "true"/"false" keep the hours the caller picked.
        { "2021 01 28 true", "11:00:00", false },
        { "2021 01 28 false", "18:00:00", true },
        { "2021 01 28", "11:00:00", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.today) + " @ " + r.time);
        std::string now = std::string("2021 01 28 ") + r.time + " 5";
        EXPECT_EQ(time_outside_hours(S(now.c_str()), S("08:00-17:00"), S(r.today)), r.outside);
    }
}

TEST(Hours, SetDayStartAndEnd)
{
    // Only the outer edge moves: the start edits the first range, the end edits the last, and the
    // other range comes back unchanged.
    EXPECT_EQ(to_std(set_day_start(S("08:00-12:00 13:00-17:00"), S("08:30"))),
              "08:30-12:00 13:00-17:00");
    EXPECT_EQ(to_std(set_day_end(S("08:00-12:00 13:00-17:00"), S("16:00"))),
              "08:00-12:00 13:00-16:00");
    EXPECT_EQ(to_std(set_day_start(S(""), S("08:30"))), "08:30-24:00");
    EXPECT_EQ(to_std(set_day_end(S(""), S("16:00"))), "00:00-16:00");
    // An open item keeps its start.
    EXPECT_EQ(to_std(set_day_start(S("09:00"), S("08:30"))), "08:30-");
    EXPECT_EQ(to_std(set_day_end(S("08:00-12:00 14:00"), S("18:00"))), "08:00-12:00 14:00-18:00");
}

TEST(HolidayKey, OrdersDatesAndNeedsSixtyFourBits)
{
    // The last second of 2099: (2099 * 720 + 11 * 60 + 30) * 86400 + 86399 = 130634294399, about
    // sixty times INT32_MAX.
    int64_t late = holiday_key(2099, 12, 31, 86399);
    EXPECT_GT(late, holiday_key(2099, 1, 1, 0));
    EXPECT_GT(holiday_key(2099, 1, 1, 0), holiday_key(2000, 1, 1, 0));
    EXPECT_GT(late, int64_t{ INT32_MAX });
    // Month 13 runs on into the next year.
    EXPECT_EQ(holiday_key(2021, 13, 1, 0), holiday_key(2022, 1, 1, 0));
}

TEST(HolidayDate, SplitsBothOrders)
{
    // Dots are cut in the whole text, so the year of the dotted row keeps its tail, "2021;8:00".
    // The slash form cuts the time off first and has no such tail.
    static const struct {
        const char *text, *month, *day, *year, *time;
    } rows[] = {
        { "12/24", "12", "24", "", "" },
        { "12/24/2021", "12", "24", "2021", "" },
        { "24.12", "12", "24", "", "" },
        { "24.12.2021;8:00", "12", "24", "2021;8:00", "8:00" },
        { "12/24;12:00", "12", "24", "", "12:00" },
        { "xmas", "", "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        str m, d, y, t;
        parse_holiday_date(S(r.text), m, d, y, t);
        EXPECT_EQ(to_std(m), r.month);
        // atoi turns the expected "2021;8:00" into 2021 and an empty text into 0, so these two
        // checks do not tell an absent part from a 0. Month and time are compared as text.
        EXPECT_EQ(to_int(d), atoi(r.day));
        EXPECT_EQ(to_int(y), atoi(r.year));
        EXPECT_EQ(to_std(t), r.time);
    }
}

// The holiday test takes an account because a malformed item is logged with its address. Each test
// gets a fresh fixture, and SetUp adds the extension before the body runs, so ext is 0 only until
// then.
class Holidays : public ::testing::Test {
protected:
    void SetUp() override { ext = h.add_extension("100"); }
    // The default for today is no override, which leaves the list to decide.
    bool holiday(const char* now, const char* list, const char* today = "")
    {
        return parse_holiday_pattern(ext, S(now), S(list), S(today));
    }
    harness h;
    int ext = 0;
};

TEST_F(Holidays, DatesRangesAndTimes)
{
    // A range includes its whole last day: "12/30/2021-1/2/2022" still holds at 23:59:59 on
    // January 2 and stops at 00:00:00 on the 3rd. With "xmas 12/24" the unreadable item is passed
    // over and the next one still counts.
    static const struct {
        const char *list, *now;
        bool want;
    } rows[] = {
        { "12/24", "2021 12 24 00:00:00 6", true },
        { "12/24", "2021 12 24 23:59:59 6", true },
        { "12/24", "2021 12 25 00:00:00 7", false },
        { "12/24", "2021 12 23 23:59:59 5", false },
        { "24.12", "2021 12 24 10:00:00 6", true },
        { "12/24/2020", "2021 12 24 10:00:00 6", false },
        { "12/24/2020", "2020 12 24 10:00:00 5", true },
        { "12/24;12:00", "2021 12 24 11:59:59 6", false },
        { "12/24;12:00", "2021 12 24 12:00:00 6", true },
        { "12/24;08:00-12:00", "2021 12 24 08:00:00 6", true },
        { "12/24;08:00-12:00", "2021 12 24 12:00:00 6", false },
        { "12/24;08:00-12:00", "2021 12 24 07:59:59 6", false },
        { "12/30/2021-1/2/2022", "2021 12 30 00:00:00 5", true },
        { "12/30/2021-1/2/2022", "2021 12 31 12:00:00 6", true },
        { "12/30/2021-1/2/2022", "2022 01 01 12:00:00 7", true },
        { "12/30/2021-1/2/2022", "2022 01 02 23:59:59 1", true },
        { "12/30/2021-1/2/2022", "2022 01 03 00:00:00 2", false },
        { "12/30/2021-1/2/2022", "2021 12 29 23:59:59 4", false },
        // Without years the end lies before the start: nothing.
        { "12/30-1/2", "2021 12 31 12:00:00 6", false },
        { "12/30-1/2", "2022 01 01 12:00:00 7", false },
        { "xmas 12/24", "2021 12 24 10:00:00 6", true },
        { "  1/1   12/24 ", "2021 12 24 10:00:00 6", true },
        { "", "2021 12 24 10:00:00 6", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " @ " + r.now);
        EXPECT_EQ(holiday(r.now, r.list), r.want);
    }
}

TEST_F(Holidays, TodayOverrideDecidesAlone)
{
    // The lists are chosen to disagree with the override, an empty one under "true" and 1/28 under
    // "false", so those results can come only from the override. Under yesterday's date the same
    // pairs must give the list's answer.
    const char* now = "2021 01 28 10:00:00 5";
    EXPECT_TRUE(holiday(now, "", "2021 01 28 true"));
    EXPECT_TRUE(holiday(now, "", "2021 1 28 true"));
    EXPECT_FALSE(holiday(now, "1/28", "2021 01 28 false"));
    // Yesterday's override has no effect.
    EXPECT_FALSE(holiday(now, "", "2021 01 27 true"));
    EXPECT_TRUE(holiday(now, "1/28", "2021 01 27 false"));
    // An override with hours leaves the holiday test to the patterns.
    EXPECT_TRUE(holiday(now, "1/28", "2021 01 28 09:00-10:00"));
}

TEST_F(Holidays, BadItemsAreLoggedAndSkipped)
{
    // The log is cleared before each half, so the counts of 1 and 0 belong to one call each.
    clear_log();
    EXPECT_TRUE(holiday("2021 12 24 10:00:00 6", "xmas 12/24"));
    EXPECT_TRUE(was_logged("Can not convert date xmas"));
    EXPECT_EQ(count_logged("Malformed holiday pattern for 100@pbx.example"), 1);
    clear_log();
    // The time range matches, yet its second half is first tried as a date and logged as
    // unconvertible. Only the malformed line must be absent, as the item itself is used.
    EXPECT_TRUE(holiday("2021 12 24 09:00:00 6", "12/24;08:00-12:00"));
    EXPECT_TRUE(was_logged("Can not convert date 12:00"));
    EXPECT_EQ(count_logged("Malformed holiday pattern for 100@pbx.example"), 0);
}

TEST_F(Holidays, ScheduleIsTrueOnAHolidayOrOutsideHours)
{
    auto in_schedule = [&](const char* now, const char* holidays, bool invert) {
        // The arguments run from Sunday to Saturday, so the two filled places are Monday and
        // Thursday. Weekday 5 finds hours there, while weekday 6, a Friday, finds none.
        return time_in_schedule(ext, S(now), S(holidays), S(""), S("08:00-17:00"), S(""), S(""),
                                S("08:00-17:00"), S(""), S(""), S(""), invert);
    };
    // Thursday 10:00, within the hours.
    EXPECT_FALSE(in_schedule("2021 01 28 10:00:00 5", "", false));
    EXPECT_TRUE(in_schedule("2021 01 28 10:00:00 5", "", true));
    EXPECT_TRUE(in_schedule("2021 01 28 18:00:00 5", "", false));
    // 10:00 is within Thursday's hours, so only the holiday can make this true. The next line
    // shows that invert turns the holiday answer around as well.
    EXPECT_TRUE(in_schedule("2021 01 28 10:00:00 5", "1/28", false));
    EXPECT_FALSE(in_schedule("2021 01 28 10:00:00 5", "1/28", true));
    // A day without hours is outside all day; so is a weekday out of range.
    EXPECT_TRUE(in_schedule("2021 01 29 10:00:00 6", "", false));
    EXPECT_TRUE(in_schedule("2021 01 28 10:00:00 9", "", false));
}

// The schedule at instants around the 2024 and 2025 changes, against a short
// reference over python3's zoneinfo.
TEST_F(Holidays, ScheduleAgreesWithZoneinfoAcrossDaylightSaving)
{
    // The zones have to be loaded before format_local_time is asked for them below. An empty read
    // ends the test here.
    std::string xml = read_whole(source_path("core/testdata/timezones.xml"));
    ASSERT_FALSE(xml.empty());
    load_timezones_text(from_std(xml));
    // Each instant and the hour on both sides of it.
    static const int64_t changes[] = {
        1711846800, 1729990800, 1743296400, 1761440400, // Europe/Berlin
        1710054000, 1730613600, 1741503600, 1762063200, // America/New_York
        1712415600, 1727539200, 1743865200, 1759593600, // Australia/Lord_Howe
    };
    // Twelve values with seven offsets each give 84 instants. Every one is tried in all three
    // zones, not just in the zone its row is marked with.
    std::vector<int64_t> instants;
    for (int64_t t : changes)
        for (int64_t d : { -3601, -1800, -1, 0, 1, 1799, 3600 })
            instants.push_back(t + d);
    // Holidays and hours are written out a second time in the python text, so a change here must
    // be made there too. 4.4.2025 is (2025, 4, 4) there, and 01:00-03:00 is 3600 <= secs < 10800.
    const char* holidays = "3/31/2024 10/6/2024;01:00-03:00 4.4.2025";
    const char* hours[7] = { "01:30-02:30", "08:00-12:00 13:00-17:00", "02:00-03:00", "",
                             "-03:00", "00:00-01:00 02:00-24:00", "02:30-" };
    // The script's clock() passes each piece to int(), so hours with an am or pm suffix would make
    // it fail. Its fields list drops empty pieces, which gives "-03:00" the start 03:00 and an
    // open end, as field_of does.
    std::string script =
        "import datetime, zoneinfo\n"
        "hours = " "['01:30-02:30', '08:00-12:00 13:00-17:00', '02:00-03:00', '', '-03:00',"
        " '00:00-01:00 02:00-24:00', '02:30-']\n"
        "def clock(t):\n"
        "    p = (t.split(':') + ['0', '0'])[:3]\n"
        "    return int(p[0]) * 3600 + int(p[1]) * 60 + int(p[2])\n"
        "def outside(day, secs):\n"
        "    for item in day.split(' '):\n"
        "        fields = [x for x in item.split('-') if x] + ['', '']\n"
        "        a, b = fields[0], fields[1]\n"
        "        if not a and not b: continue\n"
        "        if clock(a or '0:00') <= secs < clock(b or '24:00'): return False\n"
        "    return True\n"
        "def holiday(d, secs):\n"
        "    day = (d.year, d.month, d.day)\n"
        "    if day in ((2024, 3, 31), (2025, 4, 4)): return True\n"
        "    return day == (2024, 10, 6) and 3600 <= secs < 10800\n"
        "for zone in ('Europe/Berlin', 'America/New_York', 'Australia/Lord_Howe'):\n"
        "    for t in (";
    for (int64_t t : instants)
        script += std::to_string(t) + ",";
    // isoweekday() gives 7 for Sunday, and % 7 makes that 0, the index into hours. Printing w + 1
    // brings back the 1 to 7 of the clock text.
    script += "):\n"
              "        d = datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(zone))\n"
              "        secs = d.hour * 3600 + d.minute * 60 + d.second\n"
              "        w = d.isoweekday() % 7\n"
              "        r = holiday(d, secs) or outside(hours[w], secs)\n"
              "        print(d.strftime('%Y %m %d %H:%M:%S'), w + 1, 'in' if r else 'out')\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python opens it.
    std::ofstream("schedule_reference.py") << script;
    std::vector<std::string> want = lines_of(run_checked("python3 schedule_reference.py"));
    // 3 * 84 = 252 lines. ASSERT stops the test on a mismatch, because want[i] is read below
    // without a bounds check.
    ASSERT_EQ(want.size(), 3 * instants.size());
    size_t i = 0;
    // Zones and instants must be walked in the script's order, since i simply counts up through
    // its lines.
    for (const char* zone : { "Europe/Berlin", "America/New_York", "Australia/Lord_Howe" }) {
        for (int64_t t : instants) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
            str now = format_local_time(t, S(zone));
            bool r = time_in_schedule(ext, now, S(holidays), S(hours[0]), S(hours[1]), S(hours[2]),
                                      S(hours[3]), S(hours[4]), S(hours[5]), S(hours[6]), S(""),
                                      false);
            // The clock text is part of the comparison, so a wrong zone offset fails even where
            // the in or out answer happens to agree.
            EXPECT_EQ(to_std(now) + (r ? " in" : " out"), want[i]);
            i++;
        }
    }
}

} // namespace
