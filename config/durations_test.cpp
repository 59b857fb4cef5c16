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
