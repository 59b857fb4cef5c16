// Tests of the zone table and the conversions: the file format, the
// daylight-saving calendar, the edge cases of the rules, the zone look-ups,
// and agreement with python3's zoneinfo (timezone_test.py beside this file)
// for every zone of core/testdata/timezones.xml over the years in which the real
// zone of that name has used the fixture's rule.
#include "core/timezone.h"
#include "formats/timezone_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_layer.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

using std::string;

str S(const string& s) { return from_std(s); }

// TELSRVD_SOURCE is needed where the path in __FILE__ cannot be reached from the directory the
// test runs in.
string source_dir()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return source;
    string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/..";
}

// Copies the texts in list order, so the result stays valid after the log is cleared or grows.
std::vector<string> general_lines()
{
    std::vector<string> out;
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (n->entry.category == LOG_GENERAL)
            out.push_back(to_std(n->entry.text));
    return out;
}

// The fixture, loaded once through the file layer as at start-up; the log
// lines of that load are kept for the test that checks them.
std::vector<string>& fixture_log()
{
    static std::vector<string> lines = [] {
        // Logging must be on, with the general category at level 7, before the load: the line with
        // the zone names is written at that level and would be dropped otherwise. Clearing the log
        // next leaves just the lines of this load.
        logging_active = 1;
        set_log_level(LOG_GENERAL, S("7"));
        set_log_length(-1);
        clear_log();
        // The directory has to be right before load_timezones runs, since its second call returns
        // at once and could not make up for a file that was not found.
        set_admin_dir(S(source_dir() + "/core/testdata/"));
        test_setting_write(SETTING_HTTP_CONTENT, S("all"), false);
        load_timezones();
        // The lines are copied here, inside the initialiser, because later tests write to the same
        // global log.
        auto found = general_lines();
        test_setting_write(SETTING_HTTP_CONTENT, S("none"), false);
        return found;
    }();
    return lines;
}

// For tests that need the zones but not the log lines; repeated calls cost nothing, as the load
// sits in a static initialiser.
void load_fixture() { fixture_log(); }

// Returns a copy made under time_mutex, so a test can look at the record without holding the lock.
// An unknown name gives a default record, which is why has_zone exists to tell the two apart.
time_zone zone_copy(const string& name)
{
    trace_lock hold(time_mutex, "zone_copy", 1);
    auto it = zone_table.find(S(name));
    return it == zone_table.end() ? time_zone() : it->second;
}

bool has_zone(const string& name)
{
    // find is used here and not indexing, which would create the zone being asked about.
    trace_lock hold(time_mutex, "has_zone", 1);
    return zone_table.find(S(name)) != zone_table.end();
}

// The text has one character for each day of the year. dst_days_of_year is called with time_mutex
// held, as it works on the record inside the shared table; an unknown zone gives an empty text.
string calendar(const string& name, int year)
{
    trace_lock hold(time_mutex, "calendar", 1);
    auto it = zone_table.find(S(name));
    return it == zone_table.end() ? string() : to_std(dst_days_of_year(it->second, year));
}

// A zone element from its rule: gmt, dst, then start and stop as month,
// day, weekday, week, time text.
string zone_xml(const string& name, int gmt, int dst, int start_month, int start_day,
                int start_dow, const string& start_week, const string& start_time,
                int stop_month, int stop_day, int stop_dow, const string& stop_week,
                const string& stop_time)
{
    // Week and time are passed as text so that callers can write "last" or a time with a colon.
    // Weekdays count from Sunday as 1. A day of 0 leaves the choice to weekday and week, while a
    // weekday of 0 goes with a fixed day. The name is inserted as it is, so it must already be
    // valid inside an XML attribute.
    std::ostringstream x;
    x << "<zone name=\"" << name << "\"><gmt_offset>" << gmt << "</gmt_offset><dst_offset>" << dst
      << "</dst_offset><dst_start_month>" << start_month << "</dst_start_month><dst_start_day>"
      << start_day << "</dst_start_day><dst_start_day_of_week>" << start_dow
      << "</dst_start_day_of_week><dst_start_week_of_month>" << start_week
      << "</dst_start_week_of_month><dst_start_time>" << start_time
      << "</dst_start_time><dst_stop_month>" << stop_month << "</dst_stop_month><dst_stop_day>"
      << stop_day << "</dst_stop_day><dst_stop_day_of_week>" << stop_dow
      << "</dst_stop_day_of_week><dst_stop_week_of_month>" << stop_week
      << "</dst_stop_week_of_month><dst_stop_time>" << stop_time << "</dst_stop_time></zone>";
    return x.str();
}

// Adds to the table that the tests of this process share; nothing removes zones again. That is why
// the tests give their zones a prefix of their own, such as "Edge/" or "Cal/". The root has no
// dict attribute, so the dictionary name stays as it was.
void load_zones(const string& zones)
{
    load_timezones_text(S("<timezones>" + zones + "</timezones>"));
}

// Puts the nine fields into one text, so that a single comparison covers them and a failure shows
// the whole time.
string describe(const local_time& t)
{
    char text[128];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d week %d offset %d",
             t.year, t.month, t.day, t.hours, t.minutes, t.seconds, t.wday, t.week, t.offset);
    return text;
}

// Builds the record from plain numbers and formats it with the overload above, so expected and
// actual times read alike in a message.
string describe(int year, int month, int day, int hours, int minutes, int seconds, int wday,
                int week, int offset)
{
    local_time t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hours = hours;
    t.minutes = minutes;
    t.seconds = seconds;
    t.wday = wday;
    t.week = week;
    t.offset = offset;
    return describe(t);
}

string script_path() { return source_dir() + "/formats/timezone_test.py"; }

// Reads whole-number fields off a line; false past its end.
bool next_number(const char*& p, int64_t& out)
{
    // strtoll leaves end at p when it finds no number. The position moves on success alone, so a
    // caller's loop stops at the end of the line or at the first text that is no number.
    char* end;
    out = strtoll(p, &end, 10);
    if (end == p)
        return false;
    p = end;
    return true;
}

// The longest rows are those of the "local" operation with 11 numbers; the "wall" rows have 8.
constexpr size_t MAX_FIELDS = 11;

// One output line of the reference script, as numbers.
struct reference_row {
    int64_t v[MAX_FIELDS];
    // How many entries of v the line filled; the tests check it before they use the row.
    size_t size;
};

// Runs the reference script over the zones; its output lines split into
// numbers. Empty when the script failed (no python3, no tz database).
std::vector<reference_row> python_rows(const string& op, const std::vector<string>& zones)
{
    // The operation is part of the name, so the two comparisons do not overwrite each other's
    // output.
    const string out_name = "timezone_" + op + ".txt";
    // An output left by an earlier run must not pass for a new one.
    std::remove(out_name.c_str());
    string command = "python3 '" + script_path() + "' " + op + " " + out_name;
    for (const auto& z : zones)
        command += " " + z;
    std::vector<reference_row> rows;
    // The callers turn the empty result into a failure by asking for a minimum number of rows.
    if (std::system(command.c_str()) != 0)
        return rows;
    std::ifstream in(out_name);
    string line;
    while (std::getline(in, line)) {
        // The braces zero the record; size has to start at 0 because it is the index of the next
        // number.
        reference_row row{};
        const char* p = line.c_str();
        int64_t v;
        while (row.size < MAX_FIELDS && next_number(p, v))
            row.v[row.size++] = v;
        rows.push_back(row);
    }
    return rows;
}

// The fixture's zones and the years in which the tz database's zone of the
// same name followed the same rule (EU rules since 1996, US since 2007, the
// Australian ones since 2008; no daylight saving at all in the other two).
// The database's zones continue their current rule through 2099, so the
// comparison also covers the years past 2038.
const struct {
    // The position in this table is the zone's number in the script's rows: the zones go to the
    // command line in this order, and the first field of a row is used as an index here.
    const char* zone;
    int first;
    int last;
} reference_zones[] = {
    { "Europe/Berlin", 1996, 2099 },     { "Europe/London", 1996, 2099 },
    { "America/New_York", 2007, 2099 },  { "Australia/Sydney", 2008, 2099 },
    { "Australia/Adelaide", 2008, 2099 }, { "Australia/Lord_Howe", 2008, 2099 },
    { "Asia/Tokyo", 1970, 2099 },        { "Asia/Kolkata", 1970, 2099 },
};

} // namespace

// --- the file ------------------------------------------------------------------

TEST(TimeZones, LoadsTheFileThroughTheFileLayer)
{
    load_fixture();
    // Comparing the whole list also proves that the load wrote a single line in the general
    // category. The names stand in the order of the file, with a space before each.
    EXPECT_EQ(fixture_log(),
              std::vector<string>{ "Found time zones Europe/Berlin Europe/London America/New_York "
                                   "Australia/Sydney Australia/Adelaide Australia/Lord_Howe "
                                   "Asia/Tokyo Asia/Kolkata" });
    EXPECT_EQ(to_std(zone_dictionary), "zones-test");
    // GMT is missing from the logged names because the loader adds it itself and not from a zone
    // element.
    EXPECT_TRUE(has_zone("GMT"));

    time_zone berlin = zone_copy("Europe/Berlin");
    EXPECT_EQ(berlin.gmt_offset, 3600);
    EXPECT_EQ(berlin.dst_offset, 3600);
    EXPECT_EQ(berlin.dst_start_month, 3);
    EXPECT_EQ(berlin.dst_start_day_of_week, 1);
    // 9 is what the loader stores for "last", here the last Sunday of March.
    EXPECT_EQ(berlin.dst_start_week_of_month, 9);
    // 2:00 as seconds; the stop time of 3:00 below is 10800.
    EXPECT_EQ(berlin.dst_start_time, 7200);
    EXPECT_EQ(berlin.dst_stop_month, 10);
    EXPECT_EQ(berlin.dst_stop_week_of_month, 9); // "Last"
    EXPECT_EQ(berlin.dst_stop_time, 10800);
    // An element that is no rule is kept under its own name in the extras.
    ASSERT_EQ(berlin.extras.size(), 1u);
    EXPECT_EQ(to_std(berlin.extras[S("vendorcode")]), "CET-1CEST");
    EXPECT_EQ(zone_copy("Europe/London").dst_start_week_of_month, 9); // "LAST"
    EXPECT_EQ(zone_copy("Asia/Kolkata").gmt_offset, 19800);           // "+19800"

    // Start-up reads the file once; a second call changes nothing.
    test_setting_write(SETTING_HTTP_CONTENT, S("all"), false);
    set_admin_dir(S("no-such-directory/"));
    load_timezones();
    test_setting_write(SETTING_HTTP_CONTENT, S("none"), false);
    EXPECT_EQ(zone_copy("Europe/Berlin").gmt_offset, 3600);
}

TEST(TimeZones, ReadsTheElementsOfAZone)
{
    load_timezones_text(S("<?xml version=\"1.0\"?>\n<!-- zones -->\n<timezones>\n"
                          "  <zone name=\"Read/A&amp;B\">\n"
                          "    <gmt_offset> -12600</gmt_offset>\n"
                          "    <dst_offset>60x</dst_offset>\n"
                          "    <dst_start_month>abc</dst_start_month>\n"
                          "    <dst_start_week_of_month>lAsT</dst_start_week_of_month>\n"
                          "    <dst_start_time>2:30</dst_start_time>\n"
                          "    <dst_stop_week_of_month>3</dst_stop_week_of_month>\n"
                          "    <dst_stop_time>:45</dst_stop_time>\n"
                          "    <Phone_Code>a &lt;b&gt; &amp;amp;</Phone_Code>\n"
                          "    <!-- a comment is no element -->\n"
                          "  </zone>\n"
                          "  <other name=\"Read/Other\"><gmt_offset>5</gmt_offset></other>\n"
                          "</timezones>\n"));
    // The name attribute is unescaped before it becomes the key, so "&amp;" in the file is found
    // as "&".
    time_zone z = zone_copy("Read/A&B");
    // A leading blank does not stop the conversion.
    EXPECT_EQ(z.gmt_offset, -12600);
    EXPECT_EQ(z.dst_offset, 60);     // conversion stops at the first non-digit
    EXPECT_EQ(z.dst_start_month, 0); // no digits
    EXPECT_EQ(z.dst_start_week_of_month, 9);
    EXPECT_EQ(z.dst_start_time, 9000);
    EXPECT_EQ(z.dst_stop_week_of_month, 3);
    // No digits before the colon count as zero hours, which leaves 45 minutes or 2700 seconds.
    EXPECT_EQ(z.dst_stop_time, 45 * 60);
    ASSERT_EQ(z.extras.size(), 1u);
    // The value is unescaped exactly once: "&amp;amp;" turns into "&amp;" and not into a bare "&".
    // The case of the element's name is kept in the key.
    EXPECT_EQ(to_std(z.extras[S("Phone_Code")]), "a <b> &amp;");
    // Children of the root with a name other than "zone" are passed over, even when they carry a
    // name and rules.
    EXPECT_FALSE(has_zone("Read/Other"));

    // Rule times: hours before the first ':', minutes after it.
    static const struct { const char* text; int want; } times[] = {
        { "2:00", 7200 }, { "2", 7200 }, { "0:30", 1800 }, { " 3:05:59", 11100 },
        { "x", 0 },       { "", 0 },     { "-1:00", -3600 }, { "99999999:00", INT_MAX },
    };
    for (const auto& r : times) {
        SCOPED_TRACE(r.text);
        load_zones("<zone name=\"Read/Time\"><dst_start_time>" + string(r.text) +
                   "</dst_start_time></zone>");
        // The seconds in " 3:05:59" are ignored, giving 10800 + 300 = 11100. The last row would
        // need 359999996400 seconds and is cut to INT_MAX.
        EXPECT_EQ(zone_copy("Read/Time").dst_start_time, r.want);
    }
}

TEST(TimeZones, LaterEntriesOfAZoneOverwriteFieldByField)
{
    // Both elements stand in one document, so the second one finds the record that the first has
    // just filled.
    load_zones("<zone name=\"Merge/A\"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>"
               "<code>one</code></zone>"
               "<zone name=\"Merge/A\"><gmt_offset>7200</gmt_offset><code2>two</code2></zone>");
    time_zone z = zone_copy("Merge/A");
    EXPECT_EQ(z.gmt_offset, 7200);
    // The second element has no dst_offset, so the value of the first stays; the extras are merged
    // by name in the same way.
    EXPECT_EQ(z.dst_offset, 3600);
    EXPECT_EQ(z.extras.size(), 2u);
}

TEST(TimeZones, DocumentsWithoutTheRightRootAddNothing)
{
    // Kept to show that none of the documents replaces the dictionary name, not even the one with
    // an empty dict attribute.
    str dictionary = zone_dictionary;
    // The root's name must match in case too, so "Timezones" is refused like "zones". The last two
    // documents break off in the middle of a tag and must still come to an end.
    static const char* const documents[] = {
        "", "not xml at all", "<zones><zone name=\"Root/A\"/></zones>",
        "<Timezones><zone name=\"Root/A\"></zone></Timezones>",
        "<timezones dict=\"\"/>", "<timezones", "<timezones><zone name=\"Root/B\"><gmt",
    };
    for (const char* d : documents) {
        SCOPED_TRACE(d);
        load_timezones_text(S(d));
        EXPECT_FALSE(has_zone("Root/A"));
        EXPECT_TRUE(has_zone("GMT"));
        EXPECT_EQ(to_std(zone_dictionary), to_std(dictionary));
    }
}

TEST(TimeZones, ReadingAZoneAgainDropsItsCachedCalendars)
{
    // Weekday and week are 0, so daylight saving runs between the fixed dates March 1 and October
    // 1.
    load_zones(zone_xml("Reload/A", 0, 3600, 3, 1, 0, "0", "2:00", 10, 1, 0, "0", "2:00"));
    EXPECT_EQ(get_localtime3(1585483200, S("Reload/A")).offset, 3600); // 2020-03-29 12:00 UTC
    // Just the offset is given; the start and stop rules stay from the first load, so the
    // difference in the next check comes from this one field and from calendars built anew.
    load_zones("<zone name=\"Reload/A\"><dst_offset>0</dst_offset></zone>");
    EXPECT_EQ(get_localtime3(1585483200, S("Reload/A")).offset, 0);
}

TEST(TimeZones, FarYearsConvertWithoutGrowingTheCache)
{
    // Daylight saving runs from the last Sunday of March to the last Sunday of October.
    load_zones(zone_xml("Far/A", 0, 3600, 3, 0, 1, "last", "1:00", 10, 0, 1, "last", "2:00"));
    const str name = S("Far/A");
    // 3000-07-01 12:00 UTC is summer time; 3000-01-01 is not. No year is
    // kept beyond 2199, whatever is asked.
    EXPECT_EQ(get_localtime3(32519361600LL, name).offset, 3600);
    EXPECT_EQ(get_localtime3(32503680000LL, name).offset, 0);
    // Starts at 2200-01-01 and goes to the end of 9999. A step of 365 days is no longer than a
    // year, so no year between them is skipped.
    for (int64_t t = 7258118400LL; t < 253402300799LL; t += 86400LL * 365)
        get_localtime3(t, name);
    EXPECT_EQ(zone_copy("Far/A").year_days.size(), 0u);
    // A time in 2020 is within the years that are kept, so exactly one calendar appears.
    get_localtime3(1585483200, name);
    EXPECT_EQ(zone_copy("Far/A").year_days.size(), 1u);
}

// --- the calendar -----------------------------------------------------------------

TEST(TimeZones, CalendarMarksStartAndStopDays)
{
    // Each zone stands for one way to choose the days: the last week, a southern rule that runs
    // over the new year, fixed dates, a fifth week that may not exist, months outside 1 to 12, and
    // an offset of 0.
    load_zones(zone_xml("Cal/North", 0, 3600, 3, 0, 1, "last", "1:00", 10, 0, 1, "last", "2:00") +
               zone_xml("Cal/South", 0, 3600, 10, 0, 1, "1", "2:00", 4, 0, 1, "1", "3:00") +
               zone_xml("Cal/Fixed", 0, 3600, 3, 21, 0, "0", "2:00", 9, 23, 0, "0", "2:00") +
               zone_xml("Cal/Week5", 0, 3600, 3, 0, 1, "5", "2:00", 10, 0, 1, "0", "2:00") +
               zone_xml("Cal/NoDay", 0, 3600, 13, 0, 1, "1", "2:00", 0, 0, 1, "1", "2:00") +
               zone_xml("Cal/None", 3600, 0, 3, 0, 1, "1", "2:00", 10, 0, 1, "1", "2:00"));
    // Days of the year (0-based): 2020 is a leap year; March 2020 has five
    // Sundays (the last on the 29th), March 2021 four (the last on the 28th).
    static const struct {
        const char* zone;
        int year;
        int length;
        int start; // yday of '2'
        int stop;  // yday of '3'
    } rows[] = {
        { "Cal/North", 2020, 366, 88, 298 },  // 2020-03-29, 2020-10-25
        { "Cal/North", 2021, 365, 86, 303 },  // 2021-03-28, 2021-10-31
        { "Cal/South", 2021, 365, 275, 93 },  // 2021-10-03, 2021-04-04
        { "Cal/Fixed", 2022, 365, 79, 265 },  // 2022-03-21 (a Monday), 2022-09-23
        { "Cal/Week5", 2021, 365, 86, 303 },  // the 5th Sunday is missing: the last; week 0 too
        { "Cal/Week5", 2020, 366, 88, 298 },  // 2020-03-29 is the 5th Sunday
        { "Cal/NoDay", 2021, 365, -1, 0 },    // no day qualifies: January 1, stop on it too
    };
    // The expected calendar is built by hand: '0' is a day of standard time, '1' one of daylight
    // time, '2' the start day and '3' the stop day.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.year));
        string c = calendar(r.zone, r.year);
        // The length is checked first, since a wrong leap year would shift the days after
        // February.
        ASSERT_EQ(static_cast<int>(c.size()), r.length);
        string want(static_cast<size_t>(r.length), '0');
        if (r.start < 0) {
            // Start and stop both fall on January 1, and the stop mark is the one that remains;
            // the rest of the year is standard time.
            want[0] = '3';
        } else if (r.start < r.stop) {
            // Northern order. For Cal/North in 2020 days 0 to 87 are '0', 88 is '2', 89 to 297 are
            // '1', 298 is '3' and the rest is '0' again.
            want[r.start] = '2';
            for (int i = r.start + 1; i < r.stop; i++) want[i] = '1';
            want[r.stop] = '3';
        } else {
            // Southern order, where the year begins and ends in daylight time. For Cal/South in
            // 2021 days 0 to 92 are '1', 93 is '3', 94 to 274 are '0', 275 is '2' and 276 to 364
            // are '1'.
            for (int i = 0; i < r.stop; i++) want[i] = '1';
            want[r.stop] = '3';
            want[r.start] = '2';
            for (int i = r.start + 1; i < r.length; i++) want[i] = '1';
        }
        EXPECT_EQ(c, want);
    }
    // With a daylight offset of 0 the start and stop rules mark nothing, although this zone gives
    // both.
    EXPECT_EQ(calendar("Cal/None", 2021), string(365, '0'));
}

// --- conversions ---------------------------------------------------------------------

TEST(TimeZones, ConvertsAroundTheRuleEdges)
{
    // The start time is read on the standard clock and the stop time on the daylight clock. For
    // Edge/US the stop at 2:00 daylight time is 06:00 UTC, which is 1636264800 on 2021-11-07.
    load_zones(zone_xml("Edge/US", -18000, 3600, 3, 0, 1, "2", "2:00", 11, 0, 1, "1", "2:00") +
               zone_xml("Edge/South0", 0, 3600, 10, 0, 1, "1", "2:00", 4, 0, 1, "1", "3:00") +
               zone_xml("Edge/Fixed", 3600, 3600, 3, 21, 0, "0", "2:00", 9, 21, 0, "0", "3:00") +
               zone_xml("Edge/Back", 0, -3600, 3, 0, 1, "last", "2:00", 10, 0, 1, "last", "1:00"));
    // The week in these rows counts Sundays passed since 1970 began: local days since 1970-01-01
    // plus 4, divided by 7. 2021-03-14 is day 18700, and 18704 / 7 is 2672.
    static const struct {
        const char* zone;
        int64_t utc;
        const char* want;
    } rows[] = {
        { "", 0, "1970-01-01 00:00:00 wday 4 week 0 offset 0" },
        { "GMT", 86399, "1970-01-01 23:59:59 wday 4 week 0 offset 0" },
        { "No/Such-Zone", 3 * 86400, "1970-01-04 00:00:00 wday 0 week 1 offset 0" },
        // The start day: 01:59:59 standard time, then 03:00:00 daylight.
        { "Edge/US", 1615705199, "2021-03-14 01:59:59 wday 0 week 2672 offset -18000" },
        { "Edge/US", 1615705200, "2021-03-14 03:00:00 wday 0 week 2672 offset -14400" },
        // The stop day: daylight saving ends at 01:00 standard time.
        { "Edge/US", 1636264799, "2021-11-07 01:59:59 wday 0 week 2706 offset -14400" },
        { "Edge/US", 1636264800, "2021-11-07 01:00:00 wday 0 week 2706 offset -18000" },
        // Southern: daylight saving on January 1 and December 31; pushing
        // 23:30 of December 31 into the next year advances wday and week.
        { "Edge/South0", 1609459200, "2021-01-01 01:00:00 wday 5 week 2661 offset 3600" },
        { "Edge/South0", 1640993400, "2022-01-01 00:30:00 wday 6 week 2713 offset 3600" },
        // A fixed day starts on the 21st whatever the weekday (a Monday in 2022).
        { "Edge/Fixed", 1647824399, "2022-03-21 01:59:59 wday 1 week 2725 offset 3600" },
        { "Edge/Fixed", 1647824400, "2022-03-21 03:00:00 wday 1 week 2725 offset 7200" },
        // A negative daylight offset can move the clock back into the day before.
        { "Edge/Back", 1656633600, "2022-06-30 23:00:00 wday 4 week 2739 offset -3600" },
        // Past 2038 and the year 2100, which is no leap year.
        { "", 2147483648LL, "2038-01-19 03:14:08 wday 2 week 3551 offset 0" },
        { "", 4107499200LL + 86400, "2100-03-01 12:00:00 wday 1 week 6792 offset 0" },
        { "", 4102444799LL, "2099-12-31 23:59:59 wday 4 week 6783 offset 0" },
        // Before 1970 and far away.
        { "Edge/US", 0, "1969-12-31 19:00:00 wday 3 week 0 offset -18000" },
        { "", 253402300799LL, "9999-12-31 23:59:59 wday 5 week 418985 offset 0" },
        { "", 253402300800LL, "0000-00-00 00:00:00 wday 0 week 0 offset 0" },
        { "", INT64_MAX, "0000-00-00 00:00:00 wday 0 week 0 offset 0" },
        { "", INT64_MIN, "0000-00-00 00:00:00 wday 0 week 0 offset 0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.utc));
        // Times from the year 10000 on, and the two extremes of 64 bits, give a record with its
        // fields at zero; year 0 is thus the sign of a time that could not be converted.
        EXPECT_EQ(describe(get_localtime3(r.utc, S(r.zone))), r.want);
    }
}

TEST(TimeZones, CompactLocalTimeHasFourteenDigits)
{
    load_zones(zone_xml("Compact/US", -18000, 3600, 3, 0, 1, "2", "2:00", 11, 0, 1, "1", "2:00"));
    // One second apart in UTC, this and the next check stand an hour and a second apart on the
    // clock, as the hour from 2:00 is skipped.
    EXPECT_EQ(compact_local_time(1615705200, S("Compact/US")), S("20210314030000"));
    EXPECT_EQ(compact_local_time(1615705199, S("Compact/US")), S("20210314015959"));
    EXPECT_EQ(compact_local_time(0, S("")), S("19700101000000"));
    // A time that cannot be converted still gives fourteen digits, so the length does not depend
    // on the input.
    EXPECT_EQ(compact_local_time(INT64_MAX, S("")), S("00000000000000"));
}

TEST(TimeZones, GetTimeChecksItsRanges)
{
    // The rows step just outside one range at a time: the year 2000 to 2099, month 1 to 12, day 1
    // to 31, hour 0 to 23, minute and second 0 to 59. A value outside makes the whole result 0.
    static const struct {
        int year, month, day, hour, minute, second;
        int64_t want;
    } rows[] = {
        { 2000, 1, 1, 0, 0, 0, 946684800 },     { 1999, 12, 31, 23, 59, 59, 0 },
        { 2100, 1, 1, 0, 0, 0, 0 },             { 2021, 13, 1, 0, 0, 0, 0 },
        { 2021, 0, 1, 0, 0, 0, 0 },             { 2021, 1, 0, 0, 0, 0, 0 },
        { 2021, 1, 32, 0, 0, 0, 0 },            { 2021, 1, 1, 24, 0, 0, 0 },
        { 2021, 1, 1, -1, 0, 0, 0 },            { 2021, 1, 1, 0, 60, 0, 0 },
        { 2021, 1, 1, 0, 0, 60, 0 },            { 2021, 1, 1, 0, 0, -1, 0 },
        { 2099, 12, 31, 23, 59, 59, 4102444799LL }, // past 2038 without wrapping
    };
    for (const auto& r : rows) {
        // describe serves as the label of the row here; the weekday, week and offset are filled
        // with zeros.
        SCOPED_TRACE(describe(r.year, r.month, r.day, r.hour, r.minute, r.second, 0, 0, 0));
        EXPECT_EQ(get_time(S("GMT"), r.year, r.month, r.day, r.hour, r.minute, r.second), r.want);
    }
    // 2000 is a leap year; a day past the month's end runs on into the next.
    EXPECT_EQ(get_time(S("GMT"), 2000, 3, 1, 0, 0, 0) - get_time(S("GMT"), 2000, 2, 28, 0, 0, 0),
              172800);
    // February 2021 has 28 days, so day 30 is two days past its end and lands on March 2.
    EXPECT_EQ(get_time(S(""), 2021, 2, 30, 5, 0, 0), get_time(S(""), 2021, 3, 2, 5, 0, 0));
    // An unknown zone is UTC, as the other direction takes it for GMT.
    EXPECT_EQ(get_time(S("No/Such-Zone"), 2021, 6, 1, 12, 0, 0), 1622548800);
}

TEST(TimeZones, GetTimeTakesSkippedHoursAsDaylightAndRepeatedOnesAsStandard)
{
    // In March the clock jumps from 2:00 to 3:00, in November it falls from 2:00 back to 1:00.
    // Wall times inside these two hours have no single UTC time, so get_time needs a fixed choice
    // for them.
    load_zones(zone_xml("Wall/US", -18000, 3600, 3, 0, 1, "2", "2:00", 11, 0, 1, "1", "2:00"));
    const str zone = S("Wall/US");
    // 02:30 on 2021-03-14 does not exist: taken as EDT (06:30 UTC).
    EXPECT_EQ(get_time(zone, 2021, 3, 14, 2, 30, 0), 1615703400);
    // 01:30 on 2021-11-07 happens twice: taken as EST, the later one.
    EXPECT_EQ(get_time(zone, 2021, 11, 7, 1, 30, 0), 1636266600);
    // The second before the repeated hour is still daylight time: 00:59:59 plus four hours is
    // 04:59:59 UTC.
    EXPECT_EQ(get_time(zone, 2021, 11, 7, 0, 59, 59), 1636261199);
}

TEST(TimeZones, SurvivesHostileRules)
{
    // Random rule values, extremes among them, converted over a wide range:
    // every result is a valid date or cleared, and nothing overflows.
    std::mt19937 random(7);
    // The largest and smallest int are there because offsets are added to a time, where a sum in
    // 32 bits would overflow; 9 is the mark for the last week.
    const int extremes[] = { 0, 1, -1, 9, 12, 13, 86400, -86400, INT_MAX, INT_MIN };
    // One draw in four returns an extreme, the others a value from low to high with both ends
    // included: pick(0, 13) takes the remainder by 14. With a negative low the sum is formed in
    // unsigned arithmetic and the cast brings the sign back.
    auto pick = [&](int low, int high) {
        if (random() % 4 == 0)
            return extremes[random() % 10];
        return static_cast<int>(low + random() % static_cast<unsigned>(high - low + 1));
    };
    for (int i = 0; i < 200; i++) {
        std::ostringstream z;
        z << "<zone name=\"Hostile/" << i << "\"><gmt_offset>" << pick(-50000, 50000)
          << "</gmt_offset><dst_offset>" << pick(-7200, 7200) << "</dst_offset>";
        // The start and stop elements differ in this one word, so one pattern writes both.
        const char* fields[] = { "start", "stop" };
        for (const char* f : fields) {
            z << "<dst_" << f << "_month>" << pick(0, 13) << "</dst_" << f << "_month><dst_" << f
              << "_day>" << pick(-1, 32) << "</dst_" << f << "_day><dst_" << f
              << "_day_of_week>" << pick(0, 8) << "</dst_" << f << "_day_of_week><dst_" << f
              << "_week_of_month>" << pick(-1, 10) << "</dst_" << f << "_week_of_month><dst_" << f
              << "_time>" << pick(-30, 30) << ":" << pick(0, 59) << "</dst_" << f << "_time>";
        }
        z << "</zone>";
        load_zones(z.str());
        // Each round has a zone of its own, so no field is left over from the rules of the round
        // before.
        const str name = S("Hostile/" + std::to_string(i));
        for (int k = 0; k < 50; k++) {
            // The subtraction brings in times before 1970 as well.
            int64_t utc = static_cast<int64_t>(random() % 8000000000ULL) - 1000000000;
            local_time t = get_localtime3(utc, name);
            // A cleared record has year 0 and is a permitted answer, so its fields are not
            // checked.
            if (t.year == 0)
                continue;
            ASSERT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                        t.hours >= 0 && t.hours <= 23 && t.minutes >= 0 && t.minutes <= 59 &&
                        t.seconds >= 0 && t.seconds <= 59 && t.wday >= 0 && t.wday <= 6)
                << describe(t);
            // The result is not compared, because such rules have no reference; the call just
            // takes the same extremes through the opposite direction.
            get_time(name, t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
        }
    }
}

// --- agreement with the tz database -----------------------------------------------------

// "ZONE:FIRST:LAST" of each reference zone, the first year raised to at
// least from_year.
std::vector<string> reference_specs(int from_year)
{
    // With from_year 2000 the first zone becomes "Europe/Berlin:2000:2099", while New York keeps
    // its own first year, 2007.
    std::vector<string> specs;
    for (const auto& z : reference_zones)
        specs.push_back(string(z.zone) + ":" + std::to_string(std::max(z.first, from_year)) + ":" +
                        std::to_string(z.last));
    return specs;
}

TEST(TimeZones, AgreesWithZoneinfo)
{
    load_fixture();
    // A row holds the zone's number, the UTC time and the offset, then year, weekday, month, day,
    // hours, minutes, seconds and week.
    auto rows = python_rows("local", reference_specs(1970));
    // A script that fails or writes too little would otherwise let the loop below pass with next
    // to nothing compared.
    ASSERT_GT(rows.size(), 100000u) << "python3 with the tz database (package tzdata) failed";
    std::vector<int> failures(std::size(reference_zones));
    std::vector<int> seen(std::size(reference_zones));
    // The names are converted once and not again for each of the many rows.
    std::vector<str> names;
    for (const auto& z : reference_zones)
        names.push_back(S(z.zone));
    for (const auto& row : rows) {
        ASSERT_EQ(row.size, 11u);
        const int64_t* r = row.v;
        // Checked before the number is used as an index; a negative one becomes a very large
        // size_t and fails as well.
        ASSERT_LT(static_cast<size_t>(r[0]), std::size(reference_zones));
        const char* zone = reference_zones[r[0]].zone;
        seen[r[0]]++;
        local_time t = get_localtime3(r[1], names[r[0]]);
        if (t.offset == r[2] && t.year == r[3] && t.wday == r[4] && t.month == r[5] &&
            t.day == r[6] && t.hours == r[7] && t.minutes == r[8] && t.seconds == r[9] &&
            t.week == r[10])
            continue;
        // Up to ten mismatches are printed for each zone, while the counter goes on for the check
        // at the end.
        if (failures[r[0]]++ < 10)
            ADD_FAILURE() << zone << " utc " << r[1] << ": got " << describe(t) << ", want "
                          << describe(static_cast<int>(r[3]), static_cast<int>(r[5]),
                                      static_cast<int>(r[6]), static_cast<int>(r[7]),
                                      static_cast<int>(r[8]), static_cast<int>(r[9]),
                                      static_cast<int>(r[4]), static_cast<int>(r[10]),
                                      static_cast<int>(r[2]));
    }
    for (size_t i = 0; i < std::size(reference_zones); i++) {
        SCOPED_TRACE(reference_zones[i].zone);
        // A zone that the script left out would have no failures either, so the number of its rows
        // is checked too.
        EXPECT_GT(seen[i], 10000);
        EXPECT_EQ(failures[i], 0);
    }
}

TEST(TimeZones, GetTimeAgreesWithZoneinfo)
{
    load_fixture();
    // get_time takes the years 2000 to 2099.
    auto rows = python_rows("wall", reference_specs(2000));
    ASSERT_GT(rows.size(), 100000u) << "python3 with the tz database (package tzdata) failed";
    std::vector<int> failures(std::size(reference_zones));
    std::vector<str> names;
    for (const auto& z : reference_zones)
        names.push_back(S(z.zone));
    for (const auto& row : rows) {
        // A row holds the zone's number, the six parts of the wall time and the UTC time expected
        // for it.
        ASSERT_EQ(row.size, 8u);
        const int64_t* r = row.v;
        ASSERT_LT(static_cast<size_t>(r[0]), std::size(reference_zones));
        const char* zone = reference_zones[r[0]].zone;
        const str& name = names[r[0]];
        int year = static_cast<int>(r[1]), month = static_cast<int>(r[2]);
        int day = static_cast<int>(r[3]), hours = static_cast<int>(r[4]);
        int minutes = static_cast<int>(r[5]), seconds = static_cast<int>(r[6]);
        int64_t got = get_time(name, year, month, day, hours, minutes, seconds);
        if (got != r[7] && failures[r[0]]++ < 10)
            ADD_FAILURE() << zone << " " << describe(year, month, day, hours, minutes, seconds, 0, 0, 0)
                          << ": got " << got << ", want " << r[7];
        // Away from the changes, the two directions are inverse.
        local_time back = get_localtime3(got, name);
        if (back.year == year && back.month == month && back.day == day && back.hours == hours &&
            back.minutes == minutes && back.seconds == seconds)
            continue;
        // Near a change the way back may differ for a good reason. 02:30 on 2021-03-14 in New York
        // gives 06:30 UTC, which reads 01:30; two hours before and after it the offsets are -18000
        // and -14400, so it is not counted. Equal offsets mean that no change explains the
        // difference.
        if (get_localtime3(got - 7200, name).offset == get_localtime3(got + 7200, name).offset &&
            failures[r[0]]++ < 10)
            ADD_FAILURE() << zone << " utc " << got << " does not convert back: " << describe(back);
    }
    for (size_t i = 0; i < std::size(reference_zones); i++) {
        SCOPED_TRACE(reference_zones[i].zone);
        // The counter holds the mismatches of both checks, the UTC time and the way back.
        EXPECT_EQ(failures[i], 0);
    }
}

// --- which zone applies --------------------------------------------------------------------

namespace {

// Table name, row id, column and value, standing in for a database.
std::map<std::string, std::map<int, std::map<std::string, std::string>>> fake_tables;
std::map<int, std::string> fake_account_tz;
std::map<int, int> fake_account_domain;

str fake_table_value(const char* table, int id, const char* column)
{
    // Indexing creates what is missing, so an absent table, row or column reads as an empty text
    // and needs no case of its own.
    return S(fake_tables[table][id][column]);
}

str fake_account_setting(int account, const str& name)
{
    // Just the setting "tz" is answered; a question for another name gets an empty text.
    return to_std(name) == "tz" ? S(fake_account_tz[account]) : str();
}

// An account without an entry gets domain 0 from the map.
int fake_domain_of(int account) { return fake_account_domain[account]; }

} // namespace

TEST(TimeZones, FindsTheZoneOfSystemDomainAndAccount)
{
    // Without sources nobody has a zone of their own.
    test_setting_write(SETTING_TIMEZONE, S("Europe/London"), false);
    // Until sources are set, both functions fall through to the system's setting.
    EXPECT_EQ(to_std(get_user_timezone(5)), "Europe/London");
    EXPECT_EQ(to_std(account_timezone(5)), "Europe/London");

    timezone_sources sources;
    sources.table_value = fake_table_value;
    sources.account_setting = fake_account_setting;
    sources.account_domain = fake_domain_of;
    // The tables may be filled after this call, as the functions read them when they are asked.
    set_timezone_sources(sources);
    fake_tables["domains"][1]["tz"] = "Europe/Berlin";
    fake_tables["domains"][0]["tz"] = "Wrong/Zero";  // domain 0 is never read
    // Domain 1 has a zone and domain 2 has none, which lets the rows tell a domain's answer from
    // the system's.
    fake_account_domain = { { 10, 1 }, { 11, 1 }, { 12, 2 }, { 13, 2 }, { 14, 1 }, { 15, 1 } };
    fake_account_tz = { { 10, "Asia/Tokyo" }, { 0, "Wrong/Zero" } };
    // The account's row in "users" names another table by its type and a row in it by its id.
    // Account 13 leads to row 7 of "extensions" and so to Sydney.
    fake_tables["users"][13] = { { "type", "extensions" }, { "id", "7" } };
    fake_tables["users"][14] = { { "type", "srvflags" }, { "id", "8" } };
    // This type is not followed although its row has a zone; account 15 must get Berlin from its
    // domain.
    fake_tables["users"][15] = { { "type", "attendants" }, { "id", "9" } };
    // Row 6 of "extensions" is not filled, so account 11 falls back to its domain.
    fake_tables["users"][11] = { { "type", "extensions" }, { "id", "6" } };
    fake_tables["extensions"][7]["tz"] = "Australia/Sydney";
    fake_tables["srvflags"][8]["tz"] = "Asia/Kolkata";
    fake_tables["attendants"][9]["tz"] = "Wrong/Type";

    static const struct {
        const char* what;
        // Lambdas without captures convert to this plain pointer, so a look-up runs when the loop
        // reaches its row and not while the table is built.
        std::string (*get)();
        const char* want;
    } rows[] = {
        { "system", [] { return to_std(get_system_timezone()); }, "Europe/London" },
        { "domain 0", [] { return to_std(get_domain_timezone(0)); }, "Europe/London" },
        { "domain with tz", [] { return to_std(get_domain_timezone(1)); }, "Europe/Berlin" },
        { "domain without", [] { return to_std(get_domain_timezone(2)); }, "Europe/London" },
        { "account with tz", [] { return to_std(get_user_timezone(10)); }, "Asia/Tokyo" },
        { "account without", [] { return to_std(get_user_timezone(11)); }, "Europe/Berlin" },
        { "account, domain without", [] { return to_std(get_user_timezone(12)); },
          "Europe/London" },
        { "account 0", [] { return to_std(get_user_timezone(0)); }, "Europe/London" },
        { "extension row", [] { return to_std(account_timezone(13)); }, "Australia/Sydney" },
        { "service flag row", [] { return to_std(account_timezone(14)); }, "Asia/Kolkata" },
        { "other type", [] { return to_std(account_timezone(15)); }, "Europe/Berlin" },
        { "extension row without", [] { return to_std(account_timezone(11)); },
          "Europe/Berlin" },
        { "given domain", [] { return to_std(domain_account_timezone(2, 15)); },
          "Europe/London" },
        { "no account", [] { return to_std(domain_account_timezone(1, 0)); }, "Europe/Berlin" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // In the row "given domain" the domain passed in counts: domain 2 leads to the system's
        // London, while the account's own domain 1 would give Berlin.
        EXPECT_EQ(r.get(), r.want);
    }
    // Sources and setting are global, so they are put back for the tests that follow.
    set_timezone_sources(timezone_sources());
    test_setting_write(SETTING_TIMEZONE, S(""), false);
}

// --- threads ---------------------------------------------------------------------------------

// Runs last: from here on the mutexes really lock. Threads that build
// calendars of new years at the same time get the answers of one thread.
TEST(TimeZones, ConvertsOnSeveralThreadsAtOnce)
{
    // The zones must be in the table before the threads start, as load_timezones is meant for
    // start-up.
    load_fixture();
    const char* zones[] = { "Europe/Berlin", "Australia/Sydney", "America/New_York" };
    // The seed alone decides the times, so a later run with the same seed in one thread has to
    // produce the same list.
    auto run = [&](int seed, std::vector<int64_t>& out) {
        std::mt19937 random(static_cast<unsigned>(seed));
        for (int i = 0; i < 20000; i++) {
            // The times begin at 2100-01-01, past the years that the comparisons above have
            // already put into the cache, and reach beyond 2199, where calendars are not kept.
            int64_t utc = static_cast<int64_t>(random() % 4000000000ULL) + 4102444800LL;
            local_time t = get_localtime3(utc, S(zones[i % 3]));
            // Packs three results into one number without overlap, since day and hour together
            // stay below 100000: offset 3600, day 5 and hour 14 give 360000514.
            out.push_back(int64_t(t.offset) * 100000 + t.day * 100 + t.hours);
        }
    };
    // Sized before the threads start, so the references handed to them stay valid and no two
    // threads write to the same list.
    std::vector<std::vector<int64_t>> parallel(4);
    // Has to come before the first thread is created; a thread started earlier could enter the
    // shared table without a real lock.
    mutex_threads_started();
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; k++)
        threads.emplace_back(run, k, std::ref(parallel[k]));
    // The lists may be read once their threads have been joined, not before.
    for (auto& t : threads)
        t.join();
    for (int k = 0; k < 4; k++) {
        std::vector<int64_t> alone;
        // Repeats the seed on this thread after the others have ended, so nothing competes for the
        // table while the reference is made.
        run(k, alone);
        EXPECT_EQ(parallel[k], alone);
    }
}
