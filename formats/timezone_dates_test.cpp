// Tests of the date texts and the day-key arithmetic; the HTTP and mail
// forms are checked against python3's email.utils (timezone_test.py).
#include "core/dates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/test_util.h"
#include "core/timezone.h"
#include "formats/timezone_file.h"

namespace {

using std::string;

str S(const string& s) { return from_std(s); }

// The environment variable wins when it is set and not empty. Otherwise the directory comes from
// the path the compiler recorded, so /src/formats/x.cpp gives /src/formats/.. as the root of the
// sources.
string source_dir()
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source != nullptr && *source != 0)
        return source;
    string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/..";
}

void load_fixture()
{
    // The initialiser runs on the first call and its result is kept, so the tests can call this in
    // any order and a missing fixture is reported again to later callers. A file that cannot be
    // opened yields no characters, which is why an empty text counts as missing.
    static bool loaded = [] {
        std::ifstream in(source_dir() + "/core/testdata/timezones.xml", std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        load_timezones_text(S(text));
        return !text.empty();
    }();
    // ASSERT_TRUE returns from this helper alone; the calling test goes on after it.
    ASSERT_TRUE(loaded) << "core/testdata/timezones.xml is missing";
}

} // namespace

TEST(Dates, StepsDayKeysBack)
{
    // Missing or unreadable parts count as zero: "2021xx15" has month 00 and just loses a day,
    // while "2021" goes to December 31 of the year before. 2000 has a February 29, 2100 has none.
    static const struct { const char* key; const char* want; } rows[] = {
        { "20210301", "20210228" }, { "20200301", "20200229" }, { "20210101", "20201231" },
        { "20000301", "20000229" }, { "21000301", "21000228" }, { "20210215", "20210214" },
        { "20210231", "20210230" }, // only the day is decreased
        { "20211301", "20211231" }, // month 13 steps back to December
        { "00010101", "00001231" }, { "2021", "20201231" },     { "2021xx15", "20210014" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(to_std(previous_date(S(r.key))), r.want);
    }
}

TEST(Dates, StepsDayKeysOn)
{
    // Month 13 rolls into January of the next year as December does. The last row shows that a
    // year above 9999 makes the key nine digits long.
    static const struct { const char* key; const char* want; } rows[] = {
        { "20211231", "20220101" }, { "20200228", "20200229" }, { "20210228", "20210301" },
        { "21000228", "21000301" }, { "20000228", "20000229" }, { "20210300", "20210401" },
        { "20210430", "20210501" }, { "20210115", "20210116" }, { "20211330", "20220101" },
        { "", "00000101" },         { "99991231", "100000101" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(to_std(next_date(S(r.key))), r.want);
    }
}

TEST(Dates, FormatsTheFixedForms)
{
    load_fixture();
    // One instant in its four texts. The last figure of the log form is the weekday counted from
    // Sunday as 1, so Thursday gives 5 and Monday 2.
    static const struct {
        int64_t time;
        const char* http;
        const char* numeric;
        const char* mail;
        const char* log_gmt;
    } rows[] = {
        { 0, "Thu, 01 Jan 1970 00:00:00 GMT", "Jan, 1 1970 00:00:00 GMT",
          "Thu, 01 Jan 1970 00:00:00 -0000", "1970 01 01 00:00:00 5" },
        { 1611841507, "Thu, 28 Jan 2021 13:45:07 GMT", "Jan, 28 2021 13:45:07 GMT",
          "Thu, 28 Jan 2021 13:45:07 -0000", "2021 01 28 13:45:07 5" },
        { 1612166400, "Mon, 01 Feb 2021 08:00:00 GMT", "Feb, 1 2021 08:00:00 GMT",
          "Mon, 01 Feb 2021 08:00:00 -0000", "2021 02 01 08:00:00 2" },
        { 4102444799LL, "Thu, 31 Dec 2099 23:59:59 GMT", "Dec, 31 2099 23:59:59 GMT",
          "Thu, 31 Dec 2099 23:59:59 -0000", "2099 12 31 23:59:59 5" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(to_std(format_http_date(r.time)), r.http);
        EXPECT_EQ(to_std(format_http_date_numeric(r.time)), r.numeric);
        EXPECT_EQ(to_std(format_mail_date(r.time)), r.mail);
        EXPECT_EQ(to_std(format_log_date(r.time, S("GMT"))), r.log_gmt);
        EXPECT_EQ(to_std(format_local_time(r.time, S(""))), r.log_gmt);
    }
    // Local forms follow the zone; the GMT forms never do.
    EXPECT_EQ(to_std(format_log_date(1611841507, S("Europe/Berlin"))), "2021 01 28 14:45:07 5");
    // The zone's offset of 19800 seconds is 5:30 hours, so 13:45:07 becomes 19:15:07.
    EXPECT_EQ(to_std(format_log_date(1611841507, S("Asia/Kolkata"))), "2021 01 28 19:15:07 5");
    // An unknown zone is taken for GMT instead of failing.
    EXPECT_EQ(to_std(format_log_date(1611841507, S("No/Such-Zone"))), "2021 01 28 13:45:07 5");
}

TEST(Dates, NamesFallBackOutsideTheirRange)
{
    // One index feeds both functions although their ranges differ: days run from 1 to 7, months
    // from 1 to 12. So 8 is August but already outside the days, and an index outside its range
    // gives "Sun" or "Dec".
    static const struct { int index; const char* day; const char* month; } rows[] = {
        { 0, "Sun", "Dec" }, { 1, "Sun", "Jan" }, { 2, "Mon", "Feb" }, { 7, "Sat", "Jul" },
        { 8, "Sun", "Aug" }, { 11, "Sun", "Nov" }, { 12, "Sun", "Dec" }, { 13, "Sun", "Dec" },
        { -1, "Sun", "Dec" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_STREQ(day_name(r.index), r.day);
        EXPECT_STREQ(month_name(r.index), r.month);
    }
}

TEST(Dates, HttpAndMailFormsAgreeWithEmailUtils)
{
    load_fixture();
    // The fixed seed gives the same times on each run, so a failure can be repeated.
    std::mt19937_64 random(11);
    // 951782400 and 951868800 are the midnights of February 29 and March 1, 2000; 2147483647 and
    // the value after it straddle the limit of signed 32 bits.
    std::vector<int64_t> times = { 0, 59, 86399, 951782400, 951868800, 2147483647, 2147483648LL,
                                   4102444799LL };
    for (int i = 0; i < 3000; i++)
        times.push_back(static_cast<int64_t>(random() % 4102444800ULL));
    {
        // The enclosing block closes the stream, which flushes the times to the file before the
        // script opens it.
        std::ofstream in("dates_in.txt");
        for (int64_t t : times)
            in << t << '\n';
    }
    // Without this, the output of an earlier run could be read as if the script had just written
    // it.
    std::remove("dates_out.txt");
    const string command =
        "python3 '" + source_dir() + "/formats/timezone_test.py' dates dates_in.txt dates_out.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 reference failed";
    std::ifstream out("dates_out.txt");
    int failures = 0;
    for (int64_t t : times) {
        string http, mail;
        // The script answers with two lines for each time, the HTTP form first, in the order of
        // the input.
        ASSERT_TRUE(std::getline(out, http) && std::getline(out, mail));
        // The counter moves on each mismatch, but just the first ten of both forms together are
        // printed; the check after the loop reports the total.
        if (to_std(format_http_date(t)) != http && failures++ < 10)
            ADD_FAILURE() << t << ": " << to_std(format_http_date(t)) << ", want " << http;
        if (to_std(format_mail_date(t)) != mail && failures++ < 10)
            ADD_FAILURE() << t << ": " << to_std(format_mail_date(t)) << ", want " << mail;
    }
    EXPECT_EQ(failures, 0);
}

TEST(Dates, DayKeysFollowTheZone)
{
    load_fixture();
    // 2021-01-28 23:30 UTC: already the 29th in Berlin, still the 28th in New York.
    EXPECT_EQ(to_std(format_date_yyyymmdd(1611876600, S("Europe/Berlin"))), "20210129");
    EXPECT_EQ(to_std(format_date_yyyymmdd(1611876600, S("America/New_York"))), "20210128");
    EXPECT_EQ(to_std(format_date_yyyymmdd(1611876600, S(""))), "20210128");
    // Time 0 is 19:00 of the day before in New York, so the key falls in 1969.
    EXPECT_EQ(to_std(format_date_yyyymmdd(0, S("America/New_York"))), "19691231");
}

TEST(Dates, LocalDatePartsGiveTheStartOfTheLocalDay)
{
    load_fixture();
    static const struct {
        int64_t time;
        const char* zone;
        int year, month, day;
        uint64_t start_ms;
    } rows[] = {
        // Local midnight in Berlin is 22:00 UTC in summer, 23:00 in winter.
        { 1626350400, "Europe/Berlin", 2021, 7, 15, 1626300000000ULL },
        { 1610712000, "Europe/Berlin", 2021, 1, 15, 1610665200000ULL },
        { 1611876600, "Europe/Berlin", 2021, 1, 29, 1611874800000ULL },
        { 1611876600, "America/New_York", 2021, 1, 28, 1611810000000ULL },
        { 1611876600, "", 2021, 1, 28, 1611792000000ULL },
        // After 2038, still in 64 bits.
        { 4102444799LL, "", 2099, 12, 31, 4102358400000ULL },
        // Outside 2000 to 2099 the day's start is 0; the date is still given.
        { 946681200, "", 1999, 12, 31, 0 },
        { 4102444800LL, "", 2100, 1, 1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.time) + " " + r.zone);
        // The parts start at -1, which no row expects, so one that is left unset shows up.
        int year = -1, month = -1, day = -1;
        // In the first row noon UTC is 14:00 in Berlin; local midnight lies 50400 seconds earlier,
        // at 1626300000, and is returned in milliseconds.
        ms_time start = local_date_parts(r.time, S(r.zone), year, month, day);
        EXPECT_EQ(year, r.year);
        EXPECT_EQ(month, r.month);
        EXPECT_EQ(day, r.day);
        EXPECT_EQ(start.value, r.start_ms);
    }
}
