#include "config/durations.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

TEST(FormatDurationHms, HoursOnlyWhenThereAreAny)
{
    static const char* const rows[][2] = {
        { "", "" },          { "0", "00:00" },      { "59", "00:59" },
        { "205", "03:25" },  { "3599", "59:59" },   { "3600", "1:00:00" },
        { "3805", "1:03:25" }, { "90061", "25:01:01" }, { "-5", "00:00" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(format_duration_hms(str_from_cstr(r[0]))), r[1]) << r[0];
}

TEST(ParseDuration, NumbersWithTheirUnits)
{
    static const struct {
        const char* text;
        int64_t want;
    } rows[] = {
        { "", 0 },       { "abc", 0 },   { "-5", 0 },        { "45", 45 },    { "45s", 45 },
        { "2m", 120 },   { "3h", 10800 }, { "1d", 86400 },   { "4w", 2419200 }, { " 10", 10 },
        { "7x", 7 },     { "w", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_duration_seconds(str_from_cstr(r.text)), r.want);
    }
}
