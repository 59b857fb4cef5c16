/*
 * Checks the conversion to the global form and back against rows created in a fresh harness for
 * each test. The first tests cover which codes are chosen and what is logged when no conversion is
 * possible, then the national display is checked. The last test installs canonical_number as the
 * core's hook and feeds it typed numbers with punctuation.
 */
#include "calls/trunks/number_forms.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"
#include "core/phone_number.h"

using namespace control_test;

namespace {

// Returns the new row's id, which the tests pass on as the trunk argument. An empty `cc` makes a
// trunk that falls back to the domain's codes.
int add_trunk(int domain, const char* cc, const char* ac)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_country_code, S(cc), false, false);
    set(trunks, trunk, trunks_area_code, S(ac), false, false);
    return trunk;
}

void set_codes(int domain, const char* cc, const char* ac)
{
    set(domains, domain, domains_country_code, S(cc), false, false);
    set(domains, domain, domains_area_code, S(ac), false, false);
}

} // namespace

TEST(NumberForms, CanonicalNumberByTrunkElseDomain)
{
    harness h;
    set_codes(h.domain, "49", "030");
    int us = add_trunk(h.domain, "1", "212");
    int area_only = add_trunk(h.domain, "", "089");
    int uk = add_trunk(h.domain, "44", "020");
    // The first two columns are not plain ids: domain 1 stands for the harness's domain and other
    // values are used as they are, while trunk is an index into trunk_ids. So { 1, 3, ... } means
    // the harness's domain with the uk trunk.
    static const struct {
        int domain;
        int trunk;
        const char* in;
        const char* want;
    } rows[] = {
        { 1, 0, "1234567", "+49301234567" },
        { 1, 0, "0301234567", "+49301234567" },
        { 1, 0, "00441234567890", "+441234567890" },
        { 1, 0, "12345", "12345" },          // short: an extension
        { 1, 0, "*2012345", "*2012345" },
        { 1, 0, "+4989123456", "+4989123456" },
        { 1, 1, "5551234", "+12125551234" }, // the trunk's codes
        { 1, 2, "1234567", "+49301234567" }, // no country code: the domain's
        { 1, 3, "79460958", "+442079460958" }, // one "0" off the trunk's area
        { 1, 3, "12345", "12345" },
        { 99, 0, "1234567", "1234567" },     // no such domain
        { 0, 0, "1234567", "1234567" },
    };
    int trunk_ids[] = { 0, us, area_only, uk };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.trunk) + " " + r.in);
        int domain = r.domain == 1 ? h.domain : r.domain;
        EXPECT_EQ(to_std(canonical_number_for_trunk(domain, trunk_ids[r.trunk], S(r.in))), r.want);
        // Rows without a trunk must give the same result through the shorter function.
        if (r.trunk == 0) {
            EXPECT_EQ(to_std(canonical_number(domain, S(r.in))), r.want);
        }
    }
}

// The Part's own cases: an area code "-" has no trunk prefix, the country
// code 1 logs its own line, an empty area code the general one.
TEST(NumberForms, CanonicalNumberLogsWhatItCannotConvert)
{
    harness h;
    static const struct {
        const char* cc;
        const char* ac;
        const char* in;
        const char* want;
        const char* line;
    } rows[] = {
        { "45", "-", "12345678", "+4512345678", "" },
        { "1", "212", "55512345", "55512345",
          "Cannot convert number 55512345 into global format (country code 1)" },
        { "49", "", "1234567", "1234567",
          "Cannot convert number 1234567 into global format (country code 49)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        set_codes(h.domain, r.cc, r.ac);
        // Capturing starts before the conversion so that its log line is seen.
        log_capture_all();
        EXPECT_EQ(to_std(canonical_number(h.domain, S(r.in))), r.want);
        // An empty `line` means the conversion must log nothing at all, as for area code "-",
        // where 12345678 simply gets "+45" in front.
        if (*r.line != 0) {
            EXPECT_TRUE(was_logged(r.line));
        } else {
            EXPECT_TRUE(logged_lines().empty());
        }
    }
}

// The result is a dialable number without "-": the domain's own area is dropped, another area gets
// "0" and another country "00".
TEST(NumberForms, NationalDisplayOfGlobalNumbers)
{
    harness h;
    set_codes(h.domain, "49", "030");
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        { "+49301234567", "1234567" },
        { "+49891234567", "0891234567" },
        { "+441234567890", "00441234567890" },
        { "+4930", "+4930" },       // shorter than six characters
        { "0891234567", "0891234567" }, // not global
        { "100", "100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(national_number_display(h.domain, S(r.in))), r.want);
    }
    // Domain 0 is turned away before any row is read.
    EXPECT_EQ(to_std(national_number_display(0, S("+49301234567"))), "+49301234567");
}

// Typed numbers reach the same rules through the core's hook.
TEST(NumberForms, TypedNumbersAreNormalisedByTheDomainsCodes)
{
    harness h;
    set_codes(h.domain, "49", "030");
    // The hook is a global shared with other tests in the process, so its old value is put back at
    // the end. The checks between are EXPECT, which do not leave the function early.
    str (*saved)(int, const str&) = canonical_number_hook;
    canonical_number_hook = canonical_number;
    EXPECT_EQ(to_std(normalize_phone_number(h.domain, S("(030) 123-4567"))), "+49301234567");
    EXPECT_EQ(to_std(normalize_phone_number(h.domain, S("089/123 456"))), "+4989123456");
    canonical_number_hook = saved;
}
