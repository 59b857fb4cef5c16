// Tests of the global number forms of carriers' numbers.
#include "core/trunk_number.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"

namespace {

// One case for either direction: country code, area code, input and expected result. The tables
// fill it by position, so the order of the fields matters.
struct row {
    const char* cc;
    const char* ac;
    const char* in;
    const char* want;
};

// Runs through the country blocks and the general rule, together with the inputs that the first
// check turns away.
TEST(TrunkNumber, ToGlobalNumberByCountry)
{
    // Rows whose last two columns are equal expect no conversion, be it for a short number, a
    // character that is no digit, an unusable country code or a length that no rule takes. For "1"
    // with area "212", for instance, "55512345" has eight digits, and only 7, 10 and 11 are
    // accepted without a prefix.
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
        { "1", "212", "011234", "011234" },           // "011" needs more than six digits
        { "1", "", "5551234", "5551234" },            // seven digits need a three-digit area
        { "1", "2125", "5551234", "5551234" },
        { "41", "", "12345678901", "+41345678901" },  // the last nine digits
        { "61", "-", "98765432", "98765432" },
        { "61", "2", "0298765432", "+61298765432" },
        { "81", "", "0312345678", "+81312345678" },
        { "34", "", "0034912345678", "+34912345678" },
        { "49", "-", "301234567", "+49301234567" },
        { "49", "0030", "1234567", "+49030" "1234567" }, // only one "0" comes off
        { "43", "01", "0150123", "+43150123" },
    };
    for (const row& r : rows) {
        // All rows share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(r.cc) + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(to_global_number(from_std(r.cc), from_std(r.ac), from_std(r.in))),
                  r.want);
    }
}

// An unchanged result can come with or without a log line; this pins down which of the two it is,
// as the return value cannot show it.
TEST(TrunkNumber, ToGlobalNumberLogsOnlyTheTwoCannotConvertCases)
{
    // The message is written only when its level is enabled, so capturing has to start before the
    // conversions run.
    log_capture_all();
    // With no leading zero and no area code the general rule runs to its end, where it logs.
    to_global_number(from_std("49"), str(), from_std("1234567"));
    to_global_number(from_std("1"), from_std("212"), from_std("55512345"));
    // Eight digits are too few for the "41" block, which returns the number without logging; the
    // last expectation checks that this silence holds.
    to_global_number(from_std("41"), str(), from_std("12345678"));
    EXPECT_TRUE(was_logged("Cannot convert number 1234567 into global format (country code 49)"));
    EXPECT_TRUE(was_logged("Cannot convert number 55512345 into global format (country code 1)"));
    EXPECT_FALSE(was_logged("Cannot convert number 12345678 into global format (country code 41)"));
}

// Checks which prefix is put in front for foreign numbers and what is taken off for those of the
// own country.
TEST(TrunkNumber, FromGlobalNumberByCountry)
{
    // In the row "+49030" the national part without its zero is "30", exactly as long as the area
    // code, so it is not cut and the "0" is put back to give "030".
    static const row rows[] = {
        { "49", "030", "+49301234567", "1234567" },
        { "49", "030", "+49401234567", "0401234567" },
        { "49", "030", "+441234567890", "00441234567890" },
        { "49", "30", "+49301234567", "1234567" },
        { "49", "", "+49301234567", "0301234567" },
        { "49", "-", "+49301234567", "301234567" },
        { "49", "030", "+49030", "030" },   // nothing but the own area code
        { "49", "030", "+490301234567", "1234567" }, // one "0" off the national part
        { "1", "212", "+12125551234", "2125551234" },
        { "1", "212", "+44201234567", "01144201234567" },
        { "1", "212", "+121255512345", "011121255512345" },
        { "61", "2", "+61298765432", "0298765432" },
        { "61", "2", "+442079460958", "0011442079460958" },
        { "81", "3", "+81312345678", "0312345678" },
        { "81", "3", "+44201234567", "01044201234567" },
        { "34", "", "+34912345678", "912345678" },
        { "34", "", "+442079460958", "00442079460958" },
        { "34", "", "0912345678", "0912345678" },
        { "39", "06", "+390612345678", "0612345678" },
        { "39", "", "+4930123456", "004930123456" },
        { "45", "-", "+4512345678", "12345678" },
        { "45", "-", "+4930123456", "004930123456" },
        { "", "030", "+49301234567", "+49301234567" },
        { "4x", "030", "+49301234567", "+49301234567" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.cc) + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(from_global_number(from_std(r.cc), from_std(r.ac), from_std(r.in))),
                  r.want);
    }
}

// Both directions against python3-phonenumbers over the numbers of twelve
// countries (core/testdata/number_forms.tsv, written by
// tests/tools/number_forms_table.py); a row that names a rule is one where
// ours differs from the reference on purpose, and it must still differ.
TEST(TrunkNumber, BothFormsAgreeWithPhonenumbersSaveTheNamedRules)
{
    std::ifstream in(source_path("core/testdata/number_forms.tsv"));
    // Stops the test here when the table cannot be opened, instead of going on with a loop that
    // reads nothing.
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // Empty lines and "#" lines carry no case and are left out of the row count too.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream split(line);
        for (std::string cell; std::getline(split, cell, '\t');)
            f.push_back(cell);
        // A trailing empty column yields no cell, so a row without a rule in its last column
        // splits into nine. Padding to ten makes f[9] readable, and it must happen before the
        // references below are bound, since a resize may move the strings.
        f.resize(10);
        SCOPED_TRACE(line);
        const std::string &cc = f[1], &ac = f[2], &dialled = f[3];
        const std::string &global_ref = f[4], &global = f[5], &to_rule = f[6];
        const std::string &dialling_ref = f[7], &dialling = f[8], &from_rule = f[9];
        // The result is held against the form the table expects of this code, not against the
        // reference, which may differ.
        EXPECT_EQ(to_std(to_global_number(from_std(cc), from_std(ac), from_std(dialled))), global);
        // Compares two truth values: a rule must be named exactly when the two forms differ. An
        // unexplained difference fails, and so does a rule left standing after the forms have come
        // to agree.
        EXPECT_EQ(to_rule.empty(), global == global_ref);
        // Starts from the global form in the table rather than from the result above, so an error
        // in one direction does not show up as a second one in the other.
        EXPECT_EQ(to_std(from_global_number(from_std(cc), from_std(ac), from_std(global))), dialling);
        EXPECT_EQ(from_rule.empty(), dialling == dialling_ref);
        rows++;
    }
    // Guards against a table that opens but has lost its rows, for which the loop would pass
    // without checking much.
    EXPECT_GE(rows, 40);
}

// Like row, with the name of the trunk's format in front.
struct format_row {
    const char* format;
    const char* cc;
    const char* ac;
    const char* in;
    const char* want;
};

// Covers each named format, then names without rules of their own, and last the inputs that are
// returned before any format is looked at.
TEST(TrunkNumber, FormatNumberForTrunk)
{
    // Several rows differ only in the codes, to show what a format needs. Without a country code
    // "030123456" stays unchanged under "row" but becomes "+030123456" under "noplus", which then
    // just puts the "+" in front. "1-2-3-4-5" is nine characters long but has five digits, so it
    // counts as short and keeps its dashes.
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
        // The function takes the number first and the format second, the reverse of the table's
        // order; all four are strings, so a swap would still compile.
        EXPECT_EQ(to_std(format_number_for_trunk(from_std(r.in), from_std(r.format),
                                                 from_std(r.cc), from_std(r.ac))),
                  r.want);
    }
}

} // namespace
