/*
 * Checks the style rules first as a pure function and then through trunk rows. The first test
 * passes style and codes by hand and needs no harness. The second creates one trunk with its own
 * country code and one without codes, and checks which codes are chosen before it formats numbers
 * with them.
 */
#include "calls/trunks/number_styles.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"

using namespace control_test;

// Every style once with a "+" number of the own country, once with a
// foreign one, and once without "+"; then the defaults by country code.
TEST(NumberStyles, FormatNumberStyle)
{
    // Rows with the same number show what separates the styles. For +49301234 with codes 49 and
    // 30, "row" cuts both and gives 1234, "row3" cuts the country code and gives 0301234, and
    // "row2" cuts nothing but the "+" and gives 0049301234.
    static const struct {
        const char* style;
        const char* cc;
        const char* ac;
        const char* in;
        const char* want;
    } rows[] = {
        { "nanpa", "49", "30", "+12125551234", "2125551234" },
        { "nanpa", "49", "30", "+4930123", "0114930123" },
        { "nanpa2", "", "", "+12125551234", "12125551234" },
        { "nanpa2", "", "", "+4930123", "0114930123" },
        { "aus", "", "", "+61212345678", "0212345678" },
        { "aus", "", "", "+4930123", "00114930123" },
        { "jpn", "", "", "+81312345678", "0312345678" },
        { "jpn", "", "", "+4930123", "0104930123" },
        { "no0", "49", "30", "+49301234", "301234" },
        { "no0", "49", "30", "+3312345", "003312345" },
        { "no0", "", "30", "+49301234", "0049301234" },   // no country code: "00" always
        { "row", "49", "30", "+49301234", "1234" },
        { "row", "49", "30", "+49891234", "0891234" },
        { "row", "49", "30", "+3312345", "003312345" },
        { "row", "49", "", "+49301234", "0301234" },      // like row3
        { "row", "49", "030", "+49301234", "0301234" },   // the area code as stored
        { "row2", "49", "30", "+49301234", "0049301234" },
        { "row2", "49", "30", "+3312345", "003312345" },
        { "row3", "49", "30", "+49301234", "0301234" },
        { "row3", "49", "30", "+3312345", "003312345" },
        { "plus", "49", "30", "+49301234", "+49301234" },
        { "noplus", "49", "30", "+49301234", "49301234" },
        { "norewrite", "49", "30", "+49301234", "+49301234" },
        { "Row", "1", "", "+12125550100", "2125550100" },  // names are exact
        { "", "1", "", "+12125550100", "2125550100" },
        { "", "1", "", "+4930123", "0114930123" },
        { "", "61", "", "+61212345678", "0212345678" },
        { "", "61", "", "+4930123", "00114930123" },
        { "", "81", "", "+81312345678", "0312345678" },
        { "", "81", "", "+4930123", "0104930123" },
        { "", "49", "30", "+49301234", "0301234" },
        { "", "49", "30", "+3312345", "003312345" },
        { "", "", "", "+49301234", "0049301234" },
    };
    for (const auto& r : rows) {
        // The same number appears under many styles, so the trace names all four inputs of the
        // row.
        SCOPED_TRACE(std::string(r.style) + "/" + r.cc + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(format_number_style(S(r.in), S(r.style), S(r.cc), S(r.ac))), r.want);
    }
    // Without "+" (an extension, a service code) every style passes it.
    for (const char* style : { "nanpa", "nanpa2", "aus", "jpn", "no0", "row", "row2", "row3", "plus",
                               "noplus", "norewrite", "" }) {
        SCOPED_TRACE(style);
        // "0891234" would turn into "000891234" under "row2" if the check for "+" did not come
        // before the styles.
        EXPECT_EQ(to_std(format_number_style(S("0891234"), S(style), S("49"), S("30"))), "0891234");
        EXPECT_EQ(to_std(format_number_style(S("*69"), S(style), S("1"), S(""))), "*69");
    }
}

TEST(NumberStyles, TrunkCodesAndTrunkNumbers)
{
    harness h;
    set(domains, h.domain, domains_country_code, S("49"), false, false);
    set(domains, h.domain, domains_area_code, S("030"), false, false);
    // The trunk must carry its domain: format_trunk_number is given only the trunk id and reads
    // the domain from this row.
    auto add_trunk = [&](const char* cc, const char* ac) {
        int t = create_row(trunks, false);
        set(trunks, t, trunks_domain, str_from_int(h.domain), false, false);
        set(trunks, t, trunks_country_code, S(cc), false, false);
        set(trunks, t, trunks_area_code, S(ac), false, false);
        return t;
    };
    int uk = add_trunk("44", "");
    int own = add_trunk("", "");
    str cc, ac;
    trunk_country_area_code(h.domain, uk, cc, ac);
    // The empty area stays empty although the domain has "030", because the trunk's country code
    // is set.
    EXPECT_EQ(to_std(cc) + "/" + to_std(ac), "44/");
    trunk_country_area_code(h.domain, own, cc, ac);
    // The same two variables are passed again, so this also shows that the earlier "44" is
    // overwritten.
    EXPECT_EQ(to_std(cc) + "/" + to_std(ac), "49/030");

    // `trunk` is an index into ids below, 1 for uk and 2 for own; index 0 is not used by these
    // rows.
    static const struct {
        int trunk;
        const char* style;
        const char* in;
        const char* want;
    } rows[] = {
        { 1, "plus", "", "" },
        { 1, "", "+442079460958", "02079460958" },
        { 1, "", "02079460958", "02079460958" },     // canonical, then national again
        { 1, "row2", "+4930123456", "004930123456" },
        { 2, "row3", "1234567", "0301234567" },      // the domain's codes
        { 2, "noplus", "0891234567", "49891234567" },
        { 2, "", "100", "100" },                     // too short to be made global
    };
    int ids[] = { 0, uk, own };
    // Traced for own with "row3": 1234567 first becomes +49301234567 with the domain's codes, then
    // the style cuts "+49" and puts "0" in front, which gives 0301234567.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.style) + "/" + r.in);
        EXPECT_EQ(to_std(format_trunk_number(ids[r.trunk], S(r.style), S(r.in))), r.want);
    }
}
