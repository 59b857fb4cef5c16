// format_number_national against python3-phonenumbers' national format
// (calls/trunks/testdata/number_format.tsv, written by
// tests/tools/number_format_table.py) and against the grouping rules'
// own cases.
#include "calls/trunks/number_format.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include "calls/control/control_test_util.h"
#include "core/shell_test_util.h"

using namespace control_test;

namespace {

// Goes through the variant that takes the codes directly, so the table tests need no harness and
// no domain row. Arguments are country code, area code, number; "" stands for a code that is not
// set.
std::string shown(const char* cc, const char* area, const char* number)
{
    return to_std(format_number_national_for(S(cc), S(area), S(number)));
}

// Splits one line of the .tsv at tabs. The result has at least six entries, so the caller can
// index f[0] to f[5] without a check.
std::vector<std::string> tab_fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t'))
        out.push_back(f);
    // getline yields nothing for an empty last field, and a row may leave out its last columns; a
    // row of four fields gets two empty ones here.
    while (out.size() < 6)
        out.push_back("");
    return out;
}

} // namespace

// Each row: the reference's form, or ours where the row names a rule of
// ours that differs on purpose.
TEST(NumberFormat, MatchesPhonenumbersNationalFormat)
{
    std::ifstream in(source_path("calls/trunks/testdata/number_format.tsv"));
    // Stops the test when the file is missing; the loop would otherwise read nothing and compare
    // nothing.
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = tab_fields(line);
        // The fifth column holds our own form and wins when it is filled; otherwise the
        // reference's form in the fourth counts. The sixth is only printed when a comparison
        // fails.
        std::string want = f[4].empty() ? f[3] : f[4];
        EXPECT_EQ(shown(f[0].c_str(), f[1].c_str(), f[2].c_str()), want)
            << f[2] << " for country " << f[0] << " area " << f[1] << " (" << f[5] << ")";
        rows++;
    }
    // Catches a file that opens but holds next to no data: comment and blank lines are not
    // counted, so 20 rows still fail and 21 pass.
    EXPECT_GT(rows, 20);
}

// The length must follow from the first two digits alone. The appended digits make every input
// long enough: code "1" becomes "+1123456" and must give 1, code "49" becomes "+49123456" and must
// give 2.
TEST(NumberFormat, CountryCodeLengthOfEveryCallingCode)
{
    std::ifstream in(source_path("calls/trunks/testdata/country_codes.txt"));
    ASSERT_TRUE(in.good());
    std::string cc;
    int codes = 0;
    while (in >> cc) {
        EXPECT_EQ(country_code_length(from_std("+" + cc + "123456")), (int)cc.size()) << cc;
        codes++;
    }
    EXPECT_GT(codes, 200);
    // One input for each way to get 0: too short ("", "+", "+4"), no "+" ("4930123"), and a letter
    // in the first or the second place after it.
    for (const char* bad : { "", "+", "+4", "4930123", "+a9", "+9a" })
        EXPECT_EQ(country_code_length(S(bad)), 0) << bad;
}

// Each country has rows for its own numbers and mostly one for a foreign number or a length its
// grouping does not cover. With area "030" the number +49301234567 loses code and area and reads
// "1234567"; with no area given it reads "030-1234567".
TEST(NumberFormat, CountryRules)
{
    static const struct {
        const char* cc;
        const char* area;
        const char* in;
        const char* want;
    } rows[] = {
        { "49", "030", "+49301234567", "1234567" },
        { "49", "030", "+49891234567", "089-1234567" },
        { "49", "030", "+491711234567", "0171-1234567" },
        { "49", "030", "+441234567890", "0044-1234567890" },
        { "49", "", "+49301234567", "030-1234567" },
        { "49", "030", "+49011234567", "0011234567" }, // no code begins with 0
        { "1", "", "+12125551234", "212-555-1234" },
        { "1", "", "+4930123456", "011-49-30123456" },
        { "1", "", "+1212555123", "011-1-212555123" },
        { "43", "", "+43150123", "01-50123" },
        { "43", "", "+436641234567", "0664-1234567" },
        { "43", "", "+432742123456", "02742-123456" },
        { "43", "", "+432512", "+432512" },
        { "43", "", "+4325123", "02512-3" },
        { "43", "", "+4930123456", "0049-30123456" },
        { "44", "020", "+442071234567", "7123-4567" },
        { "44", "0113", "+442071234567", "020-7123-4567" },
        { "44", "01", "+441131234567", "0113-123-4567" },
        { "44", "", "+448001234567", "0800-123-4567" }, // no pattern: 3-3-rest
        { "44", "", "+4480012345", "080012345" },
        { "33", "", "+33123456789", "01-23-45-67-89" },
        { "45", "", "+4512345678", "12-34-56-78" },
        { "45", "", "+451234567", "12-34-56-7" },
        { "61", "", "+61212345678", "02-1234-5678" },
        { "61", "", "+61412345678", "0412-345-678" },
        { "61", "", "+6121234", "0011-61-21234" },
        { "34", "", "+34912345678", "912-345-678" },
        { "34", "", "+349123456", "0034-9123456" },
        { "64", "", "+6491234567", "09-123-4567" },
        { "64", "", "+49301234567", "+49301234567" },
        { "64", "", "+648001234", "0800-12-34" },
        { "64", "", "+649123456", "09123456" },
        { "39", "", "+390612345678", "0612345678" },
        { "39", "", "+393471234567", "347-1234567" },
        { "39", "", "+39551234", "551234" },
        { "81", "06", "+81612345678", "12345678" },
        { "81", "", "+498912345", "010-49-8912345" },
        { "358", "", "+3584571234567", "0457-123-4567" },
        { "358", "", "+358401234567", "040-123-4567" },
        { "358", "", "+358501234567", "050-123-4567" },
        { "358", "", "+3581312345", "013-123-45" },
        { "358", "", "+35891234567", "09-123-4567" },
        { "358", "", "+35821234567", "02-123-4567" },
        { "358", "", "+358201234567", "0201-234567" },
        { "46", "", "+46812345678", "0812345678" },
        { "46", "", "+12125551234", "001-212-555-1234" },
        { "46", "", "+4930123", "0049-30123" },
        { "49", "030", "+4930", "+4930" },        // five characters
        { "49", "030", "0301234567", "0301234567" }, // no "+"
        { "", "030", "+49301234567", "+49301234567" },
        { "4x", "", "+49301234567", "+49301234567" },
    };
    // The message names number, country and area, which together identify the row, since the same
    // number occurs with several codes.
    for (const auto& r : rows)
        EXPECT_EQ(shown(r.cc, r.area, r.in), r.want) << r.in << " for " << r.cc << "/" << r.area;
}

// Tests the two building blocks without a domain. The longest prefix has to win, and group sizes
// change between four and five and between seven and eight characters.
TEST(NumberFormat, SplitAndGrouping)
{
    // 30123, 3012 and 301 must miss before 30 matches, which leaves 1234567 as the rest.
    EXPECT_EQ(to_std(split_area_code(S("301234567"), S("49"))), "030-1234567");
    // Here the five-digit code 33056 matches at the first try, so the shorter prefixes do not
    // matter.
    EXPECT_EQ(to_std(split_area_code(S("33056123"), S("49"))), "033056-123");
    // prefixes of five to two digits in no set: "0" and the whole part
    EXPECT_EQ(to_std(split_area_code(S("0000000"), S("49"))), "00000000");
    // One digit is shorter than the shortest prefix tried, so the whole part comes back behind
    // "0".
    EXPECT_EQ(to_std(split_area_code(S("3"), S("49"))), "03");
    // 3 and 6 are in the Japanese set but single digits are never tried
    EXPECT_TRUE(national_code_known(S("81"), 6));
    // The code 6 is known, as the line above shows, yet no "-" appears because the split starts at
    // two digits.
    EXPECT_EQ(to_std(split_area_code(S("6"), S("81"))), "06");
    EXPECT_EQ(to_std(group_subscriber_number(S("1234"))), "1234");
    EXPECT_EQ(to_std(group_subscriber_number(S("12345"))), "123-45");
    EXPECT_EQ(to_std(group_subscriber_number(S("1234567"))), "123-4567");
    EXPECT_EQ(to_std(group_subscriber_number(S("12345678"))), "1234-5678");
}

// The codes the grouping rules name must be in the generated sets.
TEST(NumberFormat, NamedCodesInSets)
{
    // A code that drops out of a regenerated set would silently change how numbers split; this
    // list makes the loss show up by country and code.
    static const struct {
        const char* cc;
        std::vector<const char*> codes;
    } sets[] = {
        { "49", { "30", "40", "69", "89", "201", "2041", "33056", "1511", "1512", "1514", "1515",
                  "1516", "1517", "160", "170", "175", "179", "700", "800", "900" } },
        { "31", { "10", "13", "15", "20", "70", "79", "111", "599", "800", "900", "906", "909" } },
        { "81", { "3", "6", "11", "19", "20", "93033" } },
        { "39", { "2", "6", "10", "11", "15", "30", "122", "984" } },
    };
    for (const auto& s : sets)
        for (const char* code : s.codes)
            EXPECT_TRUE(national_code_known(S(s.cc), atoi(code))) << s.cc << " " << code;
    // Two kinds of miss: a code that is absent from an existing set, and a country that has no
    // set, where the answer is false whatever the code.
    EXPECT_FALSE(national_code_known(S("49"), 31));
    EXPECT_FALSE(national_code_known(S("46"), 8));
}

// The only test here that reads the codes from a domain row. The area is stored as "030", so the
// leading "0" has to go before it can match the 30 in the number.
TEST(NumberFormat, ByDomainRow)
{
    harness h;
    set(domains, h.domain, domains_country_code, S("49"), false, false);
    set(domains, h.domain, domains_area_code, S("030"), false, false);
    EXPECT_EQ(to_std(format_number_national(h.domain, S("+49301234567"))), "1234567");
    EXPECT_EQ(to_std(format_number_national(h.domain, S("+49891234567"))), "089-1234567");
    // Domain 0 supplies no country code, so the number comes back as it went in.
    EXPECT_EQ(to_std(format_number_national(0, S("+49891234567"))), "+49891234567");
}
