// Tests of the phone-number clean-up.
#include "core/phone_number.h"

#include <gtest/gtest.h>

#include "core/test_util.h"

namespace {

TEST(PhoneNumber, StripsFormattingOrLowerCasesNonNumbers)
{
    static const struct { const char* in; const char* want; } rows[] = {
        { "+4 (3) 1", "+431" },
        { "0/1.2", "012" },
        { "+49 (30) 123-456", "+4930123456" },
        { "030/123.456", "030123456" },
        { "12+3", "12+3" },     // '+' after the start: not a number
        { "++1", "++1" },
        { "Alice", "alice" },
        { "Bob 12", "bob 12" },
        { "0301#2", "0301#2" },
        { "*72", "*72" },
        { "12\t3", "12\t3" },   // only the blank is dropped
        { "M\xc3\xbcller 1", "m\xc3\xbcller 1" }, // bytes from 0x80 on stay as they are
        { "+", "+" },
        { "-()/. ", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(strip_number_formatting(str_from_cstr(r.in))), r.want);
        // Domain 0 has no row, so the canonical form leaves every number alone.
        EXPECT_EQ(to_std(normalize_phone_number(0, str_from_cstr(r.in))), r.want);
    }
}

TEST(PhoneNumber, KeepsEmbeddedNulAsNonNumber)
{
    str in = from_std(std::string("12\0" "3", 4));
    EXPECT_EQ(to_std(strip_number_formatting(in)), std::string("12\0" "3", 4));
}

} // namespace
