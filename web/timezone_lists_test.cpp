// Tests of the zone lists and the phone time parameters: every vendor form
// against hand-worked rules, and the rules of the fixture's zones as the
// phones receive them against python3's zoneinfo for 2026
// (timezone_lists_test.py beside this file).
#include "web/timezone_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/http_session.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "core/timezone.h"
#include "formats/timezone_file.h"
#include "net/interfaces.h"


namespace {

using std::string;

str S(const string& s) { return from_std(s); }

// The environment variable wins when it is set and not empty. Otherwise the path is built from
// __FILE__: the directory of this source plus "/..", the parent that holds core/ and web/.
// __FILE__ can be relative, depending on how the compiler was called, and then the result holds
// only from the matching working directory.
string source_dir()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return source;
    string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/..";
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that, as load_zones does.
string read_file(const string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Zones made for the vendor forms; the names sort before the fixture's.
const char* const test_zones = R"(<timezones>
  <zone name="Test/Minus0330"><gmt_offset>-12600</gmt_offset></zone>
  <zone name="Test/Plus0530"><gmt_offset>19800</gmt_offset></zone>
  <zone name="Test/Plus0545"><gmt_offset>20700</gmt_offset></zone>
  <zone name="Test/Zero"><gmt_offset>0</gmt_offset></zone>
  <zone name="Test/US">
    <gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>0</dst_start_day>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month>
    <dst_start_time>2:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month><dst_stop_day>0</dst_stop_day>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month>
    <dst_stop_time>2:00</dst_stop_time>
  </zone>
  <zone name="Test/USLast">
    <gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month>
    <dst_start_time>2:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month>
    <dst_stop_time>2:00</dst_stop_time>
  </zone>
  <zone name="Test/Weekdays">
    <gmt_offset>7200</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>4</dst_start_month>
    <dst_start_day_of_week>7</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month>
    <dst_start_time>2:15</dst_start_time>
    <dst_stop_month>10</dst_stop_month>
    <dst_stop_day_of_week>2</dst_stop_day_of_week>
    <dst_stop_week_of_month>3</dst_stop_week_of_month>
    <dst_stop_time>1:00</dst_stop_time>
  </zone>
  <zone name="Test/Fixed">
    <gmt_offset>12600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>21</dst_start_day>
    <dst_start_time>0:00</dst_start_time>
    <dst_stop_month>9</dst_stop_month><dst_stop_day>4</dst_stop_day>
    <dst_stop_time>23:30</dst_stop_time>
  </zone>
  <zone name="Test/FixedHours">
    <gmt_offset>7200</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>4</dst_start_month><dst_start_day>1</dst_start_day>
    <dst_start_time>1:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day>2</dst_stop_day>
    <dst_stop_time>3:00</dst_stop_time>
  </zone>
  <zone name="Test/Extras"><gmt_offset>0</gmt_offset>
    <vendorcode>X&amp;Y</vendorcode><VendorCaps>hidden</VendorCaps>
  </zone>
  <zone name="Test/&quot;Quote\"><gmt_offset>0</gmt_offset></zone>
</timezones>)";

// The fixture of the time-zone tests and the zones above, loaded once.
void load_zones()
{
    // The initializer of a local static runs once per process, so each test can call this first
    // and the tests can run in any order or alone. The second load adds to the first: the tests
    // look up zones of both texts afterwards. A failed check of the fixture is not fatal here, so
    // the zones made above are still loaded.
    static const bool loaded = [] {
        string fixture = read_file(source_dir() + "/core/testdata/timezones.xml");
        EXPECT_FALSE(fixture.empty());
        load_timezones_text(S(fixture));
        load_timezones_text(S(test_zones));
        return true;
    }();
    (void)loaded;
}

// The length is passed because the address contains zero bytes; read as a C string it would end
// after the first byte.
const str loopback4 = str_from_bytes("\x7f\x00\x00\x01", 4);

string param(const string& zone, const string& name)
{
    return to_std(get_parameter(S(zone), S(name), loopback4));
}

// Runs a table of zone, parameter and expected text through get_parameter. An empty expected text
// stands both for a value that is absent and for an unknown zone, as get_parameter returns the
// same for either.
TEST(TimezoneLists, ParametersInEachVendorForm)
{
    load_zones();
    // Worked numbers: -12600 seconds are -210 minutes and -14 quarter hours. A number after
    // "gmt-hour" is added to the whole hours, so "gmt-hour 12" at +5:30 gives 5 + 12 = 17. Stored
    // weekdays run from 1 for Sunday to 7 for Saturday: "wday0" is one less, while the snom, spa
    // and yealink forms turn 1 into 7, 2 into 1 and 7 into 6. The last week is stored as 9 and
    // appears as 05, -1 and 9 in those three forms.
    static const struct {
        const char* zone;
        const char* parameter;
        const char* want;
    } rows[] = {
        { "Test/Minus0330", "gmt-offset", "-12600" },
        { "Test/Minus0330", "gmt-offsetm", "-210" },
        { "Test/Minus0330", "gmt-offset4", "-14" },
        { "Test/Minus0330", "gmt-hourminute", "-3:30" },
        { "Test/Minus0330", "utc-string", "UTC-3:30" },
        { "Test/Minus0330", "zone-spa", "GMT-03:30" },
        { "Test/Minus0330", "dst-yealink-time-zone", "-3:30" },
        { "Test/Minus0330", "gmt-hour-m3", "8" },
        { "Test/Plus0530", "gmt-hourminute", "5:30" },
        { "Test/Plus0530", "utc-string", "UTC+5:30" },
        { "Test/Plus0530", "zone-spa", "GMT+05:30" },
        { "Test/Plus0530", "dst-yealink-time-zone", "+5:30" },
        { "Test/Plus0530", "gmt-hour 12", "17" },
        { "Test/Plus0530", "gmt-hour", "5" },
        { "Test/Plus0530", "gmt-hour-m3", "23" },
        { "Test/Plus0545", "gmt-hour-m3", "24" },
        { "Asia/Tokyo", "utc-string", "UTC+9" },
        { "Asia/Tokyo", "dst-yealink-time-zone", "+9" },
        { "Asia/Tokyo", "gmt-hour-m3", "29" },
        { "America/New_York", "utc-string", "UTC-5" },
        { "America/New_York", "dst-yealink-time-zone", "-5" },
        { "America/New_York", "gmt-hour-m3", "7" },
        { "America/New_York", "gmt-hour -1", "-6" },
        { "Test/Zero", "utc-string", "UTC" },
        { "Test/Zero", "gmt-hourminute", "0:00" },
        { "Test/Zero", "zone-spa", "GMT+00:00" },
        { "Test/Zero", "dst-yealink-time-zone", "0" },
        { "Test/Zero", "gmt-hour-m3", "15" },
        { "Australia/Lord_Howe", "gmt-hour-m3", "15" }, // +10:30 is not in the list
        // A weekday rule: second Sunday of March to first Sunday of November.
        { "Test/US", "dst-snom", "3600 03.02.07 02:00:00 11.01.07 02:00:00" },
        { "Test/US", "dst-orvik", "3600 03.02.07 02:00:00 11.01.07 02:00:00" },
        { "Test/US", "dst-spa", "start=3/2/7/2:0;end=11/1/7/2:0;save=1" },
        { "Test/US", "dst-yealink-start-time", "3/2/7/2" },
        { "Test/US", "dst-yealink-stop-time", "11/1/7/2" },
        { "Test/US", "dst-yealink-time-type", "1" },
        { "Test/US", "dst-yealink-offset", "60" },
        { "Test/US", "dst-fixed", "0" },
        { "Test/US", "dst-enabled", "1" },
        { "Test/US", "dst-offset", "3600" },
        { "Test/US", "DST-OFFSET", "3600" },
        { "Test/US", "dst-offsetm", "60" },
        { "Test/US", "dst-start-month", "3" },
        { "Test/US", "dst-stop-month", "11" },
        { "Test/US", "dst-start-day", "" },
        { "Test/US", "dst-start-day0", "0" },
        { "Test/US", "dst-start-dayp", "" },
        { "Test/US", "dst-start-hour", "2" },
        { "Test/US", "dst-start-secs", "7200" },
        { "Test/US", "dst-start-mins", "120" },
        { "Test/US", "dst-start-time", "02:00" },
        { "Test/US", "dst-start-wday", "1" },
        { "Test/US", "dst-start-wday0", "0" },
        { "Test/US", "dst-start-week", "2" },
        { "Test/US", "dst-start-last", "0" },
        { "Test/US", "dst-stop-week", "1" },
        { "Test/US", "dst-enable", "1" },
        { "Test/US", "dst-enable on off", "on" },
        { "Test/US", "DST-Enable On Off", "On" },
        // The same with the last Sunday of November as the stop.
        { "Test/USLast", "dst-snom", "3600 03.02.07 02:00:00 11.05.07 02:00:00" },
        { "Test/USLast", "dst-spa", "start=3/2/7/2:0;end=11/-1/7/2:0;save=1" },
        { "Test/USLast", "dst-stop-week", "9" },
        { "Test/USLast", "dst-stop-last", "1" },
        { "Test/USLast", "dst-yealink-stop-time", "11/9/7/2" },
        // Monday-based weekdays wrap Sunday to 7 (Berlin: last Sunday).
        { "Europe/Berlin", "dst-stop-wday0", "0" },
        { "Europe/Berlin", "dst-stop-time", "03:00" },
        { "Europe/Berlin", "dst-snom", "3600 03.05.07 02:00:00 10.05.07 03:00:00" },
        // Saturday is 6 and Monday 1 from Monday, 6 and 1 from Sunday.
        { "Test/Weekdays", "dst-snom", "3600 04.01.06 02:15:00 10.03.01 01:00:00" },
        { "Test/Weekdays", "dst-spa", "start=4/1/6/2:15;end=10/3/1/1:0;save=1" },
        { "Test/Weekdays", "dst-yealink-start-time", "4/1/6/2" },
        { "Test/Weekdays", "dst-yealink-stop-time", "10/3/1/1" },
        { "Test/Weekdays", "dst-start-wday", "7" },
        { "Test/Weekdays", "dst-start-wday0", "6" },
        { "Test/Weekdays", "dst-stop-wday0", "1" },
        { "Test/Weekdays", "dst-start-time", "02:15" },
        { "Test/Weekdays", "dst-start-mins", "135" },
        // Fixed-day rules, with and without minutes.
        { "Test/Fixed", "dst-snom", "3600 21.03 00:00:00 04.09 23:30:00" },
        { "Test/Fixed", "dst-spa", "start=3/21/0/0:0;end=9/4/0/23:30;save=1" },
        { "Test/Fixed", "dst-yealink-start-time", "3/21/0" },
        { "Test/Fixed", "dst-yealink-stop-time", "9/4/23" },
        { "Test/Fixed", "dst-yealink-time-type", "0" },
        { "Test/Fixed", "dst-fixed", "1" },
        { "Test/Fixed", "dst-start-day", "21" },
        { "Test/Fixed", "dst-start-day0", "21" },
        { "Test/Fixed", "dst-start-dayp", "" },
        { "Test/Fixed", "dst-stop-dayp", "22" },
        { "Test/Fixed", "dst-stop-time", "23:30" },
        { "Test/Fixed", "dst-stop-mins", "1410" },
        { "Test/FixedHours", "dst-spa", "start=4/1/0/1;end=10/2/0/3;save=1" },
        { "Test/FixedHours", "dst-start-dayp", "1" },
        // No daylight saving.
        { "Asia/Tokyo", "dst-snom", "" },
        { "Asia/Tokyo", "dst-orvik", "" },
        { "Asia/Tokyo", "dst-spa", "" },
        { "Asia/Tokyo", "dst-enabled", "0" },
        { "Asia/Tokyo", "dst-enable", "0" },
        { "Asia/Tokyo", "dst-enable on off", "off" },
        { "Asia/Tokyo", "dst-enable on", "0" },
        // Lists of values by zone, form-decoded.
        { "Europe/Berlin", "enum UTC Europe/Berlin=Berlin+Time America/New_York=Eastern",
          "Berlin Time" },
        { "Europe/Berlin", "enum UTC europe/berlin=Berlin=ignored", "Berlin" },
        { "America/New_York", "enum UTC Europe/Berlin=Berlin+Time America/New_York=Eastern",
          "Eastern" },
        { "Asia/Tokyo", "enum UTC Europe/Berlin=Berlin+Time America/New_York=Eastern", "UTC" },
        { "Asia/Tokyo", "enum", "" },
        { "Asia/Tokyo", "enum a%2Bb+c", "a+b c" },
        // The zone's extra elements; the parameter is lower-cased first.
        { "Europe/Berlin", "vendorcode", "CET-1CEST" },
        { "Asia/Kolkata", "VendorCode", "IST-5:30" },
        { "Test/Extras", "vendorcode", "X&Y" },
        { "Test/Extras", "VendorCaps", "" },
        { "Test/Extras", "nothing-here", "" },
        { "Test/Extras", "", "" },
        // The NTP address as the phones get it.
        { "Test/Zero", "ntp-adr", "127.0.0.1" },
        // An unknown zone gives nothing, even for the word forms.
        { "Nowhere/Else", "gmt-offset", "" },
        { "Nowhere/Else", "dst-enable on off", "" },
        { "", "utc-string", "" },
    };
    // With the port at 123, "ntp-adr" is the system's own address without a port. The setting
    // outlives the test, so it is emptied again after the loop.
    test_setting_write(SETTING_IP_NTP_PORT, S("123"), false);
    for (const auto& r : rows) {
        // A failure inside the loop would otherwise report the same source line for every row; the
        // trace names the row.
        SCOPED_TRACE(string(r.zone) + " / " + r.parameter);
        EXPECT_EQ(param(r.zone, r.parameter), r.want);
    }
    test_setting_write(SETTING_IP_NTP_PORT, str(), false);
}

// The day of the month of the week-th weekday (0 Sunday) of a month of
// 2026; week 5 or more means the last.
int rule_day_2026(int month, int week, int weekday)
{
    // Day numbers count from 1 January 1970, a Thursday, so adding 4 before the modulo makes
    // Sunday 0. For March 2026 the first day is number 20513, and 20517 % 7 = 0, a Sunday.
    int64_t first = days_from_civil(2026, month, 1);
    int first_wday = static_cast<int>((first + 4) % 7);
    // Finds the first wanted weekday of the month, from 1 to 7. The + 7 keeps the left side of the
    // modulo from going negative: October 2026 begins on a Thursday (4), so its first Sunday is 1
    // + (0 - 4 + 7) % 7 = 4.
    int day = 1 + (weekday - first_wday + 7) % 7;
    // The length is the distance to the first of the next month. For December, month % 12 + 1
    // wraps to January of the same year, and the 365 days of 2026 move that to January 2027.
    // Another year in place of 2026 would need its own length here.
    int length = static_cast<int>(days_from_civil(2026, month % 12 + 1, 1) +
                                  (month == 12 ? 365 : 0) - first);
    // Accepts both 5 and the stored 9 as the last week, so callers need not convert between them.
    // Stepping by whole weeks while the day still fits gives, for the Sundays of October 2026, 4,
    // 11, 18 and 25; 32 would exceed 31.
    if (week >= 5) {
        while (day + 7 <= length)
            day += 7;
        return day;
    }
    // Weeks 1 to 4 need no check against the length, since the result is at most 7 + 21 = 28.
    return day + 7 * (week - 1);
}

// One change of the clock as month, day of the month and seconds after midnight. The zero defaults
// matter: when a vendor text does not parse, day stays 0, which matches no real date, so the
// comparison fails instead of passing unnoticed.
struct decoded_rule {
    int month = 0, day = 0, secs = 0;
};

// The start or stop of 2026 as each phone family reads its parameters.
std::vector<std::pair<string, decoded_rule>> decode_rules(const string& zone, bool stop)
{
    // Reads the same rule back from four independent parameter forms and returns each result with
    // the name of its form for the failure trace. The zone must have daylight saving with weekday
    // rules: std::stoi throws on an empty value, and the vendor patterns below do not match
    // fixed-day rules in full.
    std::vector<std::pair<string, decoded_rule>> out;
    string which = stop ? "stop" : "start";
    decoded_rule plain;
    plain.month = std::stoi(param(zone, "dst-" + which + "-month"));
    // The separate "last" flag is consulted before the week number, so this form also tests that
    // flag; 5 is how rule_day_2026 is told to take the last week.
    int week = param(zone, "dst-" + which + "-last") == "1"
                   ? 5 : std::stoi(param(zone, "dst-" + which + "-week"));
    // "wday0" already counts from Sunday as 0, the base that rule_day_2026 expects, so it needs no
    // conversion, unlike the weekdays of the vendor forms below.
    plain.day = rule_day_2026(plain.month, week, std::stoi(param(zone, "dst-" + which + "-wday0")));
    plain.secs = std::stoi(param(zone, "dst-" + which + "-secs"));
    out.push_back({ "numbers", plain });

    // "3600 03.02.07 02:00:00 11.01.07 02:00:00": month, week (5 the
    // last), weekday from Monday (7 Sunday).
    {
        // Splitting at white space yields five words: the saving, then a rule and a time for the
        // start and again for the stop. The saving is read here just to step over it; the calling
        // test checks it.
        std::istringstream snom(param(zone, "dst-snom"));
        string save, start_rule, start_time, stop_rule, stop_time;
        snom >> save >> start_rule >> start_time >> stop_rule >> stop_time;
        const string& r = stop ? stop_rule : start_rule;
        const string& t = stop ? stop_time : start_time;
        decoded_rule d;
        int w = 0, wd = 0, h = 0, m = 0, s = 0;
        // %d reads "03" and "08" as decimal in spite of the leading zero. Both counts must be
        // complete: a fixed-day rule such as "21.03" yields two numbers instead of three and
        // leaves the day at 0.
        if (std::sscanf(r.c_str(), "%d.%d.%d", &d.month, &w, &wd) == 3 &&
            std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) == 3) {
            // The modulo turns Sunday from 7 into 0 and leaves 1 to 6 alone. So "03.02.07
            // 02:00:00" becomes the second Sunday of March 2026, the 8th, at 7200 seconds.
            d.day = rule_day_2026(d.month, w, wd % 7);
            d.secs = h * 3600 + m * 60 + s;
        }
        out.push_back({ "snom", d });
    }
    // "start=3/2/7/2:0;end=11/1/7/2:0;save=1": week -1 the last.
    {
        string spa = param(zone, "dst-spa");
        // The added 4 and 6 are the lengths of "end=" and "start=", so the scan begins at the
        // month. It ends by itself at the semicolon.
        size_t at = stop ? spa.find("end=") + 4 : spa.find("start=") + 6;
        decoded_rule d;
        int w = 0, wd = 0, h = 0, m = 0;
        // All five numbers are required, including the minutes. Weekday rules carry them even when
        // zero, as in "2:0", whereas a fixed-day rule on whole hours is written without them, as
        // in "4/1/0/1".
        if (std::sscanf(spa.c_str() + at, "%d/%d/%d/%d:%d", &d.month, &w, &wd, &h, &m) == 5) {
            // This form marks the last week with -1, which must be mapped first; passed on as it
            // is, it would take the week arithmetic to a day before the month begins.
            d.day = rule_day_2026(d.month, w < 0 ? 5 : w, wd % 7);
            d.secs = h * 3600 + m * 60;
        }
        out.push_back({ "spa", d });
    }
    // "3/2/7/2": month, stored week (9 the last), weekday from Monday, hour.
    {
        string y = param(zone, "dst-yealink-" + which + "-time");
        decoded_rule d;
        int w = 0, wd = 0, h = 0;
        // The week needs no mapping here, because the stored 9 already counts as the last in
        // rule_day_2026.
        if (std::sscanf(y.c_str(), "%d/%d/%d/%d", &d.month, &w, &wd, &h) == 4) {
            d.day = rule_day_2026(d.month, w, wd % 7);
            // The minutes are borrowed from the plain numbers so that a rule off the full hour can
            // still be compared. For a change at 2:15, 8100 seconds, the form gives hour 2: 7200 +
            // 8100 % 3600 = 8100. This form therefore proves the hour but not the minutes.
            d.secs = h * 3600 + plain.secs % 3600; // the form has whole hours only
        }
        out.push_back({ "yealink", d });
    }
    return out;
}

// Takes the expected rules from python's time zone data and compares them with what decode_rules
// reads back from each form. The script gets the zone names as arguments and writes one row per
// zone to a file, which is then read line by line.
TEST(TimezoneLists, RulesAgreeWithZoneinfoFor2026)
{
    load_zones();
    // The first number of each row in the script's output is an index into this array, and the
    // names are passed to the script in this order. The bound in the loop and the final count both
    // repeat the array's size, so a zone added here has to change them as well.
    static const char* const zones[] = {
        "Europe/Berlin",       "Europe/London",      "America/New_York", "Australia/Sydney",
        "Australia/Adelaide",  "Australia/Lord_Howe", "Asia/Tokyo",      "Asia/Kolkata",
    };
    const string out_name = "timezone_lists_2026.txt";
    // Removes the result of an earlier run, so that a script which writes nothing cannot pass on
    // old rows.
    std::remove(out_name.c_str());
    // The path is quoted because the command goes through the shell and a directory name may
    // contain spaces. The output name is relative, so script and test share the working directory.
    string command = "python3 '" + source_dir() + "/core/timezone_lists_test.py' " + out_name;
    for (const char* z : zones)
        command += string(" ") + z;
    // Fatal on purpose: without the output there is nothing to compare.
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 with the tz database (tzdata) failed";
    std::ifstream in(out_name);
    string line;
    int seen = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        int index, standard, save;
        decoded_rule want_start, want_stop;
        // Each row holds nine integers: index, standard offset, saving, then month, day and
        // seconds of the start and of the stop. Offsets and times are in seconds, the same unit as
        // "gmt-offset" and decoded_rule.
        row >> index >> standard >> save >> want_start.month >> want_start.day >>
            want_start.secs >> want_stop.month >> want_stop.day >> want_stop.secs;
        // The stream is tested before the index, and both before zones[index] is used, so a short
        // or damaged row ends the test instead of reading outside the array.
        ASSERT_TRUE(row && index >= 0 && index < 8) << line;
        const string zone = zones[index];
        SCOPED_TRACE(zone);
        seen++;
        EXPECT_EQ(param(zone, "gmt-offset"), std::to_string(standard));
        EXPECT_EQ(param(zone, "gmt-offsetm"), std::to_string(standard / 60));
        EXPECT_EQ(param(zone, "dst-offset"), std::to_string(save));
        EXPECT_EQ(param(zone, "dst-enabled"), save > 0 ? "1" : "0");
        // A zone without daylight saving must give empty vendor rules. It also has to leave the
        // loop here, because decode_rules needs rules to parse.
        if (save == 0) {
            EXPECT_EQ(param(zone, "dst-snom"), "");
            EXPECT_EQ(param(zone, "dst-spa"), "");
            continue;
        }
        EXPECT_EQ(param(zone, "dst-yealink-offset"), std::to_string(save / 60));
        // std::stoi stops at the first blank, so this compares the leading saving of "3600
        // 03.05.07 ..." and ignores the rest.
        EXPECT_EQ(std::stoi(param(zone, "dst-snom")), save);
        for (bool stop : { false, true }) {
            const decoded_rule& want = stop ? want_stop : want_start;
            // Four forms for the start and four for the stop are checked against the same expected
            // row; the trace tells which form and which end disagreed.
            for (const auto& [form, got] : decode_rules(zone, stop)) {
                SCOPED_TRACE(form + (stop ? " stop" : " start"));
                EXPECT_EQ(got.month, want.month);
                EXPECT_EQ(got.day, want.day);
                EXPECT_EQ(got.secs, want.secs);
            }
        }
    }
    // An empty output file would skip the loop and every check in it, so the number of rows is
    // checked as well.
    EXPECT_EQ(seen, 8);
}

TEST(TimezoneLists, ParametersForTheScript)
{
    load_zones();
    std::map<str, str> texts;
    std::map<str, int> numbers;
    // With the port emptied, the server comes from the ntp_host setting, which gives a fixed text
    // to compare.
    test_setting_write(SETTING_IP_NTP_PORT, str(), false);
    test_setting_write(SETTING_NTP_HOST, S("ntp.example.org"), false);
    get_parameters(S("Europe/Berlin"), loopback4, texts, numbers);
    // Exactly two texts: the zone's one extra element and "server". The rule fields must not
    // appear among the texts.
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(to_std(texts[S("vendorcode")]), "CET-1CEST");
    EXPECT_EQ(to_std(texts[S("server")]), "ntp.example.org");
    // These are the stored values, not a vendor form: the day is 0 when the rule goes by weekday,
    // Sunday is 1, the last week is 9, and times are seconds, so 3:00 becomes 10800.
    static const struct {
        const char* name;
        int want;
    } rows[] = {
        { "gmt-offset", 3600 },       { "dst-offset", 3600 },        { "start-month", 3 },
        { "start-day", 0 },           { "start-day-of-week", 1 },    { "start-week-of-month", 9 },
        { "start-time", 7200 },       { "stop-month", 10 },          { "stop-day", 0 },
        { "stop-day-of-week", 1 },    { "stop-week-of-month", 9 },   { "stop-time", 10800 },
    };
    // The size is checked before the loop because operator[] inserts a missing name with the value
    // 0. A missing "start-day" would then look correct, as 0 is its expected value, and the map
    // would have grown.
    EXPECT_EQ(numbers.size(), 12u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(numbers[S(r.name)], r.want);
    }

    // The text map is replaced, not merged; an unknown zone touches nothing.
    texts.clear();
    texts[S("old")] = S("kept?");
    get_parameters(S("Asia/Tokyo"), loopback4, texts, numbers);
    EXPECT_EQ(texts.count(S("old")), 0u);
    // Tokyo is nine hours ahead: 9 * 3600 = 32400. The same number after the next call shows that
    // the unknown zone left this map alone too.
    EXPECT_EQ(numbers[S("gmt-offset")], 32400);
    texts[S("old")] = S("kept");
    get_parameters(S("Nowhere/Else"), loopback4, texts, numbers);
    EXPECT_EQ(to_std(texts[S("old")]), "kept");
    EXPECT_EQ(numbers[S("gmt-offset")], 32400);
    test_setting_write(SETTING_NTP_HOST, str(), false);
}

TEST(TimezoneLists, NtpServerForPhone)
{
    // The explicit length is needed because the address starts with zero bytes; as a C string it
    // would be empty.
    const str loopback6 = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    test_setting_write(SETTING_NTP_HOST, S("ntp.example.org"), false);
    // Blanks around the number are ignored. An IPv6 address gets brackets only when a port
    // follows, since its own colons would otherwise run into the port. Text that is empty or not
    // wholly a number, such as "12x", falls back to ntp_host.
    static const struct {
        const char* port;
        bool ipv6;
        const char* want;
    } rows[] = {
        { "123", false, "127.0.0.1" },
        { " 123 ", false, "127.0.0.1" },
        { "1123", false, "127.0.0.1:1123" },
        { " 1123", false, "127.0.0.1:1123" },
        { "123", true, "::1" },
        { "1123", true, "[::1]:1123" },
        { "", false, "ntp.example.org" },
        { "12x", false, "ntp.example.org" },
    };
    // Without IPv6 on the machine there is no own address towards ::1.
    bool have_ipv6 = string_length(get_ip_adr(loopback6)) == 16;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.port);
        test_setting_write(SETTING_IP_NTP_PORT, S(r.port), false);
        string got = to_std(ntp_server_for_phone(r.ipv6 ? loopback6 : loopback4));
        // The call above still runs on a machine without IPv6; just the comparison is left out.
        if (r.ipv6 && !have_ipv6)
            continue;
        EXPECT_EQ(got, r.want);
    }
    // An own address that cannot be found prints as 0.0.0.0.
    test_setting_write(SETTING_IP_NTP_PORT, S("1123"), false);
    // Three bytes are neither an IPv4 nor an IPv6 address. As the port is a number, the result
    // stays in the own-address form and does not fall back to ntp_host, although that is set.
    EXPECT_EQ(to_std(ntp_server_for_phone(S("bad"))), "0.0.0.0:1123");
    test_setting_write(SETTING_IP_NTP_PORT, str(), false);
    test_setting_write(SETTING_NTP_HOST, str(), false);
}

// True when python3's json module accepts the text.
bool python_accepts_json(const string& text)
{
    // The text goes through a file and not the command line, so quotes and backslashes in zone
    // names never reach the shell.
    const string name = "timezone_lists_options.json";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before python opens it.
    std::ofstream(name, std::ios::binary) << text;
    // The encoding is named because python's default for open can depend on the locale. Invalid
    // JSON raises an exception there, which makes the exit status non-zero.
    string command = "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " + name;
    return std::system(command.c_str()) == 0;
}

string local_time_text(const string& zone, int64_t now)
{
    // Builds the time in the same form as the drop-down: month and day without leading zeros,
    // hours and minutes with two digits, as in "3/8 04:05".
    local_time t = get_localtime3(now, S(zone));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d/%d %02d:%02d", t.month, t.day, t.hours, t.minutes);
    return buf;
}

TEST(TimezoneLists, JsonOptionsMarkTheCurrentZoneAndEscapeNames)
{
    load_zones();
    http_session session;
    // "TimeZone" in the call below names this setting, so Berlin must come out as the selected
    // entry.
    test_setting_write(SETTING_TIMEZONE, S("Europe/Berlin"), false);
    int64_t before = time(nullptr);
    string options = to_std(get_json_timezone_options(session, S("TimeZone"), S("Choose"), S("de")));
    int64_t after = time(nullptr);
    // The function returns the objects without brackets, so they are added here to make a complete
    // JSON array.
    ASSERT_TRUE(python_accepts_json("[" + options + "]")) << options;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the empty choice.
    EXPECT_EQ(options.rfind("{\"name\":\"Choose\",\"value\":\"\",\"selected\":\"false\"},", 0), 0u)
        << options;
    // The local time may have moved on a minute during the call.
    string entry_before = "{ \"name\":\"Europe/Berlin - " + local_time_text("Europe/Berlin", before) +
                          "\", \"value\":\"Europe/Berlin\", \"selected\":\"true\" }";
    string entry_after = "{ \"name\":\"Europe/Berlin - " + local_time_text("Europe/Berlin", after) +
                         "\", \"value\":\"Europe/Berlin\", \"selected\":\"true\" }";
    EXPECT_TRUE(options.find(entry_before) != string::npos ||
                options.find(entry_after) != string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"Test/\\\"Quote\\\\\", \"selected\":\"false\""),
              string::npos) << options;
    EXPECT_NE(options.find("\"value\":\"GMT\", \"selected\":\"false\""), string::npos);
    // One entry per zone besides the empty choice, in name order.
    size_t count = 0, last = 0;
    for (size_t at = options.find("\"value\":"); at != string::npos;
         at = options.find("\"value\":", at + 1))
        count++;
    std::vector<string> names;
    // The blank after the comma occurs in the zone entries but not in the empty choice, so this
    // loop collects the zones while the one before counted every entry. That explains the
    // difference of one checked below.
    for (size_t at = options.find(", \"value\":\""); at != string::npos;
         at = options.find(", \"value\":\"", at + 1)) {
        // 11 is the length of the searched text, from the comma to the opening quote of the value.
        size_t begin = at + 11;
        names.push_back(options.substr(begin, options.find("\", \"selected\"", begin) - begin));
        EXPECT_GE(at, last);
        last = at;
    }
    EXPECT_EQ(count, names.size() + 1);
    EXPECT_GE(names.size(), 18u);
    // (Escaping changes the order of the names that need it.)
    for (size_t i = 1; i < names.size(); i++) {
        // The names are compared as escaped in the JSON. A raw quote sorts before the letters, but
        // the backslash put in front of it sorts after the capitals, so pairs with an escaped name
        // are passed over.
        if (names[i - 1].find('\\') == string::npos && names[i].find('\\') == string::npos) {
            // Strictly less, so a zone listed twice in a row fails as well.
            EXPECT_LT(names[i - 1], names[i]);
        }
    }

    // A reference that is not a setting name goes to the session's tables
    // (none here), so the empty choice is the current one.
    options = to_std(get_json_timezone_options(session, S("users:tz:id"), S("Zone"), str()));
    EXPECT_EQ(options.rfind("{\"name\":\"Zone\",\"value\":\"\",\"selected\":\"true\"},", 0), 0u)
        << options;
    // With the blank before the brace this matches the way zone entries end, not the empty choice,
    // so it shows that no zone is selected besides it.
    EXPECT_EQ(options.find("\"selected\":\"true\" }"), string::npos);
    test_setting_write(SETTING_TIMEZONE, str(), false);
}

TEST(TimezoneLists, ZoneListInNameOrder)
{
    load_zones();
    // An empty language selects the plain form, an array of strings instead of objects.
    string plain = to_std(get_timezone_list(str()));
    ASSERT_TRUE(python_accepts_json(plain)) << plain;
    EXPECT_EQ(plain.rfind("[\"America/New_York\",\"Asia/Kolkata\",", 0), 0u) << plain;
    // The commas on both sides make sure that GMT is a whole entry and not part of a longer name.
    EXPECT_NE(plain.find(",\"GMT\","), string::npos);
    EXPECT_NE(plain.find("\"Test/\\\"Quote\\\\\""), string::npos);
    EXPECT_EQ(plain.back(), ']');

    // With a language each zone maps to its translation (none exist here).
    string translated = to_std(get_timezone_list(S("de")));
    ASSERT_TRUE(python_accepts_json(translated)) << translated;
    // A zone without a translation stays in the list with an empty text, so the order and the set
    // of zones do not depend on the language.
    EXPECT_EQ(translated.rfind("[{\"America/New_York\":\"\"},{\"Asia/Kolkata\":\"\"},", 0), 0u)
        << translated;
}

} // namespace
