#include "calls/control/trunk_numbers.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include "calls/control/control_test_util.h"
#include "core/records.h"

using namespace control_test;

namespace {

int add_trunk(const char* glob, const char* cc, const char* ac, int domain)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_glob, S(glob), false, false);
    set(trunks, trunk, trunks_country_code, S(cc), false, false);
    set(trunks, trunk, trunks_area_code, S(ac), false, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    return trunk;
}

// Each number in E.164 as python3-phonenumbers reads it ("-" when it
// cannot), one per "text<TAB>region" line.
std::vector<std::string> reference_e164(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::ofstream in("numbers.tsv");
    for (const auto& r : rows)
        in << r.first << "\t" << r.second << "\n";
    in.close();
    std::ofstream("e164.py") << "import sys, phonenumbers as p\n"
                                "for line in open('numbers.tsv'):\n"
                                "    text, region = line.rstrip('\\n').split('\\t')\n"
                                "    try:\n"
                                "        n = p.parse(text, region)\n"
                                "        print(p.format_number(n, p.PhoneNumberFormat.E164))\n"
                                "    except Exception:\n"
                                "        print('-')\n";
    return lines_of(run_checked("/usr/bin/python3 e164.py"));
}

bool have_phonenumbers() { return run_ok("/usr/bin/python3 -c 'import phonenumbers'"); }

} // namespace

// The trunk formats by their rules; every "+" result of a real national
// or international sample is what the phone-number library makes of the
// same number in that country.
TEST(TrunkNumbers, FormatsByTrunkFormatAgreeWithPhonenumbers)
{
    harness h;
    static const struct {
        const char* format;
        const char* cc;
        const char* ac;
        const char* in;
        const char* want;
        const char* reference;  // the same number as a person there writes it
        const char* region;
    } rows[] = {
        { "nanpa", "", "", "(212) 555-1234", "+12125551234", "(212) 555-1234", "US" },
        { "nanpa", "", "", "1 212 555 1234", "+12125551234", "1 212 555 1234", "US" },
        { "nanpa2", "", "", "011 44 20 7946 0958", "+442079460958", "011 44 20 7946 0958", "US" },
        { "nanpa", "", "212", "555-1234", "+12125551234", "(212) 555-1234", "US" },
        { "aus", "", "", "02 9876 5432", "+61298765432", "02 9876 5432", "AU" },
        { "aus", "", "", "0011 44 20 7946 0958", "+442079460958", "0011 44 20 7946 0958", "AU" },
        { "row", "49", "30", "030 1234567", "+49301234567", "030 1234567", "DE" },
        { "row", "49", "30", "1234567", "+49301234567", "030 1234567", "DE" },
        { "row2", "49", "30", "00 44 20 7946 0958", "+442079460958", "00 44 20 7946 0958", "DE" },
        { "row", "49", "-", "301234567", "+49301234567", "030 1234567", "DE" },
        { "noplus", "49", "", "030 1234567", "+49301234567", "030 1234567", "DE" },
        { "noplus", "49", "", "49 30 1234567", "+49301234567", "+49 30 1234567", "DE" },
        { "noplus", "", "", "011 44 20 7946 0958", "+442079460958", "011 44 20 7946 0958", "US" },
        { "no0", "49", "", "301234567", "+49301234567", "030 1234567", "DE" },
        { "no0", "", "", "00 61 2 9876 5432", "+61298765432", "02 9876 5432", "AU" },
        { "", "49", "30", "1234567", "+49301234567", "030 1234567", "DE" },
        { "plus", "1", "212", "5551234", "+12125551234", "(212) 555-1234", "US" },
        // Rows of the formats' own rules without a real-world twin.
        { "nanpa", "", "", "555-1234", "555-1234", "", "" },
        { "nanpa", "", "212", "123456789", "123456789", "", "" },
        { "aus", "", "", "98765432", "98765432", "", "" },
        { "row", "", "30", "030123456", "030123456", "", "" },
        { "row", "49", "", "123456", "123456", "", "" },
        { "noplus", "49", "", "4930123456", "+4930123456", "", "" },
        { "noplus", "", "", "030123456", "+030123456", "", "" },
        { "no0", "", "", "4930123456", "+4930123456", "", "" },
        { "no0", "49", "", "30123456", "+4930123456", "", "" },
        // Global, short or not a number: unchanged in every format.
        { "nanpa", "1", "212", "+12125551234", "+12125551234", "", "" },
        { "noplus", "49", "", "12345", "12345", "", "" },
        { "no0", "49", "", "1-2-3-4-5", "1-2-3-4-5", "", "" },
        { "row", "49", "30", "*2012345", "*2012345", "", "" },
        { "aus", "", "", "0298765x32", "0298765x32", "", "" },
        // No rules of its own and no country code: the domain's canonical
        // form of the digits.
        { "", "", "", "030 123-4567", "0301234567", "", "" },
        { "jpn", "", "", "(03) 1234 5678", "0312345678", "", "" },
    };
    std::vector<std::pair<std::string, std::string>> references;
    std::vector<std::string> wanted;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.format) + "/" + r.cc + "/" + r.ac + "/" + r.in);
        EXPECT_EQ(to_std(format_number_for_trunk(h.domain, S(r.in), S(r.format), S(r.cc), S(r.ac))),
                  r.want);
        if (*r.reference != 0) {
            references.emplace_back(r.reference, r.region);
            wanted.emplace_back(r.want);
        }
    }
    if (!have_phonenumbers())
        GTEST_SKIP() << "python3-phonenumbers is not installed";
    std::vector<std::string> e164 = reference_e164(references);
    ASSERT_EQ(e164.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); i++) {
        SCOPED_TRACE(references[i].first + " in " + references[i].second);
        EXPECT_EQ(e164[i], wanted[i]);
    }
}

TEST(TrunkNumbers, TrunkGlobalNumberTakesTheTrunksPairElseBothOfTheDomain)
{
    harness h;
    set(domains, h.domain, domains_country_code, S("1"), false, false);
    set(domains, h.domain, domains_area_code, S("212"), false, false);
    int own_cc = add_trunk("nanpa", "1", "", h.domain);
    int own_pair = add_trunk("nanpa", "1", "415", h.domain);
    int from_domain = add_trunk("nanpa", "", "", h.domain);
    int row_domain = create_row(domains, false);
    set(domains, row_domain, domains_country_code, S("49"), false, false);
    set(domains, row_domain, domains_area_code, S("30"), false, false);
    int row_trunk = add_trunk("row", "", "", row_domain);
    static const struct {
        int trunk;
        const char* in;
        const char* want;
    } rows[] = {
        // Only a country code on the trunk: the domain's 212 does not fill in.
        { own_cc, "555-1234", "555-1234" },
        { own_pair, "555-1234", "+14155551234" },
        { from_domain, "555-1234", "+12125551234" },
        { row_trunk, "1234567", "+49301234567" },
        { row_trunk, "+441234567", "+441234567" },
        { 9999, "5551234", "5551234" },  // no such trunk
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.trunk) + " " + r.in);
        EXPECT_EQ(to_std(trunk_global_number(r.trunk, S(r.in))), r.want);
    }
}

TEST(TrunkNumbers, CredentialsAreTheRegistrationUserElseAccount)
{
    harness h;
    int with_user = add_trunk("", "", "", h.domain);
    set(trunks, with_user, trunks_reg_user, S("alice"), false, false);
    set(trunks, with_user, trunks_reg_account, S("acct1"), false, false);
    set(trunks, with_user, trunks_reg_pass, S("s3cret"), false, false);
    int account_only = add_trunk("", "", "", h.domain);
    set(trunks, account_only, trunks_reg_account, S("acct2"), false, false);
    set(trunks, account_only, trunks_reg_pass, S("pw2"), false, false);
    std::vector<str_pair> list;
    trunk_credentials(with_user, list);
    trunk_credentials(account_only, list);
    trunk_credentials(4242, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(to_std(list[0].first) + ":" + to_std(list[0].second), "alice:s3cret");
    EXPECT_EQ(to_std(list[1].first) + ":" + to_std(list[1].second), "acct2:pw2");
}
