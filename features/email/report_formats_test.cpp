// The report texts: clock times, dates, durations and the record times.
#include "features/email/report_formats.h"

#include <gtest/gtest.h>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "formats/timezone_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

TEST(ReportFormats, ClockTimesDatesAndDurations)
{
    static const struct {
        bool twelve;
        int hour, minute;
        const char* want;
    } times[] = {
        { true, 0, 5, "12:05A" },  { true, 1, 0, "1:00A" },   { true, 11, 59, "11:59A" },
        { true, 12, 0, "12:00P" }, { true, 13, 5, "1:05P" },  { true, 23, 59, "11:59P" },
        { false, 7, 3, " 7:03" },  { false, 13, 5, "13:05" }, { false, 0, 0, " 0:00" },
    };
    for (const auto& t : times)
        EXPECT_EQ(to_std(format_time_12h(t.twelve, t.hour, t.minute)), t.want)
            << t.twelve << " " << t.hour << ":" << t.minute;

    EXPECT_EQ(to_std(format_month_day(true, 1, 5)), "1/5");
    EXPECT_EQ(to_std(format_month_day(false, 1, 5)), "5.1");
    EXPECT_EQ(to_std(format_month_day(true, 12, 31)), "12/31");

    static const struct {
        int64_t seconds;
        const char* want;
    } durations[] = {
        { 0, "00:00" }, { 205, "03:25" }, { 3599, "59:59" }, { 3600, "1:00:00" },
        { 3805, "1:03:25" }, { 360000, "100:00:00" }, { -1, "00:00" },
    };
    for (const auto& d : durations)
        EXPECT_EQ(to_std(format_duration_clock(d.seconds)), d.want) << d.seconds;

    static const struct {
        const char* text;
        int64_t ms;
    } record_times[] = {
        { "1611841507.250", 1611841507250 }, { "1611841507", 1611841507000 },
        { "1611841507.5", 1611841507500 },   { "1611841507.0123", 1611841507012 },
        { "", 0 },
    };
    for (const auto& r : record_times)
        EXPECT_EQ(record_time_ms(str_from_cstr(r.text)), r.ms) << r.text;
}

TEST(ReportFormats, MonthFirstBySettingOrCountry)
{
    build_tables();
    init_setting_defaults();
    config_install();
    clear_table(domains);
    int us = create_row(domains, false);
    set(domains, us, domains_country_code, str_from_cstr("1"), false, false);
    int de = create_row(domains, false);
    set(domains, de, domains_country_code, str_from_cstr("49"), false, false);
    static const struct {
        const char* dateformat;
        bool us, de;
    } rows[] = {
        { "", true, false },
        { "MM/DD/YYYY", true, true },
        { "DD.MM.YYYY", false, false },
    };
    for (const auto& r : rows) {
        ctrl_write_registry(SETTING_DATEFORMAT, str_from_cstr(r.dateformat), false);
        EXPECT_EQ(report_month_first(us), r.us) << r.dateformat;
        EXPECT_EQ(report_month_first(de), r.de) << r.dateformat;
    }
    init_setting_defaults();
}

TEST(ReportFormats, TimeOfDayInTheZone)
{
    load_timezones_text(from_std(read_whole(source_path("core/testdata/timezones.xml"))));
    // 1611841507 is 2021-01-28 13:45:07 UTC; 1625097900 is 2021-07-01
    // 00:05 UTC, under daylight-saving time in both zones.
    static const struct {
        const char* zone;
        int64_t ms;
        const char* want;
    } rows[] = {
        { "GMT", 1611841507250, "13:45" },
        { "America/New_York", 1611841507250, "8:45" },
        { "Europe/Berlin", 1611841507250, "14:45" },
        { "America/New_York", 1625097900000, "20:05" },
        { "Europe/Berlin", 1625097900000, "2:05" },
        { "GMT", 1625097900000, "0:05" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(format_time_of_day(str_from_cstr(r.zone), r.ms)), r.want) << r.zone;
}
