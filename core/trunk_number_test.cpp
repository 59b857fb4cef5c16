// Tests of the global number forms of carriers' numbers.
#include "core/trunk_number.h"

#include <gtest/gtest.h>

#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

struct row {
    const char* cc;
    const char* ac;
    const char* in;
    const char* want;
};

TEST(TrunkNumber, ToGlobalNumberByCountry)
{
    static const row rows[] = {
        { "49", "030", "0301234567", "+49301234567" },
        { "49", "030", "1234567", "+49301234567" },
        { "49", "030", "00441234567890", "+441234567890" },
        { "49", "030", "12345", "12345" },
        { "49", "030", "*2012345", "*2012345" },
        { "49", "", "1234567", "1234567" },
        { "1", "212", "5551234", "+12125551234" },
        { "1", "212", "2125551234", "+12125551234" },
        { "1", "212", "12125551234", "+12125551234" },
        { "1", "212", "01144201234567", "+44201234567" },
        { "1", "212", "55512345", "55512345" },
        { "41", "", "0441234567", "+41441234567" },
        { "41", "", "441234567", "+41441234567" },
        { "41", "", "41441234567", "+41441234567" },
        { "41", "", "12345678", "12345678" },
        { "81", "3", "0312345678", "+81312345678" },
        { "81", "3", "01044201234567", "+44201234567" },
        { "81", "3", "12345678", "+81312345678" },
        { "81", "-", "12345678", "12345678" },
        { "61", "2", "0011441234567", "+441234567" },
        { "61", "2", "0298765432", "+61298765432" },
        { "61", "", "98765432", "98765432" },
        { "34", "", "912345678", "+34912345678" },
        { "39", "", "0612345678", "+390612345678" },
        { "39", "", "00441234567", "+441234567" },
        { "45", "-", "12345678", "+4512345678" },
        { "", "030", "0301234567", "0301234567" },
        { "4x", "030", "0301234567", "0301234567" },
        { "49", "030", "+49301234567", "+49301234567" },
        { "49", "030", "030-1234567", "030-1234567" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.cc) + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(to_global_number(from_std(r.cc), from_std(r.ac), from_std(r.in))),
                  r.want);
    }
}

TEST(TrunkNumber, ToGlobalNumberLogsOnlyTheTwoCannotConvertCases)
{
    log_capture_all();
    to_global_number(from_std("49"), str(), from_std("1234567"));
    to_global_number(from_std("1"), from_std("212"), from_std("55512345"));
    to_global_number(from_std("41"), str(), from_std("12345678"));
    EXPECT_TRUE(was_logged("Cannot convert number 1234567 into global format (country code 49)"));
    EXPECT_TRUE(was_logged("Cannot convert number 55512345 into global format (country code 1)"));
    EXPECT_FALSE(was_logged("Cannot convert number 12345678 into global format (country code 41)"));
}

struct format_row {
    const char* format;
    const char* cc;
    const char* ac;
    const char* in;
    const char* want;
};

TEST(TrunkNumber, FormatNumberForTrunk)
{
    static const format_row rows[] = {
        { "nanpa", "", "", "01144201234567", "+44201234567" },
        { "nanpa", "", "", "212-555-1234", "+12125551234" },
        { "nanpa2", "", "", "1 (212) 555 1234", "+12125551234" },
        { "nanpa", "", "212", "555-1234", "+12125551234" },
        { "nanpa", "", "", "555-1234", "555-1234" },
        { "nanpa", "", "212", "123456789", "123456789" },
        { "aus", "", "", "0011441234567", "+441234567" },
        { "aus", "", "", "02 9876 5432", "+61298765432" },
        { "aus", "", "", "98765432", "98765432" },
        { "row", "49", "30", "00441234567", "+441234567" },
        { "row", "49", "30", "030123456", "+4930123456" },
        { "row", "49", "30", "123456", "+4930123456" },
        { "row2", "49", "-", "123456", "+49123456" },
        { "row", "", "30", "030123456", "030123456" },
        { "row", "49", "", "123456", "123456" },
        { "noplus", "49", "", "4930123456", "+4930123456" },
        { "noplus", "49", "", "030123456", "+4930123456" },
        { "noplus", "", "", "030123456", "+030123456" },
        { "noplus", "49", "", "0011441234567", "+441234567" },
        { "no0", "", "", "4930123456", "+4930123456" },
        { "no0", "49", "", "00441234567", "+441234567" },
        { "no0", "49", "", "30123456", "+4930123456" },
        // Other names: the country code's rules, or unchanged without one.
        { "", "49", "030", "0301234567", "+49301234567" },
        { "plus", "49", "030", "(030) 1234567", "+49301234567" },
        { "jpn", "", "", "0301234567", "0301234567" },
        { "", "49", "", "030 1234-567", "+49301234567" },
        { "", "49", "", "1234567", "1234567" },
        // Never touched: global, short, or not a number.
        { "nanpa", "1", "212", "+12125551234", "+12125551234" },
        { "noplus", "49", "", "12345", "12345" },
        { "no0", "49", "", "1-2-3-4-5", "1-2-3-4-5" },
        { "row", "49", "30", "*2012345", "*2012345" },
        { "noplus", "49", "", "alice", "alice" },
    };
    for (const format_row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + "/" + r.cc + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(format_number_for_trunk(from_std(r.in), from_std(r.format),
                                                 from_std(r.cc), from_std(r.ac))),
                  r.want);
    }
}

} // namespace
